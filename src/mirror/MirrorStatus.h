#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <vector>

namespace skyloom {

// How far the mirror trails one tick database.
struct MirrorLag {
    QString code;
    qint64 ticksBehind = 0;  // ticks of the file after the mirror's cursor
    // Since ticks have been waiting: 0 when none wait, none when some wait
    // but the mirror has not seen them yet (it was off or never started).
    std::optional<qint64> secondsBehind = 0;
    QString error;  // the mirror's last failure on this counter
};

// The mirror as --status shows it, from its state file and the tick databases.
struct MirrorReport {
    QString url;  // the setting, or why it is refused
    QString lastError;
    QString lastErrorTime;
    std::vector<MirrorLag> counters;
    // Some counter has waited longer than the status line allows.
    [[nodiscard]] bool behind() const;
};

// None when no mirror is set up. counters: code and tick database path.
[[nodiscard]] std::optional<MirrorReport> CollectMirrorReport(
    const std::vector<std::pair<QString, QString>>& counters);

}  // namespace skyloom
