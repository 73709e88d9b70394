/*
 * Runs the main form's start-up on a scratch program folder with a fake host, and checks what it
 * leaves behind: the form's controls, the globals, the settings written back and the messages. The
 * table tests write a settings file and load a new form for each row, after resetting the globals,
 * which outlive a form. Two kinds of failure are told apart: a missing settings file or main
 * database ends the program, while a bad value or a damaged database is reported under "Load()"
 * and start-up goes on. The last test uses the panel's setters, which write to the settings file
 * at once.
 */
#include "app/StartupSequence.h"

#include <gtest/gtest.h>

#include <QFile>
#include <memory>

#include "app/MainForm.h"
#include "base/AppError.h"
#include "base/Globals.h"
#include "base/UserSettings.h"
#include "base/mdIni.h"
#include "support/FakeHost.h"
#include "support/ProgramFolder.h"
#include "support/SettingsFiles.h"

using namespace skyloom;
using skyloom::test::ClientSettings;
using skyloom::test::FakeHost;

namespace {

// Fixture holding the scratch program folder and the fake host. A test either builds its own
// MainForm or gets one from reload() or loadWith(), which set the globals and the host back first.
class StartupTest : public ::testing::Test {
  protected:
    // Replaces the client settings file.
    void writeSettings(const ClientSettings& settings) { settings.writeTo(folder.clientIni()); }
    // A fresh start: the globals and the host as at program start, then a
    // new main form that has run its start-up.
    std::unique_ptr<MainForm> reload() {
        // Without this a value from the load before could pass for the result of this one, as with
        // the data folder test, whose second load must end with an empty gsDataPath.
        ResetGlobals();
        // Assigned in place, so a reference taken earlier still points to a live object, now
        // without records.
        host = FakeHost();
        auto form = std::make_unique<MainForm>(host);
        (void)form->load();
        return form;
    }
    // The same with the given settings file.
    std::unique_ptr<MainForm> loadWith(const ClientSettings& settings) {
        // The file has to be in place before the load reads it.
        writeSettings(settings);
        return reload();
    }
    QString setting(const QString& key) {
        // The fallback text tells a key that is absent from one that is there with an empty value.
        return ReadIni(folder.clientIni(), "Setting", key, "<missing>");
    }
    // The number of each error box shown with "Load()", in order.
    std::vector<int> loadErrors() const {
        std::vector<int> numbers;
        for (const auto& m : host.messages) {
            const QStringList lines = m.text.split(QChar(13));
            // Only boxes of three lines with "Load()" in the middle count, so other messages, such
            // as the one about a missing file, are passed over.
            if (lines.size() == 3 && lines[1] == "Load()")
                numbers.push_back(lines[0].section("= ", 1).toInt());
        }
        return numbers;
    }

    test::ProgramFolder folder;
    FakeHost host;
};

}  // namespace

TEST_F(StartupTest, ShippedSettingsStartCleanly) {
    MainForm form(host);
    ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);

    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.caption, "SkyloomLive V" + MainForm::versionText());
    EXPECT_EQ(MainForm::versionText(), "1.512");
    EXPECT_EQ(form.txtServer(), "127.0.0.1:8765");
    EXPECT_EQ(form.optserver(), 0);
    EXPECT_EQ(gsServer, "127.0.0.1:8765");
    EXPECT_FALSE(form.chkSystemTray());
    EXPECT_FALSE(form.chkAutoConnectServer());
    EXPECT_EQ(form.lblSpeedAdjuster(), "Interval = No Delay");
    EXPECT_EQ(giPollTicks, 1);
    EXPECT_EQ(databasePassword, "Kestrelwood");
    // Stored with a trailing slash. The tests in which start-up ends the program expect this entry
    // to be empty, so it also shows how far start-up got.
    EXPECT_EQ(GetUserSetting("Skyloom", "App", "Live"), folder.programFolder() + "/");
    EXPECT_TRUE(form.pollingActive());
    // One tick lasts 1000 ms, which fits the poll ticks in SpeedModeVariants: 60 for one minute
    // and 300 for five.
    EXPECT_EQ(form.pollingInterval(), 1000);
}

