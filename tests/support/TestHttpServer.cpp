/*
 * Serves scripted replies from a background thread and keeps a record of the requests it
 * dispatches. The constructor binds, starts the thread and waits until it accepts connections;
 * dispatch() then runs on httplib's threads while the test calls the other methods. One mutex
 * guards the handlers, the records and the stopping flag, and one condition variable wakes both
 * kinds of waiter.
 */
#include "support/TestHttpServer.h"

#include <stdexcept>

namespace skyloom::test {

std::string RecordedRequest::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

TestHttpServer::TestHttpServer() {
    const auto plain = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    // Methods with a body read it through a content reader: httplib would
    // otherwise parse a form-encoded body and refuse one beyond 8 KB.
    const auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) {
        if (request.is_multipart_form_data()) {
            // Answered before dispatch(), so such a request is neither recorded nor counted by
            // waitForRequests().
            response.status = 415;  // its raw bytes cannot be recorded
            return;
        }
        // The request is const and its body is still unread, so a copy collects the chunks. Record
        // and handler then see a complete body, as if httplib had read it.
        httplib::Request copy = request;
        reader([&copy](const char* data, size_t length) {
            copy.body.append(data, length);
            return true;
        });
        dispatch(copy, response);
    };
    // Every method goes through one dispatcher, so handlers are chosen by path alone.
    server_.Get(".*", plain);
    server_.Options(".*", plain);
    server_.Post(".*", withBody);
    server_.Put(".*", withBody);
    server_.Patch(".*", withBody);
    server_.Delete(".*", withBody);

    // Clients keep connections alive; a short idle time-out lets stop()
    // return quickly.
    server_.set_keep_alive_timeout(1);
    // Binding here, before the thread starts, makes the port known to the constructor and turns a
    // failed bind into an exception on the caller's thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });

    // stop() is ignored until the accept loop runs, so wait for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            thread_.detach();
            throw std::runtime_error("test server: did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TestHttpServer::~TestHttpServer() {
    stop();
}

void TestHttpServer::on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

std::string TestHttpServer::hostAndPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string TestHttpServer::baseUrl() const {
    return "http://" + hostAndPort();
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t TestHttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool TestHttpServer::waitForRequests(size_t count, std::chrono::milliseconds max) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so requests that came earlier count and the
    // call may return at once. On a timeout the result is the condition's last value.
    return changed_.wait_for(lock, max, [&] { return requests_.size() >= count; });
}

bool TestHttpServer::waitForStop(std::chrono::milliseconds max) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, max, [&] { return stopping_; });
}

void TestHttpServer::stop() {
    {
        // Setting the flag under the lock keeps a waiter from missing the notification between its
        // test and its sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Must come before the join: the listening thread ends only after running handlers have
    // returned, and one stalled in waitForStop() returns only when woken.
    changed_.notify_all();
    // A second call finds the thread already joined and does nothing more.
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

void TestHttpServer::dispatch(const httplib::Request& request, httplib::Response& response) {
    // The handler is copied under the lock but run after its release. It may therefore call on(),
    // requests() or waitForStop() without deadlock, and replacing it meanwhile leaves the running
    // copy intact.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(
            {request.method, request.path, request.target, request.headers, request.body});
        const auto it = handlers_.find(request.path);
        if (it != handlers_.end()) handler = it->second;
    }
    changed_.notify_all();
    if (handler) {
        handler(request, response);
    } else {
        response.status = 404;
        response.set_content("Not found", "text/plain");
    }
}

}  // namespace skyloom::test
