/*
 * Gives a test its own program folder, home and config home, and points the environment and the
 * process's globals at them. The destructor closes kept connections, puts the environment back and
 * resets the globals; the scratch folder goes after that, as a member. The static helpers write,
 * read and copy files for other test support code too.
 */
#include "support/ProgramFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "store/KeptFiles.h"
#include "support/SettingsFiles.h"

namespace skyloom::test {

// The old values are saved here, before the body replaces them.
ProgramFolder::ProgramFolder() : oldHome_(qgetenv("HOME")), oldConfig_(qgetenv("XDG_CONFIG_HOME")) {
    QDir().mkpath(programFolder());
    QDir().mkpath(home());
    QDir().mkpath(configHome());
    qputenv("HOME", home().toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    for (const char* name : {"Template1R.skr", "Template2R.skr", "SkyloomLive.skd"})
        copyBuiltFile(QString::fromLatin1(name), programFolder() + "/" + name);
    QFile::copy(QStringLiteral(SKYLOOM_SOURCE_DIR "/data/SkyloomLiveClient.ini"), clientIni());
    // QFile::copy carries the source's permissions over, so a read-only source would otherwise
    // leave settings that the test cannot change.
    QFile(clientIni()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ResetGlobals();
    SetProgramFolder(programFolder());
}

ProgramFolder::~ProgramFolder() {
    StopKeepingFiles();  // no connection outlives the folder
    qputenv("HOME", oldHome_);
    // An empty saved value is taken as unset, so the variable is removed and not left empty.
    if (oldConfig_.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig_);
    ResetGlobals();
}

void ProgramFolder::useEmptyLiveIni() const {
    gsSkyloomLiveIniPath = programFolder() + "/SkyloomLive.Ini";
    SettingsFile("Last").writeTo(gsSkyloomLiveIniPath);
}

void ProgramFolder::writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed assertion only returns from this function; the calling test runs on with the
    // failure recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

QByteArray ProgramFolder::readFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void ProgramFolder::copyBuiltFile(const QString& name, const QString& destination) {
    QDir().mkpath(QFileInfo(destination).absolutePath());
    // QFile::copy refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(destination);
    ASSERT_TRUE(QFile::copy(QStringLiteral(SKYLOOM_DATA_DIR "/") + name, destination))
        << "missing built file " << name.toStdString();
    QFile(destination).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QStringList ProgramFolder::sideFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*-wal"), QStringLiteral("*-shm")},
                                  QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace skyloom::test
