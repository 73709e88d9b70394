/*
 * Keeps one open entry per distinct line and counts its repeats there. Entries that add() has to
 * close itself wait in closedEarly_ until the next due() hands them out, so a caller must keep
 * calling due() or their counts are never reported.
 */
#include "base/ErrorRepeats.h"

#include <chrono>

namespace skyloom {

ErrorRepeats::Added ErrorRepeats::add(const QString& line, qint64 nowMs) {
    for (Open& open : open_) {
        if (open.line != line) continue;
        // Measured from the entry's first arrival, which repeats leave unchanged: 59999 ms later
        // still counts, 60000 ms begins a new entry.
        if (nowMs - open.since < kWindowMs) return {true, ++open.repeats};
        // Its minute is over: that entry is closed and this one begins anew.
        closedEarly_.push_back({open.line, open.repeats});
        open.since = nowMs;
        open.repeats = 0;
        return {false, 0};
    }
    if (open_.size() >= kMaxOpen) {
        closedEarly_.push_back({open_.front().line, open_.front().repeats});
        open_.erase(open_.begin());
    }
    open_.push_back({line, nowMs, 0});
    return {false, 0};
}

std::vector<ErrorRepeats::Summary> ErrorRepeats::due(qint64 nowMs, bool all) {
    std::vector<Summary> out = std::move(closedEarly_);
    // A moved-from vector's content is unspecified; clearing makes it surely empty.
    closedEarly_.clear();
    for (auto it = open_.begin(); it != open_.end();) {
        if (all || nowMs - it->since >= kWindowMs) {
            out.push_back({it->line, it->repeats});
            it = open_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

QString RepeatedText(const QString& line, int repeats) {
    return line + (repeats == 1 ? QStringLiteral(" (repeated 1 time)")
                                : QStringLiteral(" (repeated %1 times)").arg(repeats));
}

qint64 MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace skyloom
