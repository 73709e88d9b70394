/*
 * Checks how ResolveSkyloomFolder finds Skyloom's folder: the program folder if it holds
 * SkyloomLive.Ini, then the fixed folder under the home folder, then the stored per-user path, and
 * last a question to the user. The call returns the login but leaves the paths and the user id in
 * process-wide globals, so a second call in one test starts from what the first left. FakeHost
 * answers the prompts and logs them, so an empty log shows that nothing was asked.
 */
#include "base/SkyloomFolder.h"

#include <gtest/gtest.h>

#include <QFile>

#include "base/Globals.h"
#include "base/UserSettings.h"
#include "support/FakeHost.h"
#include "support/ProgramFolder.h"
#include "support/SettingsFiles.h"

using namespace skyloom;
using skyloom::test::FakeHost;
using skyloom::test::ProgramFolder;
using skyloom::test::SettingsFile;

namespace {

// Skyloom.ini of user U123, with a data folder and a language.
QByteArray SkyloomIni() {
    // DataPath is relative and ends in a backslash, so the expected Data/ below the folder shows
    // both steps: the folder put in front and the separator turned.
    return SettingsFile("User")
        .set("UID", "U123")
        .set("PID", "P9")
        .in("DrawSpace")
        .set("DataPath", "Data\\")
        .set("Lang", "2")
        .bytes();
}

class SkyloomFolderTest : public ::testing::Test {
  protected:
    ProgramFolder folder;
    FakeHost host;
};

}  // namespace

TEST_F(SkyloomFolderTest, ProgramFolderIsSkyloomsWhenItHoldsTheLiveIni) {
    const QString f = folder.programFolder() + "/";
    SettingsFile("Last").writeTo(f + "SkyloomLive.Ini");
    ProgramFolder::writeFile(f + "Skyloom.ini", SkyloomIni());
    // The fixed folder exists too but is not looked at.
    SettingsFile("User").set("UID", "other").writeTo(folder.home() + "/Skyloom/Skyloom.ini");
    // The password is not in Skyloom.ini; it comes from these user settings and is joined to the
    // login.
    SaveUserSetting("Quenmar", "StartUp", "LocationMap", "s3cret");

    const SkyloomLogin login = ResolveSkyloomFolder(host);
    EXPECT_EQ(gsSkyloomIniPath, f + "Skyloom.ini");
    EXPECT_EQ(gsSkyloomLiveIniPath, f + "SkyloomLive.Ini");
    EXPECT_EQ(gsDataPath, f + "Data/");
    EXPECT_EQ(gsUserID, "U123");
    EXPECT_EQ(login.pid, "P9");
    EXPECT_EQ(login.password, "s3cret");
    EXPECT_EQ(login.language, "2");  // "Drawspace" and "DrawSpace" are one section
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(SkyloomFolderTest, FixedFolderThenPerUserPath) {
    const QString fixed = folder.home() + "/Skyloom/";
    ProgramFolder::writeFile(fixed + "Skyloom.ini", SkyloomIni());
    (void)ResolveSkyloomFolder(host);
    EXPECT_EQ(gsSkyloomLiveIniPath, fixed + "SkyloomLive.Ini");
    EXPECT_EQ(gsDataPath, fixed + "Data/");

    // Without the fixed folder the per-user path is used as Skyloom's folder.
    QFile::remove(fixed + "Skyloom.ini");
    const QString elsewhere = folder.root() + "/elsewhere";
    // No key is set, so the defaults show: 0 for user and language, NONE for PID and DataPath, the
    // last then used as a folder name.
    SettingsFile("DrawSpace").writeTo(elsewhere + "/Skyloom.ini");
    SaveUserSetting("Skyloom", "App", "Path", elsewhere);
    // The first call left the fixed folder's Data/ here; once cleared, the value checked below can
    // only come from the second call.
    gsDataPath.clear();
    const SkyloomLogin login = ResolveSkyloomFolder(host);
    EXPECT_EQ(gsSkyloomIniPath, elsewhere + "/Skyloom.ini");
    EXPECT_EQ(gsDataPath, elsewhere + "/NONE/");  // no DataPath key
    EXPECT_EQ(gsUserID, "0");
    EXPECT_EQ(login.pid, "NONE");
    EXPECT_EQ(login.language, "0");
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(SkyloomFolderTest, AnAnswerThatIsNoFolderIsAskedAgain) {
    const QString answer = folder.root() + "/typed";
    // The first call gets a folder that was never created, the second a cancel (nullopt). That the
    // second call asks at all shows that the first answer was not stored.
    host.promptAnswers = {answer, std::nullopt};
    (void)ResolveSkyloomFolder(host);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text,
              "No Skyloom.ini and Skyloom path detected in register. Accept default if you are "
              "not sure.");
    EXPECT_EQ(host.calls.last(), "prompt: SkyloomLive: Please input Skyloom Path. -> " + answer);
    EXPECT_EQ(gsSkyloomIniPath, answer + "/Skyloom.ini");

    // Cancelled: an empty folder; a data folder found before is kept.
    (void)ResolveSkyloomFolder(host);
    EXPECT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(gsSkyloomIniPath, "Skyloom.ini");
    EXPECT_EQ(gsDataPath, answer + "/NONE/");
}

TEST_F(SkyloomFolderTest, PromptOffersTheFixedFolder) {
    (void)ResolveSkyloomFolder(host);
    // No answer is queued, so the text after the arrow is the default that was offered.
    EXPECT_EQ(host.calls.last(),
              "prompt: SkyloomLive: Please input Skyloom Path. -> " + folder.home() + "/Skyloom/");
}

TEST_F(SkyloomFolderTest, AnAnsweredFolderIsKeptSoTheQuestionComesOnce) {
    const QString answer = folder.root() + "/typed";
    ProgramFolder::writeFile(answer + "/Skyloom.ini", SkyloomIni());
    host.promptAnswers = {answer};
    (void)ResolveSkyloomFolder(host);
    EXPECT_EQ(host.messages.size(), 1u);
    // Typed without a closing slash, stored with one.
    EXPECT_EQ(GetUserSetting("Skyloom", "App", "Path"), answer + "/");

    // The next connection attempt reads the stored folder and asks nothing.
    host.calls.clear();
    gsDataPath.clear();
    (void)ResolveSkyloomFolder(host);
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(gsSkyloomIniPath, answer + "/Skyloom.ini");
    EXPECT_EQ(gsDataPath, answer + "/Data/");
}
