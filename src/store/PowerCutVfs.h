#pragma once

#include <QString>

// A power cut for the tests: a shim over SQLite's default VFS that, before
// every write and truncation of a named file, appends what the file held
// there to an undo log, and marks each file's successful syncs in it. After
// the process is killed, ForgetUnsyncedWrites rolls every file back to its
// content at its last sync, as the loss of the page cache in a power cut
// would. Deletions count as durable, and so do writes that do not go through
// SQLite (the settings files, copied templates).
//
// The program installs the shim only when SKYLOOM_POWER_CUT_LOG names the
// undo log (InstallPowerCutVfsFromEnvironment, called first thing in main);
// otherwise nothing of it runs.
namespace skyloom {

inline constexpr const char* kPowerCutLogVariable = "SKYLOOM_POWER_CUT_LOG";

// Registers the shim as the default VFS when the variable is set; false when
// it is not set. Throws AppError when the log cannot be opened.
[[nodiscard]] bool InstallPowerCutVfsFromEnvironment();

// What a roll-back undid.
struct ForgottenWrites {
    qint64 logged = 0;  // records in the log: changes, syncs, deletions
    int files = 0;      // files with writes after their last sync
    qint64 writes = 0;  // writes and truncations undone
    qint64 bytes = 0;   // bytes put back
};

// Undoes, newest first, every logged change made after each file's last
// sync, then removes the log. Throws AppError when the log is damaged or a
// file cannot be rolled back. A missing log undoes nothing.
[[nodiscard]] ForgottenWrites ForgetUnsyncedWrites(const QString& logPath);

}  // namespace skyloom
