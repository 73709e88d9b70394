#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skyloom::test {

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;          // without the query
    std::string target;        // as sent on the request line
    httplib::Headers headers;  // names compare without regard to case
    std::string body;          // the exact bytes

    // The first value of the header, "" when absent.
    std::string header(const std::string& name) const;
};

// An HTTP server on 127.0.0.1 and a free port, running in its own thread for
// the lifetime of the object. Every request is recorded before its handler
// runs; handlers are scripted per path (any method). A path without a handler
// gets 404.
class TestHttpServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    TestHttpServer();  // listening on return; throws std::runtime_error if it cannot
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Sets (or replaces) the handler of a path; may be called while running.
    void on(const std::string& path, Handler handler);

    int port() const { return port_; }
    // "127.0.0.1:<port>" and "http://127.0.0.1:<port>".
    std::string hostAndPort() const;
    std::string baseUrl() const;

    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    // Blocks until at least count requests have arrived or max has passed.
    bool waitForRequests(size_t count, std::chrono::milliseconds max) const;

    // For handlers that stall: blocks until stop() begins or max has passed;
    // true when the server is stopping.
    bool waitForStop(std::chrono::milliseconds max) const;

    // Releases stalled handlers, closes the port and joins the thread.
    // Idempotent; the destructor calls it.
    void stop();

  private:
    void dispatch(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, Handler> handlers_;
    std::vector<RecordedRequest> requests_;
    bool stopping_ = false;
};

}  // namespace skyloom::test
