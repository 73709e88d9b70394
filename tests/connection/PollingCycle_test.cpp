#include "connection/PollingCycle.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <atomic>

#include "app/MainForm.h"
#include "base/DateLib.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/UserSettings.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/EventWait.h"
#include "support/FakeHost.h"
#include "support/PinnedClock.h"
#include "support/ProgramFolder.h"
#include "support/SettingsFiles.h"
#include "support/TestHttpServer.h"
#include "support/TickRows.h"

using namespace skyloom;
using skyloom::test::FakeHost;

using skyloom::test::TestHttpServer;
using skyloom::test::WaitUntil;

namespace {

// A logged-in client against the test server; each data request is answered
// with one new FKLI1 tick, slowly enough that overlapping requests would show.
class PollingTest : public ::testing::Test {
  protected:
    PollingTest() {
        test::SkyloomSide().user("U1").writeIn(folder.programFolder());
        Connection::open(ConnectionStringFor(MainDatabasePath()))
            .execute("DELETE FROM Feed WHERE CounterCode <> 'FKLI1'");
        fastProcessingEnabled = true;
        server.on("/Authenticate.asp", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("--LoginBegin\r\nSUCCESS\r\n--LoginEnd\r\n", "text/plain");
        });
        server.on("/GetData.asp", [this](const httplib::Request&, httplib::Response& res) {
            const int now = ++inFlight;
            int seen = maxInFlight.load();
            while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const int n = ++served;
            res.set_content("--CounterBegin\r\n2008-03-24|FKLI1\r\n10:00:00,1,1,B,0," +
                                std::to_string(n) + "\r\n--CounterEnd\r\n",
                            "text/plain");
            --inFlight;
        });
    }
    void start(const QByteArray& speedMode) {
        test::ClientSettings()
            .server(QString::fromStdString(server.hostAndPort()))
            .speedMode(speedMode)
            .writeTo(folder.clientIni());
        giMaxRecord = 100;  // as the program entry sets it
        ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);
        form.setPollingInterval(10);  // the one-second tick, faster
        form.lblConnect_Click();
        ASSERT_TRUE(WaitUntil([&] { return gbLoggedIn; }));
    }
    size_t dataRequests() const {
        size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == "/GetData.asp";
        return n;
    }

    test::ProgramFolder folder;
    TestHttpServer server;
    FakeHost host;
    // Built before the constructor body writes any file; the settings are in place by the time
    // Load is called.
    MainForm form{host};
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::atomic<int> served{0};
};

}  // namespace

TEST_F(PollingTest, NoDelayModeSendsAfterEachTransferAndNeverTwoAtOnce) {
    start("10");
    ASSERT_TRUE(WaitUntil([&] { return dataRequests() >= 5; }, 20000));
    EXPECT_EQ(maxInFlight.load(), 1);

    const auto requests = server.requests();
    const auto data = std::find_if(requests.begin(), requests.end(),
                                   [](const auto& r) { return r.path == "/GetData.asp"; });
    ASSERT_NE(data, requests.end());
    EXPECT_EQ(data->header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(data->body,
              "Feed=MAINTENANCE,2000-Jan-01%2001:00:00,0|FKLI1,2000-Jan-01,0|"
              "&UserID=U1&MaxRecord=100");
    // Each reply's tick is stored before the next request reports it back.
    ASSERT_TRUE(WaitUntil([&] { return !form.transfer().stillExecuting(); }));
    const QStringList rows = test::TickRows(TickDatabasePath("FKLI1"));
    EXPECT_GE(rows.size(), 5);
    EXPECT_TRUE(rows.last().startsWith("2008-03-24 10:00:00|" + QString::number(rows.size())));
}

TEST_F(PollingTest, AnUnknownSpeedModeKeepsThePollTicks) {
    start("11");
    EXPECT_EQ(form.lblSpeedAdjuster(), "Interval = ");
    EXPECT_EQ(giPollTicks, 0);  // every idle tick sends
    ASSERT_TRUE(WaitUntil([&] { return dataRequests() >= 2; }, 20000));
}

TEST_F(PollingTest, SlowModeWaitsButPollNowSendsAtOnce) {
    start("0");  // 300 idle ticks between requests
    form.stopPolling();
    form.tmDownload_Timer();  // first tick: the monthly check only
    form.tmDownload_Timer();  // first idle tick after login: the first request
    ASSERT_TRUE(
        WaitUntil([&] { return dataRequests() == 1 && !form.transfer().stillExecuting(); }));
    for (int i = 0; i < 5; ++i) form.tmDownload_Timer();
    EXPECT_EQ(host.status, "Waiting....");
    EXPECT_EQ(form.polling().tickCount(), 5);
    EXPECT_EQ(dataRequests(), 1u);

    form.pollNow();
    EXPECT_EQ(form.polling().tickCount(), 0);
    ASSERT_TRUE(WaitUntil([&] { return dataRequests() == 2; }));
}

TEST_F(PollingTest, NotLoggedInLeavesTheStatusLineAlone) {
    test::ClientSettings().useServer("1").writeTo(folder.clientIni());
    ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);
    form.stopPolling();
    host.setStatus("untouched");
    for (int i = 0; i < 3; ++i) form.tmDownload_Timer();
    EXPECT_EQ(host.status, "untouched");
    EXPECT_TRUE(form.polling().purgingData());
    EXPECT_EQ(dataRequests(), 0u);
}

