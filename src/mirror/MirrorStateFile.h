#pragma once

#include <QString>
#include <map>
#include <optional>

#include "mirror/MirrorTick.h"

namespace skyloom {

// What the mirror keeps of one counter between runs.
struct MirrorCounterState {
    // The newest tick known to be in PostgreSQL; none: nothing yet.
    std::optional<TickKey> cursor;
    // Since when the counter has ticks not yet mirrored (stored date-time
    // form, the computer's clock); empty when it has none.
    QString behindSince;
    QString error;  // the last failure reading its tick database
};

// The mirror's state file in the program folder (JSON): one cursor per
// counter and the last failure. The cursor is written only after the ticks
// up to it were committed in PostgreSQL, so it may lag behind what is there
// (the next run sends those ticks again, and they are skipped) but never
// runs ahead of it.
struct MirrorState {
    QString lastError;
    QString lastErrorTime;
    std::map<QString, MirrorCounterState> counters;  // by counter code
    // Server corrections not yet followed: counter code and the file's first
    // tick before the statement, so a correction told just before the end
    // of a run is followed in the next.
    std::map<QString, QString> corrections;
};

// A missing or unreadable file is an empty state: the mirror starts from
// the first tick of each file and skips what PostgreSQL already holds.
[[nodiscard]] MirrorState LoadMirrorState(const QString& path);
// Replaces the file atomically; false on a failure.
[[nodiscard]] bool SaveMirrorState(const QString& path, const MirrorState& state);

}  // namespace skyloom
