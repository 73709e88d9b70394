#include "compression/ChartFile.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <limits>
#include <utility>

#include "base/AppError.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"
#include "compression/ChartReset.h"
#include "store/DataFiles.h"
#include "store/KeptFiles.h"
#include "store/Repair.h"
#include "store/TickAppender.h"

namespace skyloom {

namespace {

constexpr int kRetriesBeforeRepair = 5;
constexpr int kRepairRounds = 2;
// Beyond a copy of the chart and a fresh one, what a repair may need.
constexpr qint64 kRepairReserve = qint64{1} << 20;

// Counts the blocks open to ordinary users, in units of f_frsize. -1 means unknown, which
// DiskHasRoom takes as room enough, so a failed query does not stand in the way of a repair.
qint64 FreeBytesIn(const QString& folder) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0) return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// A full disk fails exactly like damage: SQLite cannot even make a file's
// shared-memory index and says "disk I/O error". Without room for what a
// repair writes (a copy of the chart, a fresh one) in the data folder, or
// without room for the tick databases' own files in the program folder,
// the failure is the disk's, and the chart is left as it is.
[[nodiscard]] bool DiskHasRoom(const QString& chartPath) {
    const QFileInfo chart(chartPath);
    const qint64 chartFolder = FreeBytesIn(chart.absolutePath());
    const qint64 programFolder = FreeBytesIn(ProgramFolder());
    const bool chartRoom = chartFolder < 0 || chartFolder >= 2 * chart.size() + kRepairReserve;
    const bool programRoom = programFolder < 0 || programFolder >= kRepairReserve;
    return chartRoom && programRoom;
}

AppError OverflowError() {
    return AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
}

void LogCorruptedChart(Host& host, const QString& chartPath) {
    host.addErrorLog(QStringLiteral("[CompressTick] The Data File ") + chartPath +
                     QStringLiteral(" Is Corrupted! SkyloomLiveClient Will Try To Repair It."));
}

// Device and inode tell that two spellings or a symbolic link lead to one file. When either path
// cannot be looked up, the texts are compared instead.
bool SameFile(const QString& a, const QString& b) {
    struct stat sa {
    }, sb{};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return a == b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// CopyTemplate removes the old file's log first.
void ReplaceChartWithTemplate(const QString& chartPath) {
    CopyTemplate(ChartTemplatePath(), chartPath);
}

// Columns are found by name, so the same code reads the view and the table whatever their column
// order. A whole number too large for its field throws Overflow instead of being cut.
Bar ReadBar(const Statement& q) {
    Bar b;
    b.dateTime = ParseStored(q.value(QStringLiteral("DateTime")).toString());
    b.no = Field32(q.value(QStringLiteral("No")).toLongLong());
    b.open = static_cast<float>(q.value(QStringLiteral("Open")).toDouble());
    b.high = static_cast<float>(q.value(QStringLiteral("High")).toDouble());
    b.low = static_cast<float>(q.value(QStringLiteral("Low")).toDouble());
    b.close = static_cast<float>(q.value(QStringLiteral("Close")).toDouble());
    b.volume = Field32(q.value(QStringLiteral("Volume")).toLongLong());
    b.openInt = Field32(q.value(QStringLiteral("OpenInt")).toLongLong());
    b.tick = Field16(q.value(QStringLiteral("Tick")).toLongLong());
    return b;
}

// The query has to select rowid by name, because SELECT * alone does not return it.
std::optional<StoredBar> FirstBar(Connection& chart, const QString& sql) {
    Statement q = chart.prepare(sql);
    if (!q.next()) return std::nullopt;
    return StoredBar{ReadBar(q), q.value(QStringLiteral("rowid")).toLongLong()};
}

// Binds a bar's values to ?1..?10 in column order.
void BindBar(Statement& s, const Bar& b, bool withTick) {
    char trade[kTradeDateLength];
    TradeDateInto(b.dateTime, b.no, trade);  // refuses an empty time first
    char when[DateTime::kStoredLength];
    s.bindText(1, when, b.dateTime.storedInto(when))
        .bindInt(2, b.no)
        .bindDouble(3, static_cast<double>(b.open))
        .bindDouble(4, static_cast<double>(b.high))
        .bindDouble(5, static_cast<double>(b.low))
        .bindDouble(6, static_cast<double>(b.close))
        .bindInt(7, b.volume)
        .bindInt(8, b.openInt)
        .bindText(9, trade, sizeof trade);
    // ?10 is bound either way, since SQLite keeps a statement's bindings across a reset. The NULL
    // is also what ReadChartBars goes by when a file name does not tell the chart's kind.
    if (withTick)
        s.bindInt(10, b.tick);
    else
        s.bindNull(10);
}

// INSERT, UPDATE and DELETE do their work only when stepped, though they return no rows here.
void RunToEnd(Statement& s) {
    while (s.next()) {
    }
}

// Whole numbers and reals straight from SQLite; other storage classes (only
// in files without type checks) converted as Statement::value() does.
qint64 WholeColumn(const Statement& q, int column) {
    // The type is asked before a value is read, because a conversion by SQLite makes the answer
    // undefined. NULL reads as 0.
    sqlite3_stmt* h = q.handle();
    const int type = sqlite3_column_type(h, column);
    if (type == SQLITE_INTEGER || type == SQLITE_NULL) return sqlite3_column_int64(h, column);
    return q.value(column).toLongLong();
}

double RealColumn(const Statement& q, int column) {
    sqlite3_stmt* h = q.handle();
    const int type = sqlite3_column_type(h, column);
    if (type == SQLITE_FLOAT || type == SQLITE_INTEGER || type == SQLITE_NULL)
        return sqlite3_column_double(h, column);
    return q.value(column).toDouble();
}

DateTime StoredColumn(const Statement& q, int column) {
    sqlite3_stmt* h = q.handle();
    const int type = sqlite3_column_type(h, column);
    if (type != SQLITE_TEXT && type != SQLITE_NULL) return ParseStored(q.value(column).toString());
    // The text is fetched before its length, so that the length is that of the UTF-8 form. NULL
    // gives a null pointer and length 0.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(h, column));
    return ParseStored(text, sqlite3_column_bytes(h, column));
}

// Price, Volume and OpenInt of a tick from the three columns from `first` on.
void ReadTickValues(const Statement& q, int first, TickRow& t) {
    t.price = static_cast<float>(RealColumn(q, first));
    t.volume = Field32(WholeColumn(q, first + 1));
    t.openInt = Field32(WholeColumn(q, first + 2));
}

}  // namespace

void AddToField(qint32& sum, qint32 value) {
    // The builtin stores the wrapped result even when it reports an overflow: 2147483647 plus 1
    // leaves -2147483648 in the sum, which must not be used after the throw.
    if (__builtin_add_overflow(sum, value, &sum)) throw OverflowError();
}

// The same test on a local result, for asking before anything is changed.
bool SumFits(qint32 sum, qint32 value) {
    qint32 result;
    return !__builtin_add_overflow(sum, value, &result);
}

qint32 Field32(qint64 value) {
    // Both limits are allowed: 2147483647 passes, 2147483648 throws.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw OverflowError();
    return static_cast<qint32>(value);
}

qint16 Field16(qint64 value) {
    if (value < std::numeric_limits<qint16>::min() || value > std::numeric_limits<qint16>::max())
        throw OverflowError();
    return static_cast<qint16>(value);
}

std::optional<StoredBar> LatestBar(Connection& chart) {
    // The view names the bar; its row is looked up for a later update.
    Statement q = chart.prepare(QStringLiteral("SELECT * FROM qFindMaxDateTimeNo"));
    if (!q.next()) return std::nullopt;
    StoredBar latest{ReadBar(q), 0};
    // Of several bars with the same DateTime and No the one with the highest rowid is taken. The
    // rowid stays 0 when no row has exactly this text and number.
    Statement row = chart.prepare(QStringLiteral(
        "SELECT rowid FROM [Counter] WHERE [DateTime] = ?1 AND [No] = ?2 ORDER BY rowid DESC "
        "LIMIT 1"));
    row.bind(1, latest.bar.dateTime.stored()).bind(2, latest.bar.no);
    if (row.next()) latest.rowid = row.value(0).toLongLong();
    return latest;
}

// Reads the table's own row, so the rowid comes along without the second query that LatestBar
// needs.
std::optional<StoredBar> LatestBarByTradeDate(Connection& chart) {
    return FirstBar(
        chart, QStringLiteral("SELECT rowid, * FROM [Counter] ORDER BY TradeDate DESC LIMIT 1"));
}

void InsertBar(Connection& chart, const Bar& bar, bool withTick) {
    Statement& insert = chart.cached(
        QStringLiteral("INSERT INTO [Counter] ([DateTime], [No], [Open], [High], [Low], "
                       "[Close], [Volume], [OpenInt], [TradeDate], [Tick]) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
    BindBar(insert, bar, withTick);
    RunToEnd(insert);
}

// The row is addressed by rowid because DateTime and No are themselves rewritten: a bar carries
// the time of its last tick. A rowid that no row has changes nothing and raises no error.
void UpdateBar(Connection& chart, qint64 rowid, const Bar& bar, bool withTick) {
    Statement& update =
        chart.cached(QStringLiteral("UPDATE [Counter] SET [DateTime] = ?1, [No] = ?2, [Open] = ?3, "
                                    "[High] = ?4, [Low] = ?5, [Close] = ?6, [Volume] = ?7, "
                                    "[OpenInt] = ?8, [TradeDate] = ?9, [Tick] = ?10 "
                                    "WHERE rowid = ?11"));
    BindBar(update, bar, withTick);
    update.bindInt(11, rowid);
    RunToEnd(update);
}

// Compares text, which relies on the stored form sorting as time does. Bars whose DateTime is NULL
// stay, and an empty text removes every bar that has a date-time text.
void RemoveBarsFrom(Connection& chart, const QByteArray& from) {
    Statement remove =
        chart.prepare(QStringLiteral("DELETE FROM [Counter] WHERE [DateTime] >= ?1"));
    remove.bindText(1, from.constData(), from.size());  // never NULL, which would match nothing
    RunToEnd(remove);
}

bool KeepWrittenBars(Connection& chart) {
    try {
        if (chart.isOpen() && !sqlite3_get_autocommit(chart.handle()))
            chart.execute(QStringLiteral("COMMIT"));
        return chart.isOpen();
    } catch (...) {
        // A failed COMMIT rolls back: nothing was kept, which is the answer;
        // the build's own failure is the one its caller reports.
        return false;
    }
}

void DropWrittenBars(Connection& chart) {
    try {
        if (chart.isOpen() && !sqlite3_get_autocommit(chart.handle()))
            chart.execute(QStringLiteral("ROLLBACK"));
    } catch (...) {
        // A failed ROLLBACK means SQLite has ended the transaction already;
        // the build's own failure is the one its caller reports.
    }
}

namespace {

// Changes only when another connection commits to the file.
qint64 DataVersion(Connection& chart) {
    Statement q = chart.prepare(QStringLiteral("PRAGMA data_version"));
    return q.next() ? q.value(0).toLongLong() : 0;
}

}  // namespace

void ChartWrite::begin() {
    chart_.execute(QStringLiteral("BEGIN IMMEDIATE"));
    // Read with the write lock already held, so no other connection can commit between the lock
    // and the version noted.
    version_ = DataVersion(chart_);
}

void ChartWrite::commit() {
    chart_.execute(QStringLiteral("COMMIT"));
}

bool ChartWrite::resume() {
    // The lock comes before the comparison; the other way round, a commit could slip in between.
    // The connection's own commits do not change data_version, so version_ from begin() stays
    // valid over all batches. On false the transaction is rolled back, and the caller holds no
    // lock.
    chart_.execute(QStringLiteral("BEGIN IMMEDIATE"));
    if (DataVersion(chart_) == version_) return true;
    chart_.execute(QStringLiteral("ROLLBACK"));
    return false;
}

DeferredIndexes::DeferredIndexes(Connection& chart) : chart_(chart) {
    // Names are collected first and the query ends with its block, because SQLite refuses to drop
    // an index while a statement is still reading.
    QStringList names;
    {
        // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no sql text and cannot
        // be dropped, so they are passed over.
        Statement q = chart_.prepare(QStringLiteral(
            "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Counter' "
            "AND sql IS NOT NULL"));
        while (q.next()) {
            names << q.value(0).toString();
            definitions_ << q.value(1).toString();
        }
    }
    // A quote inside a quoted name is doubled: a"b is sent as "a""b".
    for (QString name : names)
        chart_.execute(QStringLiteral("DROP INDEX \"") +
                       name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'));
}

void DeferredIndexes::restore() {
    // The list is emptied before the first index is made, so a second call does nothing instead of
    // failing on indexes that exist.
    for (const QString& definition : std::exchange(definitions_, {})) chart_.execute(definition);
}

// Goes by position: the query must select DateTime, No, Price, Volume and OpenInt in this order,
// as ChartBuild::selectTicks does.
TickRow ReadTick(const Statement& ticks) {
    TickRow t;
    t.dateTime = StoredColumn(ticks, 0);
    t.no = Field32(WholeColumn(ticks, 1));
    ReadTickValues(ticks, 2, t);
    return t;
}

QString ChartTickBound() {
    return DateTime::fromSerialSeconds(Now().serialSeconds() + TickAppender::kFutureSlackSeconds)
        .stored();
}

QString WithinTickBound(const QString& parameter) {
    return QStringLiteral("([DateTime] <= %1 OR typeof([DateTime]) <> 'text')").arg(parameter);
}

TableOrderTicks::TableOrderTicks(Connection& ticks, bool datedOnly, const QString& bound)
    : ticks_(ticks), datedOnly_(datedOnly), bound_(bound) {
    // NOT INDEXED: the table itself, in rowid order, never an index.
    scan_ = ticks_.prepare(
        QStringLiteral("SELECT rowid, [DateTime], [No], [Price], [Volume], [OpenInt] "
                       "FROM [Counter] NOT INDEXED WHERE ") +
        (datedOnly ? QStringLiteral("[DateTime] >= '0000' AND ") : QString()) +
        WithinTickBound(QStringLiteral("?1")) + QStringLiteral(" ORDER BY rowid"));
    scan_.bind(1, bound_);
    advance();
}

bool TableOrderTicks::take(TickRow& tick) {
    if (!ready_) return false;
    // Copied before advance() overwrites it.
    tick = tick_;
    advance();
    return true;
}

// The end is exclusive: a tick exactly at it stays ready for the next call. False does not tell
// whether the end was reached or the ticks ran out.
bool TableOrderTicks::takeBefore(const DateTime& end, TickRow& tick) {
    if (!ready_ || !(tick_.dateTime < end)) return false;
    return take(tick);
}

// Checks the next row and makes it ready, or stops the scan at it. ready_ is set last, so a value
// that throws Overflow on the way leaves no half-read tick to hand out.
void TableOrderTicks::advance() {
    ready_ = false;
    if (stopped_ || !scan_.next()) return;
    sqlite3_stmt* h = scan_.handle();
    const auto stopHere = [&] { stopAt(sqlite3_column_int64(h, 0)); };
    // Only what compares exactly as the index orders it: stored-form text and
    // whole numbers.
    if (sqlite3_column_type(h, 1) != SQLITE_TEXT || sqlite3_column_type(h, 2) != SQLITE_INTEGER ||
        sqlite3_column_bytes(h, 1) != DateTime::kStoredLength)
        return stopHere();
    const auto* when = reinterpret_cast<const char*>(sqlite3_column_text(h, 1));
    const qint64 no = sqlite3_column_int64(h, 2);
    if (seen_) {
        // Stored texts have one fixed length, so comparing bytes orders them as the index does.
        // After No 4 at 10:02:11, another No 4 of that time goes on, while No 3 stops the scan.
        const int order = std::memcmp(when, lastWhen_, sizeof lastWhen_);
        if (order < 0 || (order == 0 && no < lastNo_)) return stopHere();
    }
    try {
        tick_.dateTime = ParseStored(when, DateTime::kStoredLength);
    } catch (const AppError&) {
        return stopHere();  // not a valid date-time: the index order meets it in its place
    }
    tick_.no = Field32(no);
    ReadTickValues(scan_, 3, tick_);
    std::memcpy(lastWhen_, when, sizeof lastWhen_);
    lastNo_ = no;
    seen_ = true;
    ready_ = true;
}

void TableOrderTicks::stop() {
    // The tick held ready has not been handed out, and scan_ still stands on its row, so that row
    // is where the rest begins.
    if (stopped_) return;
    // Past the end nothing is left behind; the least of nothing starts over.
    stopAt(ready_ ? sqlite3_column_int64(scan_.handle(), 0) : std::numeric_limits<qint64>::max());
}

void TableOrderTicks::stopAt(qint64 rowid) {
    stopped_ = true;
    stopRowid_ = rowid;
    ready_ = false;
}

std::optional<QByteArray> TableOrderTicks::leastNotHandedOut() const {
    Statement q = ticks_.prepare(
        QStringLiteral("SELECT [DateTime] FROM [Counter] NOT INDEXED WHERE rowid >= ?1 AND ") +
        (datedOnly_ ? QStringLiteral("[DateTime] >= '0000' AND ") : QString()) +
        WithinTickBound(QStringLiteral("?2")) + QStringLiteral(" ORDER BY [DateTime] LIMIT 1"));
    q.bind(2, bound_);
    q.bindInt(1, stopRowid_);
    if (!q.next() || sqlite3_column_type(q.handle(), 0) != SQLITE_TEXT) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q.handle(), 0));
    return QByteArray(text, sqlite3_column_bytes(q.handle(), 0));
}

bool ChartIsDamaged(const QString& chartPath) {
    const auto damage = [](int rc) {
        return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
    };
    Connection chart;
    try {
        chart = UseFile(chartPath);
    } catch (const AppError& e) {
        // Setting up the file's log reads its first page.
        if (IsDamageError(e)) return true;
        throw;
    }
    // The whole check: the quick one leaves out whether each index holds
    // exactly its table's rows and keys, and a chart read through an index
    // that lost entries resumes from an earlier bar and stores bars twice.
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(chart.handle(), "PRAGMA integrity_check", -1, &check, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(check);
        const bool sound =
            rc == SQLITE_ROW &&
            std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
        sqlite3_finalize(check);
        if (rc == SQLITE_ROW) return !sound;
    }
    if (damage(rc)) return true;
    throw SqliteError(chart.handle(), rc);
}

void HealChart(Host& host, const QString& chartPath) {
    LogCorruptedChart(host, chartPath);
    bool lost = false;
    // When the repair fails, an empty chart takes the file's place. When it works but loses data,
    // the chart is reset, since a build resumes from the newest bar and would not fill a gap
    // before it.
    if (!RepairDB(host, chartPath, QString(), &lost))
        ReplaceChartWithTemplate(chartPath);
    else if (lost)
        ResetChart(chartPath);
}

bool ReplaceIfForeign(Host& host, Connection& chart, const QString& chartPath) {
    {
        Statement q = chart.prepare(QStringLiteral(
            "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name IN ('Counter', "
            "'LastCompressDateTime') COLLATE NOCASE) OR (type = 'view' AND "
            "name = 'qFindMaxDateTimeNo' COLLATE NOCASE)"));
        // Two tables and one view make 3. A file that has only Counter gives 1 and is replaced.
        if (q.next() && q.value(0).toLongLong() == 3) return false;
    }
    // Closed before the file under it is exchanged. A return of true therefore means that the
    // caller has to open the chart again.
    chart.close();
    LogCorruptedChart(host, chartPath);
    ReplaceChartWithTemplate(chartPath);
    return true;
}

void RunChartBuild(Host& host, const QString& chartPath, const std::function<void()>& attempt) {
    int failures = 0;
    int repairs = 0;
    for (;;) {
        try {
            attempt();
            return;
        } catch (const AppError& e) {
            if (e.number() != ErrNo::ProviderFailure) throw;
            // The tick database's failure: neither waiting nor a repair of
            // the chart helps, and the chart is left as it is.
            if (!e.file().isEmpty() && !SameFile(e.file(), chartPath))
                throw AppError(e.number(), e.description() + QStringLiteral(": ") + e.file());
            // Neither waiting nor a repair brings space back; and a program
            // that is ending neither waits nor repairs.
            if (!DiskHasRoom(chartPath) || EndRequested()) throw;
            ++failures;
            if (failures <= kRetriesBeforeRepair) {
                Wait(1000);
                continue;
            }
            if (repairs == kRepairRounds) throw;
            ++repairs;
            HealChart(host, chartPath);
        }
    }
}

}  // namespace skyloom
