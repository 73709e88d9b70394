#include "compression/CompressionDriver.h"

#include "Version.h"
#include "base/AppError.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/mdIni.h"
#include "compression/ChartFile.h"
#include "compression/ChartReset.h"
#include "compression/MinuteChartBuilder.h"
#include "compression/TickChartBuilder.h"
#include "connection/FormState.h"
#include "store/DataFiles.h"
#include "store/FileStamp.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

bool WriteRunStamp(const DateTime& when) {
    return WriteIni(gsSkyloomLiveIniPath, QStringLiteral("Last"), QStringLiteral("DownloadNow"),
                    when.stamp14());
}

// "SkyloomLive V1.512 2003-Jan-15 16:59:58": the revision written as it is.
QString TitleWith(const DateTime& dataTime) {
    return QStringLiteral("SkyloomLive V%1.%2%3 %4")
        .arg(kVersionMajor)
        .arg(kVersionMinor)
        .arg(kVersionRevision)
        .arg(dataTime.yearMonDayTime());
}

// A followed counter (table Feed) whose tick database is not there yet has
// nothing to build: the next data request creates the file from the
// template. Only then is the row passed over; any other missing tick
// database stays the builder's failure.
bool AwaitsFirstTicks(Connection& main, const QString& code, const QString& ticks) {
    if (FileExists(ticks)) return false;
    Statement q =
        main.prepare(QStringLiteral("SELECT 1 FROM [Feed] WHERE [CounterCode] = ?1 LIMIT 1"));
    q.bind(1, code);
    return q.next();
}

}  // namespace

void CompressionDriver::checkOnce(const QString& chartPath) {
    if (checked_.contains(chartPath) || !FileExists(chartPath)) return;
    try {
        if (ChartIsDamaged(chartPath)) HealChart(form_.host(), chartPath);
        checked_.insert(chartPath);
    } catch (const AppError&) {
        // Not to be checked now (busy, say): the build goes on, and copes
        // with what it meets itself; the next run checks again.
    }
}

void CompressionDriver::compressRow(Connection& main, const QString& code, qint16 no,
                                    const QString& type, bool rebuild, QString& errorText,
                                    QString& lastTime) {
    Host& host = form_.host();
    const QString chart = ChartFilePath(code, no, type);
    checkOnce(chart);
    const QString ticks = TickDatabasePath(code);
    if (AwaitsFirstTicks(main, code, ticks)) return;
    const QString key = chart + QLatin1Char('\n') + ticks;
    // Taken before the build: a tick stored meanwhile makes the next
    // run build again.
    const FileStamp tickStamp = StampOf(ticks);
    const DateTime today = Now().dateOnly();
    const auto known = upToDate_.constFind(key);
    const bool passOver = !rebuild && known != upToDate_.cend() && known->day == today &&
                          known->ticks.unchangedAt(tickStamp) &&
                          known->chart.unchangedAt(StampOf(chart));
    bool ok = true;
    if (!passOver) {
        upToDate_.remove(key);
        if (rebuild) ResetChart(chart);
        ok = type == QLatin1String("T")
                 ? CompressTick(host, ticks, chart, code, no, errorText, lastTime)
                 : CompressMinute(host, ticks, chart, code, no, errorText, lastTime);
        if (ok) upToDate_.insert(key, UpToDate{tickStamp, StampOf(chart), today});
    }
    if (!lastTime.isEmpty()) {
        const DateTime last = ParseDateText(lastTime);
        if (!mvTitleDataTime.isValid() || mvTitleDataTime < last) {
            mvTitleDataTime = last;
            host.setCaption(TitleWith(last));
        }
    }
    if (!ok) host.addErrorLog(QStringLiteral("[DoCompress]") + errorText);
}

void CompressionDriver::DoCompress(bool rebuild) {
    // Only the copy holding the program folder's lock builds charts.
    if (mbCompressing || form_.anotherCopyRunning()) return;
    Host& host = form_.host();
    if (!WriteRunStamp(Now())) host.beep();
    mbCompressing = true;
    const auto logged = [&](const QString& after) {
        const AppError e = AppError::fromCurrentException();
        host.addErrorLog(QStringLiteral("[DoCompress]") + QString::number(e.number()) +
                         QLatin1Char(':') + e.description() + after);
    };
    try {
        QString errorText;  // one of each for the whole run, as the builders leave them
        QString lastTime;
        DataFolder();  // no data folder: no chart can be built, the run stops
        Connection main = Connection::open(ConnectionStringFor(MainDatabasePath()));
        Statement rows =
            main.prepare(QStringLiteral("SELECT CounterCode, [No], Type FROM [StockInfo]"));
        while (rows.next()) {
            const QString code = rows.value(0).toString();
            const qint16 no = static_cast<qint16>(rows.value(1).toLongLong());
            const QString type = rows.value(2).toString();
            if (type != QLatin1String("T") && type != QLatin1String("M")) continue;
            // One row's failure (a code that names no file, a chart that
            // cannot be emptied) costs that chart alone.
            try {
                compressRow(main, code, no, type, rebuild, errorText, lastTime);
            } catch (...) {
                logged(QLatin1Char(':') + code + QLatin1Char(':') + QString::number(no) + type);
            }
        }
    } catch (...) {
        mbCompressing = false;
        logged(QString());
        return;
    }
    mbCompressing = false;
    if (!WriteRunStamp(Now().addSeconds(1))) host.beep();
}

}  // namespace skyloom
