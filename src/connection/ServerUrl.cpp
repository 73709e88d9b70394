#include "connection/ServerUrl.h"

#include "startup/ClientSettings.h"
#include "startup/Globals.h"

namespace skyloom {

QString ServerUrl(const QString& page) {
    const QString scheme = ClientSettingIsOne(QStringLiteral("UseHttps"))
                               ? QStringLiteral("https://")
                               : QStringLiteral("http://");
    return scheme + gsServer + page;
}

}  // namespace skyloom
