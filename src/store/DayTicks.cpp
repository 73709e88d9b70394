/*
 * Reads one day's ticks as a half-open range, its start included and its end not, and copies them
 * into a vector.
 */
#include "store/DayTicks.h"

namespace skyloom {

std::vector<DayTick> ReadDayTicks(Connection& ticks, const DateTime& day) {
    // Any moment of the day selects the whole day.
    const DateTime midnight = day.dateOnly();
    Statement s =
        ticks.prepare(QStringLiteral("SELECT \"DateTime\", Price, Type, Volume FROM Counter "
                                     "WHERE \"DateTime\" >= ?1 AND \"DateTime\" < ?2 "
                                     "ORDER BY \"DateTime\" DESC, \"No\" DESC"));
    s.bind(1, midnight.stored());
    s.bind(2, DayEndText(midnight));
    std::vector<DayTick> rows;
    while (s.next()) rows.push_back({s.value(0), s.value(1), s.value(2), s.value(3)});
    return rows;
}

}  // namespace skyloom
