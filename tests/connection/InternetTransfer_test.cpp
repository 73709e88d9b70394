/*
 * Drives an InternetTransfer against HTTP servers inside the test process and checks what a caller
 * can observe: the order of the state numbers, the reply, the error number and what the server
 * received. A typical test registers a handler, attaches a StateRecorder before calling execute(),
 * and then runs the Qt event loop with SpinUntil until a final state has been recorded. The loop
 * has to turn because the states of a request reach the test through queued events. Afterwards the
 * reply is drained with getChunk() or takeReply(), which consume the same stored bytes.
 */
#include "connection/InternetTransfer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/AppError.h"
#include "support/QtPrinters.h"
#include "support/TestHttpServer.h"

namespace skyloom {
namespace {

using namespace std::chrono_literals;
using test::TestHttpServer;

// An upper limit only, as a wait returns once its condition holds. It lies below the 30 second
// time-outs in the failure cases, so a failure expected at once cannot pass by timing out.
constexpr auto kWait = 15s;
const QString kFormHeader = QStringLiteral("Content-Type: application/x-www-form-urlencoded\r\n");

// Runs the event loop until done() holds or max has passed.
bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds max) {
    // A steady clock keeps the limit right even if the system time is changed during the test.
    const auto deadline = std::chrono::steady_clock::now() + max;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Returns early when no events are pending, so the short sleep below keeps the loop from
        // using a full processor core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The condition never holds, so this runs events for the whole span. Tests use it to show that
// nothing more arrives.
void SpinFor(std::chrono::milliseconds span) {
    SpinUntil([] { return false; }, span);
}

bool IsFinal(int state) {
    return state == TransferState::Error || state == TransferState::Complete;
}

// Records every StateChanged of one transfer object.
class StateRecorder {
  public:
    // The recorder must exist before execute() to catch the first states. Using context_ as the
    // receiver ends the connection with the recorder, so a recorder may go before its transfer.
    explicit StateRecorder(InternetTransfer& transfer) {
        QObject::connect(&transfer, &InternetTransfer::stateChanged, &context_, [this](int state) {
            // Stored before onState runs, so a handler that starts another request cannot get its
            // states recorded ahead of this one.
            states.push_back(state);
            if (onState) onState(state);
        });
    }

    // Looks only at the last recorded state. The final state of an earlier request would satisfy
    // it at once, so clear states or use a new recorder before waiting for a second request.
    bool waitForFinal(std::chrono::milliseconds max = kWait) {
        return SpinUntil([this] { return !states.empty() && IsFinal(states.back()); }, max);
    }
    // Searches the whole history, so it also succeeds when later states have already followed the
    // wanted one.
    bool waitFor(int state, std::chrono::milliseconds max = kWait) {
        return SpinUntil([&] { return saw(state); }, max);
    }
    bool saw(int state) const { return std::count(states.begin(), states.end(), state) > 0; }

    std::vector<int> states;
    std::function<void(int)> onState;

  private:
    // Declared last and so destroyed first: the connection is gone before states and onState are.
    QObject context_;
};

std::string Describe(const std::vector<int>& states) {
    std::string text;
    for (int s : states) text += (text.empty() ? "" : ",") + std::to_string(s);
    return text;
}

// Searches for a neighbouring pair whose left value is not smaller than the right one. A repeated
// state fails too: 1,2,2 is refused because of the pair 2,2, while an empty list passes.
bool StrictlyIncreasing(const std::vector<int>& states) {
    return std::adjacent_find(states.begin(), states.end(), std::greater_equal<int>()) ==
           states.end();
}

QString Url(const TestHttpServer& server, const std::string& path) {
    return QString::fromStdString(server.baseUrl() + path);
}

// Holds the request until the server stops: a server that never answers.
void Stall(TestHttpServer& server) {
    server.on("/stall", [&server](const httplib::Request&, httplib::Response& res) {
        // The wait ends early when the server stops, so a test need not sit out the 60 seconds.
        // That limit is longer than kWait, so the client is the side that gives up first.
        server.waitForStop(60s);
        res.set_content("late", "text/plain");
    });
}

// Reads with the default chunk size until an empty chunk marks the end, noting the sizes if asked.
// The guard stops the loop should the chunks never run out; the largest reply read here, 10 MB,
// needs 10240 chunks of 1024.
QString ReadAllChunks(InternetTransfer& transfer, std::vector<qsizetype>* sizes = nullptr) {
    QString text;
    for (int guard = 0; guard < 100000; ++guard) {
        const QString chunk = transfer.getChunk();
        if (chunk.isEmpty()) break;
        if (sizes) sizes->push_back(chunk.size());
        text += chunk;
    }
    return text;
}

TEST(InternetTransferTest, PostSendsTheRequestAsGivenAndReportsEveryStageInOrder) {
    TestHttpServer server;
    const std::string reply(2500, 'r');
    server.on("/Authenticate.asp", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(reply, "text/plain");
    });
    // Already percent-encoded: %26, %3D and + must arrive unchanged, neither decoded nor encoded a
    // second time.
    const QByteArray body("UID=u1&PID=p%26d&PWD=s%3D+cret&Lng=0&SkyloomLiveVer=1.512");

    InternetTransfer transfer;
    StateRecorder recorder(transfer);
    bool executingInFinalHandler = false;
    QString readInHandler;
    std::vector<qsizetype> chunkSizes;
    // Reads the reply inside the Complete handler, which shows that all of it is available by then
    // and that stillExecuting() is still true at that moment.
    recorder.onState = [&](int state) {
        if (state != TransferState::Complete) return;
        executingInFinalHandler = transfer.stillExecuting();
        readInHandler = ReadAllChunks(transfer, &chunkSizes);
    };

    transfer.execute(Url(server, "/Authenticate.asp"), "POST", body, kFormHeader);
    // execute() returns before the request is over; the outcome comes later through the event
    // loop.
    EXPECT_TRUE(transfer.stillExecuting());
    ASSERT_TRUE(recorder.waitForFinal()) << Describe(recorder.states);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/Authenticate.asp");
    EXPECT_EQ(requests[0].body, body.toStdString());
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.size()));
    // libcurl can add an Expect header to a POST and then wait for the server's go-ahead. The
    // request must go out without it.
    EXPECT_FALSE(requests[0].headers.count("Expect"));

    const auto& states = recorder.states;
    EXPECT_TRUE(StrictlyIncreasing(states)) << Describe(states);
    // Steps through every number from Resolved to ResponseReceived, so a new state number inserted
    // between them would have to be reported here too.
    for (int stage = TransferState::Resolved; stage <= TransferState::ResponseReceived; ++stage) {
        EXPECT_TRUE(recorder.saw(stage)) << stage << " missing in " << Describe(states);
    }
    // The connection is kept alive for the next request: no close yet.
    EXPECT_FALSE(recorder.saw(TransferState::Closing)) << Describe(states);
    EXPECT_EQ(states.back(), TransferState::Complete);
    EXPECT_FALSE(recorder.saw(TransferState::Error));

    // The flag drops only after the handlers of the final state have returned: true inside the
    // handler, false here.
    EXPECT_TRUE(executingInFinalHandler);
    EXPECT_FALSE(transfer.stillExecuting());
    EXPECT_EQ(readInHandler, QString::fromStdString(reply));
    // The default chunk is 1024 characters, so 2500 are read as 1024 + 1024 + 452.
    EXPECT_EQ(chunkSizes, (std::vector<qsizetype>{1024, 1024, 452}));
    EXPECT_EQ(transfer.getChunk(), QString());
    EXPECT_EQ(transfer.httpStatus(), 200);
    EXPECT_EQ(transfer.lastErrorNumber(), 0);
}

