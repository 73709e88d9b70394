// HTTPS to the data server: the scheme chosen by client setting UseHttps, and
// the certificate check of the transfer component against a loopback server
// with a certificate made for the test.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/MainForm.h"
#include "base/Globals.h"
#include "base/UserSettings.h"
#include "connection/InternetTransfer.h"
#include "connection/ServerUrl.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/EventWait.h"
#include "support/FakeHost.h"
#include "support/ProgramFolder.h"
#include "support/SettingsFiles.h"

using namespace skyloom;
using skyloom::test::ClientSettings;
using skyloom::test::FakeHost;
using skyloom::test::ProgramFolder;
using skyloom::test::SkyloomSide;
using skyloom::test::WaitUntil;

namespace {

// A self-signed certificate and its key, made with the openssl command.
struct Certificate {
    QString certFile, keyFile;
};

Certificate MakeCertificate(const QTemporaryDir& dir, const QString& name,
                            const QString& subjectAltName) {
    Certificate c{dir.path() + "/" + name + ".crt", dir.path() + "/" + name + ".key"};
    QProcess openssl;
    // Merged so that readAll() below also carries what openssl writes to its error channel.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=SkyloomLive test server", "-addext",
                   "subjectAltName=" + subjectAltName, "-keyout", c.keyFile, "-out", c.certFile});
    EXPECT_TRUE(openssl.waitForFinished(30000)) << "openssl did not finish";
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAll().toStdString();
    return c;
}

// An HTTPS server on 127.0.0.1 answering every GET and POST with the path it
// was asked for, and recording the paths.
class TlsServer {
  public:
    // Handlers are registered and the port is bound before the thread starts, so port_ is fixed
    // before a second thread exists. The constructor returns once the server reports that it is
    // running, and a test may connect at once.
    explicit TlsServer(const Certificate& c)
        : server_(c.certFile.toLocal8Bit().constData(), c.keyFile.toLocal8Bit().constData()) {
        const auto answer = [this](const httplib::Request& req, httplib::Response& res) {
            {
                // Handlers run on the server's own threads while the test thread calls paths().
                std::lock_guard lock(mutex_);
                paths_.push_back(req.path);
            }
            // The login path gets a success block instead of its own name, which the MainForm test
            // needs to see gbLoggedIn become true.
            if (req.path == "/Authenticate.asp")
                res.set_content("--LoginBegin\r\nSUCCESS\r\n--LoginEnd\r\n", "text/plain");
            else
                res.set_content("served " + req.path, "text/plain");
        };
        server_.Get(".*", answer);
        server_.Post(".*", answer);
        // An idle kept-alive connection can hold a server thread for this many seconds, so a small
        // value keeps the shutdown in the destructor short.
        server_.set_keep_alive_timeout(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TlsServer() {
        // Stopping comes first because listen_after_bind() blocks the thread until then. Without
        // the join, destroying a running std::thread would end the program.
        server_.stop();
        thread_.join();
    }
    bool valid() { return server_.is_valid() && port_ > 0; }
    QString hostAndPort() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // Returns a copy made under the lock, so the caller can search it while further requests
    // arrive.
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }

  private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
};

// Runs one GET to its final state; returns the states seen.
std::vector<int> Fetch(InternetTransfer& inet, const QString& url) {
    std::vector<int> states;
    QObject::connect(&inet, &InternetTransfer::stateChanged,
                     [&states](int s) { states.push_back(s); });
    inet.execute(url, "GET", {}, {});
    EXPECT_TRUE(WaitUntil([&] { return !inet.stillExecuting(); }, 20000));
    // Drops every connection to this signal of inet, not just the one made above. The lambda
    // refers to the local states, so it must not stay connected after the return.
    QObject::disconnect(&inet, &InternetTransfer::stateChanged, nullptr, nullptr);
    return states;
}

// Makes both certificates anew for each test. One names the address TlsServer binds to, the other
// a host that never matches it.
class HttpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        loopback = MakeCertificate(dir, "loopback", "IP:127.0.0.1");
        otherName = MakeCertificate(dir, "other", "DNS:data.example.invalid");
    }
    QTemporaryDir dir;
    Certificate loopback, otherName;
};

}  // namespace

