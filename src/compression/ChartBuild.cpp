/*
 * Holds the steps that the chart builds share, around a build() supplied by the subclass.
 * RunChartBuilder turns an exception into an error text, while run() settles the bars already
 * written before letting one pass. openChart has to come before the other chart steps, because it
 * opens the connection and begins the write they work on. lastTime_ is the caller's own string,
 * brought up to lastBar_ when bars are committed or kept.
 */
#include "compression/ChartBuild.h"

#include <sqlite3.h>

#include "base/AppError.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"
#include "store/DataFiles.h"
#include "store/KeptFiles.h"

namespace skyloom {

void AddTick(Bar& bar, const TickRow& tick) {
    // The bar must already hold its first tick, since the range is only widened here: low 100 and
    // high 102 with a tick at 99.5 give low and close 99.5, high still 102.
    if (tick.price < bar.low) bar.low = tick.price;
    if (tick.price > bar.high) bar.high = tick.price;
    AddToField(bar.volume, tick.volume);
    bar.openInt = tick.openInt;
    bar.close = tick.price;
}

void ChartBuild::run() {
    try {
        build();
    } catch (...) {
        // Settles the bars written so far, then the failure goes on to the
        // builder's entry, which reports it.
        if (scan_)
            DropWrittenBars(chart_);
        else if (KeepWrittenBars(chart_) && lastBar_.isValid())
            lastTime_ = lastBar_.yearMonDayTime();
        throw;
    }
}

std::optional<StoredBar> ChartBuild::openChart() {
    if (!FileExists(chartPath_)) CopyTemplate(ChartTemplatePath(), chartPath_);
    chart_ = UseFile(chartPath_);
    if (ReplaceIfForeign(host_, chart_, chartPath_)) chart_ = UseFile(chartPath_);
    write_.begin();
    std::optional<StoredBar> latest = LatestBar(chart_);
    if (latest && latest->bar.dateTime.stored() > bound_) {
        // A bar from a tick dated far ahead: every later tick would come
        // behind it and never be taken in.
        chart_.execute(QStringLiteral("DELETE FROM [Counter]"));
        // Shares a commit with the delete above, so no reader finds the bars gone and this table
        // still filled.
        chart_.execute(QStringLiteral("DELETE FROM [LastCompressDateTime]"));
        write_.commit();
        write_.begin();
        // Read again instead of assumed empty: another writer may have added bars between the
        // commit and the new begin.
        latest = LatestBar(chart_);
    }
    return latest;
}

void ChartBuild::openTicks() {
    ticks_ = UseFile(tickPath_, true);
}

Statement ChartBuild::selectTicks(const QString& where) {
    Statement q = ticks_.prepare(
        QStringLiteral("SELECT [DateTime], [No], [Price], [Volume], [OpenInt] FROM [Counter] ") +
        (where.isEmpty() ? QStringLiteral("WHERE ") : where + QStringLiteral("AND ")) +
        WithinTickBound(QStringLiteral(":bound")) + QStringLiteral(" ORDER BY [DateTime], [No]"));
    // Bound by name because `where` may bring parameters of its own, which are left for the caller
    // to bind.
    q.bind(sqlite3_bind_parameter_index(q.handle(), ":bound"), bound_);
    return q;
}

bool ChartBuild::scanTakes(const Bar& bar, const TickRow& tick) {
    if (!scan_ || SumFits(bar.volume, tick.volume)) return true;
    scan_->stop();
    return false;
}

void ChartBuild::commitBars() {
    // The commit comes first: if it throws, lastTime_ does not yet name a bar that was never
    // committed.
    write_.commit();
    uncommitted_ = 0;
    if (lastBar_.isValid()) lastTime_ = lastBar_.yearMonDayTime();
}

bool ChartBuild::endRequested() {
    if (!EndRequested()) return false;
    if (scan_)
        DropWrittenBars(chart_);
    else
        commitBars();
    return true;
}

std::optional<StoredBar> ChartBuild::keepLatestBar() {
    std::optional<StoredBar> kept = LatestBar(chart_);
    lastBar_ = kept ? kept->bar.dateTime : DateTime();
    // For an emptied chart the caller gets back the time it passed in, and the invalid lastBar_
    // keeps commitBars from overwriting it.
    lastTime_ = kept ? lastBar_.yearMonDayTime() : initialLastTime_;
    return kept;
}

bool RunChartBuilder(Host& host, const QString& chartPath, qint16 barSize, const QString& procedure,
                     QString& errorText, const std::function<void()>& build,
                     const std::function<QString()>& tail) {
    try {
        // Checked inside the try, so that a bad size is reported like a failed build, and before
        // RunChartBuild, so that no build starts.
        if (barSize < 1)
            throw AppError(ErrNo::InvalidArgument,
                           QStringLiteral("Invalid procedure call or argument"));
        RunChartBuild(host, chartPath, build);
        return true;
    } catch (...) {
        const AppError e = AppError::fromCurrentException();
        errorText = QStringLiteral("Error In ") + procedure + QLatin1Char(' ') +
                    QString::number(e.number()) + QLatin1Char(':') + e.description() +
                    (tail ? tail() : QString());
        return false;
    }
}

}  // namespace skyloom