TEST(InternetTransferTest, KeptAliveConnectionIsReusedAndAClosingServerIsReported) {
    TestHttpServer server;
    // Read by the handler on the server's side, so it is changed only while no request is running.
    bool closeAfterReply = false;
    server.on("/GetData.asp", [&](const httplib::Request&, httplib::Response& res) {
        if (closeAfterReply) res.set_header("Connection", "close");
        res.set_content("--CounterEnd\r\n", "text/plain");
    });
    InternetTransfer transfer;
    StateRecorder recorder(transfer);
    transfer.execute(Url(server, "/GetData.asp"), "POST", "Feed=", kFormHeader);
    ASSERT_TRUE(recorder.waitForFinal()) << Describe(recorder.states);

    // The second request goes over the same connection: no look-up, no connect.
    recorder.states.clear();
    closeAfterReply = true;
    transfer.execute(Url(server, "/GetData.asp"), "POST", "Feed=", kFormHeader);
    ASSERT_TRUE(recorder.waitForFinal()) << Describe(recorder.states);
    EXPECT_FALSE(recorder.saw(TransferState::Connecting)) << Describe(recorder.states);
    // Connected is reported for a reused connection as well, so it does not prove that a new one
    // was made. Connecting is the state that tells the two apart.
    EXPECT_TRUE(recorder.saw(TransferState::Connected)) << Describe(recorder.states);
    // A server that closes after its reply: the close comes before the end.
    EXPECT_TRUE(recorder.saw(TransferState::Closing)) << Describe(recorder.states);
    EXPECT_TRUE(recorder.saw(TransferState::Closed)) << Describe(recorder.states);
    EXPECT_EQ(recorder.states.back(), TransferState::Complete);
    EXPECT_TRUE(StrictlyIncreasing(recorder.states)) << Describe(recorder.states);
}

