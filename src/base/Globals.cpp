/*
 * Defines the process-wide variables with their start values, plus one function that puts every
 * one of them back.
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

QString gsDatabasePassword;
bool gbFastProcessing = false;
bool gbCatchUp = true;
bool gbCatchingUp = false;

// Repeats the initializers above, so a changed default must change in both places. gbCatchUp is
// the one flag that goes back to true.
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
    gsDatabasePassword.clear();
    gbFastProcessing = false;
    gbCatchUp = true;
    gbCatchingUp = false;
}

}  // namespace skyloom
