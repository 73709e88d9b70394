#pragma once

#include <QtGlobal>

#include "base/DateLib.h"

// Trading hours of the simulated market: 09:00:00 to 16:59:59, Monday to
// Friday. Times are DateTime serial seconds.
namespace skyloom::sim {

// Monday 0 .. Sunday 6.
int Weekday(qint64 serial);

// The first trading second at or after the given one: itself when it lies in
// trading hours, else 09:00:00 of the same or the next weekday.
qint64 NextTradingSecond(qint64 serial);

// 09:00:00 of the day `days` before today, or of the last weekday before that
// day when it falls on a weekend.
DateTime DefaultOrigin(const DateTime& now, int days);

}  // namespace skyloom::sim
