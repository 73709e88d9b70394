#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/Fault.h"
#include "sim/SimService.h"

namespace skyloom::sim {

// The service over HTTP on 127.0.0.1, answering in its own threads, with
// the configured fault injected into the data replies while it is on.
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
    // Starts answering; returns once the server accepts requests (or, while
    // a refusal is on, once it holds the port without listening).
    void start();
    // Stops answering and joins the thread. Idempotent.
    void stop();

    // Ends the fault; false when there was none to end.
    bool endFault();
    // Ends the fault when its time is up; call now and then.
    void checkFaultTime();
    // Data requests faulted so far.
    unsigned long long faultedRequests() const { return fault_.faulted(); }

    int port() const { return port_; }

  private:
    std::unique_ptr<httplib::Server> makeServer();
    void run();
    bool refusing() const;
    void holdPortWithoutListening();
    void answer(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader& reader);
    void answerWithFault(const FormFields& fields, httplib::Response& response);

    SimService service_;
    Log log_;
    FaultSchedule fault_;
    std::mutex serverMutex_;
    std::unique_ptr<httplib::Server> server_;  // the one listening now, if any
    bool serverBound_ = false;                 // server_ is bound and not yet listening
    int heldSocket_ = -1;                      // the port held while refusing
    std::thread thread_;
    std::atomic<bool> finished_{false};
    int port_ = 0;
};

}  // namespace skyloom::sim
