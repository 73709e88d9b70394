#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include "store/mdDb.h"
#include "support/SettingsFiles.h"

namespace skyloom::test {

// A program folder laid out by `cmake --install` from this build, with HOME
// and XDG_CONFIG_HOME of the program pointed into the scratch area.
class InstalledProgram {
  public:
    InstalledProgram();

    bool ok() const { return ok_; }
    QString folder() const { return dir_.path() + "/program"; }
    QString executable() const { return folder() + "/SkyloomLive"; }
    QProcessEnvironment environment() const;

  private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

// Lays out an installed folder (ending "/") for the program's own commands
// on one counter: Skyloom's side and the client settings as given, FKLI1
// the only counter of StockInfo, and FKLI1's tick database made from the
// template, returned open in a transaction for the test to fill and commit.
Connection LayOutOneCounter(const QString& folder, const SkyloomSide& side,
                            const ClientSettings& settings);

}  // namespace skyloom::test
