#pragma once

#include <QtGlobal>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/DateLib.h"
#include "sim/TickStream.h"

namespace skyloom::sim {

// One tick stream per counter code, made at the first request for the code
// and kept for the life of the server. Thread-safe.
class StreamRegistry {
  public:
    StreamRegistry(quint64 seed, DateTime origin, DateTime historyEnd);

    // The stream stays valid as long as the registry.
    TickStream& stream(const std::string& code);

  private:
    const quint64 seed_;
    const DateTime origin_;
    const DateTime historyEnd_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<TickStream>> streams_;
};

}  // namespace skyloom::sim
