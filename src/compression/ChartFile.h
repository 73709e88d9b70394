#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "base/DateLib.h"
#include "base/Host.h"
#include "store/mdDb.h"

namespace skyloom {

// One bar of a chart file's table Counter.
struct Bar {
    DateTime dateTime;  // of the bar's last tick
    qint32 no = 0;      // of the bar's last tick
    float open = 0, high = 0, low = 0, close = 0;
    qint32 volume = 0;
    qint32 openInt = 0;
    qint16 tick = 0;  // tick charts: ticks in the bar
};

// Bar and tick fields are 32-bit (Tick 16-bit) whole numbers: a value or a
// sum beyond them is the Overflow error (6), never a wrapped value.
void AddToField(qint32& sum, qint32 value);
[[nodiscard]] bool SumFits(qint32 sum, qint32 value);
qint32 Field32(qint64 value);
[[nodiscard]] qint16 Field16(qint64 value);

// The latest bar (qFindMaxDateTimeNo) with its row, or nothing for an empty chart.
struct StoredBar {
    Bar bar;
    qint64 rowid = 0;
};
[[nodiscard]] std::optional<StoredBar> LatestBar(Connection& chart);
// The bar with the greatest TradeDate: the one a minute chart tops up.
[[nodiscard]] std::optional<StoredBar> LatestBarByTradeDate(Connection& chart);

// Writes a bar as a new row, or over the row given.
void InsertBar(Connection& chart, const Bar& bar, bool withTick);
void UpdateBar(Connection& chart, qint64 rowid, const Bar& bar, bool withTick);

// Removes the bars whose DateTime text sorts at or after `from`; an empty
// text removes every bar.
void RemoveBarsFrom(Connection& chart, const QByteArray& from);

// Commits an open write transaction on the chart, if any: used on a build's
// error path so that the bars written stay. False when they could not be kept.
[[nodiscard]] bool KeepWrittenBars(Connection& chart);
// Rolls back an open write transaction on the chart, if any: a full build
// read in table order keeps nothing on its error path, because a later run
// resumes after its last bar and would pass over a late-stored tick the scan
// had not reached yet.
void DropWrittenBars(Connection& chart);

// Write transactions of one build. The build reads the chart's latest bar
// inside its first transaction, so a second writer of the chart (another
// program, the audit's fix) waits and then resumes from what this one
// wrote. Between two batches another writer may commit: then the bars this
// build holds in hand no longer follow the chart's latest one, and it stops
// (the other writer builds them; the next run resumes from its last bar).
class ChartWrite {
  public:
    explicit ChartWrite(Connection& chart) : chart_(chart) {}
    // BEGIN IMMEDIATE and the chart's change count as this build first sees it.
    void begin();
    void commit();
    // Begins the next batch; false, with nothing open, when another writer
    // committed since the last one.
    [[nodiscard]] bool resume();

  private:
    Connection& chart_;
    qint64 version_ = 0;
};

// The indexes of an empty chart's table Counter, taken away inside the open
// write transaction of a full build and made again before it commits: one
// sort per index instead of an index insert per bar. Readers never see the
// chart without them; a rollback brings them back by itself.
class DeferredIndexes {
  public:
    explicit DeferredIndexes(Connection& chart);
    // Makes the indexes again (once; later calls do nothing).
    void restore();