TEST_F(StartupTest, MissingSettingsFileEndsProgramWithoutWriting) {
    QFile::remove(folder.clientIni());
    MainForm form(host);
    EXPECT_EQ(form.load(), MainForm::LoadResult::endProgram);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title, "Message Box ");
    EXPECT_EQ(host.messages[0].text,
              "Your SkyloomLiveClient.ini File Is Missing, Can't Continue! Please make sure the "
              "SkyloomLive.exe is installed in the Skyloom folder. Contact Orvik for "
              "assistance.\n\nThe program folder " +
                  folder.programFolder() +
                  " has no settings file SkyloomLiveClient.ini ('cmake --install BUILD --prefix "
                  "DIR' or the package's skyloomlive command lays out a program folder).");
    // Writing a setting back must not bring the file into being.
    EXPECT_FALSE(QFile::exists(folder.clientIni()));
    EXPECT_EQ(GetUserSetting("Skyloom", "App", "Live"), "");
    EXPECT_FALSE(form.pollingActive());
}

TEST_F(StartupTest, UseServerVariants) {
    struct Case {
        ClientSettings settings;
        // Counted from 0, while UseServer counts from 1: "2" selects option 1. -1 means that no
        // option was chosen.
        int option;
        QString server;
        // A missing or non-numeric UseServer is a type mismatch; a number outside 1 to 3, such as
        // "0" or "4", is an invalid argument.
        std::vector<int> errors;
    };
    const Case cases[] = {
        {ClientSettings().useServer("2"), 1, "localhost:8765", {}},
        {ClientSettings().server("my.host:81"), 2, "my.host:81", {}},
        {ClientSettings().server(""), 2, "", {}},
        {ClientSettings(), -1, "", {ErrNo::TypeMismatch}},
        {ClientSettings().useServer("x"), -1, "", {ErrNo::TypeMismatch}},
        {ClientSettings().useServer("0"), -1, "", {ErrNo::InvalidArgument}},
        {ClientSettings().useServer("4"), -1, "", {ErrNo::InvalidArgument}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.bytes().toStdString());
        const auto form = loadWith(c.settings);
        EXPECT_EQ(form->optserver(), c.option);
        EXPECT_EQ(gsServer, c.server);
        EXPECT_EQ(loadErrors(), c.errors);
        // Start-up writes the chosen option back as the panel would.
        if (c.option >= 0) {
            // Rows that ended in an error are left out, since they have no option to write back.
            EXPECT_EQ(setting("UseServer"), QString::number(c.option + 1));
        }
    }
}

TEST_F(StartupTest, ServerBoxWithoutSettingShowsNoneAndWritesItBack) {
    writeSettings(ClientSettings().useServer("1"));
    MainForm form(host);
    ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);
    EXPECT_EQ(form.txtServer(), "NONE");
    // The placeholder shown in the box goes to the file as well, although the user typed nothing.
    EXPECT_EQ(setting("ServerUserDefine"), "NONE");
}

TEST_F(StartupTest, SpeedModeVariants) {
    struct Case {
        const char* speedMode;  // nullptr: none
        QString label;
        // A value that cannot be read, be it "x" or a "99999" too large for its type, is reported
        // and leaves the five-minute setting with 300 ticks. "11" is a valid number without a
        // label of its own: 0 ticks and no report.
        int pollTicks;
        std::vector<int> errors;
    };
    const Case cases[] = {
        {nullptr, "Interval = No Delay", 1, {}},
        {"4", "Interval = 1 Minute", 60, {}},
        {"x", "Interval = 5 Minute", 300, {ErrNo::TypeMismatch}},
        {"11", "Interval = ", 0, {}},
        {"99999", "Interval = 5 Minute", 300, {ErrNo::Overflow}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speedMode ? c.speedMode : "(none)");
        ClientSettings settings = ClientSettings().useServer("1");
        if (c.speedMode) settings.speedMode(c.speedMode);
        const auto form = loadWith(settings);
        EXPECT_EQ(form->lblSpeedAdjuster(), c.label);
        EXPECT_EQ(giPollTicks, c.pollTicks);
        EXPECT_EQ(loadErrors(), c.errors);
    }
}

TEST_F(StartupTest, TrayAndAutoConnectOnlyForOne) {
    // Only "1" switches these on; other numbers, words and an empty value count as off and raise
    // no error.
    for (const QByteArray value : {"0", "yes", "", "2"}) {
        SCOPED_TRACE(value.toStdString());
        // The form lives for one pass only. Were the previous one still alive, the new one would
        // warn of a running copy and the check for no messages would fail.
        const auto form = loadWith(
            ClientSettings().useServer("1").set("SystemTray", value).set("AutoConnect", value));
        EXPECT_FALSE(form->chkSystemTray());
        EXPECT_FALSE(form->chkAutoConnectServer());
        EXPECT_TRUE(host.messages.empty());
        // The text stays as it was found: "yes" is not turned into "0".
        EXPECT_EQ(setting("SystemTray"), QString(value));  // nothing written back
    }
    const auto form =
        loadWith(ClientSettings().useServer("1").set("SystemTray", "1").autoConnect(true));
    EXPECT_TRUE(form->chkSystemTray());
    EXPECT_TRUE(form->chkAutoConnectServer());
}

