#include "store/Purge.h"

#include <QList>
#include <optional>

#include "base/AppError.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"
#include "store/Compaction.h"
#include "store/DataFiles.h"
#include "store/InterruptOnEnd.h"
#include "store/KeptFiles.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

constexpr int kMonthsKept = 3;

struct Chart {
    QString code;
    qint16 no = 0;
    QString type;
};

// The rows are read before any file is touched, so that the main database
// is not held open through the whole run.
QList<Chart> ChartRows(Connection& main) {
    QList<Chart> charts;
    Statement q = main.prepare(QStringLiteral("SELECT CounterCode, [No], Type FROM StockInfo"));
    while (q.next())
        charts.append({q.value(0).toString(), static_cast<qint16>(q.value(1).toLongLong()),
                       q.value(2).toString()});
    return charts;
}

QStringList FeedCodes(Connection& main) {
    QStringList codes;
    Statement q = main.prepare(QStringLiteral("SELECT CounterCode FROM [Feed]"));
    while (q.next()) codes << q.value(0).toString();
    return codes;
}

// The newest row that is not later than today: a row stamped in the future
// by mistake must not make the whole history look old.
std::optional<DateTime> ReferenceRow(Connection& db) {
    const QString tomorrow = Now().dateOnly().addDays(1).stored();
    Statement q = db.prepare(QStringLiteral(
        "SELECT [DateTime] FROM [Counter] WHERE [DateTime] < ?1 ORDER BY [DateTime] DESC LIMIT 1"));
    q.bind(1, tomorrow);
    if (!q.next()) return std::nullopt;
    return ParseStored(q.value(0).toString());
}

// Deletes the rows of months more than three calendar months before the
// reference row's month: everything before the first day of (that month - 3).
// A range on the indexed column, so the cost is that of the rows deleted.
void DeleteOldRows(Connection& db, const DateTime& reference) {
    const DateTime firstKept =
        DateTime::fromParts(reference.year(), reference.month(), 1).addMonths(-kMonthsKept);
    db.execute(QStringLiteral("DELETE FROM [Counter] WHERE [DateTime] < ?1"), {firstKept.stored()});
}

QString ConnectText() {
    return QStringLiteral(";pwd=") + databasePassword;
}

// Deletes the file's old rows, showing each step; a file without rows is
// left as it is. False when the program's end stopped the delete: it was
// rolled back and the file holds every row it held.
bool CleanFile(Host& host, const QString& code, const QString& path) {
    Connection db = UseFile(path);
    const std::optional<DateTime> reference = ReferenceRow(db);
    if (!reference) return true;
    host.setStatus(QStringLiteral("Cleaning ") + code);
    const InterruptOnEnd stop(db);
    try {
        DeleteOldRows(db, *reference);
    } catch (...) {
        if (stop.interrupted()) return false;
        throw;
    }
    host.setStatus(code + QStringLiteral(" cleaned, compacting...."));
    return true;
}

// Whether one of the files exists; a name that cannot be formed counts, so
// that the run itself reports it.
bool AnyFileToPurge(const QList<Chart>& charts, const QStringList& feeds) {
    try {
        for (const Chart& chart : charts)
            if (FileExists(ChartFilePath(chart.code, chart.no, chart.type))) return true;
        for (const QString& feed : feeds)
            if (FileExists(TickDatabasePath(feed))) return true;
    } catch (const AppError&) {
        return true;
    }
    return false;
}

}  // namespace

bool PurgingData(Host& host, bool ticks) {
    QString code;
    QString path;
    const bool chartsReachable = !gsDataPath.isEmpty();
    // Files that cannot be compacted are told in one entry at the end of
    // the run (a full disk fails them all), not in a box each.
    QStringList uncompacted;
    std::optional<AppError> firstFailure;
    const auto compact = [&](const QString& file) {
        std::optional<AppError> failure;
        if (CompactDB(host, file, ConnectText(), &failure) || !failure) return;
        if (!firstFailure) firstFailure = failure;
        uncompacted << file;
    };
    const auto logUncompacted = [&] {
        if (uncompacted.isEmpty()) return;
        host.addErrorLog(
            QStringLiteral("[PurgingData]") + QString::number(firstFailure->number()) +
            QLatin1Char(':') + firstFailure->description() +
            QStringLiteral(" Error while compacting database, filename = ") + uncompacted.first() +
            (uncompacted.size() > 1 ? QStringLiteral(" (and %1 more: %2)")
                                          .arg(uncompacted.size() - 1)
                                          .arg(uncompacted.mid(1).join(QStringLiteral(", ")))
                                    : QString()));
    };
    const auto logFailure = [&] {
        const AppError error = AppError::fromCurrentException();
        host.setStatus(QStringLiteral("Error Maintaining ") + code);
        host.addErrorLog(QStringLiteral("[PurgingData]") + QString::number(error.number()) +
                         QLatin1Char(':') + error.description() + QLatin1Char(' ') + path);
    };
    QList<Chart> charts;
    QStringList feeds;
    try {
        Connection main = Connection::open(ConnectionStringFor(MainDatabasePath()));
        charts = ChartRows(main);
        feeds = FeedCodes(main);
    } catch (...) {
        // Without the lists there is nothing to walk: the run ends here.
        logFailure();
        return chartsReachable;
    }
    if (!chartsReachable) charts.clear();
    if (!ticks) feeds.clear();
    // An install that has no file to purge yet passes without a word.
    if (!AnyFileToPurge(charts, feeds)) return chartsReachable;
    host.setStatus(QStringLiteral("Database maintenance started.  Please Wait"));

    // A file that fails (damaged, busy, unreadable) costs that file alone:
    // one entry naming it, and the run goes on with the others. The path is
    // cleared first so that a failure to form it names no earlier file.
    // A termination signal ends the run after the file at hand; a delete or
    // compaction under way is stopped and rolled back, and the file is left
    // for the next run.
    for (const Chart& chart : charts) {
        if (EndRequested()) break;
        code = chart.code;
        path.clear();
        try {
            path = ChartFilePath(chart.code, chart.no, chart.type);
            if (!FileExists(path)) continue;
            if (!CleanFile(host, code, path)) break;
            host.setStatus(code + QStringLiteral(" cleaned, compacting...."));
            compact(path);
            host.setStatus(QStringLiteral("Maintenance done on ") + code);
        } catch (...) {
            logFailure();
        }
    }

    for (const QString& feed : feeds) {
        if (EndRequested()) break;
        code = feed;
        path.clear();
        try {
            path = TickDatabasePath(feed);
            if (!FileExists(path)) continue;
            if (!CleanFile(host, code, path)) break;
            compact(path);
            host.setStatus(QStringLiteral("Maintencance done on ") + code);
        } catch (...) {
            logFailure();
        }
    }
    logUncompacted();
    return chartsReachable;
}

bool IsMonthlyPurgeDay(const DateTime& today) {
    return today.day() == 1;
}

}  // namespace skyloom
