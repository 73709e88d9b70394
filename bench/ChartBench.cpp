// Chart building: full rebuilds of a 5-tick and a 5-minute chart from 10^6
// ticks over 60 days against a plain ordered scan of the same ticks, and
// the incremental update with one new tick on 10^6 against 10^3 ticks of
// history, and the once-a-run check of the built chart.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "base/Globals.h"
#include "compression/ChartFile.h"
#include "compression/MinuteChartBuilder.h"
#include "compression/TickChartBuilder.h"
#include "store/DataFiles.h"
#include "support/SqliteFile.h"
#include "support/Timing.h"
#include "support/Workspace.h"

namespace skyloom::bench {

namespace {

// Counts ticks per bar in a tick chart and minutes per bar in a minute chart. The file name in
// BuiltChart and the workload names at the end spell the 5 out, so a new size has to be changed
// there too.
constexpr qint16 kBarSize = 5;
// The default-pace rebuild: one day, short enough for its pauses.
constexpr std::size_t kPacedTicks = 2'000;

// The code below tests for Tick and treats anything else as Minute, so a third kind would run as a
// minute chart until each of those tests is extended.
enum class Chart { Tick, Minute };

QString TypeLetter(Chart chart) {
    return chart == Chart::Tick ? QStringLiteral("T") : QStringLiteral("M");
}

// The -wal and -shm files have to go with the database: SQLite could otherwise apply a leftover
// log to a new file copied to the same path. A file that isn't there is no error for remove.
void RemoveDatabase(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// A program folder whose counter's tick database is a copy of `ticks`.
// Laid out once per run under `name`.
std::string ChartFolder(const std::string& name, const std::string& ticks) {
    const std::string program = Workspace::get().folder(name + "/program");
    Workspace::makeProgramFolder(program);
    const std::string tickPath = program + "/" + kCode.toStdString() + ".skr";
    // An existing copy is kept whatever `ticks` says, so one name must go with one source file.
    // Incremental also depends on this, as the ticks it appends stay in the copy from one call to
    // the next.
    if (!std::filesystem::exists(tickPath)) CopyFile(ticks, tickPath);
    return program;
}

// Brings the chart of kCode up to date from its tick database. The paths name no program folder,
// so callers select one with usePrograms first.
bool Build(BenchHost& host, Chart chart) {
    QString errorText, lastTime;
    const QString chartPath = ChartFilePath(kCode, kBarSize, TypeLetter(chart));
    const QString tickPath = TickDatabasePath(kCode);
    const bool ok =
        chart == Chart::Tick
            ? CompressTick(host, tickPath, chartPath, kCode, kBarSize, errorText, lastTime)
            : CompressMinute(host, tickPath, chartPath, kCode, kBarSize, errorText, lastTime);
    // The timed callers drop the return value. They learn of a failure from the host, which they
    // hand to RefuseUnclean afterwards.
    if (!ok) host.addErrorLog(errorText);
    return ok;
}

long long BarCount(const QString& chartPath) {
    SqliteFile db(chartPath.toStdString(), true);
    return db.scalar("SELECT COUNT(*) FROM Counter");
}

// Bars the builders must make from the ticks: 5-tick bars cut per day;
// 5-minute bars from the minute of their first tick.
long long ExpectedBars(const std::vector<BenchTick>& ticks, std::size_t count, Chart chart) {
    // Needs the ticks in time order, with `serial` in seconds. It works from the list in memory
    // and not from the database, so it doesn't depend on the builders it checks.
    long long bars = 0;
    if (chart == Chart::Tick) {
        qint64 day = -1;
        int inBar = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const qint64 d = ticks[i].serial / 86400;
            // A day of 12 ticks makes bars of 5, 5 and 2. The next day's first tick opens a new
            // bar although the last one still had room.
            if (d != day || inBar == kBarSize) {
                ++bars;
                inBar = 0;
                day = d;
            }
            ++inBar;
        }
    } else {
        qint64 start = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const qint64 minute = ticks[i].serial / 60;
            // Bars aren't aligned to multiples of five minutes. With a first tick at 10:03 the bar
            // takes ticks up to 10:07, and one at 10:08 starts the next, since 8 - 3 is more than
            // 4. The test for i == 0 opens the first bar, before `start` means anything.
            if (i == 0 || minute - start > kBarSize - 1) {
                ++bars;
                start = minute;
            }
        }
    }
    return bars;
}

// The chart of the big file as a full rebuild leaves it.
std::string BuiltChart(Chart chart) {
    return Workspace::get().folder("files") + "/built-5" + TypeLetter(chart).toStdString() + ".skd";
}

// Times full rebuilds, each from an empty chart, and checks every result by its bar count. Only
// the Build call is timed; clearing, copying the template and counting stay outside. With `keepAs`
// set, the finished chart is also saved under that path.
void Rebuild(benchmark::State& state, Chart chart, const std::string& name,
             const std::string& ticks, const std::vector<BenchTick>& list, bool fast,
             const std::string& keepAs = std::string()) {
    Guarded(state, [&] {
        const std::string program = ChartFolder(name, ticks);
        const long long expected = ExpectedBars(list, list.size(), chart);
        for (auto _ : state) {
            // The selected folder and the pace are shared by all workloads, so each pass sets both
            // again and doesn't rely on what ran before.
            Workspace::usePrograms(program);
            fastProcessingEnabled = fast;
            const QString chartPath = ChartFilePath(kCode, kBarSize, TypeLetter(chart));
            RemoveDatabase(chartPath.toStdString());
            CopyTemplate(ChartTemplatePath(), chartPath);
            BenchHost host;
            TimeOnce(state, [&] { Build(host, chart); });
            if (RefuseUnclean(state, host)) break;
            // Without this check a rebuild that stopped early would be reported as a fast one.
            if (BarCount(chartPath) != expected) {
                state.SkipWithError("unexpected bar count");
                break;
            }
            // The incremental workloads start from this chart instead of
            // building their own.
            if (!keepAs.empty()) {
                RemoveDatabase(keepAs);
                // The bars may still be in the write-ahead log. The checkpoint moves them into the
                // main file, the only one that is copied; without it the saved chart could lack
                // bars. The connection is a temporary, gone before the copy starts.
                SqliteFile(chartPath.toStdString()).exec("PRAGMA wal_checkpoint(TRUNCATE)");
                CopyFile(chartPath.toStdString(), keepAs);
            }
        }
        // Counts ticks, not bars, as Scan and PlainRebuild do, so that the three can be compared
        // per tick.
        state.SetItemsProcessed(state.iterations() * static_cast<long long>(list.size()));
    });
}

// What any reader of the ticks pays: every tick in (DateTime, No) order,
// every column the builders use read out.
void Scan(benchmark::State& state, const std::string& ticks, std::size_t count) {
    Guarded(state, [&] {
        for (auto _ : state) {
            double sum = 0;
            std::size_t rows = 0;
            // Opening the file and preparing the query are part of the time, as a reader has to do
            // both.
            TimeOnce(state, [&] {
                SqliteFile db(ticks, true);
                SqliteStatement q(db,
                                  "SELECT DateTime, No, Price, Volume, OpenInt FROM Counter "
                                  "ORDER BY DateTime, No");
                while (q.step()) {
                    const unsigned char* when = sqlite3_column_text(q.get(), 0);
                    // when[18] is the last digit of the seconds in a 19-character "yyyy-MM-dd
                    // HH:mm:ss". The sum has no meaning: it makes use of each column, and
                    // DoNotOptimize below keeps the compiler from dropping the work.
                    sum += double(when[18]) + sqlite3_column_int(q.get(), 1) +
                           sqlite3_column_double(q.get(), 2) + sqlite3_column_int(q.get(), 3) +
                           sqlite3_column_int(q.get(), 4);
                    ++rows;
                }
            });
            benchmark::DoNotOptimize(sum);
            if (rows != count) {
                state.SkipWithError("scan saw a different count");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * static_cast<long long>(count));
    });
}

// The same bars made by a plain C++ loop over the bare SQLite API: one
// ordered scan, bars kept in plain numbers, one prepared insert per bar,
// committed every 1000 bars like the builders. Not a goal: it shows how
// much of a rebuild is the database's own work.
void PlainRebuild(benchmark::State& state, Chart chart) {
    // Reads the ticks once and holds a single open bar. A tick that doesn't fit writes that bar
    // out through `flush` and opens the next. The bar count is compared with ExpectedBars, the
    // same measure Rebuild uses.
    Guarded(state, [&] {
        Workspace& ws = Workspace::get();
        const std::string& ticks = ws.bigTicks();
        const long long expected = ExpectedBars(ws.bigTickList(), ws.bigTickList().size(), chart);
        const std::string chartPath = Workspace::get().folder("plain") + "/chart.skd";
        for (auto _ : state) {
            RemoveDatabase(chartPath);
            CopyFile(BuiltFile("Template2R.skr"), chartPath);
            long long bars = 0;
            TimeOnce(state, [&] {
                SqliteFile in(ticks, true);
                SqliteFile out(chartPath);
                out.exec("PRAGMA journal_mode=WAL");
                // In WAL mode NORMAL syncs at checkpoints and not at every commit, so the commits
                // every 1000 bars don't each wait for the disk.
                out.exec("PRAGMA synchronous=NORMAL");
                SqliteStatement q(in,
                                  "SELECT DateTime, No, Price, Volume, OpenInt FROM Counter "
                                  "ORDER BY DateTime, No");
                SqliteStatement insert(
                    out,
                    "INSERT INTO Counter (DateTime, No, Open, High, Low, Close, Volume, "
                    "OpenInt, TradeDate, Tick) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
                // The bar being filled. `when`, `no`, `openInt` and `close` follow the latest
                // tick, so a bar is stored under the time and number of its last tick, not its
                // first.
                struct {
                    char when[20] = {};
                    int no = 0, volume = 0, openInt = 0, ticks = 0;
                    double open = 0, high = 0, low = 0, close = 0;
                    long long start = 0;  // day or minute of the bar
                } bar;
                int uncommitted = 0;
                auto flush = [&] {
                    // TradeDate is 14 digits: two each for year, month, day, hour, minute and
                    // second, then two for No. A bar ending at 2008-03-24 09:01:05 with No 3 gets
                    // 08032409010503. The array isn't terminated, which is why the bind below
                    // passes the length.
                    char trade[15];
                    std::memcpy(trade, bar.when + 2, 2);
                    std::memcpy(trade + 2, bar.when + 5, 2);
                    std::memcpy(trade + 4, bar.when + 8, 2);
                    std::memcpy(trade + 6, bar.when + 11, 2);
                    std::memcpy(trade + 8, bar.when + 14, 2);
                    std::memcpy(trade + 10, bar.when + 17, 2);
                    // Keeps the last two digits of No: 7 gives 07, 42 gives 42 and 107 gives 07
                    // again.
                    trade[12] = bar.no >= 10 ? char('0' + bar.no / 10 % 10) : '0';
                    trade[13] = char('0' + bar.no % 10);
                    sqlite3_stmt* h = insert.get();
                    // SQLITE_STATIC makes SQLite use the buffer in place, so `bar.when` and
                    // `trade` must stay unchanged until the step is done. Afterwards the statement
                    // still points at them, which does no harm because each flush binds all ten
                    // values anew before it steps.
                    sqlite3_bind_text(h, 1, bar.when, 19, SQLITE_STATIC);
                    sqlite3_bind_int(h, 2, bar.no);
                    sqlite3_bind_double(h, 3, bar.open);
                    sqlite3_bind_double(h, 4, bar.high);
                    sqlite3_bind_double(h, 5, bar.low);
                    sqlite3_bind_double(h, 6, bar.close);
                    sqlite3_bind_int(h, 7, bar.volume);
                    sqlite3_bind_int(h, 8, bar.openInt);
                    sqlite3_bind_text(h, 9, trade, 14, SQLITE_STATIC);
                    // Only tick charts store the number of ticks in a bar; in a minute chart the
                    // column stays null.
                    if (chart == Chart::Tick)
                        sqlite3_bind_int(h, 10, bar.ticks);
                    else
                        sqlite3_bind_null(h, 10);
                    insert.step();
                    // SQLite refuses to bind to a statement that has been stepped and not reset,
                    // so without this the next bar's values wouldn't be taken.
                    sqlite3_reset(h);
                    ++bars;
                    // A new transaction begins right after each commit. One is therefore open
                    // whenever the loop ends, and the final COMMIT is valid even if no bar has
                    // been added since the last one.
                    if (++uncommitted == 1000) {
                        out.exec("COMMIT");
                        out.exec("BEGIN IMMEDIATE");
                        uncommitted = 0;
                    }
                };
                out.exec("BEGIN IMMEDIATE");
                bool open = false;
                while (q.step()) {
                    // This text belongs to the query and is valid only until its next step, so the
                    // bar takes a copy of it further down.
                    const char* when =
                        reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0));
                    // Reads a number of fixed width out of the time text, such as the hour at
                    // position 11, length 2. It checks nothing and expects digits there.
                    auto num = [when](int pos, int len) {
                        long long v = 0;
                        for (int i = pos; i < pos + len; ++i) v = v * 10 + (when[i] - '0');
                        return v;
                    };
                    const double price = sqlite3_column_double(q.get(), 2);
                    // Days and minutes only need to be ordered and contiguous
                    // here; calendar gaps never fall inside one bar.
                    const long long day = num(0, 4) * 10000 + num(5, 2) * 100 + num(8, 2);
                    // For 2008-03-24 09:01 the day is 20080324 and the minute 28915667101, too
                    // large for 32 bits.
                    const long long minute = (day * 24 + num(11, 2)) * 60 + num(14, 2);
                    // Both rules match ExpectedBars: a tick bar takes up to five ticks of one day,
                    // a minute bar whatever falls within four minutes of its first tick's minute.
                    const bool fits =
                        open && (chart == Chart::Tick ? day == bar.start && bar.ticks < kBarSize
                                                      : minute - bar.start <= kBarSize - 1);
                    if (!fits) {
                        if (open) flush();
                        // High and low start at the first price, so the comparisons below need no
                        // special case for a new bar. The remaining fields are set by the common
                        // code that follows, for this tick too.
                        bar.open = bar.high = bar.low = price;
                        bar.volume = 0;
                        bar.ticks = 0;
                        bar.start = chart == Chart::Tick ? day : minute;
                        open = true;
                    }
                    if (price > bar.high) bar.high = price;
                    if (price < bar.low) bar.low = price;
                    bar.close = price;
                    bar.volume += sqlite3_column_int(q.get(), 3);
                    bar.openInt = sqlite3_column_int(q.get(), 4);
                    bar.no = sqlite3_column_int(q.get(), 1);
                    std::memcpy(bar.when, when, 19);
                    ++bar.ticks;
                }
                // No later tick pushes out the last bar, so it is written here. With no ticks at
                // all nothing is open and nothing is written.
                if (open) flush();
                out.exec("COMMIT");
            });
            if (bars != expected) {
                state.SkipWithError("the plain loop made a different bar count");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() *
                                static_cast<long long>(ws.bigTickList().size()));
    });
}

void BM_PlainRebuild5T(benchmark::State& state) {
    PlainRebuild(state, Chart::Tick);
}
void BM_PlainRebuild5M(benchmark::State& state) {
    PlainRebuild(state, Chart::Minute);
}

// Writes the one-day file at its first use and returns the same path from then on. PacedTickList
// must call MakeTicks with the same arguments: Rebuild reads the ticks from this file but takes
// the expected bar count from that list.
const std::string& PacedTicks() {
    static std::string path;
    if (path.empty()) {
        path = Workspace::get().folder("files") + "/ticks-one-day.skr";
        WriteTickFile(path, MakeTicks(kPacedTicks, 1, DateTime::fromParts(2008, 3, 24), 4));
    }
    return path;
}
const std::vector<BenchTick>& PacedTickList() {
    static const std::vector<BenchTick> ticks =
        MakeTicks(kPacedTicks, 1, DateTime::fromParts(2008, 3, 24), 4);
    return ticks;
}

// Runs at the fast pace and saves its chart under BuiltChart, from where Incremental and Check
// copy it.
void BM_Rebuild5T(benchmark::State& state) {
    Workspace& ws = Workspace::get();
    Rebuild(state, Chart::Tick, "rebuild", ws.bigTicks(), ws.bigTickList(), true,
            BuiltChart(Chart::Tick));
}
// Shares the "rebuild" folder, and so the copied tick file, with the 5-tick workload. The type
// letter keeps the two charts apart.
void BM_Rebuild5M(benchmark::State& state) {
    Workspace& ws = Workspace::get();
    Rebuild(state, Chart::Minute, "rebuild", ws.bigTicks(), ws.bigTickList(), true,
            BuiltChart(Chart::Minute));
}
void BM_RebuildScan(benchmark::State& state) {
    Workspace& ws = Workspace::get();
    Scan(state, ws.bigTicks(), ws.bigTickList().size());
}
// Runs at the default pace and saves nothing, since a chart of this one day is no use as a start
// for the big-file workloads.
void BM_PacedRebuild5T(benchmark::State& state) {
    Rebuild(state, Chart::Tick, "rebuild-paced", PacedTicks(), PacedTickList(), false);
}
void BM_PacedRebuild5M(benchmark::State& state) {
    Rebuild(state, Chart::Minute, "rebuild-paced", PacedTicks(), PacedTickList(), false);
}
void BM_PacedScan(benchmark::State& state) {
    Scan(state, PacedTicks(), kPacedTicks);
}

// One new tick after a chart that is up to date. Each run appends the next
// tick, a second after the last, so every run finds the same situation.
void Incremental(benchmark::State& state, Chart chart, bool big, bool fast) {
    Guarded(state, [&] {
        Workspace& ws = Workspace::get();
        // Each chart kind and size gets a folder of its own, because the runs add ticks to the
        // tick file and one workload mustn't see another's.
        const std::string name =
            std::string("incremental-") + (big ? "1e6-" : "1e3-") + TypeLetter(chart).toStdString();
        const std::string program = ChartFolder(name, big ? ws.bigTicks() : ws.smallTicks());
        // Holds the last tick of each folder's file across calls. The file keeps what earlier
        // calls appended, so a later call has to go on from there and not from the end of the
        // original list.
        static std::map<std::string, BenchTick> lastTicks;
        if (!lastTicks.contains(name)) {
            // The chart is built once, untimed (or taken from the rebuild).
            Workspace::usePrograms(program);
            fastProcessingEnabled = true;
            const std::string chartPath =
                ChartFilePath(kCode, kBarSize, TypeLetter(chart)).toStdString();
            RemoveDatabase(chartPath);
            if (big && std::filesystem::exists(BuiltChart(chart)))
                CopyFile(BuiltChart(chart), chartPath);
            // Build runs in both cases: it makes every bar if no finished chart could be copied,
            // and otherwise confirms that the copy is accepted and up to date.
            BenchHost host;
            if (!Build(host, chart) || !host.clean()) {
                state.SkipWithError(("initial build failed: " + host.firstProblem()).c_str());
                return;
            }
            // Set only once the chart is ready, so after a failed setup the next call tries again
            // from the start.
            lastTicks[name] = big ? ws.bigTickList().back() : ws.smallTickList().back();
        }
        BenchTick& last = lastTicks[name];
        for (auto _ : state) {
            Workspace::usePrograms(program);
            fastProcessingEnabled = fast;
            const BenchTick next = NextTick(last, 1, 5);
            AppendTicks(TickDatabasePath(kCode).toStdString(), {next});
            // `last` refers to the map entry, so this carries over to later calls. It is set right
            // after the append and before the build, keeping it in step with the file even if the
            // build fails.
            last = next;
            BenchHost host;
            TimeOnce(state, [&] { Build(host, chart); });
            if (RefuseUnclean(state, host)) break;
            SqliteFile db(ChartFilePath(kCode, kBarSize, TypeLetter(chart)).toStdString(), true);
            SqliteStatement q(db, "SELECT DateTime, No FROM qFindMaxDateTimeNo");
            // A bar carries the time and number of its last tick, so the newest entry in the chart
            // must equal the tick just added. An update that did nothing would otherwise pass as a
            // very quick one.
            if (!q.step() ||
                reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)) != next.stored() ||
                sqlite3_column_int(q.get(), 1) != next.no) {
                state.SkipWithError("the new tick is not in the chart");
                break;
            }
        }
    });
}

