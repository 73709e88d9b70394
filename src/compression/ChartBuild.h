#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "base/DateLib.h"
#include "base/Host.h"
#include "compression/ChartFile.h"
#include "store/mdDb.h"

namespace skyloom {

// Bars are committed in batches: a reader of the chart sees whole bars, and
// an interrupted build resumes from the last committed one.
inline constexpr int kBarsPerCommit = 1000;

// The tick joins the bar: its price the close and within the high and low,
// its volume added, its open interest the bar's.
void AddTick(Bar& bar, const TickRow& tick);

// What the tick and the minute chart builds share: their files, the write
// on the chart, the last bar written, the tick query and the failure path.
class ChartBuild {
  public:
    ChartBuild(Host& host, const QString& tickPath, const QString& chartPath, const QString& code,
               qint16 barSize, QString& lastTime)
        : host_(host),
          tickPath_(tickPath),
          chartPath_(chartPath),
          code_(code),
          barSize_(barSize),
          lastTime_(lastTime),
          initialLastTime_(lastTime),
          bound_(ChartTickBound()) {}

    virtual ~ChartBuild() = default;
    ChartBuild(const ChartBuild&) = delete;
    ChartBuild& operator=(const ChartBuild&) = delete;

    // Builds; on a failure the bars written so far are kept (dropped while
    // the ticks come in table order) before the error goes on.
    void run();

  protected:
    virtual void build() = 0;

    // Opens the chart file (made from the chart template when missing) and
    // begins the write; returns its latest bar, read inside the write so that
    // another writer of the chart cannot add bars after it first. A chart
    // whose latest bar lies beyond the tick bound is emptied first: built
    // again, it equals a rebuild.
    [[nodiscard]] std::optional<StoredBar> openChart();
    // Opens the tick database read-only.
    void openTicks();
    // The ticks in index order: DateTime, No, Price, Volume, OpenInt, after
    // `where` (empty, or a WHERE clause ending in a space), up to the bound.
    [[nodiscard]] Statement selectTicks(const QString& where);
    // False when the table-order scan must stop before the tick: its volume
    // would overflow the bar's, which the index order meets with the bars
    // written so far kept.
    [[nodiscard]] bool scanTakes(const Bar& bar, const TickRow& tick);
    // Commits the bars written; the time handed out is the last bar's.
    void commitBars();
    // After a bar is written: true when a termination signal asks the build
    // to stop. The bars written are committed (a consistent prefix the next
    // run goes on from, as after a batch), or dropped while the ticks come
    // in table order (see DropWrittenBars); nothing is left open.
    [[nodiscard]] bool endRequested();
    // After bars were removed: the last bar written and the time handed out
    // are the chart's latest bar's as committed then. Returns that bar, for
    // the caller that goes on from it (only informative to the others).
    std::optional<StoredBar> keepLatestBar();

    Host& host_;
    QString tickPath_, chartPath_, code_;
    qint16 barSize_;  // n: ticks or clock minutes a bar
    QString& lastTime_;
    const QString initialLastTime_;
    const QString bound_;  // ChartTickBound() as the build began

    Connection chart_, ticks_;
    ChartWrite write_{chart_};
    bool yielded_ = false;  // another writer committed, or the program ends: stop
    int uncommitted_ = 0;
    DateTime lastBar_;  // of the last bar written; its text is made when handed out
    // A full build's ticks while they come in table order.
    std::optional<TableOrderTicks> scan_;
};

// A chart builder's entry: refuses a bar size below 1, runs `build` under
// RunChartBuild and returns true; on a failure returns false with errorText
// "Error In <procedure> <number>:<description>" and what `tail` adds.
[[nodiscard]] bool RunChartBuilder(Host& host, const QString& chartPath, qint16 barSize,
                                   const QString& procedure, QString& errorText,
                                   const std::function<void()>& build,
                                   const std::function<QString()>& tail = {});

}  // namespace skyloom
