// The installed client with the PostgreSQL mirror on, against the simulated
// server and a real PostgreSQL: what it stores ends up in PostgreSQL, and a
// SIGTERM still ends it at once.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <csignal>

#include "base/MdGeneral.h"
#include "base/mdIni.h"
#include "store/DataFiles.h"
#include "support/Installation.h"
#include "support/MirrorFolder.h"
#include "support/PostgresServer.h"
#include "support/ProgramFolder.h"
#include "support/SettingsFiles.h"
#include "support/SimProcess.h"
#include "support/SimStream.h"

namespace skyloom::test {
namespace {

TEST(MirrorEndToEnd, TheHeadlessClientMirrorsWhatItStoresAndEndsAtOnceOnSigterm) {
    PostgresServer pg;
    ASSERT_TRUE(pg.ok()) << pg.why().toStdString();
    Installation inst;
    ASSERT_TRUE(inst.ok());
    SetProgramFolder(QDir(inst.folder()).absolutePath());
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--users", inst.usersFile(), "--history", "0", "--rate", "40"}));
    inst.writeClientSettings(
        inst.clientSettings(sim.address()).in("Mirror").set("Url", pg.url().toUtf8()));
    const QString store =
        inst.environment().value("XDG_CONFIG_HOME") + "/SkyloomLive/SkyloomLive.ini";
    SettingsFile("Mirror").set("Password", PostgresServer::kPassword).writeTo(store);

    const QStringList codes{"COMPOSITE", "FKLI1", "FKLI2"};
    const auto allMirrored = [&] {
        if (RowCount(TickDatabasePath("FKLI2")) < 300) return false;
        for (const QString& code : codes)
            if (pg.query("SELECT to_regclass('tick')")[0][0] != "tick" ||
                MirroredRows(pg, code).size() != FileRows(code).size())
                return false;
        return true;
    };
    QProcess client;
    client.setProcessEnvironment(inst.environment());
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(inst.executable(),
                 {"--headless", "--program-folder", QDir(inst.folder()).absolutePath()});
    ASSERT_TRUE(client.waitForStarted());
    QElapsedTimer t;
    t.start();
    bool mirrored = false;
    while (t.elapsed() < 60000 && !(mirrored = allMirrored())) client.waitForReadyRead(200);
    EXPECT_TRUE(mirrored);
    // Ticks keep arriving and being mirrored while the end is asked for.
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    t.restart();
    ASSERT_TRUE(client.waitForFinished(10000));
    EXPECT_LT(t.elapsed(), 2000);
    const QByteArray log = client.readAll();
    EXPECT_EQ(client.exitCode(), 0) << log.toStdString();
    EXPECT_FALSE(log.contains("error-log:")) << log.toStdString();
    EXPECT_FALSE(log.contains(PostgresServer::kPassword));
    // The mirror's reads stop before the files are closed: no log is left beside them.
    EXPECT_EQ(ProgramFolder::sideFiles(inst.folder()), QStringList());
    for (const QString& code : codes) {
        SCOPED_TRACE(code.toStdString());
        const QStringList mirroredRows = MirroredRows(pg, code);
        const QStringList stored = FileRows(code);
        ASSERT_GE(stored.size(), 100);
        // Whatever was mirrored is what was stored (the last moment's ticks
        // follow on the next run).
        for (const QString& row : mirroredRows)
            EXPECT_TRUE(stored.contains(row)) << row.toStdString();
        EXPECT_GE(mirroredRows.size(), stored.size() - 200);
    }
}

}  // namespace
}  // namespace skyloom::test
