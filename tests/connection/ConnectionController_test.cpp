/*
 * Drives a MainForm through login, refusal, transport errors and disconnect against a test HTTP
 * server, while FakeHost records status texts, questions and log entries and plays back prepared
 * answers. A test sets the server's reply and the host's answers first, then loads the form and
 * connects, and waits for both the outcome and an idle transfer before it checks anything. Login
 * state and user id live in globals such as gbLoggedIn and gsUserID, which the form and the tests
 * share. Two further tests call form methods directly, without a login, and the last one checks
 * FormValue alone.
 */
#include "connection/ConnectionController.h"

#include <gtest/gtest.h>

#include <QFile>
#include <optional>

#include "app/MainForm.h"
#include "base/DateLib.h"
#include "base/Globals.h"
#include "support/EventWait.h"
#include "support/FakeHost.h"
#include "support/PinnedClock.h"
#include "support/ProgramFolder.h"
#include "support/SettingsFiles.h"
#include "support/TestHttpServer.h"

using namespace skyloom;
using skyloom::test::FakeHost;
using skyloom::test::ProgramFolder;
using skyloom::test::TestHttpServer;
using skyloom::test::WaitUntil;

namespace {

// Holds the characters that have a meaning in a form body (&, =, + and %) and one two-byte UTF-8
// letter, so a missing or doubled encoding changes the request body.
const char* const kPassword = "p@ss&w=rd+%\xc3\xa9";

// A program folder that is Skyloom's folder too, pointed at the test server.
class ConnectionTest : public ::testing::Test {
  protected:
    // The members, form included, are built before this body runs, so the settings files take
    // effect through form.load(). A test may therefore rewrite them up to that call.
    ConnectionTest() {
        test::SkyloomSide()
            .user("U1")
            .pid("P&1")
            .drawSpace("Lang", "2")
            .password(QString::fromUtf8(kPassword))
            .writeIn(folder.programFolder(), folder.configHome());
        writeSettings();
        fastProcessingEnabled = true;
    }
    // The client settings pointed at the test server, with what a test adds.
    void writeSettings(test::ClientSettings settings = {}) {
        // The address is filled in here, so a test passes only the keys it adds. A test that needs
        // another address has to write the file itself, since this call would replace it.
        settings.server(QString::fromStdString(server.hostAndPort())).writeTo(folder.clientIni());
    }
    // Wraps the answer in the login section markers the client looks for. The answer is captured
    // by value because the handler runs when the request arrives, after this function has
    // returned.
    void answerLogin(const std::string& answer) {
        server.on("/Authenticate.asp", [answer](const httplib::Request&, httplib::Response& res) {
            res.set_content("--LoginBegin\r\n" + answer + "\r\n--LoginEnd\r\n", "text/plain");
        });
    }
    // Loads the form and clicks Connect.
    void connectNow() {
        // A failed ASSERT leaves only this helper, not the calling test, which then carries on to
        // its own waits.
        ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);
        form.lblConnect_Click();
    }
    // Tests wait for this together with gbLoggedIn or a question: the reply is acted on before the
    // transfer has gone through its last states, so the login flag alone would let a check run too
    // early.
    bool transferDone() { return !form.transfer().stillExecuting(); }

    ProgramFolder folder;
    TestHttpServer server;
    FakeHost host;
    // Declared after host because it is built from it. Destruction runs in reverse, so the form
    // goes first, while the host, server and folder still exist.
    MainForm form{host};
};

}  // namespace

TEST_F(ConnectionTest, LoginRequestBodyAndHeaderExactly) {
    answerLogin("SUCCESS");
    connectNow();
    // The request must have arrived before at(0) is read.
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));
    const auto r = server.requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/Authenticate.asp");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    // The order of the fields counts as well as their encoding. For example P&1 becomes P%261, and
    // the last letter of the password becomes its two UTF-8 bytes, %C3%A9, while @ stays as it is.
    EXPECT_EQ(r.body, "UID=U1&PID=P%261&PWD=p@ss%26w%3Drd%2B%25%C3%A9&Lng=2&SkyloomLiveVer=1.512");
    ASSERT_TRUE(WaitUntil([&] { return gbLoggedIn; }));
    // The password is never shown anywhere.
    for (const QString& call : host.calls)
        EXPECT_FALSE(call.contains("w=rd")) << call.toStdString();
}

