/*
 * Locates the folder with Skyloom's settings and reads the login values from them. A later
 * candidate is tried only when the earlier ones fail, and the user is asked last. The chosen
 * folder goes into the global ini paths first, because the reads that follow use them.
 */
#include "base/SkyloomFolder.h"

#include <QDir>

#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/UserSettings.h"
#include "base/mdIni.h"

namespace skyloom {

QString DefaultSkyloomFolder() {
    return QDir::homePath() + QStringLiteral("/Skyloom/");
}

SkyloomLogin ResolveSkyloomFolder(Host& host) {
    QString folder = AppPath();
    // The program folder is recognised by SkyloomLive.Ini, the fixed folder by Skyloom.ini.
    if (!FileExists(folder + QStringLiteral("SkyloomLive.Ini"))) {
        folder = DefaultSkyloomFolder();
        if (!FileExists(folder + QStringLiteral("Skyloom.ini"))) {
            folder = GetUserSetting(QStringLiteral("Skyloom"), QStringLiteral("App"),
                                    QStringLiteral("Path"));
            if (folder.isEmpty()) {
                ShowErrorBox(host, QStringLiteral("No Skyloom.ini and Skyloom path detected in "
                                                  "register. Accept default if you are not sure."));
                // A prompt without an answer becomes an empty text, and the function carries on
                // with it.
                folder = host.prompt(QStringLiteral("SkyloomLive"),
                                     QStringLiteral("Please input Skyloom Path."),
                                     DefaultSkyloomFolder())
                             .value_or(QString());
            }
            folder = NormalizeFolder(folder);
        }
    }

    gsSkyloomIniPath = folder + QStringLiteral("Skyloom.ini");
    gsSkyloomLiveIniPath = folder + QStringLiteral("SkyloomLive.Ini");
    // A data path that is already set wins; otherwise the DataPath value is appended to the
    // folder.
    if (gsDataPath.isEmpty())
        gsDataPath = NormalizeFolder(folder + ReadIni(gsSkyloomIniPath, QStringLiteral("DrawSpace"),
                                                      QStringLiteral("DataPath")));

    SkyloomLogin login;
    login.pid = ReadIni(gsSkyloomIniPath, QStringLiteral("User"), QStringLiteral("PID"));
    login.password = GetUserSetting(QStringLiteral("Quenmar"), QStringLiteral("StartUp"),
                                    QStringLiteral("LocationMap"));
    gsUserID = ReadIni(gsSkyloomIniPath, QStringLiteral("User"), QStringLiteral("UID"),
                       QStringLiteral("0"));
    // ReadIni ignores case in section names, so this is the same section as DrawSpace above.
    login.language = ReadIni(gsSkyloomIniPath, QStringLiteral("Drawspace"), QStringLiteral("Lang"),
                             QStringLiteral("0"));
    return login;
}

}  // namespace skyloom
