#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>

#include "ChildJob.h"
#include "Harness.h"
#include "Random.h"
#include "base/DateLib.h"
#include "store/DataFiles.h"
#include "store/PowerCutVfs.h"
#include "store/mdDb.h"

namespace skyloom::reliability {
namespace {

const QStringList kCodes = {"COMPOSITE", "FKLI1", "FKLI2"};
const QStringList kCharts = {"FKLI15M.skd", "FKLI1100T.skd", "COMPOSITE1M.skd", "FKLI25M.skd"};

// Runs a job to its end; its output.
QByteArray RunJob(const QStringList& args) {
    Job job(args);
    EXPECT_TRUE(job.finish(180000)) << args.join(' ').toStdString();
    return job.output();
}

// Every database file of both folders passes the integrity check; the count.
int ExpectSoundFiles(const Installation& inst, const QString& when) {
    int checked = 0;
    for (const QString& file : DatabaseFiles(inst.folder()) + DatabaseFiles(inst.data())) {
        EXPECT_EQ(Integrity(file), "ok") << file.toStdString() << " " << when.toStdString();
        ++checked;
    }
    return checked;
}

// A copy of the databases and settings of an installation, for a reference
// run that nothing interrupts.
struct FolderCopy {
    explicit FolderCopy(const Installation& from) {
        program = dir.path() + "/program/";
        data = program + "Data/";
        QDir().mkpath(data);
        for (const auto& [source, target] :
             {std::pair{from.folder(), program}, std::pair{from.data(), data}}) {
            for (const QString& name :
                 QDir(source).entryList({"*.skr", "*.skd", "*.ini", "*.Ini", "*-wal"}, QDir::Files))
                EXPECT_TRUE(QFile::copy(source + name, target + name)) << name.toStdString();
        }
    }
    QTemporaryDir dir;
    QString program, data;
};

// Ticks of one code straight into its tick database, in one transaction.
void StoreTicks(const QString& code, const QStringList& rows) {
    const QString path = TickDatabasePath(code);
    if (!QFile::exists(path)) CopyTemplate(TickTemplatePath(), path);
    Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    db.execute("BEGIN");
    for (const QString& line : rows) {
        const QStringList v = line.split(',');
        db.execute(
            "INSERT INTO Counter (DateTime, Price, Volume, Type, OpenInt, No) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            {v[0], v[1].toDouble(), v[2].toInt(), v[3], v[4].toInt(), v[5].toInt()});
    }
    db.execute("COMMIT");
}

// True when the last status lines say that a reply had arrived and was being
// stored, or that charts were being built from it.
bool ProcessingAReply(const QByteArray& output) {
    QList<QByteArray> statuses;
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith("status: ")) statuses << line.mid(8);
    const QByteArray last = statuses.value(statuses.size() - 1);
    const QByteArray before = statuses.value(statuses.size() - 2);
    return last.startsWith("Minute Chart") || last.startsWith("Tick Chart") ||
           (last == "Response received from Server" &&
            before == "Get data from SkyloomLive Server");
}

// What one interruption does to the client: a SIGKILL, or a power cut.
using Interruption = std::function<void(ClientProcess&)>;

// Interrupts the headless client at random moments while it downloads,
// restarts it each time, and at the end finds every tick database equal to
// the simulated stream and every chart equal to a rebuild from those ticks.
// The environment is given to the interrupted runs only.
void InterruptedClientLosesNoTickAndDuplicatesNone(int interruptions,
                                                   const QProcessEnvironment& environment,
                                                   const Interruption& interrupt,
                                                   const std::function<QString()>& figures) {
    Installation inst;
    ASSERT_TRUE(inst.ok());
    SimProcess sim;
    // Close to the most one data request a second takes (100 per counter),
    // so that replies are large.
    ASSERT_TRUE(sim.start({"--users", inst.usersFile(), "--history", "0", "--rate", "90"}));
    inst.writeClientSettings(sim.address());
    inst.useInThisProcess();
    TestRandom random;

    ClientProcess client;
    QElapsedTimer elapsed;
    elapsed.start();
    int kills = 0, afterReply = 0, whileProcessing = 0, checked = 0;
    while (kills < interruptions && elapsed.elapsed() < 200000) {
        // Every other pair of runs at the window's pace, whose chart builds
        // read the ticks in index order and commit as they go.
        inst.writeClientSettings(inst.clientSettings(sim.address()).fastProcessing(kills % 4 < 2));
        client.setEnvironment(environment);
        client.start(inst);
        if (kills % 2 == 0) {
            // Any moment: start-up, login, waiting, storing, building charts.
            client.waitFor([](const QByteArray&) { return false; }, random.between(100, 3500));
        } else {
            // Just after a reply arrived: while it is stored and the charts built.
            if (client.waitForLine("status: Response received from Server", 10000)) ++afterReply;
            QThread::usleep(static_cast<unsigned long>(random.between(0, 20000)));
        }
        ASSERT_TRUE(client.running()) << client.output().toStdString();
        if (ProcessingAReply(client.output())) ++whileProcessing;
        interrupt(client);
        ++kills;
        checked += ExpectSoundFiles(inst, QStringLiteral("after interruption %1").arg(kills));
    }
    ASSERT_EQ(kills, interruptions);
    client.setEnvironment({});

    // An undisturbed run goes on from where the kills left every counter: the
    // server has released 90 ticks a second all along, so at least two more
    // full replies (100 per counter) must land. How much the killed runs
    // stored depends on the machine's load, not on this.
    qsizetype storedAcrossKills = 0;
    QMap<QString, qsizetype> before;
    for (const QString& code : kCodes) {
        before[code] = RowCount(TickDatabasePath(code));
        storedAcrossKills += before[code];
    }
    constexpr qsizetype kTwoReplies = 200;
    client.start(inst);
    EXPECT_TRUE(client.waitFor(
        [&](const QByteArray&) {
            for (const QString& code : kCodes)
                if (RowCount(TickDatabasePath(code)) < before[code] + kTwoReplies) return false;
            return true;
        },
        60000))
        << client.output().toStdString();
    EXPECT_EQ(client.terminate(), 0) << client.output().toStdString();
    sim.stop();
    EXPECT_FALSE(client.output().contains("[UpdateData]")) << client.output().toStdString();

    qsizetype ticks = 0;
    for (const QString& code : kCodes) {
        SCOPED_TRACE(code.toStdString());
        const QStringList stored = StoredTicks(TickDatabasePath(code));
        ASSERT_GE(stored.size(), before[code] + kTwoReplies);
        EXPECT_EQ(stored, DumpedStream(code, int(stored.size())));
        ticks += stored.size();
    }
    checked += ExpectSoundFiles(inst, QStringLiteral("at the end"));

    // The charts built across the kills are the charts a rebuild makes. A
    // clean end stops the chart run after the last reply part-way, each
    // chart left a prefix of its rebuild: the next run completes them.
    RunJob({"compress", inst.folder(), inst.data()});
    FolderCopy rebuilt(inst);
    RunJob({"rebuild", rebuilt.program, rebuilt.data});
    for (const QString& chart : kCharts) {
        SCOPED_TRACE(chart.toStdString());
        const QStringList bars = ChartRows(inst.data() + chart);
        EXPECT_GT(bars.size(), 1);
        EXPECT_EQ(bars, ChartRows(rebuilt.data + chart));
    }
    Figure(QStringLiteral(
               "kills=%1 kills_just_after_a_reply=%2 kills_while_processing_a_reply=%7 "
               "ticks_stored_across_kills=%8 ticks_compared=%3 file_checks=%4 seconds=%5 seed=%6")
               .arg(kills)
               .arg(afterReply)
               .arg(ticks)
               .arg(checked)
               .arg(elapsed.elapsed() / 1000)
               .arg(random.seed())
               .arg(whileProcessing)
               .arg(storedAcrossKills) +
           (figures ? figures() : QString()));
}

TEST(CrashSafety, KilledClientLosesNoTickAndDuplicatesNone) {
    InterruptedClientLosesNoTickAndDuplicatesNone(
        50, {}, [](ClientProcess& client) { client.kill(); }, nullptr);
}

// Power cuts: the client runs over the power-cut VFS (store/PowerCutVfs.h),
// is killed, and every write since each file's last sync is forgotten
// before the files are checked and the client restarts. Every third run
// ends cleanly instead (its end makes every file durable), so that the cuts
// roll the files back to a point with ticks, not only to nothing.
TEST(CrashSafety, PowerCutClientLosesNoTickAndDuplicatesNone) {
    constexpr int kCuts = 24;
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString log = scratch.filePath("undo.log");
    QProcessEnvironment environment;
    environment.insert(kPowerCutLogVariable, log);
    ForgottenWrites forgotten;
    int runs = 0, cuts = 0, cutsThatUndid = 0, cleanEnds = 0;
    InterruptedClientLosesNoTickAndDuplicatesNone(
        kCuts + kCuts / 2, environment,
        [&](ClientProcess& client) {
            if (++runs % 3 == 0) {
                EXPECT_EQ(client.terminate(), 0) << client.output().toStdString();
                ++cleanEnds;
                return;
            }
            client.kill();
            ++cuts;
            const ForgottenWrites undone = ForgetUnsyncedWrites(log);
            forgotten.logged += undone.logged;
            forgotten.files += undone.files;
            forgotten.writes += undone.writes;
            forgotten.bytes += undone.bytes;
            if (undone.writes > 0) ++cutsThatUndid;
        },
        [&] {
            return QStringLiteral(
                       " cuts=%6 clean_ends=%7 cuts_that_forgot_writes=%1 files_rolled_back=%2 "
                       "writes_forgotten=%3 bytes_put_back=%4 changes_logged=%5")
                .arg(cutsThatUndid)
                .arg(forgotten.files)
                .arg(forgotten.writes)
                .arg(forgotten.bytes)
                .arg(forgotten.logged)
                .arg(cuts)
                .arg(cleanEnds);
        });
    EXPECT_EQ(cuts, kCuts);
}

// Rows of table t; 0 when there is no such table.
int CountRows(const QString& path) {
    sqlite3* db = nullptr;
    int rows = 0;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

// The power-cut VFS itself: what a cut keeps of a killed writer's commits,
// by the sync mode of the writer. A WAL commit with synchronous=NORMAL is
// durable once a checkpoint synced it; with FULL at once.
TEST(CrashSafety, PowerCutForgetsExactlyTheUnsyncedCommits) {
    const struct {
        const char* synchronous;
        int kept;
    } cases[] = {{"NORMAL", 10}, {"FULL", 20}, {"OFF", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.synchronous);
        QTemporaryDir scratch;
        const QString db = scratch.filePath("cut.db");
        const QString log = scratch.filePath("undo.log");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kPowerCutLogVariable, log);
        child.setProcessEnvironment(environment);
        child.start(SelfPath(), {"--child", "commits", db, c.synchronous});
        ASSERT_TRUE(child.waitForFinished(30000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();
        ASSERT_TRUE(child.readAll().contains("committed"));

        const ForgottenWrites undone = ForgetUnsyncedWrites(log);
        EXPECT_EQ(undone.writes > 0, c.kept < 20);
        EXPECT_FALSE(QFile::exists(log));
        EXPECT_EQ(Integrity(db), "ok");
        EXPECT_EQ(CountRows(db), c.kept);
    }
}

// Two writers of the same charts at once (two programs, or the program and
// --verify --fix): each bar is built once. The one that waits for the write
// resumes from what the other wrote, because it reads the latest bar only
// once it holds the write.
TEST(CrashSafety, TwoWritersOfOneChartBuildEachBarOnce) {
    constexpr int kRounds = 3;
    Installation inst;
    ASSERT_TRUE(inst.ok());
    inst.useInThisProcess();
    for (const QString& code : kCodes) StoreTicks(code, DumpedStream(code, 40000));
    FolderCopy reference(inst);
    RunJob({"compress", reference.program, reference.data});
    QMap<QString, QStringList> expected;
    qsizetype bars = 0;
    for (const QString& chart : kCharts) {
        expected[chart] = ChartRows(reference.data + chart);
        ASSERT_GT(expected[chart].size(), 50) << chart.toStdString();
        bars += expected[chart].size();
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        for (const QString& chart : kCharts)
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::remove(inst.data() + chart + QLatin1String(suffix));
        Job first({"compress", inst.folder(), inst.data()});
        Job second({"compress", inst.folder(), inst.data()});
        EXPECT_TRUE(first.finish(180000));
        EXPECT_TRUE(second.finish(180000));
        for (const QString& chart : kCharts)
            EXPECT_EQ(ChartRows(inst.data() + chart), expected[chart]) << chart.toStdString();
    }
    Figure(QStringLiteral("rounds=%1 charts=%2 bars_compared=%3")
               .arg(kRounds)
               .arg(kCharts.size())
               .arg(bars * kRounds));
}

// Kills chart builds (incremental and full rebuilds) at random moments; the
// next run always brings every chart to the bars of an undisturbed build.
TEST(CrashSafety, KilledChartBuildsResumeToTheSameBars) {
    constexpr int kKills = 24;
    Installation inst;
    ASSERT_TRUE(inst.ok());
    inst.useInThisProcess();
    for (const QString& code : kCodes) StoreTicks(code, DumpedStream(code, 40000));
    TestRandom random;

    // The undisturbed build, and how long it takes.
    FolderCopy reference(inst);
    QElapsedTimer t;
    t.start();
    RunJob({"compress", reference.program, reference.data});
    const int fullMs = int(t.elapsed());
    QMap<QString, QStringList> expected;
    for (const QString& chart : kCharts) {
        expected[chart] = ChartRows(reference.data + chart);
        ASSERT_GT(expected[chart].size(), 100) << chart.toStdString();
    }

    int kills = 0, completed = 0, checked = 0, cycles = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (kills < kKills && elapsed.elapsed() < 200000) {
        ++cycles;
        // Odd cycles build from nothing; even ones rebuild complete charts.
        const bool rebuild = cycles % 2 == 0;
        if (!rebuild)
            for (const QString& chart : kCharts) QFile::remove(inst.data() + chart);
        QString job = rebuild ? "rebuild" : "compress";
        for (int round = 0; round < 6; ++round) {
            Job run({job, inst.folder(), inst.data()});
            if (run.finish(random.between(0, fullMs))) {
                ++completed;
                break;
            }
            run.kill();
            ++kills;
            checked += ExpectSoundFiles(inst, QStringLiteral("after kill %1").arg(kills));
            job = "compress";  // the later run
        }
        RunJob({"compress", inst.folder(), inst.data()});
        for (const QString& chart : kCharts)
            EXPECT_EQ(ChartRows(inst.data() + chart), expected[chart])
                << chart.toStdString() << " after cycle " << cycles;
    }
    EXPECT_GE(kills, kKills);
    Figure(QStringLiteral("kills=%1 cycles=%2 runs_completed=%3 full_build_ms=%4 "
                          "file_checks=%5 charts_compared=%6 seed=%7")
               .arg(kills)
               .arg(cycles)
               .arg(completed)
               .arg(fullMs)
               .arg(checked)
               .arg(cycles * kCharts.size())
               .arg(random.seed()));
}

// Ticks of five months, a few hundred a day, in trading hours.
QStringList MonthsOfTicks(std::mt19937& engine) {
    QStringList rows;
    double price = 1000;
    for (DateTime day = DateTime::fromParts(2008, 1, 2); day < DateTime::fromParts(2008, 6, 1);
         day = day.addDays(1)) {
        for (int i = 0; i < 240; ++i) {
            const DateTime at = day.addSeconds(9 * 3600 + i * 97);
            price += std::uniform_int_distribution<int>(-3, 3)(engine) * 0.5;
            rows << QStringLiteral("%1,%2,%3,B,%4,%5")
                        .arg(at.stored())
                        .arg(price, 0, 'f', 2)
                        .arg(1 + i % 7)
                        .arg(i)
                        .arg(i % 3);
        }
    }
    return rows;
}

// Kills the monthly purge (deletes and compactions) at random moments:
// every file stays sound, a complete run afterwards leaves the same ticks
// as an undisturbed purge, and the charts then equal a rebuild.
TEST(CrashSafety, KilledMonthlyPurgeLeavesSoundFilesAndTheSameBars) {
    constexpr int kKills = 20;
    Installation inst;
    ASSERT_TRUE(inst.ok());
    inst.useInThisProcess();
    TestRandom random;
    for (const QString& code : kCodes) StoreTicks(code, MonthsOfTicks(random.engine()));
    RunJob({"compress", inst.folder(), inst.data()});

    FolderCopy reference(inst);
    QElapsedTimer t;
    t.start();
    const QByteArray purged = RunJob({"purge", reference.program, reference.data});
    const int fullMs = int(t.elapsed());
    ASSERT_FALSE(purged.contains("error-log:")) << purged.toStdString();

    int kills = 0, checked = 0, completed = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (kills < kKills && elapsed.elapsed() < 150000) {
        Job run({"purge", inst.folder(), inst.data()});
        if (run.finish(random.between(0, fullMs))) {
            ++completed;
            continue;
        }
        run.kill();
        ++kills;
        checked += ExpectSoundFiles(inst, QStringLiteral("after kill %1").arg(kills));
    }
    EXPECT_EQ(kills, kKills);

    const QByteArray last = RunJob({"purge", inst.folder(), inst.data()});
    EXPECT_FALSE(last.contains("error-log:")) << last.toStdString();
    RunJob({"compress", inst.folder(), inst.data()});
    checked += ExpectSoundFiles(inst, QStringLiteral("at the end"));
    qsizetype ticks = 0;
    for (const QString& code : kCodes) {
        const QStringList kept = StoredTicks(TickDatabasePath(code));
        EXPECT_EQ(kept, StoredTicks(reference.program + code + ".skr")) << code.toStdString();
        EXPECT_TRUE(!kept.isEmpty() && kept.first().startsWith("2008-02-01"))
            << code.toStdString() << " " << kept.value(0).toStdString();
        ticks += kept.size();
    }
    FolderCopy rebuilt(inst);
    RunJob({"rebuild", rebuilt.program, rebuilt.data});
    for (const QString& chart : kCharts) {
        const QStringList bars = ChartRows(inst.data() + chart);
        EXPECT_GT(bars.size(), 1) << chart.toStdString();
        EXPECT_EQ(bars, ChartRows(rebuilt.data + chart)) << chart.toStdString();
    }
    Figure(QStringLiteral("kills=%1 runs_completed=%2 full_purge_ms=%3 file_checks=%4 "
                          "ticks_compared=%5 seed=%6")
               .arg(kills)
               .arg(completed)
               .arg(fullMs)
               .arg(checked)
               .arg(ticks)
               .arg(random.seed()));
}

}  // namespace
}  // namespace skyloom::reliability
