/*
 * Ties ini reads to the client settings file and its "Setting" section.
 */
#include "base/ClientSettings.h"

#include "base/Globals.h"
#include "base/mdIni.h"

namespace skyloom {

QString ClientSetting(const QString& key, const QString& defaultValue, int size) {
    return ReadIni(gsClientIniPath, QStringLiteral("Setting"), key, defaultValue, size);
}

bool ClientSettingIsOne(const QString& key) {
    bool ok = false;
    const double v = ClientSetting(key).toDouble(&ok);
    // The default "NONE" fails the conversion, which turns a missing key off.
    return ok && v == 1.0;
}

}  // namespace skyloom
