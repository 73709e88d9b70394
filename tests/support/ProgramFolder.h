#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/QtPrinters.h"

namespace skyloom::test {

// A scratch installation for one test: a program folder holding the built
// templates, main database and settings file, a Skyloom folder with a data
// folder, and HOME / XDG_CONFIG_HOME pointed into the scratch area so that
// no test touches the real user's settings. Resets the process-wide state.
class ProgramFolder {
  public:
    ProgramFolder();
    ~ProgramFolder();

    QString root() const { return dir_.path(); }
    QString programFolder() const { return root() + "/program"; }  // no trailing "/"
    QString home() const { return root() + "/home"; }
    QString configHome() const { return root() + "/config"; }
    QString clientIni() const { return programFolder() + "/SkyloomLiveClient.ini"; }
    // Writes an empty SkyloomLive.Ini ("[Last]") into the program folder and
    // makes it the one this process uses (gsSkyloomLiveIniPath), as for a
    // chart run's stamp.
    void useEmptyLiveIni() const;

    // Writes a file (creating its folder); text is written as given.
    static void writeFile(const QString& path, const QByteArray& content);
    static QByteArray readFile(const QString& path);
    // Copies a database file built by the build (e.g. "stckinfo.skd").
    static void copyBuiltFile(const QString& name, const QString& destination);
    // The "-wal" and "-shm" files SQLite left in a folder, by name.
    static QStringList sideFiles(const QString& folder);

  private:
    QTemporaryDir dir_;
    QByteArray oldHome_;
    QByteArray oldConfig_;
};

}  // namespace skyloom::test