TEST(InternetTransferTest, GetChunkHonoursTheRequestedSize) {
    TestHttpServer server;
    server.on("/r", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("abcdefghij", "text/plain");
    });
    InternetTransfer transfer;
    StateRecorder recorder(transfer);
    transfer.execute(Url(server, "/r"), "POST", "x", kFormHeader);
    ASSERT_TRUE(recorder.waitForFinal());
    EXPECT_EQ(transfer.getChunk(4), "abcd");
    // A size of zero returns nothing and consumes nothing: the next read goes on with "efgh".
    EXPECT_EQ(transfer.getChunk(0), "");
    EXPECT_EQ(transfer.getChunk(4), "efgh");
    // Fewer characters than asked for are left, 10 - 4 - 4 = 2, and they are returned without an
    // error.
    EXPECT_EQ(transfer.getChunk(4), "ij");
    EXPECT_EQ(transfer.getChunk(4), "");
}

TEST(InternetTransferTest, TakeReplyHandsOverTheBytesOnce) {
    TestHttpServer server;
    server.on("/r", [](const httplib::Request&, httplib::Response& res) {
        // Holds a complete two-byte UTF-8 character, then E2, which opens a three-byte sequence
        // that never follows. A detour through text would change that byte.
        res.set_content("ab\xC3\xA9\xE2\r\ncd", "text/plain");
    });
    InternetTransfer transfer;
    StateRecorder recorder(transfer);
    transfer.execute(Url(server, "/r"), "POST", "x", kFormHeader);
    ASSERT_TRUE(recorder.waitForFinal());
    EXPECT_EQ(transfer.takeReply(), QByteArray("ab\xC3\xA9\xE2\r\ncd"));
    // Taking the reply empties it for both ways of reading, so getChunk() finds nothing either.
    EXPECT_EQ(transfer.takeReply(), QByteArray());
    EXPECT_EQ(transfer.getChunk(), QString());

    // After a first piece read as text, the rest.
    StateRecorder again(transfer);
    // The first recorder still ends in the earlier Complete, so the wait below uses the fresh one,
    // which starts empty.
    transfer.execute(Url(server, "/r"), "POST", "x", kFormHeader);
    ASSERT_TRUE(again.waitForFinal());
    EXPECT_EQ(transfer.getChunk(2), "ab");
    // Once getChunk() has read a piece, the rest comes back as re-encoded text. The lone E2 is now
    // the three bytes of the replacement character U+FFFD, so callers needing exact bytes must not
    // mix the two calls.
    EXPECT_EQ(transfer.takeReply(), QString::fromUtf8("\xC3\xA9\xE2\r\ncd").toUtf8());
    EXPECT_EQ(transfer.getChunk(), QString());
}

