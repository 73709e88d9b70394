/*
 * Defines the shared variables with their start values and can set them all back. Nothing here
 * locks, so threads sharing them need their own ordering.
 */
#include "base/Globals.h"

namespace skyloom {

QString gsClientIniPath;
QString gsDataPath;
QString gsSkyloomIniPath;
QString gsSkyloomLiveIniPath;
QString gsServer;
QString gsUserID;
qint16 giMaxRecord = 0;
qint16 giSpeedMode = 0;

QString gsActivity;
QString gsErrCaption;

bool gbLoggedIn = false;
qint16 giPollTicks = 0;

QString databasePassword;
bool fastProcessingEnabled = false;
bool catchUpEnabled = true;
bool catchUpInProgress = false;

// The start values are repeated by hand, so one added or changed above needs the same here.
void ResetGlobals() {
    gsClientIniPath.clear();
    gsDataPath.clear();
    gsSkyloomIniPath.clear();
    gsSkyloomLiveIniPath.clear();
    gsServer.clear();
    gsUserID.clear();
    giMaxRecord = 0;
    giSpeedMode = 0;
    gsActivity.clear();
    gsErrCaption.clear();
    gbLoggedIn = false;
    giPollTicks = 0;
    databasePassword.clear();
    fastProcessingEnabled = false;
    catchUpEnabled = true;
    catchUpInProgress = false;
}

}  // namespace skyloom
