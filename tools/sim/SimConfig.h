#pragma once

#include <QtGlobal>
#include <optional>
#include <string>
#include <vector>

#include "sim/ConfigFiles.h"
#include "startup/DateLib.h"

namespace skyloom::sim {

// What the server serves; filled from the command line.
struct SimConfig {
    quint64 seed = 1;
    DateTime origin;                       // the first tick's time (moved into trading hours)
    int historyDays = 1;                   // ticks before origin + historyDays are there at once
    double rate = 5;                       // further ticks per counter per second of wall time
    UserTable users;                       // empty: nobody can log in
    std::vector<std::string> orders;       // sent once, with the first data reply
    std::optional<std::string> errorText;  // sent with every data reply
};

}  // namespace skyloom::sim
