#pragma once

#include <QString>
#include <vector>

#include "base/Host.h"
#include "commands/CommandSettings.h"

namespace skyloom {

// What the audit found for one StockInfo row.
struct ChartAuditResult {
    enum class Outcome {
        Same,        // every bar as the rebuild gives it
        Differs,     // bars changed, extra or missing (a missing chart file included)
        Unreadable,  // the chart file or the tick database could not be read, or the rebuild failed
        Skipped,     // not a chart type: the compression run passes the row over too
    };

    ChartEntry chart;
    Outcome outcome = Outcome::Same;
    bool chartFileExists = false;
    qint64 bars = 0;          // bars in the chart file
    qint64 rebuiltBars = 0;   // bars of the rebuild
    qint64 differences = 0;   // bars that differ, are extra or are missing
    QString firstDifference;  // the first of them, described
    QString problem;          // for Unreadable and Skipped
};

// Checks every chart against a rebuild from the ticks it was built from. The
// rebuild runs the builders themselves (CompressTick, CompressMinute) into
// scratch files, so it gives exactly what a full rebuild would write; the
// chart file, the tick databases and the settings are only read.
//
// A chart is compared with the ticks up to its own latest bar: ticks that
// came after it are not yet converted, which is no fault (the health report
// shows a chart that is behind). A chart without bars, or without a file, is
// compared with every tick held.
//
// Cost: each tick database is read once, in one forward pass, whatever the
// number of its charts. Its charts are taken in the order of their latest
// bars; the ticks up to the first such bar are copied into a scratch tick
// database and the charts ending there are rebuilt from it, then the copy is
// extended to the next bar, and so on. Each rebuild reads the scratch copy
// once (the bar work per chart that any rebuild costs), and every chart file
// is read once for the comparison. Scratch space: one copy of the largest
// tick database plus its rebuilt charts, in the system's temporary folder.
//
// Each chart is read in one read transaction held from its latest bar to the
// end of its comparison, and the ticks in one read transaction for the whole
// counter, so a running client that goes on writing changes nothing that is
// compared.
[[nodiscard]] std::vector<ChartAuditResult> AuditCharts(Host& host,
                                                        const std::vector<ChartEntry>& charts);

// Rebuilds one chart as the window's rebuild action does: the chart is
// emptied in place, then built from every tick held. False with the reason.
[[nodiscard]] bool RebuildChart(Host& host, const ChartEntry& chart, QString& error);

// Bars of a chart file (count), 0 for a missing one; throws AppError.
[[nodiscard]] qint64 CountBars(const QString& chartPath);

}  // namespace skyloom
