// Compaction of a tick database (10^6 ticks, its first ten days purged)
// against a plain VACUUM of another copy of the same file.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "store/Compaction.h"
#include "support/SqliteFile.h"
#include "support/Timing.h"
#include "support/Workspace.h"

namespace skyloom::bench {

namespace {

std::string FreshCopy(const std::string& name) {
    const std::string path = Workspace::get().folder("compaction") + "/" + name;
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path + suffix);
    CopyFile(Workspace::get().purgedTicks(), path);
    return path;
}

long long FreePages(const std::string& path) {
    SqliteFile db(path, true);
    return db.scalar("PRAGMA freelist_count");
}

void BM_Compaction_Ours(benchmark::State& state) {
    Guarded(state, [&] {
        for (auto _ : state) {
            const std::string path = FreshCopy("ours.skr");
            BenchHost host;
            bool done = false;
            TimeOnce(state, [&] { done = CompactDB(host, QString::fromStdString(path)); });
            if (RefuseUnclean(state, host)) break;
            if (!done || FreePages(path) != 0) {
                state.SkipWithError("the file was not compacted");
                break;
            }
        }
    });
}

// The same work as SQLite's own command would do it: open, VACUUM, close
// (which moves the WAL into the file).
void BM_Compaction_Vacuum(benchmark::State& state) {
    Guarded(state, [&] {
        for (auto _ : state) {
            const std::string path = FreshCopy("vacuum.skr");
            TimeOnce(state, [&] {
                SqliteFile db(path);
                db.exec("VACUUM");
            });
            if (FreePages(path) != 0) {
                state.SkipWithError("VACUUM left free pages");
                break;
            }
        }
    });
}

}  // namespace

SKYLOOM_WORKLOAD(BM_Compaction_Ours, "compaction/ours", 5);
SKYLOOM_WORKLOAD(BM_Compaction_Vacuum, "compaction/vacuum", 5);

}  // namespace skyloom::bench
