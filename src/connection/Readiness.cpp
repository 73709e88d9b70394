/*
 * Works out, from settings files, the per-user store and the main database, whether each thing a
 * login needs can be found, and pairs each finding with the place that sets it. CheckReadiness
 * resolves Skyloom's folder first, because the user id and the data folder are then looked up
 * through it, and it takes the server entry from ServerItem. ReadinessNotices reduces the
 * resulting list to the advice of its Missing entries. ProgramFolderProblem stands apart: it tests
 * a folder passed in and uses none of the settings. The globals gsClientIniPath and gsDataPath are
 * read here but not assigned, so the settings path has to be set before CheckReadiness runs.
 */
#include "connection/Readiness.h"

#include <QFileInfo>

#include "base/AppError.h"
#include "base/ClientSettings.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/SkyloomFolder.h"
#include "base/UserSettings.h"
#include "base/mdIni.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

using Level = ReadinessItem::Level;

// Gives, for example, "UID in [User] of FILE", so that an advice text names the key, section and
// file to edit.
QString SettingPlace(const QString& key, const QString& section, const QString& file) {
    return key + QStringLiteral(" in [") + section + QStringLiteral("] of ") + file;
}

// The address the start-up would choose, and where it comes from.
ReadinessItem ServerItem() {
    ReadinessItem item{QStringLiteral("server"), Level::Ok, QString(), QString()};
    const QString useServer = ClientSetting(QStringLiteral("UseServer"));
    QString source;
    // The value "3", spaces around it ignored, selects the address typed by the user; any other
    // value is treated as a row number in the Server table.
    if (useServer.trimmed() == QLatin1String("3")) {
        item.value = ClientSetting(QStringLiteral("ServerUserDefine"));
        source = SettingPlace(QStringLiteral("ServerUserDefine"), QStringLiteral("Setting"),
                              gsClientIniPath);
    } else {
        bool number = false;
        // For empty or non-numeric text, number becomes false and the database is not opened; the
        // value stays empty and the item ends as Missing below.
        const int no = useServer.trimmed().toInt(&number);
        // One arg call with three texts replaces all the markers in a single pass, so a "%1"
        // inside a path is not expanded again.
        source =
            QStringLiteral("row ServerNo=%1 of table Server in %2 (UseServer in [Setting] of %3)")
                .arg(useServer, MainDatabasePath(), gsClientIniPath);
        if (number) {
            try {
                // An AppError from opening, preparing or reading is swallowed on purpose: an
                // unreadable database then reports the same as a row that does not exist, as a
                // missing address.
                Connection db = Connection::open(ConnectionStringFor(MainDatabasePath(), true));
                Statement q =
                    db.prepare(QStringLiteral("SELECT url FROM [Server] WHERE [ServerNo] = ?"));
                q.bind(1, no);
                if (q.next()) item.value = q.value(0).toString();
            } catch (const AppError&) {
            }
        }
    }
    // The word NONE counts as unset too, and is cleared so that it is not shown as if it were an
    // address.
    if (item.value.isEmpty() || item.value == QLatin1String("NONE")) {
        item.level = Level::Missing;
        item.value.clear();
        item.advice = QStringLiteral(
                          "no server address: set UseServer=3 and ServerUserDefine=HOST:PORT "
                          "in [Setting] of ") +
                      gsClientIniPath + QStringLiteral(" (read from ") + source + QLatin1Char(')');
        return item;
    }
    // Cuts at the first colon and ignores case: "LocalHost:8080" gives "localhost".
    const QString host = item.value.section(QLatin1Char(':'), 0, 0).toLower();
    if (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")) {
        // Note rather than Missing, so ReadinessNotices leaves this advice out.
        item.level = Level::Note;
        item.advice = QStringLiteral(
                          "this machine: the shipped address, meant for the simulated "
                          "server; for a real server set UseServer=3 and "
                          "ServerUserDefine=HOST:PORT in [Setting] of ") +
                      gsClientIniPath;
    } else {
        item.advice = QStringLiteral("from ") + source;
    }
    return item;
}

}  // namespace

// The tests run from the outside in and the first failure is returned, while missing files are
// collected so that one message names both.
std::optional<QString> ProgramFolderProblem(const QString& programFolder) {
    const QFileInfo folder(programFolder);
    if (!folder.exists())
        return QStringLiteral("the program folder ") + programFolder +
               QStringLiteral(" does not exist");
    if (!folder.isDir())
        return QStringLiteral("the program folder ") + programFolder +
               QStringLiteral(" is not a folder");
    const QString base =
        programFolder.endsWith(QLatin1Char('/')) ? programFolder : programFolder + QLatin1Char('/');
    QStringList missing;
    if (!FileExists(base + QStringLiteral("SkyloomLiveClient.ini")))
        missing << QStringLiteral("settings file SkyloomLiveClient.ini");
    if (!FileExists(base + QStringLiteral("SkyloomLive.skd")))
        missing << QStringLiteral("main database SkyloomLive.skd");
    if (missing.isEmpty()) return std::nullopt;
    // With both files absent this reads "has no settings file SkyloomLiveClient.ini and no main
    // database SkyloomLive.skd".
    return QStringLiteral("the program folder ") + programFolder + QStringLiteral(" has no ") +
           missing.join(QStringLiteral(" and no ")) +
           QStringLiteral(
               " ('cmake --install BUILD --prefix DIR' or the package's skyloomlive "
               "command lays out a program folder)");
}

