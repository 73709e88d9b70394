#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <functional>

#include "base/DateLib.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/Installation.h"
#include "support/ProgramFolder.h"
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