TEST_F(PollingTest, ASecondCopyWorksOnlyOnceItHoldsTheLock) {
    FakeHost firstHost;
    auto first = std::make_unique<MainForm>(firstHost);
    test::ClientSettings().useServer("1").writeTo(folder.clientIni());
    ASSERT_EQ(first->load(), MainForm::LoadResult::Continue);
    first->stopPolling();

    start("10");
    ASSERT_TRUE(WaitUntil(
        [&] { return host.status.startsWith("Another copy of SkyloomLive is running"); }));
    EXPECT_EQ(dataRequests(), 0u);
    EXPECT_FALSE(QFile::exists(TickDatabasePath("FKLI1")));
    EXPECT_FALSE(form.polling().purgingData());  // not even the monthly check
    form.DoCompress(false);                      // builds no chart
    // (Without a data folder a build would log its failure at once.)
    EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('\n').toStdString();

    // Once the first copy ends, the second takes the lock on its next tick
    // and works from then on: the monthly check, then the data requests.
    first.reset();
    ASSERT_TRUE(WaitUntil([&] { return dataRequests() >= 1; }, 10000));
    EXPECT_FALSE(form.anotherCopyRunning());
    EXPECT_TRUE(form.polling().purgingData());
}

TEST_F(PollingTest, TheFirstTickPurgesOnlyOnTheFirstOfAMonth) {
    test::PinnedClock clock(DateTime::fromParts(2008, 4, 2, 9, 0, 0));
    for (const int day : {2, 1}) {
        SCOPED_TRACE(day);
        clock.set(DateTime::fromParts(2008, 4, day, 9, 0, 0));
        test::ClientSettings().useServer("1").writeTo(folder.clientIni());
        ResetGlobals();
        SetProgramFolder(folder.programFolder());
        host = FakeHost();
        // One tick database to purge: an install without any passes quietly.
        CopyTemplate(TickTemplatePath(), TickDatabasePath("FKLI1"));
        MainForm purgeForm(host);
        ASSERT_EQ(purgeForm.load(), MainForm::LoadResult::Continue);
        purgeForm.stopPolling();
        purgeForm.tmDownload_Timer();
        EXPECT_TRUE(purgeForm.polling().purgingData());
        const bool purged =
            host.calls.contains("status: Database maintenance started.  Please Wait");
        EXPECT_EQ(purged, day == 1);
        purgeForm.tmDownload_Timer();  // later ticks never purge again
        EXPECT_EQ(host.calls.count("status: Database maintenance started.  Please Wait"),
                  day == 1 ? 1 : 0);
        // No data folder was known: the charts' part waits for one and runs
        // on the first tick that finds it, once.
        EXPECT_EQ(purgeForm.polling().chartsPurgeWaiting(), day == 1);
        gsDataPath = folder.root() + "/data/";
        QDir().mkpath(gsDataPath);
        CopyTemplate(ChartTemplatePath(), ChartFilePath("FKLI1", 5, "M"));
        purgeForm.tmDownload_Timer();
        purgeForm.tmDownload_Timer();
        EXPECT_EQ(host.calls.count("status: Maintenance done on FKLI1"), day == 1 ? 1 : 0);
        EXPECT_FALSE(purgeForm.polling().chartsPurgeWaiting());
        EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('\n').toStdString();
        RemoveDatabaseFile(ChartFilePath("FKLI1", 5, "M"));
    }
}

