#pragma once

#include <QtGlobal>
#include <optional>
#include <string>
#include <vector>

#include "base/DateLib.h"
#include "sim/ConfigFiles.h"
#include "sim/Fault.h"

namespace skyloom::sim {

// What the server serves; filled from the command line.
struct SimConfig {
    quint64 seed = 1;
    DateTime origin;                       // the first tick's time (moved into trading hours)
    int historyDays = 1;                   // ticks before origin + historyDays are there at once
    double rate = 5;                       // further ticks per counter per second of wall time
    quint64 backlog = 0;                   // of the further ticks, released at the start
    UserTable users;                       // empty: nobody can log in
    std::vector<std::string> orders;       // sent once, with the first data reply
    std::optional<std::string> errorText;  // sent with every data reply
    std::optional<FaultMode> fault;        // none: the server behaves
    unsigned long long faultAfter = 0;     // data replies answered normally before the fault
    double faultSeconds = 0;               // how long the fault lasts; 0: until ended
};

}  // namespace skyloom::sim
