#include "store/Maintenance.h"

#include <QStringList>
#include <QVariant>
#include <vector>

#include "base/AppError.h"
#include "base/DateLib.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"
#include "store/ConfinedStatement.h"
#include "store/DataFiles.h"
#include "store/KeptFiles.h"
#include "store/TickChanges.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

enum class Mode { Tick, TickAndChart, Chart };

struct ChartRow {
    QString code;
    qint16 no = 0;
    QString type;
};

// The StockInfo rows of a code; CounterCode compares without regard to case.
// Read whole so that no cursor holds the main database during the waits.
std::vector<ChartRow> ChartsOf(const Connection& main, const QString& code) {
    Statement q = main.prepare(
        QStringLiteral("SELECT CounterCode, [No], Type FROM StockInfo WHERE CounterCode = ?1"));
    q.bind(1, code);
    std::vector<ChartRow> rows;
    while (q.next())
        rows.push_back(
            {q.value(0).toString(), qint16(q.value(1).toLongLong()), q.value(2).toString()});
    return rows;
}

// Empty when the code cannot name a file: such a code names no tick database.
QString TickDatabaseOf(const QString& code) {
    return IsValidCounterCode(code) ? TickDatabasePath(code) : QString();
}

// Empty when the row cannot name a file. A missing data folder is an error.
QString ChartFileOf(const ChartRow& chart) {
    const QString name = chart.code + QString::number(chart.no) + chart.type;
    if (!gsDataPath.isEmpty() && (chart.code.isEmpty() || !IsValidCounterCode(name)))
        return QString();
    return ChartFilePath(chart.code, chart.no, chart.type);
}

// The order's change must be on disk before its stamp is: the server never
// sends an order again once the stamp is past it. So its commits sync
// (synchronous=FULL) on the connection that runs it, kept or not; the file
// goes back to the program's usual setting after the order.
class OrderFile {
  public:
    OrderFile() = default;
    OrderFile(const OrderFile&) = delete;
    OrderFile& operator=(const OrderFile&) = delete;
    ~OrderFile() { close(); }

    Connection& open(const QString& path) {
        close();
        db_ = UseFile(path);
        db_.execute(QStringLiteral("PRAGMA synchronous=FULL"));
        return db_;
    }
    void close() {
        if (!db_.isOpen()) return;
        try {
            db_.execute(QStringLiteral("PRAGMA synchronous=NORMAL"));
        } catch (...) {
            // Only a slower commit follows; the connection still closes.
        }
        db_.close();
    }

  private:
    Connection db_;
};

// The minute-chart builder resumes from this bookmark; after the statement it
// points at the latest bar that is left. The row is added when the table has
// none, so the bookmark is set either way.
void ResetBookmark(Connection& chart) {
    QVariant last = QStringLiteral("2000-01-01 00:00:00");
    {
        Statement latest = chart.prepare(QStringLiteral("SELECT DateTime FROM qFindMaxDateTimeNo"));
        if (latest.next()) last = latest.value(0);
    }
    chart.execute(QStringLiteral("UPDATE LastCompressDateTime SET LastDateTime = ?1"), {last});
    if (chart.changes() == 0)
        chart.execute(QStringLiteral("INSERT INTO LastCompressDateTime (LastDateTime) VALUES (?1)"),
                      {last});
}

// Where the file's history starts: a follower of the ticks tells the days a
// statement changed from the days the monthly purge removed.
QString FirstTickDateTime(const Connection& tickDatabase) {
    Statement first = tickDatabase.prepare(QStringLiteral("SELECT min(DateTime) FROM Counter"));
    return first.next() ? first.value(0).toString() : QString();
}

void StoreStamp(Connection& main, const DateTime& stamp) {
    const QVariantList value{stamp.stored()};
    main.execute(QStringLiteral("UPDATE Maintenance SET LastDateTime = ?1 "
                                "WHERE rowid = (SELECT rowid FROM Maintenance LIMIT 1)"),
                 value);
    if (main.changes() == 0)
        main.execute(QStringLiteral("INSERT INTO Maintenance (LastDateTime) VALUES (?1)"), value);
}

void CarryOut(const QString& order, const QString& stamp) {
    const QStringList pieces = order.split(QLatin1Char(';'));
    if (pieces.size() < 2)
        throw AppError(ErrNo::MissingField, QStringLiteral("Subscript out of range"));
    QString code = pieces.at(0);
    const QString& statement = pieces.at(1);
    Mode mode = Mode::Tick;
    if (code.contains(QLatin1Char('*')))
        mode = Mode::Chart;
    else if (code.contains(QLatin1Char('?')))
        mode = Mode::TickAndChart;
    // The marker belongs at the end; whatever its place, the last character goes.
    if (mode != Mode::Tick) code.chop(1);

    if (EndRequested()) throw AppError(ErrNo::Internal, QStringLiteral("The program is ending"));
    Connection main = Connection::open(ConnectionStringFor(MainDatabasePath()));
    const std::vector<ChartRow> charts = ChartsOf(main, code);
    const QString tickPath = TickDatabaseOf(charts.empty() ? code : charts.front().code);

    // An end asked for stops the order only while nothing of it is stored:
    // its stamp stays behind it and the server sends it again, whole. Once a
    // file has changed the order runs to its end and is marked done.
    bool changedAFile = false;
    const auto onEnd = [&changedAFile] { return changedAFile ? OnEnd::RunOn : OnEnd::Interrupt; };
    const auto settleFor = [](int ms) {
        if (!EndRequested()) Wait(ms);
    };
    // Nothing runs for a counter without a tick database, charts included.
    if (!tickPath.isEmpty() && FileExists(tickPath)) {
        OrderFile file;
        if (mode != Mode::Chart) {
            Connection& db = file.open(tickPath);
            TickChangeListener* listener = CurrentTickChangeListener();
            const QString firstBefore = listener ? FirstTickDateTime(db) : QString();
            RunConfined(db, statement, onEnd());
            changedAFile = true;
            if (listener) listener->ticksCorrected(tickPath, firstBefore);
        }
        if (mode != Mode::Tick) {
            // Tick-and-chart orders give the file just closed, and the
            // charting program reading it, time to settle.
            const bool settle = mode == Mode::TickAndChart;
            for (const ChartRow& chart : charts) {
                const QString path = ChartFileOf(chart);
                if (path.isEmpty() || !FileExists(path)) continue;
                file.close();
                if (settle) settleFor(300);
                file.close();  // the pause lets other handlers run; closing again costs nothing
                if (settle) settleFor(200);
                Connection& db = file.open(path);
                if (settle) settleFor(300);
                RunConfined(db, statement, onEnd());
                changedAFile = true;
                if (chart.type.toUpper() == QLatin1String("M")) ResetBookmark(db);
            }
        }
    }

    StoreStamp(main, ParseDateText(stamp, DateTextContext::Text));
}

}  // namespace

bool DoMaintenance(Host& host, const QString& order, const QString& stamp) {
    if (order.isEmpty()) return false;
    try {
        CarryOut(order, stamp);
        return true;
    } catch (...) {
        // Connections are released by now. The error is still pending when
        // the reporter runs, so the box shows its category and number too.
        const AppError e = AppError::fromCurrentException();
        // An order stopped by the end is no fault: it comes again next run.
        if (EndRequested()) return false;
        ShowErrorBox(host, e,
                     QStringLiteral("Error In DoMaintenance:") + QString::number(e.number()) +
                         QLatin1Char(':') + e.description());
        return false;
    }
}

}  // namespace skyloom
