/*
 * Audits the charts listed in the main database, prints a line for each and, on request, rebuilds
 * those that differ. RunVerify first takes the folder lock if it may rebuild, then gets the whole
 * result list from AuditCharts and goes through it once, printing with AuditLine and calling
 * RebuildChart where needed. The run stamp is written before the first rebuild and again after the
 * last, so a run that rebuilds nothing leaves it alone. Counters kept in that loop give both the
 * summary line and the exit status.
 */
#include "commands/VerifyCommand.h"

#include <QLockFile>
#include <QStringList>
#include <optional>

#include "base/AppError.h"
#include "base/CommandName.h"
#include "base/DateLib.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"
#include "base/mdIni.h"
#include "store/DataFiles.h"

namespace skyloom {

namespace {

using Outcome = ChartAuditResult::Outcome;

void Print(std::FILE* out, const QString& line) {
    const QByteArray bytes = (OneLine(line) + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
    // Flushed line by line, so that a reader on a pipe sees each result while later charts are
    // still being rebuilt.
    std::fflush(out);
}

QString Subject(const ChartEntry& chart) {
    return chart.label() +
           (chart.chartPath.isEmpty() ? QString() : QLatin1Char(' ') + chart.chartPath);
}

QString Bars(qint64 n) {
    return n == 1 ? QStringLiteral("1 bar") : QStringLiteral("%1 bars").arg(n);
}

// The line of a chart rebuilt: its bars, or why they cannot be counted (the
// rebuild itself succeeded).
QString RebuiltLine(const ChartEntry& chart) {
    const QString head = QStringLiteral("rebuilt ") + Subject(chart) + QStringLiteral(": ");
    try {
        // CountBars can throw. Catching it here matters because the loop in RunVerify has no
        // handler: the charts after this one are still handled, and this one still counts as
        // rebuilt.
        return head + Bars(CountBars(chart.chartPath));
    } catch (...) {
        return head + QStringLiteral("the bars cannot be counted: ") +
               AppError::fromCurrentException().description();
    }
}

// The run stamp for Skyloom, as the compression run writes it.
void WriteRunStamp(const DateTime& when, std::FILE* err) {
    // A failed write is only reported: the rebuilds go on and the exit status does not change.
    if (!WriteIni(gsSkyloomLiveIniPath, QStringLiteral("Last"), QStringLiteral("DownloadNow"),
                  when.stamp14()))
        Print(err, CommandName() + QStringLiteral(": could not write the run stamp to ") +
                       gsSkyloomLiveIniPath);
}

}  // namespace

QString AuditLine(const ChartAuditResult& r) {
    const QString subject = Subject(r.chart);
    switch (r.outcome) {
        case Outcome::Same:
            return QStringLiteral("ok ") + subject + QStringLiteral(": ") +
                   (r.chartFileExists ? Bars(r.bars)
                                      : QStringLiteral("no chart file and no ticks"));
        case Outcome::Differs:
            if (!r.chartFileExists)
                return QStringLiteral("differs ") + subject +
                       QStringLiteral(": no chart file (rebuilt: %1)").arg(Bars(r.rebuiltBars));
            // The five texts go into one arg call, which fills the markers in a single pass; with
            // chained calls, a path containing "%2" would be taken for a marker.
            return QStringLiteral("differs %1: %2 in %3 (rebuilt: %4); first: %5")
                .arg(subject,
                     r.differences == 1 ? QStringLiteral("1 difference")
                                        : QStringLiteral("%1 differences").arg(r.differences),
                     Bars(r.bars), Bars(r.rebuiltBars), r.firstDifference);
        case Outcome::Unreadable:
            return QStringLiteral("error ") + subject + QStringLiteral(": ") + r.problem;
        case Outcome::Skipped:
            return QStringLiteral("skipped ") + subject + QStringLiteral(": ") + r.problem;
    }
    return QString();
}

int RunVerify(Host& host, bool fix, std::FILE* out, std::FILE* err) {
    // Declared outside the if so that the lock is held until the function returns. Without fix it
    // is never taken, and a plain audit can run beside another copy.
    QLockFile lock(InstanceLockPath());
    if (fix) {
        lock.setStaleLockTime(0);  // stale only when its owner process is gone
        if (!lock.tryLock(0)) {
            Print(err,
                  CommandName() + QStringLiteral(": another copy is running on %1; stop it before "
                                                 "--verify --fix")
                                      .arg(ProgramFolder()));
            return 1;
        }
    }
    // An interrupted --fix lets go of the folder as well.
    std::optional<ScratchPath> lockFile;
    // Set only once the lock is held: a refused run has already returned, so it never registers a
    // lock file that belongs to another copy.
    if (fix) lockFile.emplace(InstanceLockPath());

    std::vector<ChartAuditResult> results;
    try {
        // All audits finish before the first line is printed or the first rebuild starts, so a
        // failure here leaves every chart as it was.
        results = AuditCharts(host, ReadChartEntries());
    } catch (...) {
        const AppError e = AppError::fromCurrentException();
        Print(err, CommandName() + QStringLiteral(": cannot read the main database: ") +
                       e.description());
        return 1;
    }

    int same = 0, differ = 0, unreadable = 0, skipped = 0, rebuilt = 0, failedFixes = 0;
    bool stamped = false;
    for (const ChartAuditResult& r : results) {
        Print(out, AuditLine(r));
        switch (r.outcome) {
            case Outcome::Same:
                ++same;
                break;
            case Outcome::Differs:
                ++differ;
                break;
            case Outcome::Unreadable:
                ++unreadable;
                break;
            case Outcome::Skipped:
                ++skipped;
                break;
        }
        if (!fix || r.outcome != Outcome::Differs) continue;
        if (!stamped) {
            WriteRunStamp(Now(), err);
            stamped = true;
        }
        QString error;
        if (RebuildChart(host, r.chart, error)) {
            ++rebuilt;
            Print(out, RebuiltLine(r.chart));
        } else {
            ++failedFixes;
            Print(out, QStringLiteral("error ") + Subject(r.chart) +
                           QStringLiteral(": the rebuild failed: ") + error);
        }
    }
    // The stamp counts whole seconds, so one is added to keep the closing stamp apart from the
    // opening one: rebuilds that start and end within 10:02:11 leave 10:02:12.
    if (stamped) WriteRunStamp(Now().addSeconds(1), err);

    // Skipped charts do not count as verified: 10 results with 2 skipped, 7 the same and 1
    // different read "verified 8 charts: 7 ok, 1 differs, 0 cannot be read, 2 skipped".
    QString summary =
        QStringLiteral("verified %1 %2: %3 ok, %4 %5, %6 cannot be read")
            .arg(results.size() - static_cast<std::size_t>(skipped))
            .arg(results.size() - static_cast<std::size_t>(skipped) == 1 ? "chart" : "charts")
            .arg(same)
            .arg(differ)
            .arg(differ == 1 ? "differs" : "differ")
            .arg(unreadable);
    if (skipped > 0) summary += QStringLiteral(", %1 skipped").arg(skipped);
    if (fix) summary += QStringLiteral(", %1 rebuilt").arg(rebuilt);
    Print(out, summary);

    if (unreadable > 0 || failedFixes > 0) return 1;
    // Without fix, rebuilt stays 0, so one difference is enough for status 1. With fix, failed
    // rebuilds have returned above, so 3 differing and 3 rebuilt give 0.
    return differ > rebuilt ? 1 : 0;
}

}  // namespace skyloom
