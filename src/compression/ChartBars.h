#pragma once

#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

#include "base/AppError.h"
#include "base/DateLib.h"
#include "store/mdDb.h"

namespace skyloom {

// A bar as a picture needs it.
struct ChartBar {
    DateTime dateTime;  // of the bar's last tick
    qint64 no = 0;
    double open = 0, high = 0, low = 0, close = 0;
    qint64 volume = 0;
};

enum class ChartKind { Tick, Minute };

struct ChartBars {
    QString name;  // the file's name without ".skd", e.g. FKLI15M
    ChartKind kind = ChartKind::Tick;
    std::vector<ChartBar> bars;  // in bar order: DateTime, then No
};

// A database that holds no bars (a tick database, the main database).
class NotAChartFile : public AppError {
  public:
    explicit NotAChartFile(const QString& why);
};

// Reads a chart file read-only: its last `last` bars (all when last is 0)
// in bar order. The kind comes from the type letter that ends the file name
// ("T.skd", "M.skd"); a file named otherwise is a tick chart when its bars
// carry a tick count. Bars without a date-time are left out. Throws
// NotAChartFile for a database without the bar columns, AppError for a file
// that cannot be read.
[[nodiscard]] ChartBars ReadChartBars(const QString& chartPath, int last = 0);

// A bar's place in bar order as stored: its DateTime text and No.
struct StoredBarKey {
    QString dateTime;
    qint64 no = 0;
};

// Every column of a bar as the builders store it, in the order
// StoredBars::value reads them.
inline constexpr const char* kStoredBarColumns[] = {
    "DateTime", "No", "Open", "High", "Low", "Close", "Volume", "OpenInt", "TradeDate", "Tick"};
inline constexpr int kStoredBarColumnCount = 10;

// The number of rows of a chart file's Counter table, bars without a
// date-time included.
[[nodiscard]] qint64 CountChartRows(Connection& chart);

// How a chart's rows are read: through its (DateTime, No) index, as the
// builders and the charting program read them, or from the table itself and
// sorted, which an index that lost entries or keys cannot mislead.
enum class BarRead { ThroughIndex, FromTable };

// The chart's newest bar as the builders find it (qFindMaxDateTimeNo), or as
// the table holds it; none for a chart without bars.
[[nodiscard]] std::optional<StoredBarKey> NewestStoredBar(Connection& chart,
                                                          BarRead read = BarRead::ThroughIndex);

// A cursor over every row of a chart file's Counter table with its stored
// values as read, in bar order (DateTime, No, then rowid); bars without a
// date-time come first. Default-constructed: a chart without rows.
class StoredBars {
  public:
    StoredBars() = default;
    explicit StoredBars(Connection& chart, BarRead read = BarRead::ThroughIndex);

    [[nodiscard]] bool atEnd() const { return !row_; }
    [[nodiscard]] const QVariant& value(int column) const {
        return values_[static_cast<size_t>(column)];
    }
    [[nodiscard]] qint64 position() const { return position_; }  // 1-based, of the current bar
    void advance();

  private:
    std::optional<Statement> q_;
    bool row_ = false;
    qint64 position_ = 0;
    QVariant values_[kStoredBarColumnCount];
};

}  // namespace skyloom
