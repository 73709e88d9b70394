#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>

#include "app/MainForm.h"
#include "base/Globals.h"
#include "commands/ChartAudit.h"
#include "commands/CommandSettings.h"
#include "connection/ConnectionController.h"
#include "connection/PollingCycle.h"
#include "store/DataFiles.h"
#include "support/EventWait.h"
#include "support/FakeHost.h"
#include "support/ProgramFolder.h"
#include "support/SettingsFiles.h"
#include "support/SimStream.h"

using namespace skyloom;
using skyloom::test::FakeHost;
using skyloom::test::WaitUntil;

namespace {

const QStringList kCodes = {"COMPOSITE", "FKLI1", "FKLI2"};

// The client in this process (its timers and handlers as the window runs
// them) against SkyloomLiveSim, which serves the three sample counters of
// the shipped main database; the sample charts go into a data folder.
class CatchUp : public ::testing::Test {
  protected:
    CatchUp() {
        data = folder.root() + "/Data/";
        test::SkyloomSide().user("U1").password("pw").serverUsers().stockList(data).writeIn(
            folder.programFolder(), folder.configHome());
    }
    ~CatchUp() override {
        form.stopPolling();
        if (sim.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
            sim.waitForFinished(10000);
        }
    }

    // The server with the given stream options; then the client logs in.
    void start(const QStringList& simArgs, test::ClientSettings settings) {
        const QString address = test::StartSim(sim, folder.programFolder() + "/users.txt",
                                               QStringList{"--history", "0"} + simArgs);
        ASSERT_FALSE(address.isEmpty());
        settings.server(address).dataPath(data).writeTo(folder.clientIni());
        giMaxRecord = 100;  // as the program entry sets it
        ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);
        form.lblConnect_Click();
        ASSERT_TRUE(WaitUntil([&] { return gbLoggedIn; }));
    }

    // Ticks each data reply carried, from the server's request log; waits
    // up to `waitMs` for more of it (0: only what the event loop has read).
    std::vector<int> dataReplies(int waitMs = 100) {
        if (waitMs > 0) sim.waitForReadyRead(waitMs);
        for (QByteArray line = sim.readLine(); !line.isEmpty(); line = sim.readLine()) {
            const qsizetype at = line.indexOf(" ticks=");
            if (line.startsWith("request /GetData.asp") && at > 0)
                replies.push_back(line.mid(at + 7).trimmed().toInt());
        }
        return replies;
    }
    qsizetype fewestStored() const {
        qsizetype fewest = -1;
        for (const QString& code : kCodes) {
            const qsizetype n = test::RowCount(TickDatabasePath(code));
            if (fewest < 0 || n < fewest) fewest = n;
        }
        return fewest;
    }
    // Idle: no request in flight and none due.
    bool settled() const {
        return !form.transfer().stillExecuting() && !form.catchUpPending() &&
               !form.compression().compressing();
    }
    void expectStoredStreamsAndRebuiltCharts(int count) {
        for (const QString& code : kCodes) {
            SCOPED_TRACE(code.toStdString());
            EXPECT_EQ(test::StoredTicks(TickDatabasePath(code)), test::DumpedStream(code, count));
        }
        FakeHost auditHost;
        for (const ChartAuditResult& r : AuditCharts(auditHost, ReadChartEntries())) {
            SCOPED_TRACE(r.chart.label().toStdString());
            EXPECT_EQ(r.outcome, ChartAuditResult::Outcome::Same)
                << r.firstDifference.toStdString();
            EXPECT_GT(r.bars, 0);
        }
    }
    qsizetype statusCount(const QString& prefix) const {
        qsizetype n = 0;
        for (const QString& call : host.calls) n += call.startsWith("status: " + prefix);
        return n;
    }

    test::ProgramFolder folder;
    QString data;
    QProcess sim;
    FakeHost host;
    MainForm form{host};
    std::vector<int> replies;
};

}  // namespace

// A catch-up request asks for ten times the usual ticks a counter, fewer when
// many counters would make the reply long, never fewer than usual.
TEST(catchUpMaxRecord, GrowsWithinTheReplyBudget) {
    struct Case {
        qint16 maxRecord;
        int counters;
        int asked;
    };
    for (const Case& c : {Case{100, 3, 1000}, Case{100, 0, 1000}, Case{100, 100, 160},
                          Case{100, 1000, 100}, Case{5000, 4, 5000}, Case{1, 1, 10}}) {
        SCOPED_TRACE(testing::Message() << c.maxRecord << " x " << c.counters);
        giMaxRecord = c.maxRecord;
        EXPECT_EQ(PollingCycle::catchUpMaxRecord(c.counters), c.asked);
    }
    giMaxRecord = 0;
}

