/*
 * Checks that per-user settings are found through the environment, read as empty when absent, and
 * saved in files only their owner can open. Every test points the environment at a temporary
 * folder through EnvOverride, so the user's real settings are not touched. Paths are worked out
 * afresh at each call, which lets one test go through several environments. Failed saves must
 * surface as AppError and leave no settings file.
 */
#include "base/UserSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "base/AppError.h"
#include "base/mdIni.h"

using namespace skyloom;

namespace {

// Sets or unsets an environment variable for the life of the object.
class EnvOverride {
  public:
    // saved_ stays unset when the variable did not exist, so the destructor can tell that from an
    // empty value and unset it again.
    EnvOverride(const char* name, const std::optional<QByteArray>& value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) saved_ = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvOverride() {
        if (saved_)
            qputenv(name_, *saved_);
        else
            qunsetenv(name_);
    }
    // A copy would restore the variable a second time, perhaps after a newer override.
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
    const char* name_;
    std::optional<QByteArray> saved_;
};

// Gives 0 when stat fails, so a missing file cannot match a real mode such as 0600.
mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class UserSettings : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString under(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

TEST_F(UserSettings, PathFromEnvironmentAtEachCall) {
    EnvOverride home("HOME", QFile::encodeName(under("home")));
    {
        EnvOverride xdg("XDG_CONFIG_HOME", QFile::encodeName(under("cfg/")));
        EXPECT_EQ(UserSettingsPath("Skyloom"), under("cfg/Skyloom/Skyloom.ini"));
    }
    struct Case {
        std::optional<QByteArray> xdg;
        QString expected;
    };
    // An empty, unset or relative XDG_CONFIG_HOME falls back to .config under HOME.
    const Case cases[] = {
        {QFile::encodeName(under("cfg")), under("cfg/Quenmar/Quenmar.ini")},
        {QByteArray(""), under("home/.config/Quenmar/Quenmar.ini")},
        {std::nullopt, under("home/.config/Quenmar/Quenmar.ini")},
        {QByteArray("relative/cfg"), under("home/.config/Quenmar/Quenmar.ini")},
    };
    for (const Case& c : cases) {
        EnvOverride xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(UserSettingsPath("Quenmar"), c.expected) << c.xdg.value_or("<unset>").data();
    }
}

TEST_F(UserSettings, MissingReadsEmpty) {
    EnvOverride xdg("XDG_CONFIG_HOME", QFile::encodeName(under("cfg")));
    EXPECT_EQ(GetUserSetting("Skyloom", "App", "Path"), "");
    ASSERT_TRUE(QDir().mkpath(under("cfg/Skyloom")));
    ASSERT_TRUE(WriteIni(UserSettingsPath("Skyloom"), "App", "Live", "/opt/live/"));
    EXPECT_EQ(GetUserSetting("Skyloom", "App", "Path"), "");
    EXPECT_EQ(GetUserSetting("Skyloom", "Other", "Live"), "");
    // Section and key match without regard to case.
    EXPECT_EQ(GetUserSetting("Skyloom", "app", "LIVE"), "/opt/live/");
    EXPECT_EQ(GetUserSetting("../Skyloom", "App", "Live"), "");
}

TEST_F(UserSettings, SaveCreatesPrivateFolderAndFile) {
    EnvOverride xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvOverride home("HOME", QFile::encodeName(under("home")));
    ASSERT_TRUE(QDir().mkpath(under("home")));
    // With this mask plain creation would give at most 0755 and 0644, so the 0700 and 0600 below
    // must come from the code.
    const mode_t old = ::umask(022);
    SaveUserSetting("Skyloom", "App", "Live", "/opt/live/");
    ::umask(old);

    const QString path = under("home/.config/Skyloom/Skyloom.ini");
    EXPECT_EQ(ModeOf(under("home/.config")), mode_t(0700));
    EXPECT_EQ(ModeOf(under("home/.config/Skyloom")), mode_t(0700));
    EXPECT_EQ(ModeOf(path), mode_t(0600));

    // Far over ReadIni's default size of 255, so a setting must be read with a larger limit.
    const QString longValue(5000, u'p');
    SaveUserSetting("Skyloom", "App", "Path", longValue);
    SaveUserSetting("Skyloom", "App", "Live", "/srv/live/");
    EXPECT_EQ(GetUserSetting("Skyloom", "App", "Path"), longValue);
    EXPECT_EQ(GetUserSetting("Skyloom", "App", "Live"), "/srv/live/");
    EXPECT_EQ(ModeOf(path), mode_t(0600));
}

TEST_F(UserSettings, SaveFailureThrowsAndLeavesNoFile) {
    EnvOverride xdg("XDG_CONFIG_HOME", QFile::encodeName(under("cfg")));
    ASSERT_TRUE(QDir().mkpath(under("cfg")));
    QFile blocker(under("cfg/Skyloom"));  // a file where the folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    struct Case {
        const char* name;
        QString application;
        QString key;
    };
    const Case cases[] = {
        {"FolderBlocked", "Skyloom", "Live"},
        {"KeyRefused", "Quenmar", "a=b"},
        {"BadApplicationName", "..", "Live"},
    };
    // ADD_FAILURE does not stop the test, so one bad case does not hide the rest.
    for (const Case& c : cases) {
        try {
            SaveUserSetting(c.application, "App", c.key, "v");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), ErrNo::PathAccess) << c.name;
            EXPECT_FALSE(e.description().isEmpty()) << c.name;
        }
    }
    EXPECT_FALSE(QFile::exists(under("cfg/Quenmar/Quenmar.ini")));
}

}  // namespace
