#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>

#include "startup/DateLib.h"
#include "startup/Globals.h"
#include "startup/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/InstalledProgram.h"
#include "support/ProgramFolder.h"

using namespace skyloom;
using skyloom::test::InstalledProgram;
using skyloom::test::ProgramFolder;

namespace {

const QString kSim = QStringLiteral(SKYLOOM_BUILD_DIR "/SkyloomLiveSim");
const QStringList kStream = {"--seed", "7", "--origin", "2008-03-24 16:59:30"};

// Rows of a tick database in the simulator's dump form.
QStringList StoredTicks(const QString& path) {
    Connection db = Connection::open(ConnectionStringFor(path, true));
    Statement q = db.prepare("SELECT DateTime, Price, Volume, Type, OpenInt, No FROM Counter "
                             "ORDER BY DateTime, No");
    QStringList rows;
    while (q.next())
        rows << QStringLiteral("%1,%2,%3,%4,%5,%6")
                    .arg(q.value(0).toString(), QString::number(q.value(1).toDouble(), 'f', 2),
                         q.value(2).toString(), q.value(3).toString(), q.value(4).toString(),
                         q.value(5).toString());
    return rows;
}

QStringList DumpedStream(const QString& code, int count) {
    QProcess dump;
    dump.start(kSim, QStringList{"--dump", code, "--count", QString::number(count)} + kStream);
    EXPECT_TRUE(dump.waitForFinished(20000));
    return QString::fromUtf8(dump.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

qsizetype RowCount(const QString& path) {
    if (!QFile::exists(path)) return 0;
    try {
        Connection db = Connection::open(ConnectionStringFor(path, true));
        Statement q = db.prepare("SELECT COUNT(*) FROM Counter");
        return q.next() ? q.value(0).toLongLong() : 0;
    } catch (const AppError&) {
        return 0;
    }
}

}  // namespace

// The installed program against the simulated server: every tick database
// ends up holding exactly a prefix of the simulated stream (no gap, no
// duplicate, same values), across a change of trading day, and the charts
// are built from them.
TEST(PollingEndToEnd, TickDatabasesHoldTheSimulatedStreamExactly) {
    InstalledProgram program;
    ASSERT_TRUE(program.ok());
    const QString f = program.folder() + "/";
    const QString data = f + "Data/";
    ProgramFolder::writeFile(f + "SkyloomLive.Ini", "[Last]\r\n");
    ProgramFolder::writeFile(f + "Skyloom.ini", "[User]\r\nUID=demo\r\nPID=demo\r\n");
    ProgramFolder::copyBuiltFile("stckinfo.skd", data + "stckinfo.skd");
    const QProcessEnvironment env = program.environment();
    ProgramFolder::writeFile(env.value("XDG_CONFIG_HOME") + "/Quenmar/Quenmar.ini",
                             "[StartUp]\r\nLocationMap=s3cret\r\n");
    ProgramFolder::writeFile(f + "users.txt", "demo:s3cret\n");

    QProcess sim;
    sim.start(kSim, QStringList{"--port", "0", "--users", f + "users.txt", "--rate", "40",
                                "--history", "0"} +
                        kStream);
    ASSERT_TRUE(sim.waitForReadyRead(10000));
    const QString listening = QString::fromUtf8(sim.readLine()).trimmed();
    ASSERT_TRUE(listening.startsWith("listening 127.0.0.1:")) << listening.toStdString();
    const QByteArray address = listening.mid(10).toUtf8();

    ProgramFolder::writeFile(f + "SkyloomLiveClient.ini",
                             "[Setting]\r\nUseServer=3\r\nServerUserDefine=" + address +
                                 "\r\nSkyloomDataPath=" + data.toUtf8() +
                                 "\r\nAutoConnect=1\r\nSpeedMode=10\r\nFastProcessing=1\r\n"
                                 "DatabasePassword=Kestrelwood\r\n");
    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(f + "SkyloomLive", {"--headless", "--program-folder", program.folder()});
    ASSERT_TRUE(client.waitForStarted());

    SetProgramFolder(program.folder());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 40000 && RowCount(TickDatabasePath("FKLI2")) < 300) {
        client.waitForReadyRead(200);
    }
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    ASSERT_TRUE(client.waitForFinished(20000));
    const QByteArray log = client.readAll();
    EXPECT_EQ(client.exitCode(), 0) << log.toStdString();
    ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
    sim.waitForFinished(10000);

    EXPECT_TRUE(log.contains("status: Connected To Server")) << log.toStdString();
    // (The very first run logs that the charts' tick databases are missing
    // until the first data request creates them; nothing else may fail.)
    EXPECT_FALSE(log.contains("[UpdateData]")) << log.toStdString();
    EXPECT_FALSE(log.contains("[PoolingDataFromServer]")) << log.toStdString();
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
