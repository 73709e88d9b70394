// One polling cycle's storage work over many counters, outside the client,
// under three storage contracts. Each counter has a tick database and two
// charts; a cycle reads its resume point, appends two ticks and brings both
// charts up to date by one small bar each.
//
//   today  WAL + synchronous=NORMAL, a connection opened and closed for every
//          use (the feed list, the append, and each chart's build, which opens
//          the tick database and the chart), every close checkpointing
//   kept   the same files, each opened once and kept open, no automatic
//          checkpoint (wal_autocheckpoint=0), a PASSIVE checkpoint of a tenth
//          of the files each cycle, staggered: every file every 10 cycles
//   floor  every counter's ticks and bars in one file, one transaction a
//          cycle, a PASSIVE checkpoint after it
//
// Per contract, the median over the repeats (a fresh folder each) of: wall
// and CPU time per cycle, file syncs and opens per cycle (counted by a VFS
// over the default one), and for "kept" SQLite's heap per kept connection
// (the shared-memory index, 32 KB a file, comes on top).
//
//   skyloom_cycle_bench [--counters N] [--cycles C] [--repeats R]
//
// Prints one line of JSON per contract.
#include <sqlite3.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/InstalledClient.h"
#include "support/Workspace.h"

namespace {

using skyloom::bench::Fail;

// ---- counting VFS: the default VFS with its xOpen and xSync counted ----

std::atomic<long long> gOpens{0}, gSyncs{0};
sqlite3_vfs* gDefault = nullptr;
sqlite3_vfs gCounting;
// The default VFS's kinds of file (a database locks, its log does not), each
// with a copy of its method table whose xSync counts.
constexpr int kKinds = 4;
const sqlite3_io_methods* gReal[kKinds] = {};
sqlite3_io_methods gCopy[kKinds];

int CountingSync(sqlite3_file* f, int flags) {
    ++gSyncs;
    const auto kind = std::size_t(f->pMethods - gCopy);
    return gReal[kind]->xSync(f, flags);
}

// The file object is the default VFS's own; only its method table is
// swapped for the counting copy of its kind.
int CountingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    const int rc = gDefault->xOpen(gDefault, name, f, flags, out);
    if (rc != SQLITE_OK || !f->pMethods) return rc;
    ++gOpens;
    int kind = 0;
    while (kind < kKinds && gReal[kind] && gReal[kind] != f->pMethods) ++kind;
    if (kind == kKinds) Fail("the default VFS has more kinds of file than counted");
    if (!gReal[kind]) {
        gReal[kind] = f->pMethods;
        gCopy[kind] = *f->pMethods;
        gCopy[kind].xSync = CountingSync;
    }
    f->pMethods = &gCopy[kind];
    return rc;
}

void InstallCountingVfs() {
    gDefault = sqlite3_vfs_find(nullptr);
    gCounting = *gDefault;
    gCounting.zName = "counting";
    gCounting.xOpen = CountingOpen;
    if (sqlite3_vfs_register(&gCounting, 1) != SQLITE_OK) Fail("cannot register the VFS");
}

// ---- a bare connection ----

class Db {
  public:
    explicit Db(const std::string& path, bool readOnly = false) {
        const int flags =
            readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            Fail("cannot open " + path);
    }
    ~Db() {
        for (auto& [sql, st] : cache_) sqlite3_finalize(st);
        sqlite3_close_v2(db_);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string what = error ? error : "?";
            sqlite3_free(error);
            Fail(std::string(sql) + ": " + what);
        }
    }
    // A statement kept for the connection's life, reset for each use.
    sqlite3_stmt* statement(const char* sql) {
        for (auto& [s, st] : cache_)
            if (s == sql) {
                sqlite3_reset(st);
                sqlite3_clear_bindings(st);
                return st;
            }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
            Fail(std::string(sql) + ": " + sqlite3_errmsg(db_));
        cache_.emplace_back(sql, st);
        return st;
    }
    void done(sqlite3_stmt* st) {
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(sqlite3_errmsg(db_));
    }
    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
    std::vector<std::pair<const char*, sqlite3_stmt*>> cache_;
};

