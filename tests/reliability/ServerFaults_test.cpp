#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <csignal>

#include "Harness.h"
#include "app/MainForm.h"
#include "base/Globals.h"
#include "store/DataFiles.h"
#include "support/EventWait.h"
#include "support/FakeHost.h"
#include "support/ProgramFolder.h"
#include "support/SettingsFiles.h"

namespace skyloom::reliability {
namespace {

using test::WaitUntil;

constexpr const char* kTransportError = "Error occurred in communicating with SkyloomLive Server";

struct FaultCase {
    const char* mode;
    // The faulted replies still carry the ticks (the long line comes first).
    bool ticksDuringFault;
    // A status the client shows while the fault lasts.
    const char* status;
};

const FaultCase kFaults[] = {
    {"refuse", false, kTransportError},
    {"stall", false, kTransportError},
    {"close", false, kTransportError},
    {"http500", false, "Response received from Server"},
    {"garbage", false, "Response received from Server"},
    {"longline", true, "Response received from Server"},
    {"drip", false, kTransportError},
    {"nobreaks", false, "Response received from Server"},
};

std::string Name(const ::testing::TestParamInfo<FaultCase>& info) {
    return info.param.mode;
}

void PrintTo(const FaultCase& fault, std::ostream* os) {
    *os << fault.mode;
}

// The client in this process (the same start-up, timers and handlers as the
// program, with the scripted host) against the simulated server, whose data
// replies go bad after two good ones. The transfer time-out is cut to two
// seconds so that a stalled request gives up quickly.
class ServerFault : public ::testing::TestWithParam<FaultCase> {
  protected:
    ServerFault() {
        data = folder.programFolder() + "/Data/";
        test::SkyloomSide::demo().writeIn(folder.programFolder(), folder.configHome());
    }

    void startClient() {
        test::ClientSettings::polling(sim.address(), data)
            .autoConnect(false)
            .writeTo(folder.clientIni());
        giMaxRecord = 100;
        form.transfer().setTimeoutSeconds(2);
        ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);
        form.lblConnect_Click();
        ASSERT_TRUE(WaitUntil([] { return gbLoggedIn; }, 10000));
    }

    qsizetype storedTicks() const {
        qsizetype n = 0;
        for (const char* code : {"COMPOSITE", "FKLI1", "FKLI2"})
            n += RowCount(TickDatabasePath(QString::fromLatin1(code)));
        return n;
    }

    // Status lines that show `text` (a transport error adds since when).
    int statusCount(const QString& text) const {
        return int(std::count_if(host.calls.begin(), host.calls.end(), [&](const QString& call) {
            return call == QStringLiteral("status: ") + text ||
                   call.startsWith(QStringLiteral("status: ") + text + QStringLiteral(" since "));
        }));
    }

    test::ProgramFolder folder;
    QString data;
    SimProcess sim;
    test::FakeHost host;
    MainForm form{host};
};

// While the server misbehaves the client goes on running and handling its
// timers, shows the failure, stores nothing it should not, and once the
// fault ends it catches up by itself: the tick databases then hold the
// stream exactly.
TEST_P(ServerFault, ClientStaysResponsiveAndRecoversByItself) {
    const FaultCase fault = GetParam();
    ASSERT_TRUE(sim.start({"--users", folder.programFolder() + "/users.txt", "--history", "0",
                           "--rate", "20", "--fault", fault.mode, "--fault-after", "2"}));
    startClient();

    // The fault is on once the server has answered two data requests.
    const QByteArray started = QByteArray("fault ") + fault.mode + " started";
    ASSERT_TRUE(WaitUntil([&] { return sim.output().contains(started); }, 20000))
        << sim.output().toStdString();

    // The event loop keeps running: a probe timer and the connection
    // indicator tick all through the fault.
    int probes = 0;
    QTimer probe;
    probe.setInterval(100);
    QObject::connect(&probe, &QTimer::timeout, [&] { ++probes; });
    probe.start();
    QStringList frames;
    QObject::connect(&form, &MainForm::controlsChanged, [&] {
        if (!frames.contains(form.imgConnect())) frames << form.imgConnect();
    });
    QElapsedTimer during;
    during.start();

    // Two faulted requests seen through to the client's end (for a refusal
    // the server sees none: the client's failures are counted instead).
    const QByteArray tag = QByteArray("fault=") + fault.mode;
    const int shownBefore = statusCount(QString::fromLatin1(fault.status));
    const qsizetype ticksAtStart = storedTicks();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const bool served = fault.mode == std::string("refuse") || sim.count(tag) >= 3;
            return served && statusCount(QString::fromLatin1(fault.status)) >= shownBefore + 2;
        },
        30000))
        << sim.output().toStdString() << "\n"
        << host.calls.join('\n').toStdString();
    const qsizetype ticksAtEnd = storedTicks();
    const qint64 faultMs = during.elapsed();
    const int failuresShown = statusCount(QString::fromLatin1(fault.status)) - shownBefore;

    EXPECT_GE(probes, faultMs / 100 / 4) << "probe ticks in " << faultMs << " ms";
    EXPECT_GE(frames.size(), 3) << "connection indicator frames";
    EXPECT_TRUE(gbLoggedIn);
    EXPECT_TRUE(host.messages.empty()) << host.calls.join('\n').toStdString();
    if (fault.ticksDuringFault)
        EXPECT_GT(ticksAtEnd, ticksAtStart);
    else
        EXPECT_LE(ticksAtEnd - ticksAtStart, 3 * 100) << "only the reply in flight may land";

    // The fault ends; the client catches up without help.
    sim.endFault();
    const qsizetype ticksAtRecovery = storedTicks();
    EXPECT_TRUE(WaitUntil([&] { return storedTicks() >= ticksAtRecovery + 60; }, 30000))
        << host.calls.join('\n').toStdString();
    sim.stop();
    WaitUntil([&] { return !form.transfer().stillExecuting(); }, 10000);

    qsizetype compared = 0;
    for (const char* code : {"COMPOSITE", "FKLI1", "FKLI2"}) {
        SCOPED_TRACE(code);
        const QStringList stored = StoredTicks(TickDatabasePath(QString::fromLatin1(code)));
        ASSERT_FALSE(stored.isEmpty());
        EXPECT_EQ(stored, DumpedStream(QString::fromLatin1(code), int(stored.size())));
        compared += stored.size();
    }
    // (Only the first run's missing tick databases may be logged, by the
    // chart builders before the first data request makes them.) A transport
    // fault is logged once an outage, not once a try.
    int outageEntries = 0;
    for (const QString& entry : host.errorLog) {
        if (entry.startsWith("[Connection] The server ")) {
            ++outageEntries;
            continue;
        }
        EXPECT_TRUE(entry.startsWith("[DoCompress]") && entry.contains(" 53:File not found"))
            << entry.toStdString();
    }
    if (std::string(fault.status) == kTransportError) {
        EXPECT_GE(outageEntries, 1);
        EXPECT_LT(outageEntries, failuresShown) << host.errorLog.join('\n').toStdString();
    } else {
        EXPECT_EQ(outageEntries, 0);
    }
    Figure(QStringLiteral("mode=%1 faulted_requests=%2 fault_ms=%3 probe_ticks=%4 "
                          "ticks_compared=%5 fault_status_lines=%6")
               .arg(QString::fromLatin1(fault.mode))
               .arg(sim.count(tag))
               .arg(faultMs)
               .arg(probes)
               .arg(compared)
               .arg(failuresShown));
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerFault, ::testing::ValuesIn(kFaults), Name);

