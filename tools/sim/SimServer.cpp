#include "sim/SimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace skyloom::sim {

namespace {

constexpr const char* kHost = "127.0.0.1";

std::string LongLine() {
    static const std::string pattern = "LONGLINE-0123456789-abcdefghijklmnopqrstuvwxyz-";
    std::string line;
    line.reserve(kLongLineBytes + 2);
    while (line.size() < kLongLineBytes)
        line.append(pattern, 0, std::min(pattern.size(), kLongLineBytes - line.size()));
    return line + "\r\n";
}

// A socket bound to 127.0.0.1:port that does not listen: connections to
// the port are refused while it is held, and nobody else can take the port.
int BindWithoutListening(int port, int& boundPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, kHost, &address.sin_addr);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    boundPort = ntohs(address.sin_port);
    return fd;
}

}  // namespace

SimServer::SimServer(SimConfig config, Log log)
    : service_(config),
      log_(std::move(log)),
      fault_(config.fault, config.faultAfter, config.faultSeconds) {
    if (!fault_.enabled()) return;
    const std::string name = FaultModeName(fault_.mode());
    fault_.onStart = [this, name] {
        log_("fault " + name + " started");
        // The reply being answered still goes out; new connections are refused.
        if (fault_.mode() == FaultMode::Refuse) {
            std::lock_guard lock(serverMutex_);
            if (server_) server_->stop();
        }
    };
    // A refusal has ended once the port listens again (see run()).
    fault_.onEnd = [this, name] {
        if (fault_.mode() != FaultMode::Refuse) log_("fault " + name + " ended");
    };
}

SimServer::~SimServer() {
    stop();
    if (heldSocket_ >= 0) ::close(heldSocket_);
}

std::unique_ptr<httplib::Server> SimServer::makeServer() {
    auto server = std::make_unique<httplib::Server>();
    // The body is read through a content reader: httplib would otherwise
    // decode a form body itself and refuse one beyond 8 KB, which a long
    // feed list exceeds.
    server->Post(
        ".*", [this](const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader& reader) { answer(request, response, reader); });
    // Only SO_REUSEADDR: httplib's default adds SO_REUSEPORT, which would let
    // a second server share a port that is already taken.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        log_("request " + Printable(request.path) + " 404");
        response.status = 404;
    });
    return server;
}

bool SimServer::refusing() const {
    return fault_.enabled() && fault_.mode() == FaultMode::Refuse &&
           fault_.state() == FaultSchedule::State::Active;
}

int SimServer::bind(int port) {
    if (refusing()) {
        heldSocket_ = BindWithoutListening(port, port_);
        if (heldSocket_ < 0) port_ = -1;
    } else {
        std::lock_guard lock(serverMutex_);
        server_ = makeServer();
        port_ = port == 0 ? server_->bind_to_any_port(kHost)
                          : (server_->bind_to_port(kHost, port) ? port : -1);
        serverBound_ = port_ > 0;
    }
    if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    return port_;
}

void SimServer::start() {
    if (fault_.enabled() && fault_.state() == FaultSchedule::State::Active)
        log_("fault " + FaultModeName(fault_.mode()) + " started");
    thread_ = std::thread([this] { run(); });
    // stop() does nothing until the accept loop runs, so wait for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard lock(serverMutex_);
            if (server_ && server_->is_running()) return;
        }
        if (refusing()) return;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SimServer::run() {
    while (!fault_.shuttingDown()) {
        if (refusing()) {
            holdPortWithoutListening();
            continue;
        }
        httplib::Server* server = nullptr;
        {
            std::lock_guard lock(serverMutex_);
            if (!serverBound_) {
                // Listening again after a refusal: a fresh server on the same port.
                server_ = makeServer();
                serverBound_ = server_->bind_to_port(kHost, port_);
                // Connections wait in the listen queue from here on.
                if (serverBound_) log_("fault refuse ended");
            }
            if (serverBound_) server = server_.get();
            serverBound_ = false;
        }
        if (server == nullptr) {
            log_("cannot listen on 127.0.0.1:" + std::to_string(port_) + " again; retrying");
            fault_.waitFor(std::chrono::milliseconds(200));
            continue;
        }
        if (fault_.shuttingDown()) break;
        server->listen_after_bind();  // until stop(): the end, or a refusal starting
    }
    finished_ = true;
}