TEST(ServerUrl, SchemeFollowsUseHttps) {
    struct Case {
        const char* useHttps;  // its value in [Setting], nullptr for none
        const char* scheme;
    };
    // Blanks around the 1 are ignored. A missing entry and the other values tried here, even "yes"
    // and "2", give plain http.
    const Case cases[] = {
        {nullptr, "http://"}, {"0", "http://"},   {"1", "https://"},
        {" 1 ", "https://"},  {"yes", "http://"}, {"2", "http://"},
    };
    ProgramFolder folder;
    for (const Case& c : cases) {
        ClientSettings settings;
        if (c.useHttps) settings.set("UseHttps", c.useHttps);
        settings.writeTo(folder.clientIni());
        gsClientIniPath = folder.clientIni();
        gsServer = "data.example.invalid:8080";
        EXPECT_EQ(ServerUrl("/GetData.asp"),
                  QString(c.scheme) + "data.example.invalid:8080/GetData.asp")
            << (c.useHttps ? c.useHttps : "(none)");
    }
}

TEST_F(HttpsTest, UntrustedCertificateIsATransportError) {
    TlsServer server(loopback);
    ASSERT_TRUE(server.valid());
    // No setCaFile() here: the certificate names the right address, so the missing trust alone
    // must cause the refusal.
    InternetTransfer inet;
    const std::vector<int> states = Fetch(inet, "https://" + server.hostAndPort() + "/x");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), TransferState::Error);
    EXPECT_EQ(inet.lastErrorNumber(), ErrNo::TransferBase + 60);  // peer certificate refused
    EXPECT_EQ(inet.getChunk(), "");
    EXPECT_TRUE(server.paths().empty());  // no request got through
}

TEST_F(HttpsTest, TrustedCertificateCompletesAndKeepsCheckingTheName) {
    // Trusting the certificate is not enough: it must also name the host.
    for (const bool nameMatches : {true, false}) {
        TlsServer server(nameMatches ? loopback : otherName);
        ASSERT_TRUE(server.valid());
        InternetTransfer inet;
        // The server's own certificate is trusted in both rounds, so the second one can fail only
        // on the name: data.example.invalid against 127.0.0.1.
        inet.setCaFile(nameMatches ? loopback.certFile : otherName.certFile);
        const std::vector<int> states = Fetch(inet, "https://" + server.hostAndPort() + "/x");
        ASSERT_FALSE(states.empty());
        if (nameMatches) {
            EXPECT_EQ(states.back(), TransferState::Complete);
            EXPECT_EQ(inet.lastErrorNumber(), 0);
            EXPECT_EQ(inet.getChunk(), "served /x");
        } else {
            EXPECT_EQ(states.back(), TransferState::Error);
            EXPECT_EQ(inet.lastErrorNumber(), ErrNo::TransferBase + 60);
            EXPECT_TRUE(server.paths().empty());
        }
    }
}

TEST_F(HttpsTest, UseHttpsSendsLoginAndDataRequestsToTheTlsServer) {
    TlsServer server(loopback);
    ASSERT_TRUE(server.valid());
    ProgramFolder folder;
    SkyloomSide().user("U1").writeIn(folder.programFolder());
    // Rows whose CounterCode is null would stay as well, since the comparison is not true for
    // them.
    Connection::open(ConnectionStringFor(MainDatabasePath()))
        .execute("DELETE FROM Feed WHERE CounterCode <> 'FKLI1'");
    ClientSettings()
        .server(server.hostAndPort())
        .speedMode("10")
        .set("UseHttps", "1")
        .writeTo(folder.clientIni());
    fastProcessingEnabled = true;
    giMaxRecord = 100;
    FakeHost host;
    MainForm form{host};
    // Must precede the connect: the login is already a TLS request and would be refused without
    // this certificate.
    form.transfer().setCaFile(loopback.certFile);
    ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);
    form.setPollingInterval(10);
    form.lblConnect_Click();
    ASSERT_TRUE(WaitUntil([&] { return gbLoggedIn; }, 20000))
        << host.calls.join("\n").toStdString();
    ASSERT_TRUE(WaitUntil(
        [&] {
            // One copy is searched, because begin() and end() of two paths() calls would belong to
            // different vectors.
            const auto p = server.paths();
            return std::find(p.begin(), p.end(), "/GetData.asp") != p.end();
        },
        20000));
    // Polling ends first so that no new request starts while the running one is awaited.
    form.stopPolling();
    WaitUntil([&] { return !form.transfer().stillExecuting(); });
    EXPECT_EQ(server.paths().front(), "/Authenticate.asp");
}
