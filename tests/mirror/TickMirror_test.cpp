#include "mirror/TickMirror.h"

#include <gtest/gtest.h>

#include "base/DateLib.h"
#include "base/Globals.h"
#include "base/mdIni.h"
#include "mirror/MirrorSettings.h"
#include "mirror/MirrorStateFile.h"
#include "store/DataFiles.h"
#include "store/Maintenance.h"
#include "store/mdDb.h"
#include "support/EventWait.h"
#include "support/MirrorFolder.h"
#include "support/PinnedClock.h"

namespace skyloom::test {
namespace {

class MirrorTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(pg.ok()) << pg.why().toStdString(); }

    bool waitCaughtUp(TickMirror& m, int ms = 30000) {
        return WaitUntil([&] { return m.caughtUp(); }, ms);
    }

    PostgresServer pg;
    MirrorFolder f{pg};
};

TEST_F(MirrorTest, EveryStoredTickIsMirroredWhetherStoredBeforeOrWhileRunning) {
    f.makeTickDatabase("FKLI1");
    f.makeTickDatabase("KLSE");
    // History from before the mirror ran: more than one batch.
    f.storeTicks("FKLI1", "2027-01-01", 0, TickMirror::kBatchTicks + 1234);
    auto mirror = f.startMirror();
    ASSERT_TRUE(waitCaughtUp(*mirror));
    EXPECT_EQ(MirroredRows(pg, "FKLI1"), FileRows("FKLI1"));

    // Ticks stored while it runs, on two counters; two ticks that share a
    // date-time and No but differ are both kept.
    f.storeTicks("FKLI1", "2027-01-02", 0, 10);
    f.storeTicks("KLSE", "2027-01-02", 0, 7);
    {
        TickAppender a("KLSE");
        Tick t;
        t.dateTime = ParseStored("2027-01-02 10:00:00");
        t.no = 1;
        t.price = 5;
        t.type = "B";
        a.append(t);
        t.price = 6;
        a.append(t);
    }
    ASSERT_TRUE(waitCaughtUp(*mirror));
    EXPECT_EQ(MirroredRows(pg, "FKLI1"), FileRows("FKLI1"));
    EXPECT_EQ(MirroredRows(pg, "KLSE"), FileRows("KLSE"));
    EXPECT_EQ(MirroredRows(pg, "KLSE").size(), 9);
    EXPECT_EQ(pg.count("SELECT count(*) FROM counter"), 2);
    EXPECT_EQ(pg.count("SELECT count(*) FROM mirror_state WHERE counter = 'KLSE' AND "
                       "date_time = '2027-01-02 10:00:00' AND no = 1"),
              1);
    EXPECT_TRUE(f.host.errorLog.isEmpty()) << f.host.errorLog.join('\n').toStdString();
    EXPECT_EQ(mirror->secondsBehind(), 0);

    // The cursor outlives the program: a new run sends nothing again.
    mirror->stop();
    const MirrorState state = LoadMirrorState(MirrorStatePath());
    ASSERT_TRUE(state.counters.at("KLSE").cursor.has_value());
    EXPECT_EQ(state.counters.at("KLSE").cursor->dateTime, "2027-01-02 10:00:00");
    auto again = f.startMirror();
    ASSERT_TRUE(waitCaughtUp(*again));
    EXPECT_EQ(again->ticksSent(), 0);
}

TEST_F(MirrorTest, AReplayStoresNothingTwice) {
    f.makeTickDatabase("FKLI1");
    f.storeTicks("FKLI1", "2027-01-01", 0, 3000);
    auto mirror = f.startMirror();
    ASSERT_TRUE(waitCaughtUp(*mirror));
    mirror->stop();
    // As after a crash between PostgreSQL's commit and the cursor's write.
    QFile::remove(MirrorStatePath());
    auto replay = f.startMirror();
    ASSERT_TRUE(waitCaughtUp(*replay));
    EXPECT_EQ(replay->ticksSent(), 3000);
    EXPECT_EQ(pg.count("SELECT count(*) FROM tick"), 3000);
    EXPECT_EQ(MirroredRows(pg, "FKLI1"), FileRows("FKLI1"));
}