TEST(InternetTransferTest, ReplyBytesBecomeText) {
    struct Case {
        const char* name;
        std::string bytes;
        QString text;
        bool chunked;  // sent without a Content-Length
    };
    const std::string big(10 * 1024 * 1024, 'k');
    // In the invalid case FF and FE each become a U+FFFD, so four bytes give four characters. Its
    // "b" stands in a literal of its own because it would otherwise be read as another digit of
    // the hex escape. The NUL case passes the length 3, since a plain C string would end after
    // "a".
    const std::vector<Case> cases = {
        {"ascii", "SUCCESS\r\n", "SUCCESS\r\n", false},
        {"utf8", "Z\xc3\xbcrich \xe2\x82\xac", QStringLiteral("Z\u00fcrich \u20ac"), false},
        {"invalid utf8",
         "a\xff\xfe"
         "b",
         QStringLiteral("a\ufffd\ufffd"
                        "b"),
         false},
        {"nul byte", std::string("a\0b", 3), QString::fromLatin1("a\0b", 3), false},
        {"empty", "", "", false},
        {"10 MB", big, QString::fromStdString(big), false},
        {"chunked", "piece by piece", "piece by piece", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        // Capturing c by reference works because the server is created and destroyed within this
        // pass of the loop.
        server.on("/r", [&](const httplib::Request&, httplib::Response& res) {
            if (!c.chunked) {
                res.set_content(c.bytes, "text/plain");
                return;
            }
            // Here the length is unknown in advance, so the client must find the end of the reply
            // from the chunked encoding.
            res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
                sink.write(c.bytes.data(), c.bytes.size());
                sink.done();
                return true;
            });
        });
        InternetTransfer transfer;
        StateRecorder recorder(transfer);
        transfer.execute(Url(server, "/r"), "POST", "q", kFormHeader);
        ASSERT_TRUE(recorder.waitForFinal()) << Describe(recorder.states);
        EXPECT_EQ(recorder.states.back(), TransferState::Complete) << Describe(recorder.states);
        // Holds for the empty reply too: the stage is reported even though no body bytes arrive.
        EXPECT_TRUE(recorder.saw(TransferState::ResponseReceived)) << Describe(recorder.states);
        EXPECT_EQ(ReadAllChunks(transfer), c.text);
    }
}

TEST(InternetTransferTest, AnErrorPageIsStillACompleteReply) {
    TestHttpServer server;
    server.on("/Authenticate.asp", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("<html>Internal Server Error</html>", "text/html");
    });
    InternetTransfer transfer;
    StateRecorder recorder(transfer);
    transfer.execute(Url(server, "/Authenticate.asp"), "POST", "a=1", kFormHeader);
    ASSERT_TRUE(recorder.waitForFinal());
    EXPECT_EQ(recorder.states.back(), TransferState::Complete);
    // State and error number are those of a success, so a caller must look at httpStatus() to tell
    // an error page from data.
    EXPECT_EQ(transfer.httpStatus(), 500);
    EXPECT_EQ(transfer.lastErrorNumber(), 0);
    EXPECT_EQ(ReadAllChunks(transfer), "<html>Internal Server Error</html>");
}

TEST(InternetTransferTest, GetAndEmptyPostBodies) {
    struct Case {
        const char* method;
        QByteArray body;
        std::string expectedMethod;
    };
    // The GET is given a body that must be dropped, and the lower-case "post" must go out as POST.
    // With an empty body the POST still has to complete.
    for (const Case& c : {Case{"GET", "ignored", "GET"}, Case{"post", "", "POST"}}) {
        SCOPED_TRACE(c.method);
        TestHttpServer server;
        server.on("/q", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("fine", "text/plain");
        });
        InternetTransfer transfer;
        StateRecorder recorder(transfer);
        transfer.execute(Url(server, "/q?x=1"), c.method, c.body, "");
        ASSERT_TRUE(recorder.waitForFinal()) << Describe(recorder.states);
        EXPECT_EQ(recorder.states.back(), TransferState::Complete) << Describe(recorder.states);
        EXPECT_TRUE(StrictlyIncreasing(recorder.states)) << Describe(recorder.states);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.expectedMethod);
        // The target keeps the query, which the handler's path "/q" does not include.
        EXPECT_EQ(requests[0].target, "/q?x=1");
        EXPECT_EQ(requests[0].body, "");
        EXPECT_EQ(ReadAllChunks(transfer), "fine");
    }
}

