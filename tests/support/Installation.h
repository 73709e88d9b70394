#pragma once

#include <QProcessEnvironment>
#include <QString>

#include "support/InstalledProgram.h"
#include "support/SettingsFiles.h"

namespace skyloom::test {

// An installed program folder that is also Skyloom's folder (see
// SkyloomSide::demo), with its settings file pointed at a server.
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
    // SkyloomLiveClient.ini for a server address: ClientSettings::polling
    // with this data folder and the database password, for a test to vary.
    ClientSettings clientSettings(const QString& server) const;
    void writeClientSettings(const QString& server) const;
    void writeClientSettings(const ClientSettings& settings) const;
    // Points the process's own globals (SetProgramFolder, gsDataPath) here,
    // for in-process checks and rebuilds.
    void useInThisProcess() const;

  private:
    InstalledProgram program_;
    QString folder_, data_;
};

}  // namespace skyloom::test
