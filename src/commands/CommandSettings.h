#pragma once

#include <QString>
#include <vector>

#include "base/Host.h"

namespace skyloom {

// Reads the settings the sub-commands work with, the way the window's
// start-up and its connect step do: the client settings file of the program
// folder (database password, fast processing), the data folder from
// SkyloomDataPath when it holds the stock list, and Skyloom's folder (which
// also gives the data folder when the setting does not). Nothing is written.
// False, with the reason, when the client settings file is missing.
[[nodiscard]] bool LoadCommandSettings(Host& host, QString& error);

// One row of StockInfo with the files it names. A row whose code names no
// file keeps empty paths and says why in `problem`.
struct ChartEntry {
    QString code;
    qint16 no = 0;
    QString type;
    QString chartPath;
    QString tickPath;
    QString problem;

    [[nodiscard]] bool isChartType() const {
        return type == QLatin1String("T") || type == QLatin1String("M");
    }
    // "FKLI1 5 M", as the reports name a chart.
    [[nodiscard]] QString label() const;
};

// StockInfo in table order, as the compression run walks it.
[[nodiscard]] std::vector<ChartEntry> ReadChartEntries();
// Feed: the counters that are downloaded, in table order.
[[nodiscard]] QStringList ReadFeedCodes();

}  // namespace skyloom
