#pragma once

#include <QString>

// Settings files in the profile-file format: "[Section]" header lines followed
// by "key=value" lines, ";" comment lines. Section and key names match without
// regard to letter case and the first match wins.
namespace skyloom {

// Value of key in section of file, at most size - 1 characters, blanks and one
// trailing NUL removed. A missing file, section or key gives defaultValue,
// cut and trimmed the same way.
[[nodiscard]] QString ReadIni(const QString& file, const QString& section, const QString& key,
                              const QString& defaultValue = QStringLiteral("NONE"), int size = 255);

// Stores value under section and key, creating the file, the section or the key
// as needed; every other line of the file stays as it was. The file is replaced
// atomically. False on any failure; never throws.
[[nodiscard]] bool WriteIni(const QString& file, const QString& section, const QString& key,
                            const QString& value);

// WriteIni for callers that report the failure: throws AppError with
// PermissionDenied when the system refused access, PathAccess otherwise.
void WriteIniOrThrow(const QString& file, const QString& section, const QString& key,
                     const QString& value);

}  // namespace skyloom
