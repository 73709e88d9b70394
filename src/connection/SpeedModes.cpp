/*
 * Looks up a polling speed by its number in a fixed table, slowest first.
 */
#include "connection/SpeedModes.h"

namespace skyloom {

std::optional<SpeedMode> SpeedModeFor(int mode) {
    static const SpeedMode modes[] = {
        {300, "5 Minute"}, {240, "4 Minute"}, {180, "3 Minute"}, {120, "2 Minute"},
        {60, "1 Minute"},  {30, "30 Second"}, {20, "20 Second"}, {15, "15 Second"},
        {10, "10 Second"}, {5, "5 Second"},   {1, "No Delay"},
    };
    // These bounds match the eleven rows; a new row needs the upper one raised too.
    if (mode < 0 || mode > 10) return std::nullopt;
    return modes[mode];
}

}  // namespace skyloom