TEST_F(StartupTest, MissingMainDatabaseEndsTheProgramNamingItBadOneIsReported) {
    // The settings file stays, so the database is the only thing missing.
    QFile::remove(folder.programFolder() + "/SkyloomLive.skd");
    {
        MainForm form(host);
        EXPECT_EQ(form.load(), MainForm::LoadResult::endProgram);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].text,
                  "The program folder " + folder.programFolder() +
                      " has no main database SkyloomLive.skd ('cmake --install BUILD --prefix "
                      "DIR' or the package's skyloomlive command lays out a program folder). "
                      "Can't Continue!");
        EXPECT_FALSE(form.pollingActive());
        EXPECT_EQ(GetUserSetting("Skyloom", "App", "Live"), "");
    }
    // A damaged one is reported with "Load()" and start-up goes on.
    test::ProgramFolder::writeFile(folder.programFolder() + "/SkyloomLive.skd",
                                   QByteArray(4096, 'x'));
    const auto form = reload();
    EXPECT_EQ(loadErrors(), std::vector<int>{ErrNo::ProviderFailure});
    EXPECT_EQ(gsServer, "");
    EXPECT_EQ(form->lblSpeedAdjuster(), "Interval = No Delay");  // later steps still ran
    EXPECT_EQ(GetUserSetting("Skyloom", "App", "Live"), folder.programFolder() + "/");
}

TEST_F(StartupTest, DataFolderKeptOnlyWhenItHoldsTheStockList) {
    const QString data = folder.root() + "/Skyloom/Data/";
    // This file is what makes the folder acceptable as a data folder.
    test::ProgramFolder::copyBuiltFile("stckinfo.skd", data + "stckinfo.skd");
    // Backslashes and a missing trailing separator are accepted.
    QByteArray value = (folder.root() + "/Skyloom/Data").toUtf8();
    // The setting now has backslashes and no separator at its end, while gsDataPath is expected
    // with forward slashes and a closing one.
    value.replace('/', '\\');
    writeSettings(ClientSettings().useServer("1").set("SkyloomDataPath", value));
    {
        MainForm form(host);
        ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);
        EXPECT_EQ(gsDataPath, data);
    }
    // The folder exists but the stock list lies two levels below it, so the path is dropped and
    // not searched further.
    const auto form = loadWith(ClientSettings().useServer("1").dataPath(folder.root() + "/"));
    EXPECT_EQ(gsDataPath, "");
}

TEST_F(StartupTest, SecondCopyIsWarnedAndStartsNormally) {
    // A host for each copy, so that the warning can be traced to the second one.
    FakeHost firstHost;
    MainForm first(firstHost);
    ASSERT_EQ(first.load(), MainForm::LoadResult::Continue);
    EXPECT_TRUE(firstHost.messages.empty());

    // `first` is still in scope, which is what makes this the second copy.
    MainForm second(host);
    EXPECT_EQ(second.load(), MainForm::LoadResult::Continue);
    ASSERT_GE(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text,
              "Previous instance is still running, consider restart PC or start SkyloomLive "
              "from Skyloom.");
    EXPECT_EQ(host.caption, "SkyloomLive V1.512");
}

TEST_F(StartupTest, PanelActionsWriteSettings) {
    MainForm form(host);
    ASSERT_EQ(form.load(), MainForm::LoadResult::Continue);
    // Not a complete address: the text is saved as it stands, without a check.
    form.setTxtServer("10.0.0.");
    EXPECT_EQ(setting("ServerUserDefine"), "10.0.0.");
    form.setOptserver(2);
    EXPECT_EQ(setting("UseServer"), "3");
    form.setChkAutoConnectServer(true);
    EXPECT_EQ(setting("AutoConnect"), "1");
    // Switched on first, so that the "0" read below must come from switching it off.
    form.setChkSystemTray(true);
    form.setChkSystemTray(false);
    EXPECT_EQ(setting("SystemTray"), "0");
    // The options run from 0 to 2; 3 would be stored as "4", which start-up refuses.
    EXPECT_THROW(form.setOptserver(3), AppError);
}