const char* kTickSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE Counter (DateTime TEXT, No INTEGER, Price REAL, Volume INTEGER);"
    "CREATE INDEX Counter_DateTime_No ON Counter (DateTime, No);";
const char* kChartSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE Bars (DateTime TEXT, Open REAL, High REAL, Low REAL, Close REAL,"
    " Volume INTEGER);"
    "CREATE INDEX Bars_DateTime ON Bars (DateTime);"
    "CREATE TABLE Bookmark (Last TEXT); INSERT INTO Bookmark VALUES ('');";

std::string Stamp(int cycle, int tick) {
    char text[32];
    std::snprintf(text, sizeof text, "2027-01-04 %02d:%02d:%02d", 9 + cycle / 1800,
                  (cycle / 30) % 60, (cycle % 30) * 2 + tick);
    return text;
}

// ---- the work of one counter, on connections given ----

std::string ResumePoint(Db& ticks) {
    sqlite3_stmt* q = ticks.statement("SELECT coalesce(max(DateTime), '') FROM Counter");
    ticks.done(q);
    std::string last = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    sqlite3_reset(q);  // ends the read: a statement left on a row keeps the log from resetting
    return last;
}

void Append(Db& ticks, int cycle, bool ownTransaction) {
    if (ownTransaction) ticks.exec("BEGIN IMMEDIATE");
    for (int t = 0; t < 2; ++t) {
        sqlite3_stmt* ins =
            ticks.statement("INSERT INTO Counter (DateTime, No, Price, Volume) VALUES (?,?,?,?)");
        const std::string at = Stamp(cycle, t);
        sqlite3_bind_text(ins, 1, at.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 2, t + 1);
        sqlite3_bind_double(ins, 3, 100 + t);
        sqlite3_bind_int(ins, 4, 5);
        ticks.done(ins);
    }
    if (ownTransaction) ticks.exec("COMMIT");
}

// One bar of the ticks a query gives (DateTime, Price, Volume), stepped to
// its end; an empty newest when there were none.
struct Bar {
    double open = 0, high = 0, low = 0, close = 0;
    long long volume = 0;
    std::string newest;
};

Bar SumTicks(sqlite3_stmt* q) {
    Bar bar;
    while (sqlite3_step(q) == SQLITE_ROW) {
        const double price = sqlite3_column_double(q, 1);
        if (bar.newest.empty()) bar.open = bar.high = bar.low = price;
        bar.high = std::max(bar.high, price);
        bar.low = std::min(bar.low, price);
        bar.close = price;
        bar.volume += sqlite3_column_int(q, 2);
        bar.newest = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    }
    sqlite3_reset(q);
    return bar;
}

// The bar's date-time, open, high, low, close and volume from parameter first on.
void BindBar(sqlite3_stmt* ins, int first, const Bar& bar) {
    sqlite3_bind_text(ins, first, bar.newest.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, first + 1, bar.open);
    sqlite3_bind_double(ins, first + 2, bar.high);
    sqlite3_bind_double(ins, first + 3, bar.low);
    sqlite3_bind_double(ins, first + 4, bar.close);
    sqlite3_bind_int64(ins, first + 5, bar.volume);
}

// The ticks after the chart's bookmark become one bar.
void BuildChart(Db& ticks, Db& chart, bool ownTransaction) {
    if (ownTransaction) chart.exec("BEGIN IMMEDIATE");
    sqlite3_stmt* mark = chart.statement("SELECT Last FROM Bookmark");
    chart.done(mark);
    const std::string last = reinterpret_cast<const char*>(sqlite3_column_text(mark, 0));
    sqlite3_reset(mark);
    sqlite3_stmt* q = ticks.statement(
        "SELECT DateTime, Price, Volume FROM Counter WHERE DateTime > ? ORDER BY DateTime, No");
    sqlite3_bind_text(q, 1, last.c_str(), -1, SQLITE_TRANSIENT);
    const Bar bar = SumTicks(q);
    if (!bar.newest.empty()) {
        sqlite3_stmt* ins = chart.statement("INSERT INTO Bars VALUES (?,?,?,?,?,?)");
        BindBar(ins, 1, bar);
        chart.done(ins);
        sqlite3_stmt* up = chart.statement("UPDATE Bookmark SET Last = ?");
        sqlite3_bind_text(up, 1, bar.newest.c_str(), -1, SQLITE_TRANSIENT);
        chart.done(up);
    }
    if (ownTransaction) chart.exec("COMMIT");
}

// ---- the contracts ----

struct Files {
    std::string folder;
    int counters;
    std::string ticks(int i) const { return folder + "/T" + std::to_string(i) + ".skr"; }
    std::string chart(int i, int k) const {
        return folder + "/C" + std::to_string(i) + "_" + std::to_string(k) + ".skd";
    }
};

class Contract {
  public:
    virtual ~Contract() = default;
    virtual void cycle(int number) = 0;
    virtual double heapPerConnection() const { return 0; }
};

void NormalSync(Db& db) {
    db.exec("PRAGMA synchronous=NORMAL");
}

class Today : public Contract {
  public:
    explicit Today(const Files& files) : f_(files) {
        for (int i = 0; i < f_.counters; ++i) {
            Db(f_.ticks(i)).exec(kTickSchema);
            for (int k = 0; k < 2; ++k) Db(f_.chart(i, k)).exec(kChartSchema);
        }
    }
    void cycle(int number) override {
        for (int i = 0; i < f_.counters; ++i) {
            {
                Db ticks(f_.ticks(i));
                NormalSync(ticks);
                ResumePoint(ticks);
            }
            {
                Db ticks(f_.ticks(i));
                NormalSync(ticks);
                Append(ticks, number, true);
            }
            for (int k = 0; k < 2; ++k) {
                Db ticks(f_.ticks(i), true);
                Db chart(f_.chart(i, k));
                NormalSync(chart);
                BuildChart(ticks, chart, true);
            }
        }
    }

  private:
    Files f_;
};

class Kept : public Contract {
  public:
    explicit Kept(const Files& files) : f_(files) {
        const sqlite3_int64 before = sqlite3_memory_used();
        for (int i = 0; i < f_.counters; ++i) {
            ticks_.push_back(open(f_.ticks(i), kTickSchema));
            for (int k = 0; k < 2; ++k) charts_.push_back(open(f_.chart(i, k), kChartSchema));
        }
        openedHeap_ = double(sqlite3_memory_used() - before);
    }
    void cycle(int number) override {
        for (int i = 0; i < f_.counters; ++i) {
            ResumePoint(*ticks_[std::size_t(i)]);
            Append(*ticks_[std::size_t(i)], number, true);
            for (int k = 0; k < 2; ++k)
                BuildChart(*ticks_[std::size_t(i)], *charts_[std::size_t(2 * i + k)], true);
        }
        // A tenth of the files, a different tenth each cycle.
        for (std::size_t i = std::size_t(number % 10); i < ticks_.size(); i += 10)
            checkpoint(*ticks_[i]);
        for (std::size_t i = std::size_t(number % 10); i < charts_.size(); i += 10)
            checkpoint(*charts_[i]);
    }
    // Measured after the cycles, with the caches as use left them.
    double heapPerConnection() const override {
        return double(sqlite3_memory_used()) / double(ticks_.size() + charts_.size());
    }
    double openedHeap() const { return openedHeap_; }

  private:
    static std::unique_ptr<Db> open(const std::string& path, const char* schema) {
        { Db(path).exec(schema); }
        auto db = std::make_unique<Db>(path);
        NormalSync(*db);
        db->exec("PRAGMA wal_autocheckpoint=0");
        sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        return db;
    }
    static void checkpoint(Db& db) {
        sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr);
    }
    Files f_;
    std::vector<std::unique_ptr<Db>> ticks_, charts_;
    double openedHeap_ = 0;
};