TEST_F(ConnectionTest, SuccessfulLoginFollowsTheTransferStates) {
    answerLogin("SUCCESS");
    connectNow();
    // Read before any waiting, because the label changes to Disconnect once the login is in.
    EXPECT_EQ(form.lblConnect(), "Connecting.....");
    ASSERT_TRUE(WaitUntil([&] { return gbLoggedIn && transferDone(); }));
    EXPECT_EQ(form.lblConnect(), "Disconnect");
    EXPECT_TRUE(form.indicatorActive());

    QStringList statuses;
    for (const QString& c : host.calls)
        if (c.startsWith("status: ")) statuses << c.mid(8);
    const QStringList expectedInOrder = {"Connecting To Server",
                                         "Connected to SkyloomLive Server",
                                         "Sending information to SkyloomLive Server",
                                         "Request sent.",
                                         "Get data from SkyloomLive Server",
                                         "Connected To Server",
                                         "Response received from Server"};
    // Each search starts where the previous text was found, so other texts may lie between but the
    // order must hold. After a miss, at is -1, which Qt counts from the end of the list, so later
    // texts tend to fail too: the first failure is the one to read.
    qsizetype at = 0;
    for (const QString& s : expectedInOrder) {
        at = statuses.indexOf(s, at);
        EXPECT_GE(at, 0) << s.toStdString() << " in " << statuses.join(" | ").toStdString();
    }
    // State 12 shows the text of the latest state that set one.
    EXPECT_EQ(statuses.last(), "Response received from Server");
    EXPECT_EQ(host.colour, StatusColour::Green);
    EXPECT_TRUE(form.pollingActive());
    EXPECT_TRUE(host.questions().isEmpty());
}

// A server that closes its connection after each reply (as an HTTP/1.0
// server does): the close comes after the reply is in, and the line still
// says that the reply came, in green. Kept-alive for comparison.
TEST_F(ConnectionTest, ACompletedReplyFromAClosingServerSaysResponseReceived) {
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "server closes" : "kept alive");
        server.on("/Authenticate.asp", [closes](const httplib::Request&, httplib::Response& res) {
            if (closes) res.set_header("Connection", "close");
            res.set_content("--LoginBegin\r\nSUCCESS\r\n--LoginEnd\r\n", "text/plain");
        });
        // Both rounds use the same form and host, so the first round's texts must go. The
        // disconnect below still adds its own to the second round.
        host.calls.clear();
        if (gbLoggedIn) form.lblConnect_Click();  // disconnect first
        // A negative optserver() is taken to mean that the form has not been loaded. The first
        // round thus loads and connects, the second only clicks.
        if (form.optserver() < 0) {
            connectNow();
        } else {
            form.lblConnect_Click();
        }
        ASSERT_TRUE(WaitUntil([&] { return gbLoggedIn && transferDone(); }));
        QStringList statuses;
        for (const QString& c : host.calls)
            if (c.startsWith("status: ")) statuses << c.mid(8);
        // The last occurrence is the one that belongs to this round's login. Texts before it may
        // include the disconnect that opened the second round, so only what follows is checked for
        // "Disconnect".
        const qsizetype received = statuses.lastIndexOf("Response received from Server");
        ASSERT_GE(received, 0) << statuses.join(" | ").toStdString();
        EXPECT_EQ(statuses.last(), "Response received from Server")
            << statuses.join(" | ").toStdString();
        for (qsizetype i = received; i < statuses.size(); ++i)
            EXPECT_FALSE(statuses[i].startsWith("Disconnect"))
                << statuses.join(" | ").toStdString();
        EXPECT_EQ(host.colour, StatusColour::Green);
        EXPECT_TRUE(form.pollingActive());
    }
}

