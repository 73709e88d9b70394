#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/Tick.h"

namespace skyloom::sim {

// One counter of a feed list: its code and the last tick the client holds.
struct FeedEntry {
    std::string code;
    std::optional<TickKey> after;  // none: the client holds no tick yet

    bool operator==(const FeedEntry&) const = default;
};

struct FeedList {
    std::string maintenanceStamp;  // "yyyy-Mmm-dd hh:nn:ss" or empty
    std::vector<FeedEntry> counters;
};

class FeedListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads a feed list after form decoding (blanks are real blanks by then):
//   MAINTENANCE,<stamp>,0|CODE,<dd-Mmm-yyyy hh:nn:ss>,<No>|...|
// with "2000-Jan-01" and any number in place of a last tick for an empty
// tick database. The forms are checked exactly, as the client writes them,
// so that a client writing anything else is noticed. Throws FeedListError
// saying what is wrong.
FeedList ParseFeedList(const std::string& text);

}  // namespace skyloom::sim
