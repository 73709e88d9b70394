#pragma once

#include <QString>
#include <QtGlobal>

// Process-wide state shared by the whole program. Names follow the program's
// prefixes: gs string, gi 16-bit integer, gb Boolean.
namespace skyloom {

// Settings state resolved at start-up and at each connection.
extern QString gsClientIniPath;       // full path of "SkyloomLiveClient.ini"
extern QString gsDataPath;            // Skyloom's data folder ending with "/"; empty until valid
extern QString gsSkyloomIniPath;      // full path of "Skyloom.ini" (set at each connection)
extern QString gsSkyloomLiveIniPath;  // full path of "SkyloomLive.Ini" in Skyloom's folder
extern QString gsServer;              // server address without scheme or trailing "/"
extern QString gsUserID;              // user id from Skyloom's settings
extern qint16 giMaxRecord;            // most records per counter in one data request
extern qint16 giSpeedMode;            // polling speed mode 0 to 10

// Texts of the error reporter.
extern QString gsActivity;    // text of the current activity (also the status line)
extern QString gsErrCaption;  // addition to the title of the next error message

// Connection and polling state read across the program.
extern bool gbLoggedIn;     // a login succeeded and no logout or refusal since
extern qint16 giPollTicks;  // idle ticks between data requests

// Installation settings read from the client settings file at start-up.
extern QString databasePassword;    // carried in connection strings only; never shown
extern bool fastProcessingEnabled;  // chart builds read a whole history in table order
extern bool catchUpEnabled;         // requests follow each other while the server holds more

// Set while data requests follow each other to fetch a backlog; the status
// line then tells how far the backlog has come.
extern bool catchUpInProgress;

// Back to the values of program start (used by tests).
void ResetGlobals();

}  // namespace skyloom
