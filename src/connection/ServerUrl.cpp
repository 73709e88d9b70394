/*
 * Joins scheme, gsServer and page just as they are, adding no slash and no escaping between them.
 */
#include "connection/ServerUrl.h"

#include "base/ClientSettings.h"
#include "base/Globals.h"

namespace skyloom {

QString ServerUrl(const QString& page) {
    const QString scheme = ClientSettingIsOne(QStringLiteral("UseHttps"))
                               ? QStringLiteral("https://")
                               : QStringLiteral("http://");
    return scheme + gsServer + page;
}

}  // namespace skyloom
