#include "compression/CompressionDriver.h"

#include <QElapsedTimer>
#include <algorithm>
#include <ctime>
#include <vector>

#include "Version.h"
#include "base/AppError.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"
#include "base/mdIni.h"
#include "compression/ChartFile.h"
#include "compression/ChartReset.h"
#include "compression/MinuteChartBuilder.h"
#include "compression/TickChartBuilder.h"
#include "store/DataFiles.h"
#include "store/FileStamp.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

[[nodiscard]] bool WriteRunStamp(const DateTime& when) {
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

// Real time in nanoseconds, as the file system stamps its files.
qint64 RealNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Wider than the file system's time steps and the clock's own.
constexpr qint64 kStartMarginNs = 1'000'000'000;

// One StockInfo row of a chart type, in the order a run takes it.
struct ChartRow {
    QString code;
    qint16 no = 0;
    QString type;
    QString chart;        // sliced runs: the chart file, when the code names one
    bool warmUp = false;  // sliced runs: a first build of a chart without new ticks
};

QString UpToDateKey(const QString& chart, const QString& ticks) {
    return chart + QLatin1Char('\n') + ticks;
}

int gWarmUpSliceMs = CompressionDriver::kWarmUpSliceMs;
int gCheckSliceMs = CompressionDriver::kCheckSliceMs;

}  // namespace

void CompressionDriver::setSlicesForTesting(int warmUpMs, int checkMs) {
    gWarmUpSliceMs = warmUpMs;
    gCheckSliceMs = checkMs;
}

void CompressionDriver::clearSlicesForTesting() {
    setSlicesForTesting(kWarmUpSliceMs, kCheckSliceMs);
}

CompressionDriver::CompressionDriver(Host& host, std::function<bool()> anotherCopyRunning)
    : host_(host),
      anotherCopyRunning_(std::move(anotherCopyRunning)),
      startedNs_(RealNowNs() - kStartMarginNs) {}

void CompressionDriver::checkOnce(const QString& chartPath) {
    if (checked_.contains(chartPath) || !FileExists(chartPath)) return;
    if (checkNs_ >= qint64(gCheckSliceMs) * 1'000'000) return;
    QElapsedTimer took;
    took.start();
    try {
        if (ChartIsDamaged(chartPath)) HealChart(host_, chartPath);
        checked_.insert(chartPath);
    } catch (const AppError&) {
        // Not to be checked now (busy, say): the build goes on, and copes
        // with what it meets itself; the next run checks again.
    }
    if (checkNs_ >= 0) checkNs_ += took.nsecsElapsed();
}

void CompressionDriver::compressRow(Connection& main, const QString& code, qint16 no,
                                    const QString& type, bool rebuild, QString& errorText,
                                    QString& lastTime) {
    const QString chart = ChartFilePath(code, no, type);
    checkOnce(chart);
    const QString ticks = TickDatabasePath(code);
    if (AwaitsFirstTicks(main, code, ticks)) return;
    const QString key = UpToDateKey(chart, ticks);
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
                 ? CompressTick(host_, ticks, chart, code, no, errorText, lastTime)
                 : CompressMinute(host_, ticks, chart, code, no, errorText, lastTime);
        // A build the end stopped early is no build up to date.
        if (ok && !EndRequested())
            upToDate_.insert(key, UpToDate{tickStamp, StampOf(chart), today});
    }
    if (!lastTime.isEmpty()) {
        const DateTime last = ParseDateText(lastTime);
        if (!mvTitleDataTime.isValid() || mvTitleDataTime < last) {
            mvTitleDataTime = last;
            host_.setCaption(TitleWith(last));
        }
    }
    if (!ok) host_.addErrorLog(QStringLiteral("[DoCompress]") + errorText);
}

bool CompressionDriver::knownChart(const QString& chart, const QString& ticks) const {
    return upToDate_.contains(UpToDateKey(chart, ticks));
}

void CompressionDriver::DoCompress(bool rebuild) {
    run(rebuild, false);
}

void CompressionDriver::compressAfterReply() {
    run(false, true);
}

void CompressionDriver::run(bool rebuild, bool sliced) {
    // Only the copy holding the program folder's lock builds charts; a
    // program that is ending begins no run.
    if (mbCompressing || anotherCopyRunning_() || EndRequested()) return;
    if (!WriteRunStamp(Now())) host_.beep();
    mbCompressing = true;
    checkNs_ = sliced ? 0 : -1;
    const auto logged = [&](const QString& after) {
        const AppError e = AppError::fromCurrentException();
        host_.addErrorLog(QStringLiteral("[DoCompress]") + QString::number(e.number()) +
                          QLatin1Char(':') + e.description() + after);
    };
    try {
        QString errorText;  // one of each for the whole run, as the builders leave them
        QString lastTime;
        (void)DataFolder();  // throws without a data folder: no chart can be built, the run stops
        Connection main = Connection::open(ConnectionStringFor(MainDatabasePath()));
        std::vector<ChartRow> rows;
        {
            Statement q =
                main.prepare(QStringLiteral("SELECT CounterCode, [No], Type FROM [StockInfo]"));
            while (q.next()) {
                ChartRow r;
                r.code = q.value(0).toString();
                r.no = static_cast<qint16>(q.value(1).toLongLong());
                r.type = q.value(2).toString();
                if (r.type == QLatin1String("T") || r.type == QLatin1String("M"))
                    rows.push_back(std::move(r));
            }
        }
        if (sliced) {
            for (ChartRow& r : rows) {
                try {
                    r.chart = ChartFilePath(r.code, r.no, r.type);
                    const FileStamp ticks = StampOf(TickDatabasePath(r.code));
                    r.warmUp = !knownChart(r.chart, TickDatabasePath(r.code)) &&
                               FileExists(r.chart) &&
                               std::max(ticks.file.modifiedNs, ticks.wal.modifiedNs) < startedNs_;
                } catch (const AppError&) {
                    // A code that names no file: its row fails in its turn.
                }
            }
            std::stable_partition(rows.begin(), rows.end(),
                                  [](const ChartRow& r) { return !r.warmUp; });
        }
        QElapsedTimer warmUp;
        for (const ChartRow& r : rows) {
            // A termination signal ends the run between charts; the chart
            // under way stopped after its bar at hand (see ChartBuild).
            if (EndRequested()) break;
            if (r.warmUp && !warmUp.isValid()) warmUp.start();
            if (r.warmUp && warmUp.elapsed() >= gWarmUpSliceMs) break;  // the rest: later runs
            // One row's failure (a code that names no file, a chart that
            // cannot be emptied) costs that chart alone.
            try {
                compressRow(main, r.code, r.no, r.type, rebuild, errorText, lastTime);
            } catch (...) {
                logged(QLatin1Char(':') + r.code + QLatin1Char(':') + QString::number(r.no) +
                       r.type);
            }
        }
        // What is left of the checking slice goes to charts not checked yet.
        if (sliced)
            for (const ChartRow& r : rows)
                if (!r.chart.isEmpty() && !EndRequested()) checkOnce(r.chart);
    } catch (...) {
        mbCompressing = false;
        logged(QString());
        return;
    }
    mbCompressing = false;
    if (!WriteRunStamp(Now().addSeconds(1))) host_.beep();
}

}  // namespace skyloom
