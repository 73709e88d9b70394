/*
 * Formats the version text sent with the login request.
 */
#include "connection/FormState.h"

#include "Version.h"

namespace skyloom {

QString FormState::versionText() {
    // Revisions 7 and 107 both give "07".
    return QStringLiteral("%1.%2%3")
        .arg(kVersionMajor)
        .arg(kVersionMinor)
        .arg(kVersionRevision % 100, 2, 10, QLatin1Char('0'));
}

}  // namespace skyloom
