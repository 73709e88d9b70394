#include "base/SkyloomFolder.h"

#include <QDir>
#include <QFileInfo>

#include "base/AppError.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/UserSettings.h"
#include "base/mdIni.h"

namespace skyloom {

namespace {

// An answer that names an existing folder is stored where the next lookup
// reads it, so the question comes once. A failed write only means asking
// again next time.
void KeepAnsweredFolder(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
    try {
        SaveUserSetting(QStringLiteral("Skyloom"), QStringLiteral("App"), QStringLiteral("Path"),
                        folder);
    } catch (const AppError&) {
        // Not reported: a failed write only means asking again next time.
    }
}

}  // namespace

QString DefaultSkyloomFolder() {
    return QDir::homePath() + QStringLiteral("/Skyloom/");
}

QString FindSkyloomFolder() {
    QString program = AppPath();
    if (FileExists(program + QStringLiteral("SkyloomLive.Ini"))) return program;
    QString fixed = DefaultSkyloomFolder();
    if (FileExists(fixed + QStringLiteral("Skyloom.ini"))) return fixed;
    const QString stored =
        GetUserSetting(QStringLiteral("Skyloom"), QStringLiteral("App"), QStringLiteral("Path"));
    return stored.isEmpty() ? QString() : NormalizeFolder(stored);
}

SkyloomLogin ResolveSkyloomFolder(Host& host) {
    QString folder = FindSkyloomFolder();
    if (folder.isEmpty()) {
        ShowErrorBox(host, QStringLiteral("No Skyloom.ini and Skyloom path detected in "
                                          "register. Accept default if you are not sure."));
        folder = NormalizeFolder(host.prompt(QStringLiteral("SkyloomLive"),
                                             QStringLiteral("Please input Skyloom Path."),
                                             DefaultSkyloomFolder())
                                     .value_or(QString()));
        if (host.asksAPerson()) KeepAnsweredFolder(folder);
    }

    gsSkyloomIniPath = folder + QStringLiteral("Skyloom.ini");
    gsSkyloomLiveIniPath = folder + QStringLiteral("SkyloomLive.Ini");
    if (gsDataPath.isEmpty())
        gsDataPath = NormalizeFolder(folder + ReadIni(gsSkyloomIniPath, QStringLiteral("DrawSpace"),
                                                      QStringLiteral("DataPath")));

    SkyloomLogin login;
    login.pid = ReadIni(gsSkyloomIniPath, QStringLiteral("User"), QStringLiteral("PID"));
    login.password = GetUserSetting(QStringLiteral("Quenmar"), QStringLiteral("StartUp"),
                                    QStringLiteral("LocationMap"));
    gsUserID = ReadIni(gsSkyloomIniPath, QStringLiteral("User"), QStringLiteral("UID"),
                       QStringLiteral("0"));
    login.language = ReadIni(gsSkyloomIniPath, QStringLiteral("Drawspace"), QStringLiteral("Lang"),
                             QStringLiteral("0"));
    return login;
}

}  // namespace skyloom
