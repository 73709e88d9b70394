/*
 * Starts the simulator as a separate process and checks what shows from outside: its output, its
 * exit status and how it ends on a signal. The serving test lets the system choose the port and
 * must read the listening line before it can connect. Expected ticks are computed here by
 * TickStream from the seed, code and origin given on the command line, so the served and the
 * dumped stream are held against the same source. Exit status 2 stands for bad arguments or files,
 * 1 for a port that cannot be had.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <QElapsedTimer>
#include <QProcess>
#include <csignal>

#include "SimTestSupport.h"
#include "sim/TickStream.h"

namespace skyloom::sim {
namespace {

using test::FeedField;
using test::TempFile;

const QString kSim = QStringLiteral(SKYLOOM_SIM_EXE);

QStringList Args(std::initializer_list<const char*> args) {
    QStringList list;
    for (const char* a : args) list << QString::fromUtf8(a);
    return list;
}

// Reads stdout until a whole line starting with prefix arrives; "" on timeout.
std::string ReadLineStartingWith(QProcess& p, const std::string& prefix, std::string& seen) {
    // seen belongs to the caller and keeps all output so far. Each call searches it from the
    // start, so lines that arrived together with an earlier match are not lost, but a repeated
    // prefix finds its first line again.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        seen += p.readAllStandardOutput().toStdString();
        std::size_t start = 0;
        for (std::size_t end; (end = seen.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = seen.substr(start, end - start);
            if (line.starts_with(prefix)) return line;
        }
        // Comes after the search, so the last output of a process that has ended is still looked
        // at.
        if (p.state() == QProcess::NotRunning) break;
        p.waitForReadyRead(100);
    }
    return {};
}

TEST(SimExecutable, ServesOnTheAnnouncedPortLogsRequestsAndStopsCleanlyOnSignals) {
    // The password is "s3cret:x", so the file's line splits at its first colon; the comment and
    // the blank line are passed over.
    TempFile users("# users\n\ndemo:s3cret:x\n");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QProcess p;
        p.start(kSim, {"--port", "0", "--users", QString::fromStdString(users.path()), "--seed",
                       "3", "--rate", "0", "--origin", "2008-03-24 09:00:00"});
        ASSERT_TRUE(p.waitForStarted());
        std::string out;
        const std::string listening = ReadLineStartingWith(p, "listening ", out);
        ASSERT_TRUE(listening.starts_with("listening 127.0.0.1:")) << out;
        // Nothing was printed earlier if the first line end sits exactly at this line's length.
        EXPECT_EQ(out.find('\n'), listening.size()) << "the first line is the listening line";
        const int port = std::stoi(listening.substr(std::string("listening 127.0.0.1:").size()));
        ASSERT_GT(port, 0);

        httplib::Client client("127.0.0.1", port);
        const auto login = client.Post("/Authenticate.asp", "UID=demo&PWD=s3cret:x",
                                       "application/x-www-form-urlencoded");
        ASSERT_TRUE(login);
        EXPECT_EQ(login->body, "--LoginBegin\r\nSUCCESS\r\n--LoginEnd\r\n");
        const auto data =
            client.Post("/GetData.asp",
                        "Feed=" + FeedField({"FKLI1,2000-Jan-01,0"}) + "&UserID=demo&MaxRecord=3",
                        "application/x-www-form-urlencoded");
        ASSERT_TRUE(data);
        const std::vector<Tick> ticks =
            TickStream(3, "FKLI1", DateTime::fromParts(2008, 3, 24, 9, 0, 0),
                       DateTime::fromParts(2008, 3, 24, 9, 0, 0))
                .first(3);
        EXPECT_EQ(test::SectionsNamed(data->body, "Counter").at(0).lines.at(1),
                  test::ExpectedTickLine(ticks[0]));

        EXPECT_EQ(ReadLineStartingWith(p, "request /GetData.asp", out),
                  "request /GetData.asp user=demo counters=1 ticks=3");
        // out holds everything printed up to the data request's line, the time of the login
        // included.
        EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;

        ::kill(static_cast<pid_t>(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(10000));
        // A process killed by the signal itself would report CrashExit; NormalExit with 0 means it
        // caught the signal and ended on its own.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
    }
}

TEST(SimExecutable, DumpPrintsTheStreamTheServerServes) {
    QProcess p;
    // The origin is a Friday twenty minutes before the close, so that 2000 ticks run on into
    // Monday.
    p.start(kSim, Args({"--dump", "FKLI2", "--count", "2000", "--seed", "42", "--origin",
                        "2008-03-28 16:40:00"}));
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    const DateTime origin = DateTime::fromParts(2008, 3, 28, 16, 40, 0);
    std::string expected;
    for (const Tick& t : TickStream(42, "FKLI2", origin, origin).first(2000))
        expected += DumpLine(t) + "\n";
    const std::string out = p.readAllStandardOutput().toStdString();
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out.substr(0, 20), "2008-03-28 16:40:00,");
    EXPECT_NE(out.find("\n2008-03-31 09:00:00,"), std::string::npos);  // over the weekend
}

TEST(SimExecutable, BadArgumentsEndWithStatusTwo) {
    // Some cases mix the two ways to run: --count belongs to --dump, and --dump takes neither
    // --port nor --backlog. 70000 is beyond the last port, 65535.
    const QStringList cases[] = {
        {},
        Args({"--users", "/dev/null"}),  // no port
        Args({"--port"}),
        Args({"--port", "x"}),
        Args({"--port", "70000"}),
        Args({"--port", "-1"}),
        Args({"--port", "0", "--bogus", "1"}),
        Args({"--port", "0", "stray"}),
        Args({"--port", "0", "--rate", "-1"}),
        Args({"--port", "0", "--rate", "fast"}),
        Args({"--port", "0", "--seed", "-3"}),
        Args({"--port", "0", "--backlog", "-5"}),
        Args({"--dump", "FKLI1", "--count", "5", "--backlog", "5"}),
        Args({"--port", "0", "--history", "-1"}),
        Args({"--port", "0", "--history", "400"}),
        Args({"--port", "0", "--origin", "2008-03-24"}),
        Args({"--port", "0", "--origin", "24-Mar-2008 09:00:00"}),
        Args({"--port", "0", "--counters", "A,,B"}),
        Args({"--port", "0", "--users", "/nonexistent/users.txt"}),
        Args({"--port", "0", "--orders", "/nonexistent/orders.txt"}),
        Args({"--port", "0", "--count", "5"}),
        Args({"--dump", "FKLI1"}),
        Args({"--dump", "FKLI1", "--count", "many"}),
        Args({"--dump", "FKLI1", "--count", "5", "--port", "0"}),
        Args({"--dump", "", "--count", "5"}),
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess p;
        p.start(kSim, args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 2);
        EXPECT_TRUE(p.readAllStandardError().startsWith("SkyloomLiveSim: "));
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
}

TEST(SimExecutable, UsersFileWithoutColonIsRefusedWithoutShowingTheLine) {
    TempFile users("demo:ok\nhunter2\n");
    QProcess p;
    p.start(kSim, {"--port", "0", "--users", QString::fromStdString(users.path())});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
    const QByteArray err = p.readAllStandardError();
    // The line may be a password typed without its user, so the message names its number and not
    // its text.
    EXPECT_TRUE(err.contains("line 2")) << err.toStdString();
    EXPECT_FALSE(err.contains("hunter2")) << err.toStdString();
}

TEST(SimExecutable, PortInUseIsReported) {
    httplib::Server holder;
    const int port = holder.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    QProcess p;
    p.start(kSim, {"--port", QString::number(port)});
    ASSERT_TRUE(p.waitForFinished(10000));
    // 1 rather than 2, since the arguments are right and the port is taken.
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("cannot listen"));
}

}  // namespace
}  // namespace skyloom::sim