TEST(InternetTransferTest, UrlsNamingTheServerInEveryAcceptedForm) {
    TestHttpServer server;
    server.on("/r", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    // The scheme may be in capitals or missing altogether; a bare host and port is taken as http.
    for (const std::string& url : {server.baseUrl() + "/r", "HTTP://" + server.hostAndPort() + "/r",
                                   server.hostAndPort() + "/r"}) {
        SCOPED_TRACE(url);
        InternetTransfer transfer;
        StateRecorder recorder(transfer);
        transfer.execute(QString::fromStdString(url), "POST", "a", kFormHeader);
        ASSERT_TRUE(recorder.waitForFinal());
        EXPECT_EQ(recorder.states.back(), TransferState::Complete) << Describe(recorder.states);
        EXPECT_EQ(ReadAllChunks(transfer), "ok");
    }
}

TEST(InternetTransferTest, FailuresEndInTheErrorState) {
    struct Case {
        const char* name;
        std::function<QString(TestHttpServer&)> prepare;  // returns the URL
        int timeoutSeconds;
        // The libcurl result code, which lastErrorNumber() reports added to ErrNo::TransferBase.
        // For example, 7 stands for a failed connect, 28 for a time-out and 18 for a reply shorter
        // than announced.
        int curlCode;
    };
    const std::vector<Case> cases = {
        {"connection refused",
         [](TestHttpServer&) {
             // Starting a server and stopping it again yields a port on which nothing listens any
             // more. The URL is taken while the server still runs.
             TestHttpServer closed;
             const QString url = Url(closed, "/Authenticate.asp");
             closed.stop();
             return url;
         },
         30, 7},
        {"empty host", [](TestHttpServer&) { return QStringLiteral("http:///Authenticate.asp"); },
         30, 3},
        {"scheme other than http",
         [](TestHttpServer& s) { return QString::fromStdString("ftp://" + s.hostAndPort() + "/"); },
         30, 1},
        {"server never answers",
         [](TestHttpServer& s) {
             Stall(s);
             return Url(s, "/stall");
         },
         1, 28},
        {"connection closed mid-reply",
         [](TestHttpServer& s) {
             s.on("/r", [](const httplib::Request&, httplib::Response& res) {
                 // Announces 1000 bytes, sends 7 and returns false to break off, so the client
                 // sees the connection end 993 bytes early.
                 res.set_content_provider(1000, "text/plain",
                                          [](size_t, size_t, httplib::DataSink& sink) {
                                              sink.write("partial", 7);
                                              return false;
                                          });
             });
             return Url(s, "/r");
         },
         30, 18},
        {"reply beyond 128 MB",
         [](TestHttpServer& s) {
             s.on("/r", [](const httplib::Request&, httplib::Response& res) {
                 // Held by shared_ptr because the content provider runs after this handler has
                 // returned, and copies of it then share one block.
                 auto block = std::make_shared<std::string>(1024 * 1024, 'z');
                 res.set_chunked_content_provider(
                     "text/plain", [block, sent = 0](size_t, httplib::DataSink& sink) mutable {
                         // The calls with sent from 0 to 130 each write a block, which makes 131
                         // MB; the next call would finish normally. The reply therefore passes 128
                         // MB, and the transfer has to fail before reaching its regular end.
                         if (sent++ > 130) {
                             sink.done();
                             return true;
                         }
                         // Passes on a failed write, which ends the provider once the client has
                         // hung up.
                         return sink.write(block->data(), block->size());
                     });
             });
             return Url(s, "/r");
         },
         30, 23},
    };
    const QByteArray body("UID=u&PWD=TopSecret42");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        // Must run before execute(), as it also registers the handler the URL leads to.
        const QString url = c.prepare(server);
        InternetTransfer transfer;
        transfer.setTimeoutSeconds(c.timeoutSeconds);
        StateRecorder recorder(transfer);
        transfer.execute(url, "POST", body, kFormHeader);
        ASSERT_TRUE(recorder.waitForFinal()) << Describe(recorder.states);
        SpinFor(100ms);  // nothing may follow the final state
        EXPECT_EQ(recorder.states.back(), TransferState::Error) << Describe(recorder.states);
        EXPECT_FALSE(recorder.saw(TransferState::Complete));
        EXPECT_TRUE(StrictlyIncreasing(recorder.states)) << Describe(recorder.states);
        EXPECT_EQ(transfer.lastErrorNumber(), ErrNo::TransferBase + c.curlCode)
            << transfer.lastErrorDescription().toStdString();
        EXPECT_FALSE(transfer.lastErrorDescription().isEmpty());
        // Error descriptions may end up in front of a user or in a log, so the request body with
        // its password must not appear in them.
        EXPECT_FALSE(transfer.lastErrorDescription().contains("TopSecret42"));
        EXPECT_FALSE(transfer.stillExecuting());
        // A reply that broke off is not handed out in part: the 7 bytes of the mid-reply case are
        // not readable.
        EXPECT_EQ(transfer.getChunk(), "");
    }
}

