#include "compression/TickChartBuilder.h"

#include <algorithm>
#include <optional>

#include "base/AppError.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"
#include "compression/ChartBuild.h"
#include "compression/ChartFile.h"
#include "store/DataFiles.h"

namespace skyloom {

namespace {

class TickChartBuild : public ChartBuild {
  public:
    using ChartBuild::ChartBuild;

    // The position for the error text: the moment (or day) reached.
    [[nodiscard]] QString positionText() const {
        if (!position_.isValid()) return QString();
        return atDay_ ? position_.yearMonDay() : position_.defaultText();
    }
    [[nodiscard]] qint32 lastNo() const { return lastNo_; }

  private:
    void build() override;
    std::optional<DateTime> nextDayAfter(const DateTime& day);
    void pass(bool resume);
    bool rewind();
    void commit();

    DateTime position_;   // p: a day (midnight) or the last tick converted
    bool atDay_ = false;  // position_ names a day rather than a moment
    qint32 lastNo_ = 0;   // l: number of the last tick converted
    bool resume_ = false, completing_ = false;
    int ticksBefore_ = 0;  // e: ticks the bar being completed held before
    int ticksToGo_ = 0;    // t: ticks still to put into the current bar
    Bar bar_;
    qint64 completeRow_ = 0;
    // While the scan (then day queries) lasts, the chart's indexes are made
    // once at its end.
    std::optional<DeferredIndexes> indexes_;
};

void TickChartBuild::build() {
    const std::optional<StoredBar> latest = openChart();
    openTicks();

    const DateTime today = Now().dateOnly();
    const bool todayOnly = latest && !(latest->bar.dateTime.dateOnly() < today);

    if (!latest) {
        const std::optional<DateTime> first = nextDayAfter(DateTime());
        if (!first) return DropWrittenBars(chart_);  // no tick held: the new chart stays empty
        position_ = *first;
        atDay_ = true;
        lastNo_ = 0;
        ticksBefore_ = 0;
        ticksToGo_ = barSize_;
        // Table order only in fast mode: the scan is committed as one, and at
        // the window's pace a large build would keep its bars unseen for long.
        if (fastProcessingEnabled) scan_.emplace(ticks_, true, bound_);
    } else {
        if (!todayOnly && !nextDayAfter(DateTime())) return DropWrittenBars(chart_);
        position_ = latest->bar.dateTime;
        lastNo_ = latest->bar.no;
        ticksBefore_ = latest->bar.tick;
        resume_ = true;
        if (ticksBefore_ >= barSize_) {
            ticksBefore_ = 0;
            ticksToGo_ = barSize_;
        } else {
            completing_ = true;
            ticksToGo_ = barSize_ - ticksBefore_;
            bar_ = latest->bar;  // open, high, low and volume carry on
            completeRow_ = latest->rowid;
        }
    }

    if (scan_) indexes_.emplace(chart_);
    for (;;) {
        pass(resume_);
        if (yielded_) return;
        if (scan_ && scan_->stopped()) {
            if (!rewind()) break;
            continue;
        }
        // While catching up the status line says how far the backlog has come.
        if (!catchUpInProgress)
            host_.setStatus(
                QStringLiteral("Tick Chart(%1)%2 %3")
                    .arg(barSize_)
                    .arg(code_, atDay_ ? position_.yearMonDay() : position_.yearMonDayTime()));
        if (todayOnly) break;
        std::optional<DateTime> next;
        if (!scan_)
            next = nextDayAfter(position_.dateOnly());
        else if (const TickRow* ahead = scan_->current())
            next = ahead->dateTime.dateOnly();  // the scan is in order so far: its next day
        if (!next) break;
        position_ = *next;
        atDay_ = true;
        lastNo_ = 0;
        // A new day is read whole: a resume from its midnight with number 0
        // would leave out a tick stamped at midnight numbered 0 or below.
        resume_ = false;
        // While the ticks come in table order nothing is committed before the
        // end: a build resumed after a kill goes on from its last bar, and a
        // late-stored tick behind that bar, which the scan had not reached,
        // would never be taken.
        if (!scan_) commit();
        KeepResponsive();
        if (!scan_ && (EndRequested() || !write_.resume())) return;
    }
    commit();
}

// The first day after `day` that holds ticks (the first day held when `day`
// is empty): one index look-up instead of a list of every day.
std::optional<DateTime> TickChartBuild::nextDayAfter(const DateTime& day) {
    Statement q = ticks_.prepare(
        QStringLiteral("SELECT MIN([DateTime]) FROM [Counter] WHERE [DateTime] >= ?1 AND "
                       "[DateTime] <= ?2"));
    q.bind(1, day.isValid() ? DayEndText(day) : QStringLiteral("0000")).bind(2, bound_);
    if (!q.next() || q.value(0).isNull()) return std::nullopt;
    return ParseStored(q.value(0).toString()).dateOnly();
}

void TickChartBuild::pass(bool resume) {
    const std::optional<DateTime> dayEnd = NextMidnight(position_);
    Statement q;
    if (!scan_) {
        q = selectTicks(
            resume ? QStringLiteral("WHERE ([DateTime], [No]) > (?1, ?2) AND [DateTime] < ?3 ")
                   : QStringLiteral("WHERE [DateTime] >= ?1 AND [DateTime] < ?3 "));
        q.bind(1, position_.stored());
        if (resume) q.bind(2, lastNo_);
        q.bind(3, DayEndText(position_));
    }
    TickRow tick;
    // The day's next tick, from the scan or the day's query.
    const auto next = [&] {
        if (scan_) return dayEnd ? scan_->takeBefore(*dayEnd, tick) : scan_->take(tick);
        if (!q.next()) return false;
        tick = ReadTick(q);
        return true;
    };

    bool more = next();
    if (!more && completing_) {
        // Nothing new for the short bar: it stays as stored.
        completing_ = false;
        resume_ = false;
        ticksToGo_ = barSize_;
        ticksBefore_ = 0;
    }
    while (more) {
        if (!completing_) {
            bar_ = Bar();
            bar_.open = bar_.high = bar_.low = bar_.close = tick.price;
        }
        int taken = 0;
        while (taken < ticksToGo_ && more) {
            if (!scanTakes(bar_, tick)) break;
            AddTick(bar_, tick);
            position_ = tick.dateTime;
            atDay_ = false;
            lastNo_ = tick.no;
            ++taken;
            more = next();
        }
        if (scan_ && scan_->stopped()) return;  // the day is made again in index order
        bar_.dateTime = position_;
        bar_.no = lastNo_;
        bar_.tick = Field16(ticksBefore_ + taken);
        if (completing_)
            UpdateBar(chart_, completeRow_, bar_, true);
        else
            InsertBar(chart_, bar_, true);
        lastBar_ = position_;
        if (completing_) {
            completing_ = false;
            ticksToGo_ = barSize_;
            ticksBefore_ = 0;
        }
        resume_ = false;
        if (endRequested()) {
            yielded_ = true;
            return;
        }
        if (++uncommitted_ >= kBarsPerCommit && !scan_) {
            commit();
            if (!write_.resume()) {
                yielded_ = true;
                return;
            }
        }
        KeepResponsive();
    }
}

// The scan met a tick out of order (or one it cannot compare). The bars of
// the day being made, and of every day from the one whose query holds the
// least tick not yet handed out, are removed, and the build goes on from
// there in index order, as if it had read that way from the start. The days
// before are complete: every tick their queries take was handed out. A day's
// query takes every text from its midnight to the next one's, so a text that
// is no date ("2003-02-30 ...") belongs to the last real day before it.
// False when no day is left.
bool TickChartBuild::rewind() {
    const std::optional<QByteArray> least = scan_->leastNotHandedOut();
    scan_.reset();
    // The index order from here on reads and commits the chart as it goes.
    if (indexes_) indexes_->restore();
    QByteArray from = position_.dateOnly().stored().toLatin1();
    if (!least) {
        from.clear();  // every day again
    } else {
        QByteArray holder = *least;
        Statement before =
            chart_.prepare(QStringLiteral("SELECT [DateTime] FROM [Counter] WHERE [DateTime] < ?1 "
                                          "ORDER BY [DateTime] DESC LIMIT 1"));
        before.bindText(1, least->constData(), least->size());
        if (before.next()) {
            const DateTime day = ParseStored(before.value(0).toString()).dateOnly();
            if (*least < DayEndText(day).toLatin1()) holder = day.stored().toLatin1();
        }
        from = std::min(from, holder);
    }
    RemoveBarsFrom(chart_, from);

    const std::optional<StoredBar> kept = keepLatestBar();
    const std::optional<DateTime> day = nextDayAfter(kept ? lastBar_.dateOnly() : DateTime());
    if (!day) return false;
    position_ = *day;
    atDay_ = true;
    lastNo_ = 0;
    resume_ = false;
    ticksBefore_ = 0;
    ticksToGo_ = barSize_;
    return true;
}

void TickChartBuild::commit() {
    if (indexes_) indexes_->restore();
    commitBars();
}

}  // namespace

bool CompressTick(Host& host, const QString& tickPath, const QString& chartPath,
                  const QString& counterCode, qint16 n, QString& errorText, QString& lastTime) {
    QString position;
    qint32 lastNo = 0;
    return RunChartBuilder(
        host, chartPath, n, QStringLiteral("CompressTick"), errorText,
        [&] {
            TickChartBuild build(host, tickPath, chartPath, counterCode, n, lastTime);
            try {
                build.run();
            } catch (...) {
                // Where the build stopped, for the report RunChartBuilder makes.
                position = build.positionText();
                lastNo = build.lastNo();
                throw;
            }
        },
        [&] {
            return QStringLiteral(":") + position + QLatin1Char(':') + QString::number(lastNo) +
                   QLatin1Char(':') + counterCode;
        });
}

}  // namespace skyloom