void BM_Incremental5T_Big(benchmark::State& state) {
    Incremental(state, Chart::Tick, true, true);
}
void BM_Incremental5T_Small(benchmark::State& state) {
    Incremental(state, Chart::Tick, false, true);
}
void BM_Incremental5M_Big(benchmark::State& state) {
    Incremental(state, Chart::Minute, true, true);
}
void BM_Incremental5M_Small(benchmark::State& state) {
    Incremental(state, Chart::Minute, false, true);
}

// The once-a-run check of a chart file (ChartIsDamaged: SQLite's integrity
// check, each index compared with its table) against SQLite's quick check,
// which leaves that comparison out, on the 5-tick chart of the big file.
void Check(benchmark::State& state, bool whole) {
    Guarded(state, [&] {
        const std::string program = ChartFolder("check", Workspace::get().bigTicks());
        Workspace::usePrograms(program);
        const QString chartPath = ChartFilePath(kCode, kBarSize, TypeLetter(Chart::Tick));
        // Both check workloads use this folder, so whichever runs first provides the chart. It is
        // copied from the rebuild if that has run, or else built here untimed.
        if (!std::filesystem::exists(chartPath.toStdString())) {
            if (std::filesystem::exists(BuiltChart(Chart::Tick))) {
                CopyFile(BuiltChart(Chart::Tick), chartPath.toStdString());
            } else {
                fastProcessingEnabled = true;
                BenchHost host;
                if (!Build(host, Chart::Tick) || !host.clean()) {
                    state.SkipWithError(("initial build failed: " + host.firstProblem()).c_str());
                    return;
                }
            }
        }
        for (auto _ : state) {
            Workspace::usePrograms(program);
            bool damaged = true;
            TimeOnce(state, [&] {
                if (whole) {
                    damaged = ChartIsDamaged(chartPath);
                } else {
                    SqliteFile db(chartPath.toStdString(), true);
                    // quick_check answers with a single row "ok" for a sound file and with
                    // descriptions of problems otherwise, so the first row is enough. No row at
                    // all counts as damage.
                    SqliteStatement q(db, "PRAGMA quick_check");
                    damaged =
                        !q.step() ||
                        std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)),
                                    "ok") != 0;
                }
            });
            if (damaged) {
                state.SkipWithError("the chart was found damaged");
                break;
            }
        }
        // The items here are bars, as the check reads the chart and not the ticks.
        state.SetItemsProcessed(state.iterations() * BarCount(chartPath));
    });
}

