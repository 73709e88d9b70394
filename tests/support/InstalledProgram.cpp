#include "support/InstalledProgram.h"

#include <QDir>
#include <QProcess>

#include "support/PinnedClock.h"

namespace skyloom::test {

InstalledProgram::InstalledProgram() {
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"),
                  {QStringLiteral("--install"), QStringLiteral(SKYLOOM_BUILD_DIR),
                   QStringLiteral("--prefix"), folder()});
    ok_ = install.waitForFinished(120000) && install.exitStatus() == QProcess::NormalExit &&
          install.exitCode() == 0;
    QDir().mkpath(dir_.path() + "/home");
    QDir().mkpath(dir_.path() + "/config");
}

QProcessEnvironment InstalledProgram::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir_.path() + "/home");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path() + "/config");
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    PinChildClock(env);
    return env;
}

}  // namespace skyloom::test
