#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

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

}  // namespace skyloom::test
