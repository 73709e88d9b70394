#include "sim/SimServer.h"

#include <chrono>
#include <stdexcept>

namespace skyloom::sim {

SimServer::SimServer(SimConfig config, Log log)
    : service_(std::move(config)), log_(std::move(log)) {
    // The body is read through a content reader: httplib would otherwise
    // decode a form body itself and refuse one beyond 8 KB, which a long
    // feed list exceeds.
    server_.Post(
        ".*", [this](const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader& reader) { answer(request, response, reader); });
    // Only SO_REUSEADDR: httplib's default adds SO_REUSEPORT, which would let
    // a second server share a port that is already taken.
    server_.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        log_("request " + Printable(request.path) + " 404");
        response.status = 404;
    });
}

SimServer::~SimServer() {
    stop();
}

int SimServer::bind(int port) {
    port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                      : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    return port_;
}

void SimServer::start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing until the accept loop runs, so wait for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SimServer::stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
}

void SimServer::answer(const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader) {
    std::string body;
    if (!request.is_multipart_form_data()) {
        reader([&body](const char* data, size_t length) {
            body.append(data, length);
            return true;
        });
    }
    SimService::Answer answer;
    if (request.path == "/Authenticate.asp") {
        answer = service_.authenticate(ParseFormBody(body));
    } else if (request.path == "/GetData.asp") {
        answer = service_.getData(ParseFormBody(body));
    } else {
        log_("request " + Printable(request.path) + " 404");
        response.status = 404;
        return;
    }
    log_(answer.log);
    response.set_content(answer.body, "text/plain");
}

}  // namespace skyloom::sim
