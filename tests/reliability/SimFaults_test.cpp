/*
 * Runs the simulator with one fault switched on and compares what a client receives with the reply
 * of a simulator without faults. UsualReply fetches that reference from a process of its own; Ask
 * gets a whole reply through httplib, while ArrivesWithin reads a raw socket for a reply too slow
 * to finish. The comparison holds across processes because kFeed, the users file and rate 0 stay
 * the same. The tests follow the simulator's output to learn when a fault is over before they ask
 * again.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>

#include "Harness.h"
#include "support/EventWait.h"

namespace skyloom::reliability {
namespace {

// A data request for ten ticks of FKLI1's history: the same reply every
// time, whatever the time (the stream is released at rate 0).
const std::string kFeed =
    "Feed=MAINTENANCE,2000-Jan-01%2000:00:00,0|FKLI1,2000-Jan-01,0|&UserID=demo&MaxRecord=10";

// The defaults mean that nothing came: a failed request leaves status at 0, so a check for 200 or
// 500 fails without a look at arrived.
struct Reply {
    bool arrived = false;
    int status = 0;
    std::string body;
};

// address must be "host:port", as both parts are taken by index. The read timeout is what turns a
// server that stays silent into arrived == false.
Reply Ask(const QString& address, int readTimeoutSeconds = 5) {
    const QStringList hostPort = address.split(':');
    httplib::Client client(hostPort[0].toStdString(), hostPort[1].toInt());
    client.set_connection_timeout(2);
    client.set_read_timeout(readTimeoutSeconds);
    const auto result = client.Post("/GetData.asp", kFeed, "application/x-www-form-urlencoded");
    if (!result) return {};
    return {true, result->status, result->body};
}

// What arrives on a plain socket within ms of sending the request: the
// status line, the headers and as much of the body as came.
std::string ArrivesWithin(const QString& address, int ms) {
    // httplib hands over a reply when it is complete, so a plain socket is needed to see part of
    // one.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(address.section(':', 1).toInt()));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string request =
            "POST /GetData.asp HTTP/1.1\r\nHost: x\r\nContent-Type: "
            "application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(kFeed.size()) + "\r\n\r\n" + kFeed;
        if (::send(fd, request.data(), request.size(), 0) == ssize_t(request.size())) {
            QElapsedTimer t;
            t.start();
            char buffer[4096];
            // left is what remains of the whole budget, so bytes that keep coming cannot stretch
            // it: with ms = 1000 and 400 ms gone, the next poll waits 600 at most.
            for (qint64 left = ms; left > 0; left = ms - t.elapsed()) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, int(left)) <= 0) break;
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.append(buffer, size_t(n));
            }
        }
    }
    ::close(fd);
    return got;
}

// The server's usual reply to kFeed.
std::string UsualReply(const QString& users) {
    SimProcess sim;
    // EXPECT, not ASSERT: gtest's fatal checks return without a value, which a function returning
    // a string does not allow.
    EXPECT_TRUE(sim.start({"--users", users, "--rate", "0"}));
    const Reply usual = Ask(sim.address());
    EXPECT_TRUE(usual.arrived && usual.status == 200);
    EXPECT_NE(usual.body.find("--CounterBegin"), std::string::npos);
    return usual.body;
}

std::string NoBreaks(std::string text) {
    std::erase(text, '\r');
    std::erase(text, '\n');
    return text;
}

// What each fault does to a data reply while it lasts, and that SIGUSR1
// ends it: the next reply is the usual one again.
TEST(SimFaults, EachModeSpoilsTheReplyAsSaidUntilItEnds) {
    Installation inst;  // only for its users file
    const QString users = inst.usersFile();
    const std::string usual = UsualReply(users);
    const struct {
        const char* mode;
        std::function<void(const Reply&)> check;
    } cases[] = {
        {"refuse", [](const Reply& r) { EXPECT_FALSE(r.arrived); }},
        {"stall", [](const Reply& r) { EXPECT_FALSE(r.arrived); }},
        {"close", [](const Reply& r) { EXPECT_FALSE(r.arrived); }},
        {"http500",
         [](const Reply& r) {
             EXPECT_EQ(r.status, 500);
             EXPECT_NE(r.body.find("<html>"), std::string::npos);
         }},
        {"garbage",
         [&](const Reply& r) {
             EXPECT_EQ(r.status, 200);
             EXPECT_EQ(r.body.size(), 4096u);
             EXPECT_EQ(r.body.find("--CounterBegin"), std::string::npos);
         }},
        {"longline",
         [&](const Reply& r) {
             // Fatal because of the substr below: with an empty body end is npos, end + 2 wraps to
             // 1, and substr(1) throws std::out_of_range.
             ASSERT_EQ(r.status, 200);
             const std::size_t end = r.body.find("\r\n");
             EXPECT_EQ(end, std::size_t{20} * 1024 * 1024);
             EXPECT_EQ(r.body.substr(end + 2), usual);
         }},
        {"drip", {}},
        {"nobreaks",
         [&](const Reply& r) {
             EXPECT_EQ(r.status, 200);
             EXPECT_EQ(r.body, NoBreaks(usual));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--users", users, "--rate", "0", "--fault", c.mode}));
        // drip is the mode with an empty check; its reply is read through the raw socket instead.
        if (c.check) {
            c.check(Ask(sim.address(), 1));
        } else {
            // A byte at a time: within a second some of the body, far from all.
            const std::string got = ArrivesWithin(sim.address(), 1000);
            // The body begins 4 bytes after head, behind the blank line: with head at 100 and 130
            // bytes received, 26 of them are body.
            const std::size_t head = got.find("\r\n\r\n");
            ASSERT_NE(head, std::string::npos) << got;
            EXPECT_GT(got.size(), head + 4);
            EXPECT_LT(got.size() - head - 4, usual.size() / 2);
            EXPECT_EQ(got.substr(head + 4), usual.substr(0, got.size() - head - 4));
        }
        sim.endFault();
        // The signal is handled in the other process at its own time; a request sent before
        // "ended" is printed could still meet the fault.
        ASSERT_TRUE(test::WaitUntil([&] { return sim.output().contains("ended"); }, 10000));
        const Reply after = Ask(sim.address());
        EXPECT_TRUE(after.arrived);
        EXPECT_EQ(after.body, usual);
        EXPECT_EQ(sim.count(QByteArray("fault ") + c.mode + " started"), 1);
    }
}

// The fault starts after the given number of good replies and ends by
// itself after the given time.
TEST(SimFaults, StartsAfterGoodRepliesAndEndsAfterItsTime) {
    Installation inst;
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--users", inst.usersFile(), "--rate", "0", "--fault", "http500",
                           "--fault-after", "2", "--fault-seconds", "1"}));
    EXPECT_EQ(Ask(sim.address()).status, 200);
    EXPECT_EQ(Ask(sim.address()).status, 200);
    // The two replies above used up --fault-after 2, so the third request is the first to be
    // spoiled.
    EXPECT_EQ(Ask(sim.address()).status, 500);
    ASSERT_TRUE(
        test::WaitUntil([&] { return sim.output().contains("fault http500 ended"); }, 10000));
    EXPECT_EQ(Ask(sim.address()).status, 200);
    // One of the four requests was spoiled, so the mark stands once in the output.
    EXPECT_EQ(sim.count("fault=http500"), 1);
}

TEST(SimFaults, BadFaultArgumentsAreRefused) {
    for (const QStringList& args :
         {QStringList{"--port", "0", "--fault", "sometimes"},
          QStringList{"--port", "0", "--fault-after", "2"},
          QStringList{"--port", "0", "--fault", "drip", "--fault-seconds", "-1"},
          QStringList{"--dump", "FKLI1", "--count", "1", "--fault", "drip"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess sim;
        sim.start(test::SimExecutable(), args);
        // A simulator that took the --port arguments would go on serving and fail here by timeout.
        ASSERT_TRUE(sim.waitForFinished(10000));
        EXPECT_EQ(sim.exitCode(), 2);
        EXPECT_FALSE(sim.readAllStandardError().isEmpty());
    }
}

}  // namespace
}  // namespace skyloom::reliability
