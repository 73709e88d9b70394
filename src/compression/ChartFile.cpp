#include "compression/ChartFile.h"

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <QFile>
#include <QFileInfo>

#include "startup/AppError.h"
#include "startup/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/Repair.h"

namespace skyloom {

namespace {

constexpr int kRetriesBeforeRepair = 5;
constexpr int kRepairRounds = 2;
// Beyond a copy of the chart and a fresh one, what a repair may need.
constexpr qint64 kRepairReserve = qint64{1} << 20;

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
bool DiskHasRoom(const QString& chartPath) {
    const QFileInfo chart(chartPath);
    const qint64 chartFolder = FreeBytesIn(chart.absolutePath());
    const qint64 programFolder = FreeBytesIn(ProgramFolder());
    const bool chartRoom = chartFolder < 0 || chartFolder >= 2 * chart.size() + kRepairReserve;
    const bool programRoom = programFolder < 0 || programFolder >= kRepairReserve;
    return chartRoom && programRoom;
}

Bar ReadBar(const Statement& q) {
    Bar b;
    b.dateTime = ParseStored(q.value(QStringLiteral("DateTime")).toString());
    b.no = static_cast<qint32>(q.value(QStringLiteral("No")).toLongLong());
    b.open = static_cast<float>(q.value(QStringLiteral("Open")).toDouble());
    b.high = static_cast<float>(q.value(QStringLiteral("High")).toDouble());
    b.low = static_cast<float>(q.value(QStringLiteral("Low")).toDouble());
    b.close = static_cast<float>(q.value(QStringLiteral("Close")).toDouble());
    b.volume = static_cast<qint32>(q.value(QStringLiteral("Volume")).toLongLong());
    b.openInt = static_cast<qint32>(q.value(QStringLiteral("OpenInt")).toLongLong());
    b.tick = static_cast<qint16>(q.value(QStringLiteral("Tick")).toLongLong());
    return b;
}

std::optional<StoredBar> FirstBar(Connection& chart, const QString& sql) {
    Statement q = chart.prepare(sql);
    if (!q.next()) return std::nullopt;
    return StoredBar{ReadBar(q), q.value(QStringLiteral("rowid")).toLongLong()};
}

QVariantList BarValues(const Bar& b, bool withTick) {
    return {b.dateTime.stored(),
            b.no,
            static_cast<double>(b.open),
            static_cast<double>(b.high),
            static_cast<double>(b.low),
            static_cast<double>(b.close),
            b.volume,
            b.openInt,
            TradeDateText(b.dateTime, b.no),
            withTick ? QVariant(static_cast<int>(b.tick)) : QVariant()};
}

}  // namespace

std::optional<StoredBar> LatestBar(Connection& chart) {
    // The view names the bar; its row is looked up for a later update.
    Statement q = chart.prepare(QStringLiteral("SELECT * FROM qFindMaxDateTimeNo"));
    if (!q.next()) return std::nullopt;
    StoredBar latest{ReadBar(q), 0};
    Statement row = chart.prepare(QStringLiteral(
        "SELECT rowid FROM [Counter] WHERE [DateTime] = ?1 AND [No] = ?2 ORDER BY rowid DESC "
        "LIMIT 1"));
    row.bind(1, latest.bar.dateTime.stored()).bind(2, latest.bar.no);
    if (row.next()) latest.rowid = row.value(0).toLongLong();
    return latest;
}

std::optional<StoredBar> LatestBarByTradeDate(Connection& chart) {
    return FirstBar(chart, QStringLiteral(
                               "SELECT rowid, * FROM [Counter] ORDER BY TradeDate DESC LIMIT 1"));
}

void InsertBar(Connection& chart, const Bar& bar, bool withTick) {
    chart.execute(QStringLiteral("INSERT INTO [Counter] ([DateTime], [No], [Open], [High], [Low], "
                                 "[Close], [Volume], [OpenInt], [TradeDate], [Tick]) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
                  BarValues(bar, withTick));
}

void UpdateBar(Connection& chart, qint64 rowid, const Bar& bar, bool withTick) {
    QVariantList values = BarValues(bar, withTick);
    values << rowid;
    chart.execute(QStringLiteral("UPDATE [Counter] SET [DateTime] = ?1, [No] = ?2, [Open] = ?3, "
                                 "[High] = ?4, [Low] = ?5, [Close] = ?6, [Volume] = ?7, "
                                 "[OpenInt] = ?8, [TradeDate] = ?9, [Tick] = ?10 "
                                 "WHERE rowid = ?11"),
                  values);
}

bool KeepWrittenBars(Connection& chart) {
    try {
        if (chart.isOpen() && !sqlite3_get_autocommit(chart.handle()))
            chart.execute(QStringLiteral("COMMIT"));
        return chart.isOpen();
    } catch (...) {
        return false;  // the transaction went with the failure
    }
}

TickRow ReadTick(const Statement& ticks) {
    TickRow t;
    t.dateTime = ParseStored(ticks.value(0).toString());
    t.no = static_cast<qint32>(ticks.value(1).toLongLong());
    t.price = static_cast<float>(ticks.value(2).toDouble());
    t.volume = static_cast<qint32>(ticks.value(3).toLongLong());
    t.openInt = static_cast<qint32>(ticks.value(4).toLongLong());
    return t;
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
            // Neither waiting nor a repair brings space back.
            if (!DiskHasRoom(chartPath)) throw;
            ++failures;
            if (failures <= kRetriesBeforeRepair) {
                Wait(1000);
                continue;
            }
            if (repairs == kRepairRounds) throw;
            ++repairs;
            host.addErrorLog(QStringLiteral("[CompressTick] The Data File ") + chartPath +
                             QStringLiteral(" Is Corrupted! SkyloomLiveClient Will Try To Repair It."));
            if (!RepairDB(host, chartPath)) CopyTemplate(ChartTemplatePath(), chartPath);
        }
    }
}

}  // namespace skyloom
