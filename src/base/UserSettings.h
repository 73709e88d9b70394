#pragma once

#include <QString>

// Per-user settings store shared with Skyloom: one settings file per
// application name in the user's configuration folder, read and written with
// mdIni.
namespace skyloom {

// ${XDG_CONFIG_HOME:-$HOME/.config}/<application>/<application>.ini, looked up
// afresh at every call.
[[nodiscard]] QString UserSettingsPath(const QString& application);

// The stored value, or "" when the file, the section or the key is missing.
[[nodiscard]] QString GetUserSetting(const QString& application, const QString& section,
                                     const QString& key);

// Stores the value, creating the folder (0700) and the file (0600) as needed.
// Throws AppError (PermissionDenied or PathAccess) when the write fails.
void SaveUserSetting(const QString& application, const QString& section, const QString& key,
                     const QString& value);

}  // namespace skyloom
