#include "app/StartupSequence.h"

#include <functional>
#include <optional>

#include "base/ClientSettings.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/UserSettings.h"
#include "connection/Readiness.h"
#include "store/DataFiles.h"
#include "store/KeptFiles.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

// Runs one step; a failure is reported with "Load()" and start-up goes on.
void Step(Host& host, const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        const AppError e = AppError::fromCurrentException();
        ShowErrorBox(host, e, QStringLiteral("Load()"));
    }
}

std::optional<QString> ServerAddress(int serverNo) {
    Connection db = Connection::open(ConnectionStringFor(MainDatabasePath()));
    Statement q = db.prepare(QStringLiteral("SELECT * FROM [Server] WHERE [ServerNo] = ?"));
    q.bind(1, serverNo);
    if (!q.next()) return std::nullopt;
    return q.value(QStringLiteral("url")).toString();
}

}  // namespace

MainForm::LoadResult RunStartupSequence(MainForm& form) {
    Host& host = form.host();

    // 1. Placement belongs to the window; 2. the version text is computed on demand.
    // 3. Another running copy is only a warning.
    Step(host, [&] {
        if (!form.takeInstanceLock())
            ShowErrorBox(host,
                         QStringLiteral("Previous instance is still running, consider restart "
                                        "PC or start SkyloomLive from Skyloom."));
    });

    // 4. Without its settings file the program cannot run.
    // The box names the folder and what it lacks after the settings file's
    // own text; a folder without its main database cannot work either.
    gsClientIniPath = ProgramFolder() + QStringLiteral("/SkyloomLiveClient.ini");
    if (const auto problem = ProgramFolderProblem(ProgramFolder())) {
        const QString cause = problem->at(0).toUpper() + problem->mid(1) + QLatin1Char('.');
        ShowErrorBox(host, FileExists(gsClientIniPath)
                               ? cause + QStringLiteral(" Can't Continue!")
                               : QStringLiteral("Your SkyloomLiveClient.ini File Is Missing, "
                                                "Can't Continue! Please make sure the "
                                                "SkyloomLive.exe is installed in the Skyloom "
                                                "folder. Contact Orvik for assistance.\n\n") +
                                     cause);
        return MainForm::LoadResult::endProgram;
    }
    databasePassword = ClientSetting(QStringLiteral("DatabasePassword"), QString());
    fastProcessingEnabled = ClientSetting(QStringLiteral("FastProcessing"), QString()) == "1";
    catchUpEnabled =
        ClientSetting(QStringLiteral("CatchUp"), QString()).trimmed() != QLatin1String("0");
    {
        // Tick databases and charts stay open between cycles, as many as
        // the setting says (empty: as the memory and descriptors allow).
        bool given = false;
        const int asked =
            ClientSetting(QStringLiteral("KeptFiles"), QString()).trimmed().toInt(&given);
        KeepFilesOpen(KeptFileLimit(given ? asked : -1));
    }

    // 5. Caption.
    Step(host, [&] { host.setCaption(QStringLiteral("SkyloomLive V") + MainForm::versionText()); });

    // 6. Server box.
    Step(host, [&] { form.setTxtServer(ClientSetting(QStringLiteral("ServerUserDefine"))); });

    // 7. Data folder, valid only when it holds the stock list.
    Step(host, [&] {
        gsDataPath = NormalizeFolder(
            ClientSetting(QStringLiteral("SkyloomDataPath"), QStringLiteral("NONE"), 100));
        if (!FileExists(gsDataPath + QStringLiteral("stckinfo.skd"))) gsDataPath.clear();
    });

    // 8. Server option; 9. server address.
    int useServer = 0;
    Step(host, [&] {
        useServer = TextToInt16(ClientSetting(QStringLiteral("UseServer")));
        form.setOptserver(useServer - 1);
    });
    Step(host, [&] {
        if (useServer == 3)
            gsServer = form.txtServer();
        else if (const auto url = ServerAddress(useServer))
            gsServer = *url;
    });

    // 10. Tell Skyloom where this program lives, on every start.
    Step(host, [&] {
        SaveUserSetting(QStringLiteral("Skyloom"), QStringLiteral("App"), QStringLiteral("Live"),
                        AppPath());
    });

    // What the first login still lacks, named before it goes out.
    Step(host, [&] { host.showSetupNotice(ReadinessNotices(CheckReadiness())); });

    // 11. Tray option; 12. auto-connect option.
    Step(host, [&] {
        if (ClientSettingIsOne(QStringLiteral("SystemTray"))) form.setChkSystemTray(true);
    });
    Step(host, [&] {
        if (ClientSettingIsOne(QStringLiteral("AutoConnect"))) {
            form.setChkAutoConnectServer(true);
            form.lblConnect_Click();
        }
    });

    // 13. Speed mode; a value that is not a number leaves mode 0 to apply.
    Step(host, [&] {
        giSpeedMode = TextToInt16(ClientSetting(QStringLiteral("SpeedMode"), QStringLiteral("10")));
    });
    Step(host, [&] { form.SetSpeedMode(giSpeedMode); });

    form.startPolling();
    return MainForm::LoadResult::Continue;
}

}  // namespace skyloom
