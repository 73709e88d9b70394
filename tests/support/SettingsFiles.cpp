/*
 * Builds the ini files and account files that the program and Skyloom read, through setters that
 * can be chained. SettingsFile keeps sections and their lines in the order added; ClientSettings
 * wraps one for the client's settings. SkyloomSide holds two of them along with the user, password
 * and stock list choices. Nothing reaches the disk until writeTo or writeIn is called, so a test
 * can start from a ready set such as polling() or demo() and change single values first.
 */
#include "support/SettingsFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/ProgramFolder.h"

namespace skyloom::test {

SettingsFile::SettingsFile(const QByteArray& first) {
    sections_.append({first, {}});
}

// Makes a section current for the set() and line() calls that follow, adding it at the end if it
// is new. Coming back to a section goes on with its existing lines, so no header is written twice.
SettingsFile& SettingsFile::in(const QByteArray& section) {
    for (qsizetype i = 0; i < sections_.size(); ++i) {
        if (sections_[i].name == section) {
            current_ = i;
            return *this;
        }
    }
    sections_.append({section, {}});
    current_ = sections_.size() - 1;
    return *this;
}

SettingsFile& SettingsFile::set(const QByteArray& key, const QByteArray& value) {
    QList<QByteArray>& lines = sections_[current_].lines;
    // The '=' is part of the match, so setting "Speed" leaves a "SpeedMode=10" line alone. The
    // comparison is case-sensitive.
    const QByteArray prefix = key + '=';
    for (QByteArray& l : lines) {
        if (l.startsWith(prefix)) {
            // Replaces the line where it stands, so changing a value keeps the order of the file.
            l = prefix + value;
            return *this;
        }
    }
    lines.append(prefix + value);
    return *this;
}

SettingsFile& SettingsFile::line(const QByteArray& text) {
    // Added without looking for a key, so a test can write repeated keys or text that is not a
    // setting at all.
    sections_[current_].lines.append(text);
    return *this;
}

QByteArray SettingsFile::bytes() const {
    QByteArray out;
    for (const Section& s : sections_) {
        // A section with an empty name gets no header. SettingsFile("Last") with nothing set gives
        // just "[Last]" and a CRLF.
        if (!s.name.isEmpty()) out += '[' + s.name + "]\r\n";
        for (const QByteArray& l : s.lines) out += l + "\r\n";
    }
    return out;
}

void SettingsFile::writeTo(const QString& path) const {
    ProgramFolder::writeFile(path, bytes());
}

ClientSettings::ClientSettings() : file_("Setting") {}

ClientSettings ClientSettings::polling(const QString& address, const QString& dataFolder) {
    ClientSettings s;
    // These are ordinary set() calls, so a test can call the same setters on the result and the
    // later value replaces the earlier.
    s.server(address).dataPath(dataFolder).autoConnect(true).speedMode("10").fastProcessing(true);
    return s;
}

ClientSettings& ClientSettings::useServer(const QByteArray& option) {
    return set("UseServer", option);
}

ClientSettings& ClientSettings::server(const QString& address) {
    // The address goes with option 3; a later useServer() changes the option and leaves the
    // address line in the file.
    return useServer("3").set("ServerUserDefine", address.toUtf8());
}

ClientSettings& ClientSettings::dataPath(const QString& folder) {
    return set("SkyloomDataPath", folder.toUtf8());
}

ClientSettings& ClientSettings::autoConnect(bool on) {
    return set("AutoConnect", on ? "1" : "0");
}

ClientSettings& ClientSettings::speedMode(const QByteArray& mode) {
    return set("SpeedMode", mode);
}

ClientSettings& ClientSettings::fastProcessing(bool on) {
    return set("FastProcessing", on ? "1" : "0");
}

ClientSettings& ClientSettings::databasePassword(const QByteArray& password) {
    return set("DatabasePassword", password);
}

ClientSettings& ClientSettings::set(const QByteArray& key, const QByteArray& value) {
    // Writes to the current section. After in() with another section, the named setters such as
    // server() write there too, until in("Setting") switches back.
    file_.set(key, value);
    return *this;
}

ClientSettings& ClientSettings::in(const QByteArray& section) {
    file_.in(section);
    return *this;
}

ClientSettings& ClientSettings::line(const QByteArray& text) {
    file_.line(text);
    return *this;
}

void ClientSettings::writeIn(const QString& folder) const {
    writeTo((folder.endsWith('/') ? folder : folder + '/') + "SkyloomLiveClient.ini");
}

SkyloomSide::SkyloomSide() = default;

SkyloomSide SkyloomSide::demo() {
    SkyloomSide s;
    s.user("demo").pid("demo").password("s3cret").serverUsers().stockList();
    return s;
}

SkyloomSide& SkyloomSide::user(const QByteArray& uid) {
    // Kept apart from the ini line as well, because writeIn needs it for users.txt.
    uid_ = uid;
    // Each setter for this file selects its section first, so user(), pid() and drawSpace() can be
    // called in any order.
    skyloom_.in("User").set("UID", uid);
    return *this;
}

SkyloomSide& SkyloomSide::pid(const QByteArray& pid) {
    skyloom_.in("User").set("PID", pid);
    return *this;
}

SkyloomSide& SkyloomSide::drawSpace(const QByteArray& key, const QByteArray& value) {
    skyloom_.in("DrawSpace").set(key, value);
    return *this;
}

SkyloomSide& SkyloomSide::last(const QByteArray& key, const QByteArray& value) {
    live_.set(key, value);
    return *this;
}

SkyloomSide& SkyloomSide::password(const QString& password) {
    password_ = password;
    // A separate flag, so that an empty password still counts as one that was given.
    hasPassword_ = true;
    return *this;
}

SkyloomSide& SkyloomSide::serverUsers() {
    serverUsers_ = true;
    return *this;
}

SkyloomSide& SkyloomSide::stockList(const QString& dataFolder) {
    stockList_ = dataFolder.endsWith('/') ? dataFolder : dataFolder + '/';
    return *this;
}

void SkyloomSide::writeIn(const QString& folder, const QString& configHome) const {
    const QString f = folder.endsWith('/') ? folder : folder + '/';
    live_.writeTo(f + "SkyloomLive.Ini");
    skyloom_.writeTo(f + "Skyloom.ini");
    if (hasPassword_) {
        // On failure this returns with the two ini files already written but no password store,
        // users.txt or stock list.
        ASSERT_FALSE(configHome.isEmpty()) << "a password needs the per-user store's folder";
        const QString store = configHome + "/Quenmar/Quenmar.ini";
        SettingsFile("StartUp").set("LocationMap", password_.toUtf8()).writeTo(store);
        QFile(store).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // One line of user and password: demo() gives "demo:s3cret". Without password() the part after
    // the colon is empty.
    if (serverUsers_)
        ProgramFolder::writeFile(f + "users.txt", uid_ + ':' + password_.toUtf8() + '\n');
    if (!stockList_.isEmpty()) {
        // A relative folder is taken from the program folder: "Data/" under "/x/" gives
        // "/x/Data/stckinfo.skd". An absolute one is used as given.
        const QString data = QDir::isAbsolutePath(stockList_) ? stockList_ : f + stockList_;
        ProgramFolder::copyBuiltFile("stckinfo.skd", data + "stckinfo.skd");
    }
}

}  // namespace skyloom::test