TEST(InternetTransferTest, ExecuteRefusesWhileARequestRuns) {
    TestHttpServer server;
    server.on("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // Holds the reply back for up to 300 ms so that the second execute() meets a request that
        // is still running.
        server.waitForStop(300ms);
        res.set_content("done", "text/plain");
    });
    InternetTransfer transfer;
    StateRecorder recorder(transfer);
    transfer.execute(Url(server, "/slow"), "POST", "a", kFormHeader);
    try {
        transfer.execute(Url(server, "/slow"), "POST", "b", kFormHeader);
        ADD_FAILURE() << "no error while executing";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), 35764);
        EXPECT_EQ(e.description(), "Still executing last request");
    }
    ASSERT_TRUE(recorder.waitForFinal());
    EXPECT_EQ(recorder.states.back(), TransferState::Complete);
    EXPECT_EQ(ReadAllChunks(transfer), "done");
    // The refused call left the first request undisturbed and sent nothing of its own.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(InternetTransferTest, ExecuteRefusesOtherMethods) {
    InternetTransfer transfer;
    for (const char* method : {"PUT", "DELETE", ""}) {
        SCOPED_TRACE(method);
        try {
            // The method is checked inside execute(), so the caller gets an exception rather than
            // an Error state, and the object stays idle.
            transfer.execute("http://127.0.0.1:1/", method, "", "");
            ADD_FAILURE() << "accepted";
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), ErrNo::InvalidArgument);
        }
        EXPECT_FALSE(transfer.stillExecuting());
    }
}

