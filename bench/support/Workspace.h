#pragma once

#include <QString>
#include <string>
#include <vector>

#include "support/TickData.h"

// The files every benchmark of a run shares, laid out once in the work
// folder (SKYLOOM_BENCH_WORK, or a fresh folder under /tmp).
namespace skyloom::bench {

// The counter whose files the chart workloads use.
inline const QString kCode = QStringLiteral("BENCH");

// The day after the generated history: the clock is set there, so that no
// chart is in today-only mode.
DateTime BenchToday();

class Workspace {
  public:
    static Workspace& get();

    std::string root() const { return root_; }
    // A folder under the work folder, created when missing.
    std::string folder(const std::string& name) const;

    // 10^6 ticks over 60 trading days, and 10^3 ticks over the same days:
    // built once per run, copied wherever a workload needs its own file.
    const std::string& bigTicks();
    const std::string& smallTicks();
    // The big file after a purge of its first ten days: free pages for compaction.
    const std::string& purgedTicks();
    // The ticks of the big file, in order.
    const std::vector<BenchTick>& bigTickList();
    const std::vector<BenchTick>& smallTickList();

    // A program folder with the built templates and main database and a
    // data folder inside it. Makes it the program's folder and data folder,
    // and resets the settings state to what an installation has.
    static void usePrograms(const std::string& programFolder);
    static std::string makeProgramFolder(const std::string& programFolder);

  private:
    Workspace();
    std::string root_;
    std::vector<BenchTick> bigList_, smallList_;
    std::string big_, small_, purged_;
};

}  // namespace skyloom::bench