TEST_F(PollingTest, TheMonthlyPurgeWaitsForTheChartRunInProgress) {
    test::PinnedClock clock(DateTime::fromParts(2008, 4, 1, 9, 0, 0));
    test::ClientSettings().useServer("1").writeTo(folder.clientIni());
    ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);
    form.stopPolling();
    gsDataPath = folder.root() + "/data/";
    QDir().mkpath(gsDataPath);
    Connection::open(ConnectionStringFor(MainDatabasePath()))
        .execute("INSERT INTO StockInfo (List, CounterCode, No, Type) VALUES (1, 'FKLI1', 5, 'M')");
    const QStringList rows = {"2007-11-02 10:00:00", "2008-03-24 10:15:03"};
    const QStringList kept = {"2008-03-24 10:15:03"};
    const QString chart = ChartFilePath("FKLI1", 5, "M");
    const QString tick = TickDatabasePath("FKLI1");
    CopyTemplate(ChartTemplatePath(), chart);
    CopyTemplate(TickTemplatePath(), tick);
    const auto times = [](const QString& path) {
        Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
        QStringList out;
        Statement q = db.prepare("SELECT DateTime FROM Counter ORDER BY DateTime");
        while (q.next()) out << q.value(0).toString();
        return out;
    };
    for (const QString& path : {chart, tick}) {
        Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
        for (const QString& t : rows)
            db.execute("INSERT INTO Counter (DateTime, No) VALUES (?1, 1)", {t});
    }

    {
        // A tick from inside a minute build's pause: the build holds the
        // chart's write transaction.
        Connection build = Connection::open(ConnectionStringFor(chart), FileKind::TickOrChart);
        build.execute("BEGIN IMMEDIATE");
        build.execute("INSERT INTO Counter (DateTime, No) VALUES ('2008-03-25 09:00:00', 1)");
        form.compression().setCompressingForTesting(true);
        form.tmDownload_Timer();
        form.tmDownload_Timer();
        EXPECT_FALSE(form.polling().purgingData());
        build.execute("COMMIT");
        form.compression().setCompressingForTesting(false);
    }
    // The first tick after the run purges every file.
    form.tmDownload_Timer();
    EXPECT_TRUE(form.polling().purgingData());
    EXPECT_FALSE(form.polling().chartsPurgeWaiting());
    EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('\n').toStdString();
    EXPECT_EQ(times(chart), QStringList({"2008-03-24 10:15:03", "2008-03-25 09:00:00"}));
    EXPECT_EQ(times(tick), kept);
}

// A server that answers a full reply (giMaxRecord ticks of a counter) that
// brings nothing newer than what is stored, the same ticks again or older
// ones, is asked once more, then at the speed mode's pace: catching up goes
// on only while the stored history moves forward, and no tick is stored twice.
class RepeatingServer : public PollingTest {
  protected:
    // The first reply: 100 ticks at 10:00; every later one 100 at laterHour.
    void check(int laterHour) {
        server.on("/GetData.asp",
                  [this, laterHour](const httplib::Request&, httplib::Response& res) {
                      const int hour = replies++ == 0 ? 10 : laterHour;
                      std::string body = "--CounterBegin\r\n2008-03-24|FKLI1\r\n";
                      for (int i = 1; i <= 100; ++i)
                          body += std::to_string(hour) + ":00:" + std::to_string(10 + i % 40) +
                                  ",1," + std::to_string(i) + ",B,0," + std::to_string(i) + "\r\n";
                      res.set_content(body + "--CounterEnd\r\n", "text/plain");
                  });
        start("0");  // 300 idle ticks of 10 ms between requests: 3 s
        ASSERT_TRUE(
            WaitUntil([&] { return replies >= 2 && !form.transfer().stillExecuting(); }, 10000));
        WaitUntil([] { return false; }, 1500);  // room for dozens at the catch-up pace
        EXPECT_EQ(replies.load(), 2);
        EXPECT_FALSE(form.polling().catchingUp());
        EXPECT_EQ(test::TickRows(TickDatabasePath("FKLI1")).size(), 100);
    }
    std::atomic<int> replies{0};
};

TEST_F(RepeatingServer, TheSameTicksAgainAreAskedForOnceMore) {
    check(10);
}

TEST_F(RepeatingServer, OlderTicksAreAskedForOnceMore) {
    check(9);
}
