/*
 * Finds or creates the tick stream of a counter code under one lock, so that simultaneous first
 * requests share a single stream.
 */
#include "sim/StreamRegistry.h"

namespace skyloom::sim {

StreamRegistry::StreamRegistry(quint64 seed, DateTime origin, DateTime historyEnd)
    : seed_(seed), origin_(origin), historyEnd_(historyEnd) {}

TickStream& StreamRegistry::stream(const std::string& code) {
    std::lock_guard lock(mutex_);
    auto& slot = streams_[code];
    if (!slot) slot = std::make_unique<TickStream>(seed_, code, origin_, historyEnd_);
    return *slot;
}

}  // namespace skyloom::sim
