#pragma once

#include <QString>

#include "base/Host.h"

namespace skyloom {

// What the login request needs from Skyloom's settings.
struct SkyloomLogin {
    QString pid;
    QString password;  // never logged or shown
    QString language;
};

// The fixed Skyloom folder tried when the program folder is not Skyloom's.
[[nodiscard]] QString DefaultSkyloomFolder();

// Skyloom's folder as the lookup finds it without asking: the program folder
// when it holds "SkyloomLive.Ini", the fixed folder when it holds
// "Skyloom.ini", else the per-user setting; "" when that is empty.
[[nodiscard]] QString FindSkyloomFolder();

// Finds Skyloom's folder (program folder, the fixed folder, the per-user
// setting or the user's answer), sets gsSkyloomIniPath, gsSkyloomLiveIniPath
// and gsUserID, fills gsDataPath when it is empty, and returns the login
// values kept in Skyloom's settings.
[[nodiscard]] SkyloomLogin ResolveSkyloomFolder(Host& host);

}  // namespace skyloom