void SimServer::holdPortWithoutListening() {
    if (heldSocket_ < 0) {
        int port = 0;
        heldSocket_ = BindWithoutListening(port_, port);
    }
    fault_.waitUntilOver();
    if (heldSocket_ >= 0) ::close(heldSocket_);
    heldSocket_ = -1;
}

void SimServer::stop() {
    if (!thread_.joinable()) return;
    fault_.shutDown();
    // A server that is about to listen ignores stop() until it does; repeat.
    while (!finished_) {
        {
            std::lock_guard lock(serverMutex_);
            if (server_) server_->stop();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
}

bool SimServer::endFault() {
    return fault_.end();
}

void SimServer::checkFaultTime() {
    fault_.endIfTimeIsUp();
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
        const FormFields fields = ParseFormBody(body);
        if (fault_.faultThisRequest()) {
            answerWithFault(fields, response);
            return;
        }
        answer = service_.getData(fields);
    } else {
        log_("request " + Printable(request.path) + " 404");
        response.status = 404;
        return;
    }
    log_(answer.log);
    response.set_content(answer.body, "text/plain");
}

void SimServer::answerWithFault(const FormFields& fields, httplib::Response& response) {
    const FaultMode mode = fault_.mode();
    const std::string tag = " fault=" + FaultModeName(mode);
    const std::string head = "request /GetData.asp user=" + Printable(Field(fields, "UserID"));
    switch (mode) {
        case FaultMode::Stall: {
            log_(head + tag);
            if (!fault_.waitUntilOver()) {
                response.status = 503;
                return;
            }
            // Answered late, as a server that comes back would.
            const SimService::Answer late = service_.getData(fields);
            log_(late.log + " late");
            response.set_content(late.body, "text/plain");
            return;
        }
        case FaultMode::Http500:
            log_(head + tag);
            response.status = 500;
            response.set_content(ErrorPage(), "text/html");
            return;
        case FaultMode::Garbage:
            log_(head + tag);
            response.set_content(GarbageBytes(fault_.faulted()), "text/plain");
            return;
        default:
            break;
    }

    // The other faults spoil the usual reply.
    const SimService::Answer usual = service_.getData(fields);
    log_(usual.log + tag);
    switch (mode) {
        case FaultMode::LongLine:
            response.set_content(LongLine() + usual.body, "text/plain");
            return;
        case FaultMode::NoBreaks:
            response.set_content(WithoutLineBreaks(usual.body), "text/plain");
            return;
        case FaultMode::Drip: {
            auto text = std::make_shared<std::string>(usual.body);
            response.set_content_provider(
                text->size(), "text/plain",
                [this, text](size_t offset, size_t length, httplib::DataSink& sink) {
                    if (fault_.shuttingDown()) return false;
                    // Once the fault is over the rest goes out at once.
                    if (fault_.state() != FaultSchedule::State::Active)
                        return sink.write(text->data() + offset, length);
                    if (!sink.write(text->data() + offset, 1)) return false;
                    fault_.waitFor(kDripInterval);
                    return true;
                });
            return;
        }
        default: {
            // Close (and a request that slipped in just as a refusal began):
            // half the reply, then the connection is closed.
            auto text = std::make_shared<std::string>(usual.body);
            response.set_content_provider(text->size() + 1024, "text/plain",
                                          [text](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset == 0 && text->size() > 1)
                                                  sink.write(text->data(), text->size() / 2);
                                              return false;
                                          });
            return;
        }
    }
}

}  // namespace skyloom::sim
