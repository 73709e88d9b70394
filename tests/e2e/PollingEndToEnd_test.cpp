#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <functional>
#include <ostream>
#include <utility>

#include "app/MainForm.h"
#include "base/DateLib.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/FakeHost.h"
#include "support/Installation.h"
#include "support/PinnedClock.h"
#include "support/ProgramFolder.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"
#include "support/SimStream.h"

using namespace skyloom;
using skyloom::test::DumpedStream;
using skyloom::test::ProgramFolder;
using skyloom::test::RowCount;
using skyloom::test::StoredTicks;

namespace {

// An installed program folder that is also Skyloom's folder, with the
// simulated server and the headless client run as separate processes.
class EndToEnd : public ::testing::Test {
  protected:
    EndToEnd() {
        f = inst.folder();
        data = inst.data();
        SetProgramFolder(QDir(f).absolutePath());
    }
    ~EndToEnd() override {
        if (client.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
            client.waitForFinished(10000);
        }
    }

    void startServer(const QStringList& extra) {
        ASSERT_TRUE(sim.start(QStringList{"--users", inst.usersFile(), "--history", "0"} + extra));
        inst.writeClientSettings(sim.address());
    }
    void stopServer() { sim.stop(); }
    // Runs the client until the condition holds (or time is up), then
    // stops it with SIGTERM; returns its output.
    QByteArray runClientUntil(const std::function<bool()>& done, int maxMs = 40000) {
        client.setProcessEnvironment(inst.environment());
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(inst.executable(), {"--headless", "--program-folder", QDir(f).absolutePath()});
        EXPECT_TRUE(client.waitForStarted());
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < maxMs && !done()) client.waitForReadyRead(200);
        ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
        EXPECT_TRUE(client.waitForFinished(20000));
        const QByteArray log = client.readAll();
        EXPECT_EQ(client.exitCode(), 0) << log.toStdString();
        return log;
    }

    test::Installation inst;
    QString f, data;  // inst.folder(), inst.data()
    test::SimProcess sim;
    QProcess client;
};

}  // namespace

// Every tick database ends up holding exactly a prefix of the simulated
// stream (no gap, no duplicate, same values), across a change of trading
// day, and the charts are built from them.
TEST_F(EndToEnd, TickDatabasesHoldTheSimulatedStreamExactly) {
    ASSERT_TRUE(inst.ok());
    startServer({"--rate", "40"});
    // Read by this process while the client keeps the chart open and
    // writes it: the committed bars are there to see.
    qsizetype barsSeenMidRun = 0;
    const QByteArray log = runClientUntil([&] {
        barsSeenMidRun = RowCount(data + "FKLI15M.skd");
        return RowCount(TickDatabasePath("FKLI2")) >= 300 && barsSeenMidRun > 0;
    });
    stopServer();
    EXPECT_GT(barsSeenMidRun, 0);
    // Its end (as Exit) checkpointed and closed every file it kept open.
    EXPECT_EQ(ProgramFolder::sideFiles(f), QStringList());
    EXPECT_EQ(ProgramFolder::sideFiles(data), QStringList());

    EXPECT_TRUE(log.contains("status: Connected To Server")) << log.toStdString();
    // A fresh installation: the login's compression run comes before the
    // first data request has created the followed counters' tick databases,
    // and that is no failure. Nothing goes to the error log.
    EXPECT_FALSE(log.contains("error-log:")) << log.toStdString();
    EXPECT_FALSE(log.contains("message:")) << log.toStdString();
    for (const char* code : {"COMPOSITE", "FKLI1", "FKLI2"}) {
        SCOPED_TRACE(code);
        const QStringList stored = StoredTicks(TickDatabasePath(code));
        ASSERT_GE(stored.size(), 100);
        EXPECT_EQ(stored, DumpedStream(code, static_cast<int>(stored.size())));
        EXPECT_TRUE(stored.first().startsWith("2008-03-24 16:59:"));
        EXPECT_TRUE(stored.last().startsWith("2008-03-25 09:")) << stored.last().toStdString();
    }
    // The sample charts were built into the data folder.
    for (const char* chart : {"FKLI15M.skd", "FKLI1100T.skd", "COMPOSITE1M.skd", "FKLI25M.skd"})
        EXPECT_GT(RowCount(data + chart), 0) << chart;
}