TEST_F(MirrorTest, ServerOrdersAreFollowedDayByDayAndThePurgedHistoryStays) {
    f.makeTickDatabase("FKLI1");
    for (const char* day : {"2026-09-30", "2027-01-04", "2027-01-05", "2027-01-06"})
        f.storeTicks("FKLI1", day, 0, 300);
    auto mirror = f.startMirror();
    ASSERT_TRUE(waitCaughtUp(*mirror));
    // The monthly purge removes the old month from the file, not from the mirror.
    {
        Connection db =
            Connection::open(ConnectionStringFor(TickDatabasePath("FKLI1")), FileKind::TickOrChart);
        db.execute("DELETE FROM Counter WHERE DateTime < '2027-01-01 00:00:00'");
    }
    struct Order {
        const char* statement;
    };
    const Order orders[] = {
        {"UPDATE Counter SET Price = 1.5 WHERE DateTime >= #2027-01-05 09:00:10# AND "
         "DateTime < #2027-01-05 09:00:20#"},
        {"DELETE FROM Counter WHERE DateTime >= #2027-01-06 09:00:50#"},
        {"DELETE FROM Counter WHERE DateTime < #2027-01-05#"},
        {"INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) VALUES "
         "(#2027-01-05 12:00:00#, 1, 2, 3, 'X', 4)"},
    };
    int stamp = 0;
    for (const Order& o : orders) {
        SCOPED_TRACE(o.statement);
        ASSERT_TRUE(DoMaintenance(f.host, QString("FKLI1;") + o.statement,
                                  QString("2027-01-07 10:00:%1").arg(++stamp, 2, 10, QChar('0'))));
        ASSERT_TRUE(waitCaughtUp(*mirror));
        QStringList expected = FileRows("FKLI1");
        for (const QString& row : MirroredRows(pg, "FKLI1"))
            if (row.startsWith("2026-09-30")) expected << row;
        expected.sort();
        EXPECT_EQ(MirroredRows(pg, "FKLI1"), expected);
    }
    EXPECT_EQ(pg.count("SELECT count(*) FROM tick WHERE date_time < '2027-01-01'"), 300);
    // Ticks after a correction that cut the end are mirrored from the new end.
    f.storeTicks("FKLI1", "2027-01-06", 30, 60);
    ASSERT_TRUE(waitCaughtUp(*mirror));
    EXPECT_EQ(pg.count("SELECT count(*) FROM tick WHERE date_time >= '2027-01-06'"),
              FileRows("FKLI1").filter("2027-01-06").size());
}

TEST_F(MirrorTest, AnOutageLosesNothingDuplicatesNothingAndIsLoggedOnce) {
    PinnedClock clock(ParseStored("2027-01-04 10:00:00"));
    f.makeTickDatabase("FKLI1");
    auto mirror = f.startMirror();
    f.storeTicks("FKLI1", "2027-01-04", 0, 100);
    ASSERT_TRUE(waitCaughtUp(*mirror));
    pg.stop();
    // The feed goes on: stores keep returning at once while the server is away.
    for (int i = 0; i < 8; ++i) {
        f.storeTicks("FKLI1", "2027-01-04", 100 + i * 10, 30);
        WaitUntil([] { return false; }, 400);
    }
    EXPECT_FALSE(mirror->behind());
    clock.set(ParseStored("2027-01-04 10:01:01"));
    EXPECT_TRUE(mirror->behind());
    EXPECT_EQ(f.host.errorLog.size(), 1) << f.host.errorLog.join('\n').toStdString();
    if (!f.host.errorLog.isEmpty()) {
        EXPECT_TRUE(f.host.errorLog[0].startsWith("[Mirror]"));
    }
    pg.start();
    ASSERT_TRUE(waitCaughtUp(*mirror));
    EXPECT_FALSE(mirror->behind());
    EXPECT_EQ(MirroredRows(pg, "FKLI1"), FileRows("FKLI1"));
    EXPECT_EQ(pg.count("SELECT count(*) FROM tick"), 340);
    EXPECT_EQ(f.host.errorLog.size(), 1);
}

