#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "sim/FormBody.h"
#include "sim/SimConfig.h"
#include "sim/StreamRegistry.h"

namespace skyloom::sim {

// The answers of the server, without the HTTP around them. Thread-safe: the
// HTTP server calls it from several threads at once.
class SimService {
  public:
    // The live ticks start counting now.
    explicit SimService(SimConfig config);

    struct Answer {
        std::string body;
        std::string log;  // one line for the request log, no line end
    };

    // POST /Authenticate.asp: UID, PWD (and PID, Lng, SkyloomLiveVer, unused).
    Answer authenticate(const FormFields& fields);
    // POST /GetData.asp: Feed, UserID, MaxRecord.
    Answer getData(const FormFields& fields);

    // Live ticks released per counter so far: the backlog, then at the rate.
    quint64 released() const;

  private:
    const SimConfig config_;
    StreamRegistry streams_;
    const std::chrono::steady_clock::time_point started_;
    std::atomic<bool> ordersSent_{false};
};

// MaxRecord as the server reads it: a positive decimal whole number, else 100.
std::size_t ParseMaxRecord(const std::string& text);

// Text from a request made fit for one log line: control characters become "?".
std::string Printable(const std::string& text);

}  // namespace skyloom::sim
