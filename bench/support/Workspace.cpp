/*
 * Makes the in-process benchmarks' input files on first use and keeps them for the rest of the
 * process. Tick lists are generated in memory, written out as tick databases, and the purged file
 * is derived from the big one; each getter builds what it depends on, so they can be called in any
 * order. makeProgramFolder and usePrograms then give a benchmark a folder to work in and point the
 * program's globals at it.
 */
#include "support/Workspace.h"

#include <QByteArray>
#include <cstdlib>
#include <filesystem>

#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "support/SqliteFile.h"

namespace skyloom::bench {

namespace {

// SKYLOOM_BENCH_BIG_TICKS scales the big file down for a quick look or a
// profile; the published figures use the full million.
std::size_t BigTicks() {
    const QByteArray given = qgetenv("SKYLOOM_BENCH_BIG_TICKS");
    return given.isEmpty() ? 1'000'000 : std::size_t(given.toULongLong());
}
constexpr std::size_t kSmallTicks = 1'000;
// Both day counts are weekdays, not calendar days.
constexpr int kHistoryDays = 60;
constexpr int kPurgedDays = 10;

DateTime FirstDay() {
    return DateTime::fromParts(2008, 1, 2);
}

}  // namespace

// Later than the last generated day: 60 weekdays from 2 January 2008 end on 25 March.
DateTime BenchToday() {
    return DateTime::fromParts(2008, 6, 2);
}

Workspace& Workspace::get() {
    static Workspace workspace;
    return workspace;
}

Workspace::Workspace() {
    const QByteArray given = qgetenv("SKYLOOM_BENCH_WORK");
    if (!given.isEmpty()) {
        root_ = given.toStdString();
    } else {
        // mkdtemp writes the chosen name into this array, so it must be writable and not a string
        // literal pointer.
        char pattern[] = "/tmp/skyloom-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a work folder");
        root_ = pattern;
    }
    std::filesystem::create_directories(root_);
}

std::string Workspace::folder(const std::string& name) const {
    const std::string path = root_ + "/" + name;
    std::filesystem::create_directories(path);
    return path;
}

// An empty list means not generated yet. Once filled it is not changed, so the returned reference
// stays good.
const std::vector<BenchTick>& Workspace::bigTickList() {
    if (bigList_.empty()) bigList_ = MakeTicks(BigTicks(), kHistoryDays, FirstDay(), 1);
    return bigList_;
}

const std::vector<BenchTick>& Workspace::smallTickList() {
    if (smallList_.empty()) smallList_ = MakeTicks(kSmallTicks, kHistoryDays, FirstDay(), 2);
    return smallList_;
}

const std::string& Workspace::bigTicks() {
    if (big_.empty()) {
        const std::string path = folder("files") + "/ticks-1e6.skr";
        WriteTickFile(path, bigTickList());
        // Set only after the write succeeded: if it throws, the member stays empty and the next
        // call tries again.
        big_ = path;
    }
    return big_;
}

const std::string& Workspace::smallTicks() {
    if (small_.empty()) {
        const std::string path = folder("files") + "/ticks-1e3.skr";
        WriteTickFile(path, smallTickList());
        small_ = path;
    }
    return small_;
}

// Works on a copy, so the big file keeps its full history.
const std::string& Workspace::purgedTicks() {
    if (purged_.empty()) {
        const std::string path = folder("files") + "/ticks-purged.skr";
        CopyFile(bigTicks(), path);
        const std::vector<BenchTick>& ticks = bigTickList();
        // Turns weekdays into calendar days: 10 * 7 / 5 = 14, so from 2 January the cut is 16
        // January, and exactly the ten weekdays from the 2nd to the 15th go.
        const DateTime cut = DateTime::fromSerialSeconds(ticks.front().serial)
                                 .dateOnly()
                                 .addDays(kPurgedDays * 7 / 5);
        SqliteFile db(path);
        db.exec("DELETE FROM Counter WHERE DateTime < '" + cut.stored().toStdString() + "'");
        purged_ = path;
    }
    return purged_;
}

std::string Workspace::makeProgramFolder(const std::string& programFolder) {
    std::filesystem::create_directories(programFolder + "/Data");
    for (const char* name : {"Template1R.skr", "Template2R.skr", "SkyloomLive.skd"}) {
        const std::string target = programFolder + "/" + name;
        // Files already there are kept, so calling this again on a used folder does not reset its
        // databases.
        if (!std::filesystem::exists(target)) CopyFile(BuiltFile(name), target);
    }
    return programFolder;
}

void Workspace::usePrograms(const std::string& programFolder) {
    // The reset comes first so that it cannot undo the settings made below.
    ResetGlobals();
    databasePassword = QStringLiteral("Kestrelwood");
    SetProgramFolder(QString::fromStdString(programFolder));
    // The trailing slash is part of the value, as in ClientFolder's data, where file names are
    // appended directly.
    gsDataPath = QString::fromStdString(programFolder) + QStringLiteral("/Data/");
    SetClockForTesting(BenchToday());
}

}  // namespace skyloom::bench
