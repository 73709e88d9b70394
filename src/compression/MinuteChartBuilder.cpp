#include "compression/MinuteChartBuilder.h"

#include <optional>
#include <vector>

#include "base/AppError.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "compression/ChartBuild.h"
#include "compression/ChartFile.h"
#include "store/DataFiles.h"

namespace skyloom {

namespace {

// The bar begun at `start` takes a tick while fewer than n clock-minute
// boundaries lie between them: n minutes from the minute of its first tick.
bool InBarWindow(const DateTime& start, const DateTime& tick, qint16 n) {
    return MinuteDifference(start, tick) <= n - 1;
}

class MinuteChartBuild : public ChartBuild {
  public:
    using ChartBuild::ChartBuild;

  private:
    void build() override;
    bool nextTick();
    bool rewind(DateTime& start);
    void startBar();
    void writeBar(const DateTime& start);
    void setBookmark(const DateTime& start);

    Bar bar_;
    qint64 row_ = 0;  // the row being topped up, 0 for a new bar
    bool bookmarkRow_ = false;
    bool initialBookmarkRow_ = false;

    // The ticks: a full build's in table order (scan_) while they come in
    // order, with the start of every bar written from them; else the query.
    std::vector<DateTime> starts_;
    Statement query_;
    TickRow tick_;
};

bool MinuteChartBuild::nextTick() {
    if (scan_) return scan_->take(tick_);
    if (!query_.next()) return false;
    tick_ = ReadTick(query_);
    return true;
}

void MinuteChartBuild::build() {
    const std::optional<StoredBar> resume = openChart();
    std::optional<DateTime> bookmark;
    {
        Statement q =
            chart_.prepare(QStringLiteral("SELECT LastDateTime FROM [LastCompressDateTime]"));
        if (q.next()) {
            bookmarkRow_ = true;
            if (!q.value(0).isNull()) bookmark = ParseStored(q.value(0).toString());
        }
    }
    initialBookmarkRow_ = bookmarkRow_;
    openTicks();

    // Table order only in fast mode: the scan is committed as one (see
    // writeBar), and at the window's pace a large build would keep its bars
    // unseen for long.
    if (!resume && !bookmark && fastProcessingEnabled) {
        // A full build: table order while the ticks come in order. One that
        // cannot even start in order is read in index order from the start.
        scan_.emplace(ticks_, false, bound_);
        if (scan_->stopped()) scan_.reset();
    }
    if (!scan_) {
        query_ = selectTicks(resume ? QStringLiteral("WHERE ([DateTime], [No]) > (?1, ?2) ")
                                    : QString());
        if (resume) query_.bind(1, resume->bar.dateTime.stored()).bind(2, resume->bar.no);
    }
    // Nothing new: not even the bookmark is written.
    if (!nextTick()) return DropWrittenBars(chart_);

    DateTime start = tick_.dateTime;
    bar_ = Bar();
    bar_.open = bar_.high = bar_.low = tick_.price;
    // The first new tick still falls into the latest bar's window: that bar
    // is topped up. A bookmark without a bar (a chart emptied beside it)
    // has nothing to top up, and the tick starts a new bar.
    const std::optional<StoredBar> latest =
        bookmark && InBarWindow(*bookmark, tick_.dateTime, barSize_) ? LatestBarByTradeDate(chart_)
                                                                     : std::nullopt;
    if (latest) {
        start = *bookmark;
        bar_ = latest->bar;
        bar_.openInt = 0;
        row_ = latest->rowid;
    } else if (bookmark || bookmarkRow_) {
        bar_.close = tick_.price;
    }

    bool more = true;
    while (more) {
        while (more && InBarWindow(start, tick_.dateTime, barSize_)) {
            if (!scanTakes(bar_, tick_)) break;
            AddTick(bar_, tick_);
            bar_.dateTime = tick_.dateTime;
            bar_.no = tick_.no;
            more = nextTick();
        }
        if (scan_ && scan_->stopped()) {
            more = rewind(start);
            continue;
        }
        writeBar(start);
        if (yielded_) return;
        const QString written = bar_.dateTime.yearMonDayTime();
        if (more) {
            // The tick that did not fit starts the next bar.
            start = tick_.dateTime;
            startBar();
        }
        // While catching up the status line says how far the backlog has come.
        if (!catchUpInProgress)
            host_.setStatus(
                QStringLiteral("Minute Chart(%1)%2 %3").arg(barSize_).arg(code_, written));
        KeepResponsive();
    }
    commitBars();
}

// A new bar from the tick at hand.
void MinuteChartBuild::startBar() {
    bar_ = Bar();
    bar_.open = bar_.high = bar_.low = bar_.close = tick_.price;
    row_ = 0;
}

// The scan met a tick out of order (or one it cannot compare). Each bar's
// start is the first tick that did not fit the bar before, so the bars up to
// the last one begun before every tick not yet handed out are what the index
// order makes too; from that one on, the bars are removed and made again in
// index order. False when no tick is left.
bool MinuteChartBuild::rewind(DateTime& start) {
    const std::optional<QByteArray> least = scan_->leastNotHandedOut();
    scan_.reset();
    starts_.push_back(start);  // the bar being made, not written
    qsizetype again = -1;      // the first bar made again; -1: start over
    if (least) {
        for (qsizetype i = qsizetype(starts_.size()) - 1; i >= 0; --i) {
            char when[DateTime::kStoredLength];
            starts_[static_cast<std::size_t>(i)].storedInto(when);
            if (QByteArray::fromRawData(when, sizeof when) < *least) {
                again = i;
                break;
            }
        }
    }
    const QByteArray from =
        again >= 0 ? starts_[static_cast<std::size_t>(again)].stored().toLatin1() : QByteArray();
    RemoveBarsFrom(chart_, from);
    if (again >= 1) {
        setBookmark(starts_[static_cast<std::size_t>(again - 1)]);
    } else if (initialBookmarkRow_) {
        chart_.execute(QStringLiteral("UPDATE [LastCompressDateTime] SET LastDateTime = NULL"));
    } else {
        chart_.execute(QStringLiteral("DELETE FROM [LastCompressDateTime]"));
        bookmarkRow_ = false;
    }
    starts_.clear();

    keepLatestBar();

    query_ = selectTicks(again >= 0 ? QStringLiteral("WHERE [DateTime] >= ?1 ") : QString());
    if (again >= 0) query_.bindText(1, from.constData(), from.size());
    if (!nextTick()) return false;
    start = tick_.dateTime;
    startBar();
    return true;
}

void MinuteChartBuild::setBookmark(const DateTime& start) {
    char when[DateTime::kStoredLength];
    const int length = start.storedInto(when);
    Statement& s = chart_.cached(
        bookmarkRow_
            ? QStringLiteral("UPDATE [LastCompressDateTime] SET LastDateTime = ?1")
            : QStringLiteral("INSERT INTO [LastCompressDateTime] (LastDateTime) VALUES (?1)"));
    s.bindText(1, when, length);
    while (s.next()) {
    }
    bookmarkRow_ = true;
}

void MinuteChartBuild::writeBar(const DateTime& start) {
    if (row_ != 0)
        UpdateBar(chart_, row_, bar_, false);
    else
        InsertBar(chart_, bar_, false);
    setBookmark(start);
    if (scan_) starts_.push_back(start);
    lastBar_ = bar_.dateTime;
    if (endRequested()) {
        yielded_ = true;
        return;
    }
    // Nothing is committed while the ticks come in table order: a build
    // resumed after a kill goes on from its last bar, and a late-stored tick
    // behind that bar, which the scan had not reached, would never be taken.
    if (++uncommitted_ >= kBarsPerCommit && !scan_) {
        commitBars();
        yielded_ = !write_.resume();
    }
}

}  // namespace

qint64 MinuteDifference(const DateTime& a, const DateTime& b) {
    // What DateDiff("n") counts, without its interval lookup; it still
    // refuses an empty operand.
    if (!a.isValid() || !b.isValid()) return DateDiff(QStringLiteral("n"), a, b);
    const auto minuteOf = [](qint64 serial) { return serial / 60 - (serial % 60 < 0 ? 1 : 0); };
    return minuteOf(b.serialSeconds()) - minuteOf(a.serialSeconds());
}

bool CompressMinute(Host& host, const QString& tickPath, const QString& chartPath,
                    const QString& counterCode, qint16 n, QString& errorText, QString& lastTime) {
    return RunChartBuilder(host, chartPath, n, QStringLiteral("CompressMinute"), errorText, [&] {
        MinuteChartBuild build(host, tickPath, chartPath, counterCode, n, lastTime);
        build.run();
    });
}

}  // namespace skyloom