// A backlog of 3 000 ticks a counter at "every 5 minutes": the first request
// goes out on the first idle tick and brings 100 a counter; the rest follow
// it one after the other, asking for ten times as many, until one brings
// none; then the five minutes hold again.
TEST_F(CatchUp, ABacklogComesRequestAfterRequestThenTheSpeedModeHoldsAgain) {
    start({"--rate", "0", "--backlog", "3000"},
          test::ClientSettings().speedMode("0").fastProcessing(false));
    ASSERT_TRUE(WaitUntil([&] { return fewestStored() == 3000 && settled(); }, 60000))
        << fewestStored();
    EXPECT_EQ(dataReplies(), (std::vector<int>{300, 3000, 3000, 2700, 0}));
    EXPECT_FALSE(form.polling().catchingUp());
    EXPECT_FALSE(catchUpInProgress);  // the status line shows the chart texts again

    // While catching up the status line told how far the backlog had come
    // (the newest tick of the counter furthest behind), and never waited.
    const qsizetype first = host.calls.indexOf(QRegularExpression("^status: Catching Up.*"));
    ASSERT_GE(first, 0) << host.calls.join('\n').toStdString();
    EXPECT_TRUE(host.calls[first].startsWith(
        "status: Catching Up With Server, Ticks Stored Up To 2008-Mar-2"))
        << host.calls[first].toStdString();
    const qsizetype last = host.calls.lastIndexOf(QRegularExpression("^status: Catching Up.*"));
    const QStringList meanwhile = host.calls.mid(first, last - first);
    EXPECT_EQ(meanwhile.indexOf("status: Waiting...."), -1);
    EXPECT_EQ(meanwhile.indexOf(QRegularExpression("^status: (Tick|Minute) Chart.*")), -1);
    // The reply that brought fewer shows the transfer's own text again.
    const qsizetype after = host.calls.indexOf(QRegularExpression("^status: .*"), last + 1);
    ASSERT_GT(after, last);
    EXPECT_EQ(host.calls[after], "status: " + ConnectionController::stateText(8));

    // Up to date, the idle ticks count towards the next five minutes.
    ASSERT_TRUE(WaitUntil([&] { return host.status == "Waiting...."; }, 5000));
    EXPECT_EQ(dataReplies().size(), 5u);
    expectStoredStreamsAndRebuiltCharts(3000);
}

// With CatchUp=0 a full reply changes nothing: the next request waits for
// the speed mode, as it always did.
TEST_F(CatchUp, CatchUpZeroLeavesTheRequestsToTheSpeedMode) {
    start({"--rate", "0", "--backlog", "1000"},
          test::ClientSettings().speedMode("0").fastProcessing(true).set("CatchUp", "0"));
    ASSERT_TRUE(WaitUntil([&] { return fewestStored() == 100 && settled(); }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return statusCount("Waiting....") >= 3; }, 10000));
    EXPECT_EQ(dataReplies(), std::vector<int>{300});
    EXPECT_EQ(statusCount("Catching Up"), 0);
    EXPECT_EQ(fewestStored(), 100);
}

// A disconnect in the middle ends the catching up: nothing more goes out,
// the status line says so and the next login starts at the speed mode's pace.
TEST_F(CatchUp, ADisconnectEndsIt) {
    start({"--rate", "0", "--backlog", "30000"},
          test::ClientSettings().speedMode("0").fastProcessing(true));
    ASSERT_TRUE(WaitUntil([&] { return form.polling().catchingUp(); }, 30000));
    form.lblConnect_Click();
    EXPECT_FALSE(gbLoggedIn);
    EXPECT_FALSE(form.polling().catchingUp());
    EXPECT_FALSE(catchUpInProgress);
    EXPECT_EQ(host.status, "Disconnected From Server");
    // A request cancelled in flight may still have been answered: the count
    // is taken once the transfer is idle and the server's log is read out.
    ASSERT_TRUE(WaitUntil([&] { return !form.transfer().stillExecuting(); }, 30000));
    while (sim.waitForReadyRead(200)) {
    }
    const std::size_t sent = dataReplies().size();
    WaitUntil([] { return false; }, 1500);
    EXPECT_EQ(dataReplies().size(), sent);
    EXPECT_LT(fewestStored(), 30000);
}

// A busy counter at a slow speed mode: 200 ticks a second against an
// interval of 1.5 s (the one-second tick shortened), while a request of the
// speed mode brings at most 100. Every interval's backlog is fetched at once:
// full replies start a catching up, and it ends with a reply that brings less.
// How far behind the client stays is measured by bench/CatchUpBench --seconds.
TEST_F(CatchUp, ABusyCounterAtASlowSpeedModeIsCaughtUpEveryInterval) {
    start({"--rate", "200"}, test::ClientSettings().speedMode("0").fastProcessing(false));
    form.setPollingInterval(5);  // 300 idle ticks: 1.5 s

    const auto shortReplies = [](const std::vector<int>& got) {
        return std::count_if(got.begin(), got.end(), [](int n) { return n < 300; });
    };
    const auto fullReplies = [](const std::vector<int>& got) {
        return std::count_if(got.begin(), got.end(), [](int n) { return n >= 300; });
    };
    bool caughtUpOnce = false, seen = false;
    WaitUntil(
        [&] {
            const bool catching = form.polling().catchingUp();
            seen = seen || catching;
            caughtUpOnce = caughtUpOnce || (seen && !catching);
            const std::vector<int> got = dataReplies(0);
            return caughtUpOnce && shortReplies(got) >= 3 && fullReplies(got) >= 3;
        },
        120000);
    ASSERT_TRUE(caughtUpOnce);
    const std::vector<int> got = dataReplies();
    // Several intervals each ended with a reply that held less than the
    // client may take: the client had everything the server had then.
    EXPECT_GE(shortReplies(got), 3);
    EXPECT_GE(fullReplies(got), 3);

    form.stopPolling();
    ASSERT_TRUE(WaitUntil([&] { return settled(); }, 30000));
    expectStoredStreamsAndRebuiltCharts(static_cast<int>(fewestStored()));
}
