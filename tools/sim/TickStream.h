#pragma once

#include <QtGlobal>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/DateLib.h"
#include "sim/Tick.h"

namespace skyloom::sim {

// The endless tick stream of one counter code, the same for the same seed,
// code and origin. Ticks are generated on demand and kept, so a resume point
// is found by binary search. Thread-safe.
//
// Each tick lies 0, 1 or 2 seconds after the previous one, inside trading
// hours 09:00:00-16:59:59 of weekdays (past the close the stream goes on at
// 09:00:00 of the next weekday). Ticks of the same second are numbered 1, 2,
// 3...; price, volume, type and open interest are random walks.
//
// Availability: the ticks before historyEnd are there from the start; of the
// rest only the first `released` ones (the caller counts them from the wall
// clock). So what is available is always a prefix of the stream.
class TickStream {
  public:
    TickStream(quint64 seed, const std::string& code, DateTime origin, DateTime historyEnd);
    TickStream(const TickStream&) = delete;
    TickStream& operator=(const TickStream&) = delete;

    // The first count ticks, availability aside.
    std::vector<Tick> first(std::size_t count);

    // Number of ticks before historyEnd.
    std::size_t historyCount();

    // The available ticks strictly after `resume` in tick order (from the very
    // first tick when there is none), at most max of them.
    std::vector<Tick> after(const std::optional<TickKey>& resume, std::size_t max,
                            quint64 released);

  private:
    void generateOne();
    void ensureGenerated(std::size_t count);
    // Whether tick i is available; generates up to it as far as needed.
    bool available(std::size_t i, quint64 released);

    std::mutex mutex_;
    const qint64 originSerial_;
    const qint64 historyEndSerial_;
    quint64 rng_;
    std::vector<Tick> ticks_;
    std::optional<std::size_t> historyCount_;  // known once a tick at or past historyEnd exists
};

}  // namespace skyloom::sim
