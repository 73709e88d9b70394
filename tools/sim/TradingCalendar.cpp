/*
 * Splits serial seconds into a floored day number and the seconds within that day, then derives
 * weekdays and trading hours from both.
 */
#include "sim/TradingCalendar.h"

namespace skyloom::sim {

namespace {

constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kOpen = 9 * 3600;    // 09:00:00
constexpr qint64 kClose = 17 * 3600;  // the first second after the session

qint64 FloorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    // Division truncates toward zero; second -1 must fall in day -1, so that the seconds within a
    // day stay in 0..86399.
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

// Serial day 0 (1899-12-30) was a Saturday.
int WeekdayOfDay(qint64 day) {
    // Day 0 gives 5, Saturday; the second modulo keeps negative days in 0..6.
    return static_cast<int>(((day + 5) % 7 + 7) % 7);
}

}  // namespace

int Weekday(qint64 serial) {
    return WeekdayOfDay(FloorDiv(serial, kSecondsPerDay));
}

qint64 NextTradingSecond(qint64 serial) {
    qint64 day = FloorDiv(serial, kSecondsPerDay);
    const qint64 inDay = serial - day * kSecondsPerDay;
    if (WeekdayOfDay(day) < 5) {
        if (inDay < kOpen) return day * kSecondsPerDay + kOpen;
        if (inDay < kClose) return serial;
    }
    // Reached on weekends and past the close: Friday 17:00:00 moves on to Monday 09:00:00.
    do {
        ++day;
    } while (WeekdayOfDay(day) >= 5);
    return day * kSecondsPerDay + kOpen;
}

DateTime DefaultOrigin(const DateTime& now, int days) {
    DateTime day = now.dateOnly().addDays(-days);
    while (Weekday(day.serialSeconds()) >= 5) day = day.addDays(-1);
    return day.addSeconds(kOpen);
}

}  // namespace skyloom::sim
