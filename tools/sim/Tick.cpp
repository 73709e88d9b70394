/*
 * Renders ticks as comma-separated text; the reply and dump lines share their trailing fields and
 * differ only in the leading date.
 */
#include "sim/Tick.h"

#include <cstdio>

namespace skyloom::sim {

namespace {

// The fields after the time, shared by the reply and the dump forms.
std::string TickFields(const Tick& tick) {
    return FormatPrice(tick.priceCents) + ',' + std::to_string(tick.volume) + ',' + tick.type +
           ',' + std::to_string(tick.openInt) + ',' + std::to_string(tick.no);
}

}  // namespace

std::string FormatPrice(qint32 cents) {
    char text[32];
    const char* sign = cents < 0 ? "-" : "";
    // Widened before negating, since the negative of the smallest qint32 does not fit in 32 bits.
    const qint64 magnitude = cents < 0 ? -qint64(cents) : qint64(cents);
    // The sign is printed apart because -5 cents has a whole part of 0: it becomes "-0.05".
    std::snprintf(text, sizeof text, "%s%lld.%02lld", sign, static_cast<long long>(magnitude / 100),
                  static_cast<long long>(magnitude % 100));
    return text;
}

std::string TickDate(const Tick& tick) {
    return tick.time().stored().left(10).toStdString();
}

std::string TickLine(const Tick& tick) {
    return tick.time().stored().mid(11).toStdString() + ',' + TickFields(tick);
}

std::string DumpLine(const Tick& tick) {
    return tick.time().stored().toStdString() + ',' + TickFields(tick);
}

}  // namespace skyloom::sim