TEST_F(MirrorTest, AWrongPasswordOrAnUnreachableServerIsOneEntryAndStopsAtOnce) {
    struct Case {
        const char* name;
        QString url;
        QString password;
        const char* says;
    };
    const Case cases[] = {
        {"wrong password", pg.url(), "not-the-pass-qqz", "password authentication failed"},
        // A black-holed address: the connection never completes.
        {"unreachable", "postgresql://desk@192.0.2.1:5432/postgres", "not-the-pass-qqz", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.host.errorLog.clear();
        MirrorSettings s;
        s.url = c.url;
        s.password = c.password;
        f.makeTickDatabase("FKLI1");
        auto mirror = std::make_unique<TickMirror>(f.host, s);
        mirror->start();
        f.storeTicks("FKLI1", "2027-01-04", 0, 10);
        ASSERT_TRUE(WaitUntil([&] { return !f.host.errorLog.isEmpty(); }, 20000));
        WaitUntil([] { return false; }, 2500);  // more tries, no more entries
        EXPECT_EQ(f.host.errorLog.size(), 1);
        EXPECT_TRUE(f.host.errorLog[0].contains(c.says)) << f.host.errorLog[0].toStdString();
        EXPECT_FALSE(f.host.errorLog[0].contains(c.password));
        QElapsedTimer t;
        t.start();
        mirror.reset();
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_EQ(LoadMirrorState(MirrorStatePath()).lastError.isEmpty(), false);
        QFile::remove(MirrorStatePath());
    }
}

TEST(MirrorSettings, APasswordInTheSettingsFileIsRefusedAndNeverRepeated) {
    ProgramFolder folder;
    gsClientIniPath = folder.clientIni();
    EXPECT_FALSE(ReadMirrorSettings().has_value());
    const struct {
        const char* url;
        bool refused;
    } cases[] = {
        {"postgresql://desk@db.example/market", false},
        {"postgresql://desk:s3cret@db.example/market", true},
        {"postgresql://desk@db.example/market?password=s3cret", true},
        {"host=db.example user=desk password=s3cret", true},
        {"host=db.example user=desk", false},
        {"postgresql://desk@db.example/market?nonsense=s3cret", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_TRUE(WriteIni(gsClientIniPath, "Mirror", "Url", c.url));
        const std::optional<MirrorSettings> s = ReadMirrorSettings();
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(!s->problem.isEmpty(), c.refused) << s->problem.toStdString();
        EXPECT_FALSE(s->problem.contains("s3cret"));
    }
}

TEST_F(MirrorTest, ALoginWithTheDocumentedRightsOnlyMirrorsOnceTheTablesExist) {
    f.makeTickDatabase("FKLI1");
    f.storeTicks("FKLI1", "2027-01-04", 0, 50);
    {
        auto owner = f.startMirror();  // makes the tables
        ASSERT_TRUE(waitCaughtUp(*owner));
    }
    pg.query(
        "CREATE ROLE clerk LOGIN PASSWORD 'clerk-pass'; "
        "GRANT SELECT, INSERT, DELETE ON tick TO clerk; GRANT INSERT ON counter TO clerk; "
        "GRANT SELECT, INSERT, UPDATE ON mirror_state TO clerk");
    QFile::remove(MirrorStatePath());
    MirrorSettings s;
    s.url = QString("postgresql://clerk@127.0.0.1:%1/postgres").arg(pg.port());
    s.password = "clerk-pass";
    TickMirror clerk(f.host, s);
    clerk.start();
    f.storeTicks("FKLI1", "2027-01-05", 0, 50);
    ASSERT_TRUE(waitCaughtUp(clerk));
    ASSERT_TRUE(DoMaintenance(f.host,
                              "FKLI1;DELETE FROM Counter WHERE DateTime < #2027-01-04 09:00:10#",
                              "2027-01-07 10:00:00"));
    ASSERT_TRUE(waitCaughtUp(clerk));
    EXPECT_TRUE(f.host.errorLog.isEmpty()) << f.host.errorLog.join('\n').toStdString();
    EXPECT_EQ(MirroredRows(pg, "FKLI1"), FileRows("FKLI1"));
}

TEST_F(MirrorTest, ACorrectionToldWhileTheServerIsAwayIsFollowedInTheNextRun) {
    f.makeTickDatabase("FKLI1");
    f.storeTicks("FKLI1", "2027-01-04", 0, 60);
    f.storeTicks("FKLI1", "2027-01-05", 0, 60);
    {
        auto mirror = f.startMirror();
        ASSERT_TRUE(waitCaughtUp(*mirror));
        pg.stop();
        ASSERT_TRUE(DoMaintenance(f.host, "FKLI1;UPDATE Counter SET Volume = 77 WHERE No = 2",
                                  "2027-01-07 10:00:00"));
        WaitUntil([] { return false; }, 300);
    }
    pg.start();
    auto next = f.startMirror();
    ASSERT_TRUE(waitCaughtUp(*next));
    EXPECT_EQ(MirroredRows(pg, "FKLI1"), FileRows("FKLI1"));
    EXPECT_EQ(pg.count("SELECT count(*) FROM tick WHERE volume = 77"), 40);
}

}  // namespace
}  // namespace skyloom::test
