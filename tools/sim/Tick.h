#pragma once

#include <QtGlobal>
#include <compare>
#include <string>

#include "base/DateLib.h"

namespace skyloom::sim {

// Where a tick sits in the stream: its second, then its number within that
// second. Ticks are ordered by this key and no two ticks share one.
struct TickKey {
    qint64 serial = 0;  // DateTime::serialSeconds()
    qint32 no = 0;

    auto operator<=>(const TickKey&) const = default;
    bool operator==(const TickKey&) const = default;
};

struct Tick {
    qint64 serial = 0;      // trade time, DateTime::serialSeconds()
    qint32 no = 1;          // 1, 2, 3... among the ticks of the same second
    qint32 priceCents = 0;  // price times 100, at least 100
    qint32 volume = 0;      // 1..50
    char type = 'B';        // 'B' or 'S'
    qint32 openInt = 0;     // never negative

    TickKey key() const { return {serial, no}; }
    DateTime time() const { return DateTime::fromSerialSeconds(serial); }
};

// "1234.05": always "." and exactly two decimals.
std::string FormatPrice(qint32 cents);

// "YYYY-MM-DD", the date part of a counter header.
std::string TickDate(const Tick& tick);

// "hh:nn:ss,PRICE,VOLUME,TYPE,OPENINT,NO", a tick line of a reply (no line end).
std::string TickLine(const Tick& tick);

// "YYYY-MM-DD HH:MM:SS,PRICE,VOLUME,TYPE,OPENINT,NO", as --dump prints it.
std::string DumpLine(const Tick& tick);

}  // namespace skyloom::sim