// The installed program in the middle of each fault: still running, and a
// SIGTERM ends it cleanly at once, a request in flight or not.
class ServerFaultProgram : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ServerFaultProgram, EndsCleanlyOnSignalDuringTheFault) {
    const FaultCase fault = GetParam();
    Installation inst;
    ASSERT_TRUE(inst.ok());
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--users", inst.usersFile(), "--history", "0", "--rate", "20", "--fault",
                           fault.mode, "--fault-after", "1"}));
    inst.writeClientSettings(sim.address());
    ClientProcess client;
    client.start(inst);
    const QByteArray started = QByteArray("fault ") + fault.mode + " started";
    ASSERT_TRUE(
        client.waitFor([&](const QByteArray&) { return sim.output().contains(started); }, 20000))
        << client.output().toStdString();
    // Into the fault: a faulted request under way or over.
    client.waitFor([](const QByteArray&) { return false; }, 2500);
    ASSERT_TRUE(client.running()) << client.output().toStdString();
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(client.terminate(), 0) << client.output().toStdString();
    EXPECT_FALSE(client.output().contains("message:")) << client.output().toStdString();
    Figure(QStringLiteral("mode=%1 ended_after_ms=%2")
               .arg(QString::fromLatin1(fault.mode))
               .arg(t.elapsed()));
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerFaultProgram, ::testing::ValuesIn(kFaults), Name);

// A server that refuses every connection from the start: the program counts
// down, tries again and again, and logs in by itself once the server is back.
TEST(ServerFaultProgramLogin, RefusedLoginIsRetriedUntilTheServerIsBack) {
    Installation inst;
    ASSERT_TRUE(inst.ok());
    SimProcess sim;
    ASSERT_TRUE(sim.start(
        {"--users", inst.usersFile(), "--history", "0", "--rate", "20", "--fault", "refuse"}));
    inst.writeClientSettings(sim.address());
    inst.useInThisProcess();
    ClientProcess client;
    client.start(inst);
    ASSERT_TRUE(client.waitForLine(QByteArray("status: ") + kTransportError, 15000))
        << client.output().toStdString();
    ASSERT_TRUE(client.waitForLine("reconnect: 9", 15000)) << client.output().toStdString();
    EXPECT_FALSE(client.output().contains("status: Connected To Server"));
    sim.endFault();
    EXPECT_TRUE(client.waitForLine("status: Connected To Server", 30000))
        << client.output().toStdString();
    EXPECT_TRUE(client.waitFor(
        [](const QByteArray&) { return RowCount(TickDatabasePath("FKLI1")) > 0; }, 20000));
    EXPECT_EQ(client.terminate(), 0) << client.output().toStdString();
    Figure(QStringLiteral("reconnect_lines=%1").arg(client.output().count("reconnect: ")));
}

}  // namespace
}  // namespace skyloom::reliability
