#pragma once

#include <QString>
#include <optional>

namespace skyloom {

// The polling speed modes 0 to 10: idle ticks between data requests and the
// mode's name.
struct SpeedMode {
    qint16 pollTicks;
    const char* label;
};

// The mode for 0..10, nothing for any other number.
[[nodiscard]] std::optional<SpeedMode> SpeedModeFor(int mode);

}  // namespace skyloom