TEST_F(ConnectionTest, RefusedLoginAsksToRetry) {
    answerLogin("Invalid user");
    host.answers = {false};  // No
    connectNow();
    ASSERT_TRUE(WaitUntil([&] { return host.questions().size() == 1 && transferDone(); }));
    EXPECT_EQ(host.questions().at(0),
              "SkyloomLive: SkyloomLive is not able to connect to the server!  Do you want to "
              "retry? -> No");
    EXPECT_FALSE(gbLoggedIn);
    EXPECT_EQ(form.lblConnect(), "Connect");
    // The status line and the error log name the refused login and the
    // user id sent, never the password.
    EXPECT_EQ(host.status, "Login Refused For User ID U1");
    ASSERT_EQ(host.errorLog.size(), 1) << host.calls.join("\n").toStdString();
    EXPECT_EQ(host.errorLog[0], "[Login] The server " +
                                    QString::fromStdString(server.hostAndPort()) +
                                    " refused the login of user id U1, answering \"Invalid user\"");
    for (const QString& call : host.calls)
        EXPECT_FALSE(call.contains("w=rd")) << call.toStdString();
    EXPECT_EQ(host.reconnectDialogs, 0);

    // Yes: the reconnect dialog runs out and a new login goes out.
    host.answers = {true, false};
    // The click sends request 2, which is refused and answered Yes; the dialog runs out and
    // request 3 is refused and answered No. With the first try that makes three questions, three
    // requests and one dialog.
    form.lblConnect_Click();
    ASSERT_TRUE(WaitUntil([&] { return host.questions().size() == 3 && transferDone(); }));
    EXPECT_EQ(host.reconnectDialogs, 1);
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(ConnectionTest, RefusedLoginOfUserZeroSaysWhereTheUserIdComesFrom) {
    // Leaves Skyloom.ini without a UID in [User], so the login goes out as user 0 and the log
    // entry adds which file and section lack the id.
    test::SettingsFile("DrawSpace")
        .set("Lang", "2")
        .writeTo(folder.programFolder() + "/Skyloom.ini");
    answerLogin("FAIL");
    host.answers = {false};
    connectNow();
    ASSERT_TRUE(WaitUntil([&] { return host.questions().size() == 1 && transferDone(); }));
    EXPECT_EQ(host.status, "Login Refused For User ID 0");
    ASSERT_EQ(host.errorLog.size(), 1);
    EXPECT_TRUE(
        host.errorLog[0].endsWith("refused the login of user id 0, answering \"FAIL\" "
                                  "(user 0: no UID in [User] of " +
                                  folder.programFolder() + "/Skyloom.ini)"))
        << host.errorLog[0].toStdString();
}

TEST_F(ConnectionTest, TransportErrorBeforeLoginCountsDownAndCancelStops) {
    // The pinned time makes the "since" texts below exact. It sits in an optional so that it can
    // be ended in the middle of the test.
    std::optional<test::PinnedClock> clock(std::in_place,
                                           DateTime::fromParts(2008, 3, 24, 10, 0, 0));
    server.stop();                          // nothing listens on the port any more
    host.reconnectCancels = {false, true};  // runs out once, then Cancel
    connectNow();
    ASSERT_TRUE(WaitUntil([&] { return host.reconnectDialogs == 2 && transferDone(); }));
    EXPECT_EQ(host.colour, StatusColour::Red);
    // The status line says since when; the two failed tries are one outage,
    // one error-log entry naming the server and the transfer's error.
    EXPECT_EQ(host.status,
              "Error occurred in communicating with SkyloomLive Server since 2008-Mar-24 10:00:00");
    EXPECT_EQ(form.lblConnect(), "Connect");
    EXPECT_TRUE(form.connection().dontReconnect());
    // Cancel ends the reconnecting, but the polling timer keeps running.
    EXPECT_TRUE(form.pollingActive());
    ASSERT_EQ(host.errorLog.size(), 1) << host.errorLog.join('\n').toStdString();
    EXPECT_TRUE(host.errorLog[0].startsWith("[Connection] The server " +
                                            QString::fromStdString(server.hostAndPort()) +
                                            " does not answer since 2008-Mar-24 10:00:00: 3575"))
        << host.errorLog[0].toStdString();
    clock.reset();

    // The next click connects normally and clears the cancel.
    host.reconnectCancels = {true};
    form.lblConnect_Click();
    // Checked straight after the click, before the new try has failed and its dialog is cancelled
    // in turn.
    EXPECT_FALSE(form.connection().dontReconnect());
    ASSERT_TRUE(WaitUntil([&] { return host.reconnectDialogs == 3 && transferDone(); }));
}

TEST_F(ConnectionTest, EmptyServerAddressIsATransportError) {
    // Written directly, because writeSettings() would put the test server's address back.
    test::ClientSettings().server("").writeTo(folder.clientIni());
    host.reconnectCancels = {true};
    connectNow();
    ASSERT_TRUE(WaitUntil([&] { return host.reconnectDialogs == 1 && transferDone(); }));
    EXPECT_EQ(gsServer, "");
}

TEST_F(ConnectionTest, TransportErrorWhileLoggedInOnlyRearmsPolling) {
    answerLogin("SUCCESS");
    connectNow();
    ASSERT_TRUE(WaitUntil([&] { return gbLoggedIn && transferDone(); }));
    server.stop();
    // Polling is stopped first so that finding it active at the end shows that the failed transfer
    // started it again.
    form.stopPolling();
    form.transfer().execute(QString::fromStdString(server.baseUrl()) + "/GetData.asp", "POST",
                            "Feed=", "Content-Type: application/x-www-form-urlencoded\r\n");
    ASSERT_TRUE(WaitUntil([&] { return transferDone(); }));
    EXPECT_TRUE(gbLoggedIn);
    EXPECT_EQ(form.lblConnect(), "Disconnect");
    EXPECT_EQ(host.reconnectDialogs, 0);
    EXPECT_TRUE(form.pollingActive());
}

TEST_F(ConnectionTest, DisconnectCancelsTheRunningRequestWithoutQuestion) {
    answerLogin("SUCCESS");
    // Holds the reply back until the server stops or 20 seconds pass, so the request is still
    // running when the click comes.
    server.on("/GetData.asp", [this](const httplib::Request&, httplib::Response& res) {
        server.waitForStop(std::chrono::seconds(20));
        res.set_content("", "text/plain");
    });
    connectNow();
    ASSERT_TRUE(WaitUntil([&] { return gbLoggedIn && transferDone(); }));
    form.transfer().execute(QString::fromStdString(server.baseUrl()) + "/GetData.asp", "POST",
                            "Feed=", "Content-Type: application/x-www-form-urlencoded\r\n");
    // The login was the first request. Waiting for the second makes sure the server has it before
    // the disconnect.
    ASSERT_TRUE(server.waitForRequests(2, std::chrono::seconds(10)));
    form.lblConnect_Click();
    // No wait here: the click itself must have cancelled the transfer by the time it returns.
    EXPECT_FALSE(form.transfer().stillExecuting());
    EXPECT_FALSE(gbLoggedIn);
    EXPECT_EQ(form.lblConnect(), "Connect");
    EXPECT_EQ(host.status, "Disconnected From Server");
    EXPECT_TRUE(host.questions().isEmpty());
    EXPECT_FALSE(form.indicatorActive());
}

TEST_F(ConnectionTest, ReplyWithoutLoginSectionLeavesLoggingIn) {
    // Without the login markers the reply counts neither as a success nor as a refusal, so no
    // question is asked and the label stays at "Connecting.....".
    server.on("/Authenticate.asp", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("<html>Internal Server Error</html>", "text/html");
    });
    connectNow();
    ASSERT_TRUE(WaitUntil([&] { return server.requestCount() == 1 && transferDone(); }));
    EXPECT_EQ(form.lblConnect(), "Connecting.....");
    EXPECT_FALSE(gbLoggedIn);
    EXPECT_TRUE(host.questions().isEmpty());
    EXPECT_EQ(host.reconnectDialogs, 0);
}