  private:
    Connection& chart_;
    QStringList definitions_;
};

// The latest tick date-time a build takes in: a day after the computer's
// date-time (the slack ingest allows). Ticks beyond it are later than every
// tick taken in, so they come in, in their place, once their day comes; and
// one tick dated far ahead never becomes the point every build resumes from.
[[nodiscard]] QString ChartTickBound();
// The condition on [DateTime] that leaves out only date-time text beyond
// the bound bound to `parameter` (undated ticks stay as they are).
[[nodiscard]] QString WithinTickBound(const QString& parameter);

// One tick read from a tick database.
struct TickRow {
    DateTime dateTime;
    qint32 no = 0;
    float price = 0;
    qint32 volume = 0;
    qint32 openInt = 0;
};
[[nodiscard]] TickRow ReadTick(
    const Statement& ticks);  // columns DateTime, No, Price, Volume, OpenInt

// The ticks of a full build in table (rowid) order: the order they were
// stored in, which is (DateTime, No) order when they arrived in order, and
// cheaper to read than the index. Each tick is checked against the one
// before; the scan stops at the first one out of order or not in the stored
// form, and the build goes on in index order from a point before every tick
// not handed out.
class TableOrderTicks {
  public:
    // datedOnly leaves out the ticks without a DateTime, as a day's query
    // does; ticks dated after `bound` (ChartTickBound) are left out too.
    TableOrderTicks(Connection& ticks, bool datedOnly, const QString& bound);

    // The tick at hand; null at the end of the table and once stopped.
    [[nodiscard]] const TickRow* current() const { return ready_ ? &tick_ : nullptr; }
    void advance();
    // Hands out the tick at hand (one before `end`, for the second form) and
    // moves on; false when there is none.
    [[nodiscard]] bool take(TickRow& tick);
    bool takeBefore(const DateTime& end, TickRow& tick);
    [[nodiscard]] bool stopped() const { return stopped_; }
    // Stops the scan before the tick at hand: the build goes on in index
    // order (a bar that would overflow fails there, with the bars before it
    // kept as they are in that order).
    void stop();

    // Once stopped: the least DateTime text of the ticks not handed out (the
    // one that stopped the scan among them), or nothing when that least one
    // is not text (NULL sorts first): then the build starts over.
    [[nodiscard]] std::optional<QByteArray> leastNotHandedOut() const;

  private:
    // Stops the scan; the ticks not handed out start at `rowid`.
    void stopAt(qint64 rowid);

    Connection& ticks_;
    bool datedOnly_;
    QString bound_;
    Statement scan_;
    TickRow tick_;
    bool ready_ = false, stopped_ = false;
    char lastWhen_[DateTime::kStoredLength] = {};
    qint64 lastNo_ = 0;
    bool seen_ = false;
    qint64 stopRowid_ = 0;
};

// Whether a chart file fails SQLite's integrity check, which compares each
// index with its table too (or cannot be read as a database at all). False for a sound file; other
// failures (missing, busy) throw.
[[nodiscard]] bool ChartIsDamaged(const QString& chartPath);

// Mends a chart found damaged: the corruption entry in the error log, a
// repair, and the template copied over the file when the repair saves
// nothing. A chart is derived data: when the repair lost bars (or the
// bookmark), the chart is emptied in place, so that the build makes every
// bar again from the ticks, the lost ones among them, with a bookmark that
// agrees with its latest bar.
void HealChart(Host& host, const QString& chartPath);

// A chart file that opens but lacks the chart's tables (an empty file, some
// other database) holds nothing a repair could save. For such a file the
// connection is closed, the file replaced by the template (logged like
// damage) and true returned: the caller opens it again and the build makes
// its bars anew. Damage SQLite reports itself throws, and goes the way of
// every failure, through the retries and the repair.
[[nodiscard]] bool ReplaceIfForeign(Host& host, Connection& chart, const QString& chartPath);

// Runs a chart build, retrying the provider's unspecified failure (busy,
// locked, damaged): five times a second apart, then with a repair of the
// chart file (or the template copied over it when repair fails) before each
// further attempt. The build resumes from what the chart file holds, so a
// repeated attempt carries on where the failed one stopped. Gives up after
// two repair rounds with that failure's error. Other errors pass through,
// and so does this one when the disk is full (the data folder without room
// for a repair, or the program folder without room at all): a full disk is
// not damage, and a repair could only make things worse. Once a termination
// signal arrived a failure passes through at once.
void RunChartBuild(Host& host, const QString& chartPath, const std::function<void()>& attempt);

}  // namespace skyloom
