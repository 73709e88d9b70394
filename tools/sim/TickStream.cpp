#include "sim/TickStream.h"

#include <algorithm>

#include "sim/TradingCalendar.h"

namespace skyloom::sim {

namespace {

constexpr qint32 kCentre = 100000;  // 1000.00
constexpr qint32 kFloor = 100;      // 1.00

// The generator is spelled out rather than taken from <random> so that a
// stream is the same with every standard library.
quint64 Mix64(quint64 z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

quint64 Fnv1a64(const std::string& text) {
    quint64 h = 0xCBF29CE484222325ULL;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ULL;
    }
    return h;
}

// splitmix64 step.
quint64 NextRandom(quint64& state) {
    state += 0x9E3779B97F4A7C15ULL;
    return Mix64(state);
}

// 0..n-1; the modulo bias is irrelevant for a simulation.
qint32 Below(quint64& state, qint32 n) {
    return static_cast<qint32>(NextRandom(state) % static_cast<quint64>(n));
}

}  // namespace

TickStream::TickStream(quint64 seed, const std::string& code, DateTime origin, DateTime historyEnd)
    : originSerial_(origin.serialSeconds()),
      historyEndSerial_(historyEnd.serialSeconds()),
      rng_(Mix64(Mix64(seed) ^ Fnv1a64(code))) {}

void TickStream::generateOne() {
    Tick tick;
    if (ticks_.empty()) {
        tick.serial = NextTradingSecond(originSerial_);
        tick.priceCents = kCentre - 5000 + Below(rng_, 10001);
        tick.openInt = 1000 + Below(rng_, 4001);
    } else {
        const Tick& prev = ticks_.back();
        const qint32 step = Below(rng_, 3);
        if (step == 0) {
            tick.serial = prev.serial;
            tick.no = prev.no + 1;
        } else {
            tick.serial = NextTradingSecond(prev.serial + step);
        }
        // A free walk near the centre, pulled back by a cent per 50.00 away from it.
        const qint32 pull = (prev.priceCents - kCentre) / 5000;
        tick.priceCents = std::max(kFloor, prev.priceCents + Below(rng_, 11) - 5 - pull);
        tick.openInt = std::max(0, prev.openInt + Below(rng_, 7) - 3);
    }
    tick.volume = 1 + Below(rng_, 50);
    tick.type = Below(rng_, 2) == 0 ? 'B' : 'S';
    ticks_.push_back(tick);
    if (!historyCount_ && tick.serial >= historyEndSerial_) historyCount_ = ticks_.size() - 1;
}

void TickStream::ensureGenerated(std::size_t count) {
    while (ticks_.size() < count) generateOne();
}

bool TickStream::available(std::size_t i, quint64 released) {
    while (true) {
        if (historyCount_) return i < *historyCount_ + released;
        if (i < ticks_.size()) return true;  // before historyEnd
        generateOne();
    }
}

std::vector<Tick> TickStream::first(std::size_t count) {
    std::lock_guard lock(mutex_);
    ensureGenerated(count);
    return {ticks_.begin(), ticks_.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::size_t TickStream::historyCount() {
    std::lock_guard lock(mutex_);
    while (!historyCount_) generateOne();
    return *historyCount_;
}

std::vector<Tick> TickStream::after(const std::optional<TickKey>& resume, std::size_t max,
                                    quint64 released) {
    std::lock_guard lock(mutex_);
    std::size_t start = 0;
    if (resume) {
        // Generate past the resume point, but never beyond what is available:
        // a point far ahead of the stream must not make it grow without end.
        while (ticks_.empty() || ticks_.back().key() <= *resume) {
            const std::size_t next = ticks_.size();
            if (!available(next, released)) break;
            ensureGenerated(next + 1);
        }
        const auto it =
            std::upper_bound(ticks_.begin(), ticks_.end(), *resume,
                             [](const TickKey& key, const Tick& tick) { return key < tick.key(); });
        start = static_cast<std::size_t>(it - ticks_.begin());
    }
    std::vector<Tick> out;
    for (std::size_t i = start; out.size() < max && available(i, released); ++i) {
        ensureGenerated(i + 1);
        out.push_back(ticks_[i]);
    }
    return out;
}

}  // namespace skyloom::sim