TEST_F(ConnectionTest, AutoConnectLogsInAtStartAndMinimises) {
    // Must be written before load(), which starts the login by itself here; nothing clicks
    // Connect.
    writeSettings(test::ClientSettings().autoConnect(true));
    answerLogin("SUCCESS");
    ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);
    ASSERT_TRUE(WaitUntil([&] { return gbLoggedIn && transferDone(); }));
    EXPECT_EQ(host.minimized, 1);
}

TEST_F(ConnectionTest, IndicatorStepsThroughItsFrames) {
    EXPECT_EQ(form.imgConnect(), "Orvik0");
    QStringList seen;
    // There are eight frames, 0 to 7, so the eighth step is back at 0 and the ninth shows 1 again.
    // The timer handler is called directly, so no time has to pass.
    for (int i = 0; i < 9; ++i) {
        form.tmConnect_Timer();
        seen << form.imgConnect();
    }
    EXPECT_EQ(seen, QStringList({"Orvik1", "Orvik2", "Orvik3", "Orvik4", "Orvik5", "Orvik6",
                                 "Orvik7", "Orvik0", "Orvik1"}));
}

TEST_F(ConnectionTest, ReplyDumpOnlyForMatchingUser) {
    const QString dump = folder.programFolder() + "/0.src";
    gsUserID = "ABC123";
    ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);
    form.SaveSrc("reply one");
    EXPECT_FALSE(QFile::exists(dump));

    // The user ABC123 starts with this prefix, so the reply is written. The form is not loaded
    // again: SaveSrc picks up the changed settings by itself.
    writeSettings(test::ClientSettings().set("DumpUserPrefix", "ABC"));
    form.SaveSrc("reply one");
    form.SaveSrc("reply two");
    // Each dump replaces the one before, so only the second reply is left, with a line end added.
    EXPECT_EQ(ProgramFolder::readFile(dump), "reply two\r\n");

    writeSettings(test::ClientSettings().set("DumpUserID", "XYZ"));
    // Removed first, so that a file found afterwards could only come from the call below.
    QFile::remove(dump);
    form.SaveSrc("reply three");
    EXPECT_FALSE(QFile::exists(dump));
}

TEST(FormValue, EncodesOnlyWhatWouldBreakTheBody) {
    // Spaces and these marks pass through unchanged; a space is not turned into + or %20.
    EXPECT_EQ(FormValue("abc XYZ-_.~@!"), "abc XYZ-_.~@!");
    EXPECT_EQ(FormValue("a%b&c+d=e"), "a%25b%26c%2Bd%3De");
    // Characters beyond ASCII are encoded byte by byte from their UTF-8 form, and control
    // characters such as the newline are encoded too.
    EXPECT_EQ(FormValue(QString::fromUtf8("\xc3\xa9\n")), "%C3%A9%0A");
}