void BM_CheckChart(benchmark::State& state) {
    Check(state, true);
}
void BM_QuickCheckChart(benchmark::State& state) {
    Check(state, false);
}

}  // namespace

// These stand before the rebuilds, whose saved chart may therefore not exist yet; Check then
// builds its own.
SKYLOOM_WORKLOAD(BM_CheckChart, "chart_check/ours", 5);
SKYLOOM_WORKLOAD(BM_QuickCheckChart, "chart_check/quick", 5);
SKYLOOM_WORKLOAD(BM_Rebuild5T, "rebuild_5T/ours", 3);
SKYLOOM_WORKLOAD(BM_Rebuild5M, "rebuild_5M/ours", 5);
SKYLOOM_WORKLOAD(BM_RebuildScan, "rebuild/scan", 5);
SKYLOOM_WORKLOAD(BM_PlainRebuild5T, "rebuild_5T/plain", 3);
SKYLOOM_WORKLOAD(BM_PlainRebuild5M, "rebuild_5M/plain", 3);
SKYLOOM_WORKLOAD(BM_PacedRebuild5T, "rebuild_paced_5T/ours", 3);
SKYLOOM_WORKLOAD(BM_PacedRebuild5M, "rebuild_paced_5M/ours", 3);
SKYLOOM_WORKLOAD(BM_PacedScan, "rebuild_paced/scan", 3);
// These can also run without the rebuilds: Incremental builds the starting chart itself if none
// was saved. Comparing 1e6 with 1e3 shows whether the cost of one new tick grows with the history.
SKYLOOM_WORKLOAD(BM_Incremental5T_Big, "incremental_5T/1e6", 25);
SKYLOOM_WORKLOAD(BM_Incremental5T_Small, "incremental_5T/1e3", 25);
SKYLOOM_WORKLOAD(BM_Incremental5M_Big, "incremental_5M/1e6", 25);
SKYLOOM_WORKLOAD(BM_Incremental5M_Small, "incremental_5M/1e3", 25);

}  // namespace skyloom::bench
