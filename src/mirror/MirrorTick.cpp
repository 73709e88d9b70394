/*
 * Orders ticks column by column, date-time first; a missing value sorts before a present one.
 */
#include "mirror/MirrorTick.h"

#include <tuple>

namespace skyloom {

bool TickLess(const MirrorTick& a, const MirrorTick& b) {
    return std::tie(a.dateTime, a.no, a.price, a.volume, a.type, a.openInt) <
           std::tie(b.dateTime, b.no, b.price, b.volume, b.type, b.openInt);
}

}  // namespace skyloom
