// Feed list: the same 200 counters holding 10^6 ticks each against 10^3
// ticks each. The last tick of a counter is one index look-up, so the list
// should cost about the same whatever the files hold. The list keeps the
// entry of a tick database that has not changed since it was read, so each
// repetition first touches the files (untimed) to make it read them all;
// a third workload (10^3 ticks each) leaves them alone, as between two
// cycles without ticks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QStringList>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "store/FeedList.h"
#include "support/SqliteFile.h"
#include "support/Timing.h"
#include "support/Workspace.h"

namespace skyloom::bench {

namespace {

constexpr int kCounters = 200;

std::string CounterCode(int i) {
    char code[16];
    std::snprintf(code, sizeof code, "F%03d", i);
    return code;
}

// A program folder following kCounters counters, each tick database
// holding the ticks of `ticks`. Laid out once per run. The names are hard
// links to the one built file: the list reads a handful of pages of each
// file (the header, then one path down the index), never writes, and 200
// byte copies of the 10^6-tick file would be 15 GB. SKYLOOM_BENCH_FEED_COPIES=1
// makes real copies instead, to check that the figure does not depend on it.
std::string FeedFolder(const std::string& name, const std::string& ticks) {
    const std::string program = Workspace::get().folder(name + "/program");
    const std::string done = program + "/.laid-out";
    if (std::filesystem::exists(done)) return program;
    Workspace::makeProgramFolder(program);
    {
        SqliteFile main(program + "/SkyloomLive.skd");
        main.exec("DELETE FROM Feed");
        main.exec("BEGIN");
        for (int i = 0; i < kCounters; ++i)
            main.exec("INSERT INTO Feed (CounterCode) VALUES ('" + CounterCode(i) + "')");
        main.exec("COMMIT");
    }
    const bool copies = qgetenv("SKYLOOM_BENCH_FEED_COPIES") == "1";
    for (int i = 0; i < kCounters; ++i) {
        const std::string path = program + "/" + CounterCode(i) + ".skr";
        if (copies)
            CopyFile(ticks, path);
        else
            std::filesystem::create_hard_link(ticks, path);
    }
    std::ofstream(done).put('\n');
    return program;
}

// A tick database's times set to now: the list reads it again.
void Touch(const std::string& program) {
    for (int i = 0; i < kCounters; ++i) {
        const std::string path = program + "/" + CounterCode(i) + ".skr";
        ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    }
}

// The unchanged workload's files: links to a copy of their own, since the
// touches of the other workloads reach every link of the file they touch.
const std::string& KeptTicks() {
    static const std::string path = [] {
        const std::string copy = Workspace::get().folder("feed-kept-ticks") + "/ticks.skr";
        CopyFile(Workspace::get().smallTicks(), copy);
        return copy;
    }();
    return path;
}

// The unchanged workload's folder, laid out a little over a second before
// its first list: the list trusts only files whose times lie a second back.
const std::string& KeptFolder() {
    static const std::string program = [] {
        const std::string folder = FeedFolder("feed-kept", KeptTicks());
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        return folder;
    }();
    return program;
}

void FeedList(benchmark::State& state, bool big, bool changed) {
    Guarded(state, [&] {
        Workspace& ws = Workspace::get();
        const std::string program = !changed ? KeptFolder()
                                    : big    ? FeedFolder("feed-1e6", ws.bigTicks())
                                             : FeedFolder("feed-1e3", ws.smallTicks());
        const BenchTick& last = big ? ws.bigTickList().back() : ws.smallTickList().back();
        for (auto _ : state) {
            Workspace::usePrograms(program);
            BenchHost host;
            QString list;
            if (changed) Touch(program);
            TimeOnce(state, [&] { list = PoolingDataFromServer(host); });
            if (RefuseUnclean(state, host)) break;
            // Every counter is there with its last tick's number.
            const QStringList entries = list.split(QLatin1Char('|'), Qt::SkipEmptyParts);
            if (entries.size() != kCounters + 1 ||
                !entries.last().endsWith(QLatin1Char(',') + QString::number(last.no))) {
                state.SkipWithError("unexpected feed list");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * kCounters);
    });
}

void BM_FeedList_Big(benchmark::State& state) {
    FeedList(state, true, true);
}
void BM_FeedList_Small(benchmark::State& state) {
    FeedList(state, false, true);
}
void BM_FeedList_Unchanged(benchmark::State& state) {
    FeedList(state, false, false);
}

}  // namespace

SKYLOOM_WORKLOAD(BM_FeedList_Big, "feed_list/1e6", 9);
SKYLOOM_WORKLOAD(BM_FeedList_Small, "feed_list/1e3", 9);
SKYLOOM_WORKLOAD(BM_FeedList_Unchanged, "feed_list/unchanged", 9);

}  // namespace skyloom::bench
