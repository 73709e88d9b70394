#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// What a login and the first data request need, looked at before the first
// login without asking anything: the one check behind the window's notice,
// headless mode's opening lines and the "ready" section of --status.
namespace skyloom {

// One piece of the set-up: what it is, what was found, and (when it is
// missing or suspect) where it is read from and what sets it.
struct ReadinessItem {
    enum class Level {
        Ok,       // in place
        Note,     // works, but likely not what the user wants (the shipped loopback server)
        Missing,  // the login or the charts cannot work without it
    };
    QString name;  // "Skyloom folder", "user id", "password", "data folder", "server", ...
    Level level = Level::Ok;
    QString value;   // what was found ("U123", "present", a folder, an address, "on")
    QString advice;  // where it is read from and what sets it
};

// A program folder that cannot work: it does not exist, or lacks the
// settings file or the main database. The text names the path and what is
// missing; nothing when the folder holds both.
[[nodiscard]] std::optional<QString> ProgramFolderProblem(const QString& programFolder);

// Reads the client settings file (gsClientIniPath), Skyloom's settings and
// the per-user store as the connect operation would, without asking and
// without changing the process-wide state.
[[nodiscard]] std::vector<ReadinessItem> CheckReadiness();

// One line per missing piece ("the user id is not set: ..."); empty when
// everything needed is in place.
[[nodiscard]] QStringList ReadinessNotices(const std::vector<ReadinessItem>& items);

}  // namespace skyloom
