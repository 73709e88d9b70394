#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include "support/InstalledProgram.h"

namespace skyloom::test {

// The Skyloom side of a program folder: user "demo" with password "s3cret"
// (Skyloom.ini, the settings store under configHome, users.txt for the
// simulated server) and the stock list in folder's data folder.
void WriteSkyloomSide(const QString& folder, const QString& configHome);

// SkyloomLiveClient.ini in folder for a server address and a data folder,
// polling without delay and auto-connect, followed by the extra lines
// (each ending with "\r\n").
void WriteClientSettings(const QString& folder, const QString& server, const QString& data,
                         const QByteArray& extraLines);

// An installed program folder that is also Skyloom's folder (see
// WriteSkyloomSide), with its settings file pointed at a server.
class Installation {
  public:
    Installation();
    bool ok() const { return program_.ok(); }
    QString folder() const { return folder_; }  // ends with "/"
    QString data() const { return data_; }      // ends with "/"
    QString root() const;                       // the scratch area holding folder()
    QString usersFile() const { return folder_ + "users.txt"; }
    QProcessEnvironment environment() const { return program_.environment(); }
    QString executable() const { return program_.executable(); }
    // SkyloomLiveClient.ini for a server address, polling without delay and
    // auto-connect, fast processing unless told otherwise (then chart builds
    // read in index order and commit as they go), and
    // the extra lines (each ending with "\r\n").
    void writeClientSettings(const QString& server, bool fastProcessing = true,
                             const QByteArray& extraLines = {}) const;
    // Points the process's own globals (SetProgramFolder, gsDataPath) here,
    // for in-process checks and rebuilds.
    void useInThisProcess() const;

  private:
    InstalledProgram program_;
    QString folder_, data_;
};

}  // namespace skyloom::test