std::vector<ReadinessItem> CheckReadiness() {
    std::vector<ReadinessItem> items;
    const QString skyloom = FindSkyloomFolder();
    // With no folder found this is a bare relative file name; both uses below test skyloom for
    // empty first.
    const QString skyloomIni = skyloom + QStringLiteral("Skyloom.ini");
    const QString userStore = UserSettingsPath(QStringLiteral("Skyloom"));

    ReadinessItem folder{QStringLiteral("Skyloom folder"), Level::Ok, skyloom, QString()};
    if (skyloom.isEmpty()) {
        folder.level = Level::Missing;
        folder.advice = QStringLiteral("Skyloom's folder is not found: neither ") + AppPath() +
                        QStringLiteral("SkyloomLive.Ini nor ") + DefaultSkyloomFolder() +
                        QStringLiteral("Skyloom.ini exists and ") +
                        SettingPlace(QStringLiteral("Path"), QStringLiteral("App"), userStore) +
                        QStringLiteral(" is not set (the window asks for it at Connect)");
    } else if (!FileExists(skyloomIni)) {
        folder.level = Level::Missing;
        folder.advice = QStringLiteral("Skyloom's folder ") + skyloom +
                        QStringLiteral(
                            " has no Skyloom.ini (the user id and the data folder are "
                            "read from it)");
    }
    items.push_back(folder);

    // Without a Skyloom folder the default place stands in, so the advice can still name a
    // definite file.
    const QString uidFile =
        skyloom.isEmpty() ? DefaultSkyloomFolder() + QStringLiteral("Skyloom.ini") : skyloomIni;
    const QString uid =
        ReadIni(uidFile, QStringLiteral("User"), QStringLiteral("UID"), QString()).trimmed();
    ReadinessItem user{QStringLiteral("user id"), Level::Ok, uid, QString()};
    // An unset id and a literal "0" are the same case, and both are shown as "0".
    if (uid.isEmpty() || uid == QLatin1String("0")) {
        user.level = Level::Missing;
        user.value = QStringLiteral("0");
        user.advice = QStringLiteral(
                          "the user id is not set, so user 0 is sent and a server refuses "
                          "it: ") +
                      SettingPlace(QStringLiteral("UID"), QStringLiteral("User"), uidFile) +
                      QStringLiteral(" (PID beside it)");
    }
    items.push_back(user);

    const QString passwordStore = UserSettingsPath(QStringLiteral("Quenmar"));
    // The stored text is tested for being empty and then dropped; the item carries just "present"
    // or "missing".
    const bool password = !GetUserSetting(QStringLiteral("Quenmar"), QStringLiteral("StartUp"),
                                          QStringLiteral("LocationMap"))
                               .isEmpty();
    items.push_back({QStringLiteral("password"), password ? Level::Ok : Level::Missing,
                     password ? QStringLiteral("present") : QStringLiteral("missing"),
                     password ? QString()
                              : QStringLiteral("no password: ") +
                                    SettingPlace(QStringLiteral("LocationMap"),
                                                 QStringLiteral("StartUp"), passwordStore) +
                                    QStringLiteral(" (keep the file mode 600)")});

    // The data folder as the first connection would take it.
    QString data = gsDataPath;
    // A data folder already in use wins. Otherwise the client setting counts if stckinfo.skd is
    // there, and failing that, DataPath is appended to Skyloom's folder. File names are joined on
    // without a separator, so data has to end in a slash.
    if (data.isEmpty()) {
        const QString configured = NormalizeFolder(
            ClientSetting(QStringLiteral("SkyloomDataPath"), QStringLiteral("NONE"), 100));
        data = FileExists(configured + QStringLiteral("stckinfo.skd"))
                   ? configured
                   : NormalizeFolder(
                         (skyloom.isEmpty() ? DefaultSkyloomFolder() : skyloom) +
                         ReadIni(uidFile, QStringLiteral("DrawSpace"), QStringLiteral("DataPath")));
    }
    ReadinessItem dataItem{QStringLiteral("data folder"), Level::Ok, data, QString()};
    // Tested again here because neither gsDataPath nor the DataPath fallback has been checked for
    // the stock list yet.
    if (!FileExists(data + QStringLiteral("stckinfo.skd"))) {
        dataItem.level = Level::Missing;
        dataItem.advice =
            QStringLiteral("the data folder ") + data +
            QStringLiteral(" has no stock list stckinfo.skd: set ") +
            SettingPlace(QStringLiteral("SkyloomDataPath"), QStringLiteral("Setting"),
                         gsClientIniPath) +
            QStringLiteral(" to Skyloom's data folder, or ") +
            SettingPlace(QStringLiteral("DataPath"), QStringLiteral("DrawSpace"), uidFile);
    }
    items.push_back(dataItem);

    items.push_back(ServerItem());

    // Stays Ok even when off, since the user can still connect by hand; the consequence goes into
    // the advice and produces no notice.
    const bool autoConnect = ClientSettingIsOne(QStringLiteral("AutoConnect"));
    items.push_back(
        {QStringLiteral("auto-connect"), Level::Ok,
         autoConnect ? QStringLiteral("on") : QStringLiteral("off"),
         SettingPlace(QStringLiteral("AutoConnect"), QStringLiteral("Setting"), gsClientIniPath) +
             (autoConnect ? QString()
                          : QStringLiteral(": headless mode and the service log in only "
                                           "with AutoConnect=1"))});
    return items;
}

// Keeps the order of the items, so a missing Skyloom folder is named before the user id that is
// read from it.
QStringList ReadinessNotices(const std::vector<ReadinessItem>& items) {
    QStringList lines;
    for (const ReadinessItem& item : items)
        if (item.level == ReadinessItem::Level::Missing) lines << item.advice;
    return lines;
}

}  // namespace skyloom
