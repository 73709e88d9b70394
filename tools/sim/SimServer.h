#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <thread>

#include "sim/SimService.h"

namespace skyloom::sim {

// The service over HTTP on 127.0.0.1, answering in its own threads.
class SimServer {
  public:
    using Log = std::function<void(const std::string& line)>;

    // log receives one line per request; it is called from several threads.
    SimServer(SimConfig config, Log log);
    ~SimServer();  // stops
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds 127.0.0.1:port (0: a free port) and returns the port; requests
    // wait in the queue until start(). Throws std::runtime_error.
    int bind(int port);
    // Starts answering; returns once the server accepts requests.
    void start();
    // Stops answering and joins the thread. Idempotent.
    void stop();

    int port() const { return port_; }

  private:
    void answer(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader& reader);

    SimService service_;
    Log log_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace skyloom::sim