// A maintenance order from the server changes exactly the rows it names in
// the tick database and the charts, and the next feed list acknowledges it.
TEST_F(EndToEnd, AServerOrderIsCarriedOutAndAcknowledged) {
    ASSERT_TRUE(inst.ok());
    startServer({"--rate", "0"});  // nothing to download: only the order acts
    ProgramFolder::writeFile(f + "orders.txt",
                             "2008-Mar-25 10:00:00|FKLI1?;Delete From [Counter] Where "
                             "[DateTime] > #24-Mar-2008 16:59:40#\n");
    // History for FKLI1 from an earlier run: the stream up to 2008-03-25 09:00.
    const QStringList stream = DumpedStream("FKLI1", 60);
    CopyTemplate(TickTemplatePath(), TickDatabasePath("FKLI1"));
    {
        Connection db = Connection::open(ConnectionStringFor(TickDatabasePath("FKLI1")));
        for (const QString& line : stream) {
            const QStringList v = line.split(',');
            db.execute(
                "INSERT INTO Counter (DateTime, Price, Volume, Type, OpenInt, No) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                {v[0], v[1].toDouble(), v[2].toInt(), v[3], v[4].toInt(), v[5].toInt()});
        }
    }
    stopServer();
    startServer({"--rate", "0", "--orders", f + "orders.txt"});
    const auto stamp = [] {
        Connection db = Connection::open(ConnectionStringFor(MainDatabasePath(), true));
        Statement q = db.prepare("SELECT LastDateTime FROM Maintenance");
        return q.next() ? q.value(0).toString() : QString();
    };
    const QByteArray log = runClientUntil([&] { return stamp() == "2008-03-25 10:00:00"; });
    stopServer();

    EXPECT_EQ(stamp(), "2008-03-25 10:00:00") << log.toStdString();
    EXPECT_FALSE(log.contains("Error When Perfoming")) << log.toStdString();
    QStringList kept;
    for (const QString& line : stream)
        if (line < "2008-03-24 16:59:41") kept << line;
    EXPECT_EQ(StoredTicks(TickDatabasePath("FKLI1")), kept);
    // The order went out once; its stamp is what the next feed lists report.
    const QByteArray served = sim.output();
    EXPECT_EQ(served.count("orders=1"), 1) << served.toStdString();
}

// A SIGTERM in the middle of a reply's slow orders ends the client at once,
// as its own exit does: the order under way is rolled back and stays
// unacknowledged, and the next run carries out the rest, none of them twice.
TEST_F(EndToEnd, ASigtermDuringSlowOrdersEndsTheClientAtOnce) {
    ASSERT_TRUE(inst.ok());
    startServer({"--rate", "0"});  // lays out the program's files
    stopServer();
    constexpr int kRows = 6000;
    CopyTemplate(TickTemplatePath(), TickDatabasePath("FKLI1"));
    {
        Connection db = Connection::open(ConnectionStringFor(TickDatabasePath("FKLI1")));
        db.execute("BEGIN");
        for (int i = 0; i < kRows; ++i)
            db.execute(
                "INSERT INTO Counter (DateTime, Price, Volume, Type, OpenInt, No) "
                "VALUES (?1, 1000, 0, 'B', 0, ?2)",
                {QStringLiteral("2008-03-24 10:00:00"), i});
        db.execute("COMMIT");
    }
    // Each order adds one to every volume after a self-join of the table:
    // a second or so of work, and a count of how often it ran.
    constexpr int kOrders = 30;
    QStringList orders;
    for (int i = 0; i < kOrders; ++i)
        orders << QStringLiteral(
                      "2008-Mar-25 10:%1:00|FKLI1;Update [Counter] Set [Volume] = "
                      "[Volume] + 1 Where (Select Count(*) From [Counter] As a, "
                      "[Counter] As b Where a.[Price] = b.[Price]) > 0")
                      .arg(i, 2, 10, QLatin1Char('0'));
    const auto writeOrders = [&](int from) {
        ProgramFolder::writeFile(f + "orders.txt", (orders.mid(from).join('\n') + '\n').toUtf8());
    };
    const auto stamp = [] {
        Connection db = Connection::open(ConnectionStringFor(MainDatabasePath(), true));
        Statement q = db.prepare("SELECT LastDateTime FROM Maintenance");
        return q.next() ? q.value(0).toString() : QString();
    };
    const auto doneOrders = [&] {
        const QString s = stamp();
        if (s.isEmpty()) return 0;
        return s.mid(14, 2).toInt() + 1;  // "2008-03-25 10:MM:00"
    };
    const auto volumes = [] {
        Connection db = Connection::open(ConnectionStringFor(TickDatabasePath("FKLI1"), true));
        Statement q = db.prepare("SELECT min(Volume), max(Volume), count(*) FROM Counter");
        EXPECT_TRUE(q.next());
        return QStringLiteral("%1-%2/%3")
            .arg(q.value(0).toLongLong())
            .arg(q.value(1).toLongLong())
            .arg(q.value(2).toLongLong());
    };
    const auto integrity = [](const QString& path) {
        Connection db = Connection::open(ConnectionStringFor(path, true));
        Statement q = db.prepare("PRAGMA integrity_check");
        return q.next() ? q.value(0).toString() : QString();
    };

    writeOrders(0);
    startServer({"--rate", "0", "--orders", f + "orders.txt"});
    client.setProcessEnvironment(inst.environment());
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(inst.executable(), {"--headless", "--program-folder", QDir(f).absolutePath()});
    ASSERT_TRUE(client.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && doneOrders() < 2) client.waitForReadyRead(100);
    ASSERT_GE(doneOrders(), 2) << client.readAll().toStdString();
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    t.restart();
    // Without the end checks the remaining orders ran on for half a minute.
    EXPECT_TRUE(client.waitForFinished(10000));
    const qint64 endedAfterMs = t.elapsed();
    std::fprintf(stderr, "[ figure ] ended_after_ms=%lld\n", static_cast<long long>(endedAfterMs));
    const QByteArray log = client.readAll();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << log.toStdString();
    EXPECT_FALSE(log.contains("Error When Perfoming")) << log.toStdString();
    EXPECT_FALSE(log.contains("Error In DoMaintenance")) << log.toStdString();
    stopServer();
    EXPECT_EQ(ProgramFolder::sideFiles(f), QStringList());
    EXPECT_EQ(integrity(TickDatabasePath("FKLI1")), "ok");
    EXPECT_EQ(integrity(MainDatabasePath()), "ok");
    const int done = doneOrders();
    ASSERT_LT(done, kOrders) << "every order ran before the end";
    // Exactly the acknowledged orders were applied, the one stopped not at all.
    EXPECT_EQ(volumes(), QStringLiteral("%1-%1/%2").arg(done).arg(kRows));

    // The server sends what is not acknowledged; each is carried out once.
    writeOrders(done);
    startServer({"--rate", "0", "--orders", f + "orders.txt"});
    const QByteArray second = runClientUntil([&] { return doneOrders() == kOrders; }, 120000);
    stopServer();
    EXPECT_EQ(ProgramFolder::sideFiles(f), QStringList());
    EXPECT_EQ(doneOrders(), kOrders) << second.toStdString();
    EXPECT_EQ(volumes(), QStringLiteral("%1-%1/%2").arg(kOrders).arg(kRows));
    EXPECT_EQ(integrity(TickDatabasePath("FKLI1")), "ok");
}

namespace {

// The long work a SIGTERM meets in the end tests.
enum class Work {
    ChartRun,         // the first builds of a tick and a minute chart of one tick or minute a bar
    PurgeDelete,      // the monthly purge deleting a tick database's old rows
    PurgeCompaction,  // the monthly purge compacting that tick database afterwards
};

struct EndPhase {
    const char* name;
    Work work;
    bool fastProcessing;   // full builds read in table order, committed as one
    const char* signalAt;  // the status line after which the signal comes
};

void PrintTo(const EndPhase& phase, std::ostream* os) {
    *os << phase.name;
}

constexpr int kOldTicks = 600000;     // January, four a second: deleted by the purge
constexpr int kRecentTicks = 600000;  // May, four a second: kept

// FKLI1's history: two runs of ticks, four a second, months apart.
void StoreLongHistory(const QString& path) {
    CopyTemplate(TickTemplatePath(), path);
    Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    for (const auto& [start, count] : {std::pair{"2026-01-05 09:00:00", kOldTicks},
                                       std::pair{"2026-05-20 09:00:00", kRecentTicks}})
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2) "
            "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
            "SELECT strftime('%Y-%m-%d %H:%M:%S', ?1, '+' || (i / 4) || ' seconds'), i % 4 + 1, "
            "1000 + (i * 37) % 23, 1, 'B', 0 FROM n",
            {QString::fromLatin1(start), count});
}