class Floor : public Contract {
  public:
    explicit Floor(const Files& files) : f_(files), db_(files.folder + "/all.skd") {
        db_.exec(
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
            "CREATE TABLE Counter (Code INTEGER, DateTime TEXT, No INTEGER, Price REAL,"
            " Volume INTEGER);"
            "CREATE INDEX Counter_Code ON Counter (Code, DateTime, No);"
            "CREATE TABLE Bars (Code INTEGER, Chart INTEGER, DateTime TEXT, Open REAL,"
            " High REAL, Low REAL, Close REAL, Volume INTEGER);"
            "CREATE INDEX Bars_Code ON Bars (Code, Chart, DateTime);"
            "CREATE TABLE Bookmark (Code INTEGER, Chart INTEGER, Last TEXT,"
            " PRIMARY KEY (Code, Chart));");
        db_.exec("BEGIN");
        for (int i = 0; i < f_.counters; ++i)
            for (int k = 0; k < 2; ++k) {
                sqlite3_stmt* ins = db_.statement("INSERT INTO Bookmark VALUES (?, ?, '')");
                sqlite3_bind_int(ins, 1, i);
                sqlite3_bind_int(ins, 2, k);
                db_.done(ins);
            }
        db_.exec("COMMIT");
    }
    void cycle(int number) override {
        db_.exec("BEGIN");
        for (int i = 0; i < f_.counters; ++i) {
            sqlite3_stmt* resume =
                db_.statement("SELECT coalesce(max(DateTime), '') FROM Counter WHERE Code = ?");
            sqlite3_bind_int(resume, 1, i);
            db_.done(resume);
            sqlite3_reset(resume);
            for (int t = 0; t < 2; ++t) {
                sqlite3_stmt* ins = db_.statement("INSERT INTO Counter VALUES (?,?,?,?,?)");
                const std::string at = Stamp(number, t);
                sqlite3_bind_int(ins, 1, i);
                sqlite3_bind_text(ins, 2, at.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(ins, 3, t + 1);
                sqlite3_bind_double(ins, 4, 100 + t);
                sqlite3_bind_int(ins, 5, 5);
                db_.done(ins);
            }
            for (int k = 0; k < 2; ++k) chart(i, k);
        }
        db_.exec("COMMIT");
        sqlite3_wal_checkpoint_v2(db_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr);
    }

  private:
    void chart(int code, int k) {
        sqlite3_stmt* mark = db_.statement("SELECT Last FROM Bookmark WHERE Code=? AND Chart=?");
        sqlite3_bind_int(mark, 1, code);
        sqlite3_bind_int(mark, 2, k);
        db_.done(mark);
        const std::string last = reinterpret_cast<const char*>(sqlite3_column_text(mark, 0));
        sqlite3_reset(mark);
        sqlite3_stmt* q = db_.statement(
            "SELECT DateTime, Price, Volume FROM Counter WHERE Code = ? AND DateTime > ?"
            " ORDER BY DateTime, No");
        sqlite3_bind_int(q, 1, code);
        sqlite3_bind_text(q, 2, last.c_str(), -1, SQLITE_TRANSIENT);
        const Bar bar = SumTicks(q);
        if (bar.newest.empty()) return;
        sqlite3_stmt* ins = db_.statement("INSERT INTO Bars VALUES (?,?,?,?,?,?,?,?)");
        sqlite3_bind_int(ins, 1, code);
        sqlite3_bind_int(ins, 2, k);
        BindBar(ins, 3, bar);
        db_.done(ins);
        sqlite3_stmt* up = db_.statement("UPDATE Bookmark SET Last=? WHERE Code=? AND Chart=?");
        sqlite3_bind_text(up, 1, bar.newest.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(up, 2, code);
        sqlite3_bind_int(up, 3, k);
        db_.done(up);
    }
    Files f_;
    Db db_;
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double wall = 0, cpu = 0, syncs = 0, opens = 0, heap = 0;
};

// One repeat of a contract in a fresh folder: a first cycle not counted,
// then the cycles measured.
Figures Measure(const std::string& name, int counters, int cycles, int repeat) {
    const std::string folder =
        skyloom::bench::Workspace::get().folder("cycle-" + name + "-" + std::to_string(repeat));
    QDir(QString::fromStdString(folder)).removeRecursively();
    QDir().mkpath(QString::fromStdString(folder));
    const Files files{folder, counters};
    std::unique_ptr<Contract> c;
    if (name == "today")
        c = std::make_unique<Today>(files);
    else if (name == "kept")
        c = std::make_unique<Kept>(files);
    else
        c = std::make_unique<Floor>(files);
    c->cycle(0);
    const long long syncs0 = gSyncs, opens0 = gOpens;
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (int n = 1; n <= cycles; ++n) c->cycle(n);
    Figures f;
    f.wall = double(wall.nsecsElapsed()) / 1e9 / cycles;
    f.cpu = (CpuSeconds() - cpu0) / cycles;
    f.syncs = double(gSyncs - syncs0) / cycles;
    f.opens = double(gOpens - opens0) / cycles;
    f.heap = c->heapPerConnection();
    c.reset();
    QDir(QString::fromStdString(folder)).removeRecursively();
    return f;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int Run(const QCoreApplication& app) {
    int counters = 1000, cycles = 10, repeats = 3;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--counters")
            counters = args[i + 1].toInt();
        else if (args[i] == "--cycles")
            cycles = args[i + 1].toInt();
        else if (args[i] == "--repeats")
            repeats = args[i + 1].toInt();
        else
            Fail("unknown option " + args[i].toStdString());
    }
    if (counters < 1 || cycles < 1 || repeats < 1) Fail("bad options");
    InstallCountingVfs();
    const std::vector<std::string> names = {"today", "kept", "floor"};
    std::vector<std::vector<Figures>> runs(names.size());
    for (int r = 0; r < repeats; ++r)  // the contracts side by side in every repeat
        for (std::size_t n = 0; n < names.size(); ++n)
            runs[n].push_back(Measure(names[n], counters, cycles, r));
    double floorWall = 0, floorCpu = 0;
    for (std::size_t n = names.size(); n-- > 0;) {
        auto pick = [&](double Figures::*field) {
            std::vector<double> v;
            for (const Figures& f : runs[n]) v.push_back(f.*field);
            return Median(v);
        };
        const double wall = pick(&Figures::wall), cpu = pick(&Figures::cpu);
        if (names[n] == "floor") floorWall = wall, floorCpu = cpu;
        std::printf(
            "{\"contract\": \"%s\", \"counters\": %d, \"files\": %d, \"cycles\": %d, "
            "\"repeats\": %d, \"wall_s\": %.3f, \"cpu_s\": %.3f, \"wall_x_floor\": %.1f, "
            "\"cpu_x_floor\": %.1f, \"syncs\": %.0f, \"opens\": %.0f, "
            "\"heap_per_kept_connection_bytes\": %.0f}\n",
            names[n].c_str(), counters, names[n] == "floor" ? 1 : 3 * counters, cycles, repeats,
            wall, cpu, wall / floorWall, cpu / floorCpu, pick(&Figures::syncs),
            pick(&Figures::opens), pick(&Figures::heap));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return skyloom::bench::RunReportingFailure("skyloom_cycle_bench", argc, argv, Run);
}
