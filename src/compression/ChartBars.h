#pragma once

#include <QString>
#include <vector>

#include "base/AppError.h"
#include "base/DateLib.h"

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
ChartBars ReadChartBars(const QString& chartPath, int last = 0);

}  // namespace skyloom
