// Ingest: storing the ticks of data replies, against a plain prepared-insert
// loop into the same table and index.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/Globals.h"
#include "connection/ResponseProcessor.h"
#include "store/DataFiles.h"
#include "support/SqliteFile.h"
#include "support/Timing.h"
#include "support/Workspace.h"

namespace skyloom::bench {

namespace {

// 100 000 ticks, four trading days of 25 000. A reply can hold no more than
// 32 767 lines, so they arrive as four replies of one day each, as the
// server sends a large backlog.
constexpr std::size_t kFastTicks = 100'000;
constexpr int kFastReplies = 4;
// At the default pace every reply line pauses 5 ms: a short reply.
constexpr std::size_t kPacedTicks = 200;

const std::vector<BenchTick>& IngestTicks() {
    static const std::vector<BenchTick> ticks =
        MakeTicks(kFastTicks, kFastReplies, DateTime::fromParts(2008, 3, 24), 3);
    return ticks;
}

// The replies of the first `count` ticks, `parts` of them.
std::vector<QString> Replies(std::size_t count, int parts) {
    std::vector<QString> replies;
    const std::size_t per = count / std::size_t(parts);
    for (int i = 0; i < parts; ++i)
        replies.push_back(
            ReplyText(kCode, IngestTicks(), per * std::size_t(i), per * std::size_t(i + 1)));
    return replies;
}

// A program folder with an empty tick database for the counter.
std::string FreshTickFile() {
    const std::string program =
        Workspace::makeProgramFolder(Workspace::get().folder("ingest/program"));
    Workspace::usePrograms(program);
    const std::string path = TickDatabasePath(kCode).toStdString();
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    CopyFile(BuiltFile("Template1R.skr"), path);
    return path;
}

long long StoredTicks(const std::string& path) {
    SqliteFile db(path, true);
    return db.scalar("SELECT COUNT(*) FROM Counter");
}

void IngestOurs(benchmark::State& state, std::size_t count, int parts, bool fast) {
    Guarded(state, [&] {
        const std::vector<QString> replies = Replies(count, parts);
        for (auto _ : state) {
            const std::string path = FreshTickFile();
            fastProcessingEnabled = fast;
            BenchHost host;
            ResponseProcessor processor(host, {[] {}, [](const QString&) {}, {}});
            TimeOnce(state, [&] {
                for (const QString& reply : replies) {
                    QString serverError;
                    bool newData = false;
                    processor.UpdateData(reply, serverError, newData);
                }
            });
            if (RefuseUnclean(state, host)) break;
            if (StoredTicks(path) != static_cast<long long>(count)) {
                state.SkipWithError("not every tick was stored");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * static_cast<long long>(count));
    });
}

// The same rows, values ready, one prepared statement, one transaction per
// reply, in the same WAL mode and synchronous level as the client's files.
void IngestBaseline(benchmark::State& state, std::size_t count, int parts) {
    Guarded(state, [&] {
        const std::vector<BenchTick>& ticks = IngestTicks();
        std::vector<std::string> times;
        for (std::size_t i = 0; i < count; ++i) times.push_back(ticks[i].stored());
        const std::size_t per = count / std::size_t(parts);
        for (auto _ : state) {
            const std::string path = FreshTickFile();
            TimeOnce(state, [&] {
                SqliteFile db(path);
                db.exec("PRAGMA journal_mode=WAL");
                db.exec("PRAGMA synchronous=NORMAL");
                SqliteStatement insert(
                    db,
                    "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
                for (int p = 0; p < parts; ++p) {
                    db.exec("BEGIN IMMEDIATE");
                    for (std::size_t i = per * std::size_t(p); i < per * std::size_t(p + 1); ++i) {
                        BindTick(insert.get(), ticks[i], times[i]);
                        insert.step();
                        sqlite3_reset(insert.get());
                    }
                    db.exec("COMMIT");
                }
            });
            if (StoredTicks(path) != static_cast<long long>(count)) {
                state.SkipWithError("baseline stored a different count");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * static_cast<long long>(count));
    });
}

void BM_IngestFast_Ours(benchmark::State& state) {
    IngestOurs(state, kFastTicks, kFastReplies, true);
}
void BM_IngestFast_Baseline(benchmark::State& state) {
    IngestBaseline(state, kFastTicks, kFastReplies);
}
void BM_IngestPaced_Ours(benchmark::State& state) {
    IngestOurs(state, kPacedTicks, 1, false);
}
void BM_IngestPaced_Baseline(benchmark::State& state) {
    IngestBaseline(state, kPacedTicks, 1);
}

}  // namespace

SKYLOOM_WORKLOAD(BM_IngestFast_Ours, "ingest_fast/ours", 5);
SKYLOOM_WORKLOAD(BM_IngestFast_Baseline, "ingest_fast/baseline", 5);
SKYLOOM_WORKLOAD(BM_IngestPaced_Ours, "ingest_paced/ours", 3);
SKYLOOM_WORKLOAD(BM_IngestPaced_Baseline, "ingest_paced/baseline", 3);

}  // namespace skyloom::bench
