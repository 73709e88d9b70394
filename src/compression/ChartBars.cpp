/*
 * Reads bars back from chart files in two ways. ReadChartBars opens a file by its path, checks its
 * columns and returns typed bars with the chart's kind, while the other functions use a connection
 * the caller already holds. StoredBars steps through the rows one at a time: it stands on the
 * first row once constructed, and atEnd must be asked before a value is used.
 */
#include "compression/ChartBars.h"

#include <QFileInfo>
#include <iterator>

#include "base/AppError.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"

namespace skyloom {

NotAChartFile::NotAChartFile(const QString& why)
    : AppError(ErrNo::InvalidArgument, QStringLiteral("not a chart file: ") + why) {}

ChartBars ReadChartBars(const QString& chartPath, int last) {
    ChartBars chart;
    const QFileInfo info(chartPath);
    chart.name = info.fileName();
    // The name must lose its extension before the kind is read from its last letter: FKLI15M.SKD
    // becomes FKLI15M, a minute chart.
    if (chart.name.endsWith(QLatin1String(".skd"), Qt::CaseInsensitive)) chart.name.chop(4);

    Connection db =
        Connection::open(ConnectionStringFor(info.absoluteFilePath(), true), FileKind::TickOrChart);
    // One transaction spans the column check and the queries after it, so they see the same state
    // of the file even while a builder is writing.
    db.execute(QStringLiteral("BEGIN"));
    // A tick database has a Counter table too, with prices but no bars: tell
    // it apart before the bar query fails on a missing column.
    {
        QStringList missing = {QStringLiteral("DateTime"), QStringLiteral("No"),
                               QStringLiteral("Open"),     QStringLiteral("High"),
                               QStringLiteral("Low"),      QStringLiteral("Close"),
                               QStringLiteral("Volume")};
        Statement c = db.prepare(QStringLiteral("SELECT name FROM pragma_table_info('Counter')"));
        while (c.next()) missing.removeAll(c.value(0).toString());
        if (missing.size() == 7) throw NotAChartFile(QStringLiteral("no table Counter"));
        if (!missing.isEmpty())
            throw NotAChartFile(QStringLiteral("table Counter has no column ") +
                                missing.join(QStringLiteral(", ")) +
                                QStringLiteral(" (a tick database holds ticks, not bars)"));
    }
    // With a limit, the inner query takes the newest bars in descending order and the outer one
    // turns them round: of bars 1 to 10 with last 3, it finds 10, 9, 8 and returns 8, 9, 10. The
    // rowid travels along as r so that equal keys keep the order of the full query.
    const QString columns =
        QStringLiteral("[DateTime], [No], [Open], [High], [Low], [Close], [Volume]");
    // The newest bars are found from the end of the (DateTime, No) index.
    Statement q = db.prepare(
        last > 0
            ? QStringLiteral("SELECT %1 FROM (SELECT %1, rowid AS r FROM [Counter] "
                             "WHERE [DateTime] IS NOT NULL ORDER BY [DateTime] DESC, [No] DESC, "
                             "rowid DESC LIMIT ?1) ORDER BY [DateTime], [No], r")
                  .arg(columns)
            : QStringLiteral("SELECT %1 FROM [Counter] WHERE [DateTime] IS NOT NULL "
                             "ORDER BY [DateTime], [No], rowid")
                  .arg(columns));
    if (last > 0) q.bind(1, last);
    while (q.next()) {
        ChartBar b;
        b.dateTime = ParseStored(q.value(0).toString());
        b.no = q.value(1).toLongLong();
        b.open = q.value(2).toDouble();
        b.high = q.value(3).toDouble();
        b.low = q.value(4).toDouble();
        b.close = q.value(5).toDouble();
        b.volume = q.value(6).toLongLong();
        chart.bars.push_back(b);
    }

    if (chart.name.endsWith(QLatin1Char('M'))) {
        chart.kind = ChartKind::Minute;
    } else if (chart.name.endsWith(QLatin1Char('T'))) {
        chart.kind = ChartKind::Tick;
    } else {
        // [Tick] is not among the columns checked above, so only this branch depends on it. A
        // chart without bars comes out as Minute.
        Statement t =
            db.prepare(QStringLiteral("SELECT 1 FROM [Counter] WHERE [Tick] IS NOT NULL LIMIT 1"));
        chart.kind = t.next() ? ChartKind::Tick : ChartKind::Minute;
    }
    db.execute(QStringLiteral("COMMIT"));
    return chart;
}

// The count also sizes StoredBars::values_ and ends the loop in advance. The order of the names is
// not checked here: the SELECT in the constructor must be kept in step by hand.
static_assert(std::size(kStoredBarColumns) == kStoredBarColumnCount);

qint64 CountChartRows(Connection& chart) {
    Statement q = chart.prepare(QStringLiteral("SELECT COUNT(*) FROM [Counter]"));
    return q.next() ? q.value(0).toLongLong() : 0;
}

std::optional<StoredBarKey> NewestStoredBar(Connection& chart, BarRead read) {
    // NULLs sort last in descending order, so the table query returns a bar without a date-time
    // only when no bar has one.
    Statement q =
        chart.prepare(read == BarRead::ThroughIndex
                          ? QStringLiteral("SELECT [DateTime], [No] FROM qFindMaxDateTimeNo")
                          : QStringLiteral("SELECT [DateTime], [No] FROM [Counter] NOT INDEXED "
                                           "ORDER BY [DateTime] DESC, [No] DESC LIMIT 1"));
    if (!q.next()) return std::nullopt;
    return StoredBarKey{q.value(0).toString(), q.value(1).toLongLong()};
}

StoredBars::StoredBars(Connection& chart, BarRead read)
    : q_(chart.prepare(
          QStringLiteral(
              "SELECT [DateTime], [No], [Open], [High], [Low], [Close], [Volume], [OpenInt], "
              "[TradeDate], [Tick] FROM [Counter] ") +
          (read == BarRead::FromTable ? QStringLiteral("NOT INDEXED ") : QString()) +
          QStringLiteral("ORDER BY [DateTime], [No], rowid"))) {
    // Steps to the first row at once, so that atEnd is already right for a chart without rows.
    advance();
}

void StoredBars::advance() {
    // A default-constructed cursor has no query and stays at its end. Past the last row, position_
    // and values_ keep what that row left: after 3 bars, position still gives 3.
    row_ = q_ && q_->next();
    if (!row_) return;
    ++position_;
    for (int i = 0; i < kStoredBarColumnCount; ++i) values_[static_cast<size_t>(i)] = q_->value(i);
}

}  // namespace skyloom
