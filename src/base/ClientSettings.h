#pragma once

#include <QString>

namespace skyloom {

// A key of section "Setting" of the client settings file (gsClientIniPath).
[[nodiscard]] QString ClientSetting(const QString& key,
                                    const QString& defaultValue = QStringLiteral("NONE"),
                                    int size = 255);

// True when the setting reads as the number 1 ("1", " 1", "1.0"); anything
// else, a missing key included, is off.
[[nodiscard]] bool ClientSettingIsOne(const QString& key);

}  // namespace skyloom