TEST(InternetTransferTest, CancelSilencesTheRequestAndFreesTheComponent) {
    TestHttpServer server;
    Stall(server);
    server.on("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("second", "text/plain");
    });
    InternetTransfer transfer;  // default time-out: only the cancel can end the stalled request
    StateRecorder recorder(transfer);
    transfer.execute(Url(server, "/stall"), "POST", "first", kFormHeader);
    // Both waits are needed: the client must have reported the request as sent and the server must
    // have received it, so that the cancel hits a request in progress.
    ASSERT_TRUE(recorder.waitFor(TransferState::RequestSent)) << Describe(recorder.states);
    ASSERT_TRUE(server.waitForRequests(1, kWait));

    transfer.cancel();
    EXPECT_FALSE(transfer.stillExecuting());
    recorder.states.clear();
    // Running the loop would deliver any event still queued from the cancelled request, and none
    // of them may reach the recorder.
    SpinFor(300ms);
    EXPECT_EQ(recorder.states, std::vector<int>{}) << Describe(recorder.states);

    transfer.execute(Url(server, "/ok"), "POST", "second", kFormHeader);
    // A tighter limit than kWait: the new request must not have to wait behind the stalled one.
    ASSERT_TRUE(recorder.waitForFinal(5s)) << Describe(recorder.states);
    SpinFor(100ms);
    EXPECT_TRUE(StrictlyIncreasing(recorder.states)) << Describe(recorder.states);
    EXPECT_EQ(recorder.states.back(), TransferState::Complete);
    EXPECT_EQ(ReadAllChunks(transfer), "second");
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST(InternetTransferTest, CancelRightAfterExecuteAndWhenIdle) {
    TestHttpServer server;
    server.on("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    InternetTransfer transfer;
    StateRecorder recorder(transfer);
    transfer.cancel();  // nothing running: no effect
    transfer.execute(Url(server, "/ok"), "POST", "a", kFormHeader);
    transfer.cancel();
    // Starts at once, without running the event loop in between, so leftovers of request "a" could
    // still arrive during "b". Exactly one final state and rising numbers show that they do not.
    transfer.execute(Url(server, "/ok"), "POST", "b", kFormHeader);
    ASSERT_TRUE(recorder.waitForFinal());
    SpinFor(200ms);
    EXPECT_EQ(std::count_if(recorder.states.begin(), recorder.states.end(), IsFinal), 1)
        << Describe(recorder.states);
    EXPECT_TRUE(StrictlyIncreasing(recorder.states)) << Describe(recorder.states);
    EXPECT_EQ(ReadAllChunks(transfer), "ok");
}

TEST(InternetTransferTest, AFinalStateHandlerMayStartTheNextRequest) {
    TestHttpServer server;
    server.on("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("again", "text/plain");
    });
    TestHttpServer closed;
    const QString refusedUrl = Url(closed, "/Authenticate.asp");
    closed.stop();

    InternetTransfer transfer;
    StateRecorder recorder(transfer);
    int finals = 0;
    recorder.onState = [&](int state) {
        // The count rises only for final states, since || skips the increment otherwise. The Error
        // makes it 1 and starts the retry; the retry's Complete makes it 2 and returns here, so
        // there is no endless chain.
        if (!IsFinal(state) || ++finals > 1) return;
        // As a reconnect does: cancel what still counts as running, start anew.
        ASSERT_TRUE(transfer.stillExecuting());
        // Without this cancel, execute() would throw, because the failed request counts as running
        // until its handler returns.
        transfer.cancel();
        transfer.execute(Url(server, "/ok"), "POST", "retry", kFormHeader);
    };
    transfer.execute(refusedUrl, "POST", "first", kFormHeader);
    // waitForFinal() would not do here: the retry starts inside the handler, so its states may
    // already follow the Error.
    ASSERT_TRUE(recorder.waitFor(TransferState::Error));
    // The clean-up after the handler must not clear the flag that the handler's own execute() has
    // just set.
    EXPECT_TRUE(transfer.stillExecuting());  // the new request
    ASSERT_TRUE(SpinUntil([&] { return finals == 2; }, kWait)) << Describe(recorder.states);
    EXPECT_EQ(recorder.states.back(), TransferState::Complete) << Describe(recorder.states);
    EXPECT_FALSE(transfer.stillExecuting());
    EXPECT_EQ(ReadAllChunks(transfer), "again");
}

TEST(InternetTransferTest, DestroyingTheObjectIsSafeAtAnyPoint) {
    struct Case {
        const char* name;
        const char* path;
    };
    for (const Case& c :
         {Case{"while the server stalls", "/stall"}, Case{"with its events still queued", "/ok"}}) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        Stall(server);
        server.on("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        // Failure shows as a hang in the destructor or, in the sanitizer build,
        // as a use of the destroyed object by an event still queued for it.
        auto transfer = std::make_unique<InternetTransfer>();
        transfer->execute(Url(server, c.path), "POST", "a", kFormHeader);
        ASSERT_TRUE(server.waitForRequests(1, kWait));
        // A plain sleep, not SpinFor: the event loop must stand still so that the events remain
        // queued when the object is destroyed.
        std::this_thread::sleep_for(200ms);  // let the worker queue what it has
        // The server is still running here, so in the stalled case the destructor itself has to
        // end the request.
        transfer.reset();
        // Delivers whatever is still queued, which would expose an event aimed at the destroyed
        // object.
        SpinFor(200ms);
    }
}

}  // namespace
}  // namespace skyloom