QString Integrity(const QString& path) {
    Connection db = Connection::open(ConnectionStringFor(path, true));
    Statement q = db.prepare("PRAGMA integrity_check");
    return q.next() ? q.value(0).toString() : QString();
}

// Pages the file holds unused: what a compaction gives back.
qint64 FreePages(const QString& path) {
    Connection db = Connection::open(ConnectionStringFor(path, true));
    Statement q = db.prepare("PRAGMA freelist_count");
    return q.next() ? q.value(0).toLongLong() : -1;
}

// Every tick database and chart file of a folder.
QStringList DatabaseFilesIn(const QString& folder) {
    QStringList files;
    for (const QString& name : QDir(folder).entryList({"*.skr", "*.skd"}, QDir::Files))
        files << folder + name;
    return files;
}

class EndPhases : public EndToEnd, public ::testing::WithParamInterface<EndPhase> {
  protected:
    test::RunResult command(const QStringList& arguments) {
        return test::RunProgram(inst.executable(),
                                arguments + QStringList{"--program-folder", QDir(f).absolutePath()},
                                inst.environment());
    }
    // Every chart of StockInfo as --status reports it: built and up to date.
    bool chartsUpToDate() {
        const test::RunResult status = command({"--status"});
        if (status.status != 0) return false;
        int charts = 0;
        for (const QByteArray& line : status.out.split('\n')) {
            if (!line.startsWith("chart ")) continue;
            ++charts;
            if (!line.contains(", up to date")) return false;
        }
        return charts > 0;
    }
    int fkli1Charts() {
        Connection main = Connection::open(ConnectionStringFor(MainDatabasePath(), true));
        Statement q = main.prepare("SELECT count(*) FROM StockInfo WHERE CounterCode = 'FKLI1'");
        return q.next() ? static_cast<int>(q.value(0).toLongLong()) : 0;
    }
};

}  // namespace

