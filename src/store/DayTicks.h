#pragma once

#include <QVariant>
#include <vector>

#include "base/DateLib.h"
#include "store/mdDb.h"

namespace skyloom {

// One tick as the transaction viewer lists it: the stored values as read.
struct DayTick {
    QVariant dateTime;  // stored text, so text order is time order
    QVariant price;
    QVariant type;
    QVariant volume;
};

// The ticks of one calendar day of a tick database, newest first; ticks of
// one second in falling No order. The day is a range on the indexed
// DateTime.
[[nodiscard]] std::vector<DayTick> ReadDayTicks(Connection& ticks, const DateTime& day);

}  // namespace skyloom
