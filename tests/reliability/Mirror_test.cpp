// The PostgreSQL mirror across processes: killed in the middle of a batch
// and started again, and two installations mirroring one counter at once.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "ChildJob.h"
#include "Harness.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/UserSettings.h"
#include "base/mdIni.h"
#include "mirror/MirrorSettings.h"
#include "store/DataFiles.h"
#include "support/EventWait.h"
#include "support/MirrorFolder.h"
#include "support/TickRows.h"

namespace skyloom::reliability {
namespace {

using test::MirrorFolder;
using test::PostgresServer;

constexpr int kTicks = 150000;  // several batches

TEST(MirrorProcesses, KilledMidBatchAndStartedAgainMirrorsEachTickOnce) {
    PostgresServer pg;
    ASSERT_TRUE(pg.ok()) << pg.why().toStdString();
    MirrorFolder f(pg);
    f.makeTickDatabase("FKLI1");
    f.storeTicks("FKLI1", "2027-01-04", 0, kTicks);
    const QString program = f.folder.programFolder();
    int kills = 0;
    for (int round = 0; round < 3; ++round) {
        Job job({"mirror", program});
        ASSERT_TRUE(test::WaitUntil(
            [&] { return pg.query("SELECT to_regclass('tick')")[0][0] == "tick"; }, 30000));
        // Killed once some batches are in, before all are.
        const qint64 before = pg.count("SELECT count(*) FROM tick");
        if (!test::WaitUntil(
                [&] {
                    const qint64 n = pg.count("SELECT count(*) FROM tick");
                    return n > before && n < kTicks;
                },
                60000))
            break;
        job.kill();
        ++kills;
    }
    EXPECT_GE(kills, 1);
    Job last({"mirror", program});
    ASSERT_TRUE(last.finish(120000)) << last.output().toStdString();
    EXPECT_EQ(pg.count("SELECT count(*) FROM tick"), kTicks);
    EXPECT_EQ(test::MirroredRows(pg, "FKLI1"), test::FileRows("FKLI1"));
}

TEST(MirrorProcesses, TwoInstallationsOnOneCounterStoreEachTickOnce) {
    PostgresServer pg;
    ASSERT_TRUE(pg.ok()) << pg.why().toStdString();
    MirrorFolder f(pg);
    f.makeTickDatabase("FKLI1");
    f.storeTicks("FKLI1", "2027-01-04", 0, 60000);
    // The second desk's client holds the same ticks (the same server sent
    // them), and a few of its own that the first one has not got yet.
    const QString second = f.folder.root() + "/second";
    ASSERT_TRUE(QDir().mkpath(second));
    const QString program = f.folder.programFolder();
    for (const QString& name : {QString("FKLI1.skr"), QString("SkyloomLiveClient.ini")})
        ASSERT_TRUE(QFile::copy(program + "/" + name, second + "/" + name));
    SetProgramFolder(second);
    f.storeTicks("FKLI1", "2027-01-04", 30000, 30);
    const QStringList secondRows = test::FileRows("FKLI1");
    SetProgramFolder(program);

    Job a({"mirror", program});
    Job b({"mirror", second});
    ASSERT_TRUE(a.finish(120000)) << a.output().toStdString();
    ASSERT_TRUE(b.finish(120000)) << b.output().toStdString();
    EXPECT_EQ(pg.count("SELECT count(*) FROM tick"), 60030);
    EXPECT_EQ(test::MirroredRows(pg, "FKLI1"), secondRows);
    EXPECT_EQ(pg.count("SELECT count(DISTINCT client) FROM mirror_state"), 2);
}

}  // namespace
}  // namespace skyloom::reliability