// A SIGTERM in the middle of long work (a chart run over a long history,
// the monthly purge's delete or compaction) ends the client within 2 s, with
// status 0, every file sound and nothing left beside it; the step under way
// stopped and left its file as it was, and the next start completes the
// work: every chart equal to a rebuild, the purge carried out.
TEST_P(EndPhases, ASigtermEndsTheClientWithin2sAndTheNextStartCompletesTheWork) {
    const EndPhase& phase = GetParam();
    const bool purgeDay = phase.work != Work::ChartRun;
    const QString ticks = TickDatabasePath("FKLI1");
    ASSERT_TRUE(inst.ok());
    // The 1st of a month runs the purge on the first polling tick.
    test::PinnedClock clock(purgeDay ? DateTime::fromParts(2026, 6, 1, 10, 0, 0)
                                     : test::SuiteClock());
    startServer({"--rate", "0"});  // lays out the program's files; nothing to download
    stopServer();
    StoreLongHistory(ticks);
    {
        // FKLI1's charts only: the other counters have no ticks.
        Connection main = Connection::open(ConnectionStringFor(MainDatabasePath()));
        main.execute("DELETE FROM StockInfo WHERE CounterCode <> 'FKLI1'");
        if (!purgeDay)
            main.execute(
                "INSERT INTO StockInfo (List, CounterCode, No, Type) VALUES "
                "(10, 'FKLI1', 1, 'T'), (11, 'FKLI1', 1, 'M')");
    }
    // The purge cleans FKLI1's charts first, then its tick database.
    int nth = 1;
    if (purgeDay) {
        // The charts up to date before the purge, as after a day's run.
        inst.useInThisProcess();
        gsSkyloomLiveIniPath = AppPath() + "SkyloomLive.Ini";
        test::FakeHost host;
        MainForm form(host);
        form.DoCompress(false);
        ASSERT_TRUE(chartsUpToDate());
        nth = fkli1Charts() + 1;
    }

    inst.writeClientSettings(
        inst.clientSettings(sim.address()).fastProcessing(phase.fastProcessing));
    startServer({"--rate", "0"});
    client.setProcessEnvironment(inst.environment());
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(inst.executable(), {"--headless", "--program-folder", QDir(f).absolutePath()});
    ASSERT_TRUE(client.waitForStarted());
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && out.count(phase.signalAt) < nth &&
           client.state() == QProcess::Running) {
        client.waitForReadyRead(5);
        out += client.readAll();
    }
    ASSERT_GE(out.count(phase.signalAt), nth) << out.toStdString();
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    t.restart();
    const bool ended = client.waitForFinished(2000);
    const qint64 endedAfterMs = t.elapsed();
    std::fprintf(stderr, "[ figure ] phase=%s ended_after_ms=%lld\n", phase.name,
                 static_cast<long long>(endedAfterMs));
    EXPECT_TRUE(ended) << "still running 2 s after SIGTERM";
    if (!ended) client.waitForFinished(60000);
    out += client.readAll();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << out.toStdString();
    EXPECT_FALSE(out.contains("error-log:")) << out.toStdString();
    stopServer();

    // Looked at before any file is opened here.
    EXPECT_EQ(ProgramFolder::sideFiles(f), QStringList()) << out.toStdString();
    EXPECT_EQ(ProgramFolder::sideFiles(data), QStringList());
    for (const QString& file : DatabaseFilesIn(f) + DatabaseFilesIn(data))
        EXPECT_EQ(Integrity(file), "ok") << file.toStdString();
    switch (phase.work) {
        case Work::ChartRun: {
            EXPECT_FALSE(chartsUpToDate()) << "the run went on to its end";
            // Each chart holds what a rebuild gives up to its latest bar, or
            // nothing yet (a build in table order is dropped whole).
            const test::RunResult audit = command({"--verify"});
            for (const QByteArray& line : audit.out.trimmed().split('\n'))
                EXPECT_TRUE(line.startsWith("verified ") || line.startsWith("ok ") ||
                            line.contains(": no chart file (rebuilt") ||
                            line.contains(" in 0 bars (rebuilt"))
                    << line.toStdString();
            EXPECT_EQ(RowCount(ticks), kOldTicks + kRecentTicks);
            break;
        }
        case Work::PurgeDelete:
            // Rolled back: every row is there still.
            EXPECT_EQ(RowCount(ticks), kOldTicks + kRecentTicks);
            break;
        case Work::PurgeCompaction:
            // Deleted, and not compacted: the free pages are there still.
            EXPECT_EQ(RowCount(ticks), kRecentTicks);
            EXPECT_GT(FreePages(ticks), 0);
            break;
    }

    // The next start (the same day) takes up the work where it stopped.
    startServer({"--rate", "0"});
    const QByteArray next = runClientUntil(
        [&] {
            return (!purgeDay || (RowCount(ticks) == kRecentTicks && FreePages(ticks) == 0)) &&
                   chartsUpToDate();
        },
        120000);
    stopServer();
    EXPECT_EQ(ProgramFolder::sideFiles(f), QStringList());
    EXPECT_EQ(ProgramFolder::sideFiles(data), QStringList());
    EXPECT_FALSE(next.contains("error-log:")) << next.toStdString();
    EXPECT_EQ(RowCount(ticks), purgeDay ? kRecentTicks : kOldTicks + kRecentTicks);
    if (purgeDay) {
        EXPECT_EQ(FreePages(ticks), 0);
    }
    EXPECT_TRUE(chartsUpToDate());
    const test::RunResult verify = command({"--verify"});
    EXPECT_EQ(verify.status, 0) << verify.out.toStdString() << verify.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    EveryLongPhase, EndPhases,
    ::testing::Values(
        // At the window's pace the builds commit as they go.
        EndPhase{"ChartRunAtTheWindowsPace", Work::ChartRun, false, "status: Tick Chart(1)FKLI1"},
        // A full build in table order is committed as one: it is dropped.
        EndPhase{"ChartRunInTableOrder", Work::ChartRun, true, "status: Minute Chart(1)FKLI1"},
        EndPhase{"PurgeDelete", Work::PurgeDelete, true, "status: Cleaning FKLI1"},
        EndPhase{"PurgeCompaction", Work::PurgeCompaction, true,
                 "status: FKLI1 cleaned, compacting...."}),
    [](const ::testing::TestParamInfo<EndPhase>& p) { return std::string(p.param.name); });
