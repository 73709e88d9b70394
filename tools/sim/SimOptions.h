#pragma once

#include <QtGlobal>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/DateLib.h"
#include "sim/Fault.h"

namespace skyloom::sim {

// The command line of SkyloomLiveSim.
struct SimOptions {
    enum class Mode { Serve, Dump, Help };
    Mode mode = Mode::Serve;

    int port = -1;           // required to serve; 0 picks a free port
    std::string usersFile;   // empty: no users
    std::string ordersFile;  // empty: no orders
    std::optional<std::string> errorText;
    quint64 seed = 1;
    double rate = 5;
    int historyDays = 1;
    quint64 backlog = 0;             // live ticks per counter released at once
    std::optional<DateTime> origin;  // none: DefaultOrigin(now, historyDays)
    std::vector<std::string> counters{"COMPOSITE", "FKLI1", "FKLI2"};
    std::optional<FaultMode> fault;  // none: no fault
    unsigned long long faultAfter = 0;
    double faultSeconds = 0;  // 0: until SIGUSR1

    std::string dumpCode;
    std::size_t dumpCount = 0;
};

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The arguments after the program name. Throws UsageError saying what is wrong.
SimOptions ParseOptions(const std::vector<std::string>& args);

// The help text; the example codes are the --counters ones.
std::string UsageText(const SimOptions& options);

}  // namespace skyloom::sim
