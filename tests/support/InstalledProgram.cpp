/*
 * Installs the built program into a scratch folder with cmake, builds the environment to start it
 * in, and prepares an installed folder for work on the single counter FKLI1.
 */
#include "support/InstalledProgram.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include "support/PinnedClock.h"

namespace skyloom::test {

InstalledProgram::InstalledProgram() {
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"),
                  {QStringLiteral("--install"), QStringLiteral(SKYLOOM_BUILD_DIR),
                   QStringLiteral("--prefix"), folder()});
    // waitForFinished also returns false when cmake could not be started, so ok() covers a missing
    // tool, a run over two minutes, a crash and a failed install.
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
    // Reads Now() at this moment, so a test that moves its clock needs a fresh environment() for
    // the next child.
    PinChildClock(env);
    return env;
}

Connection LayOutOneCounter(const QString& folder, const SkyloomSide& side,
                            const ClientSettings& settings) {
    side.writeIn(folder);
    settings.writeIn(folder);
    Connection::open("Data Source=" + folder + "SkyloomLive.skd")
        .execute("DELETE FROM StockInfo WHERE CounterCode <> 'FKLI1'");
    // QFile::copy does not overwrite, so an FKLI1.skr already in the folder would stay as it is.
    QFile::copy(folder + "Template1R.skr", folder + "FKLI1.skr");
    Connection ticks =
        Connection::open("Data Source=" + folder + "FKLI1.skr", FileKind::TickOrChart);
    ticks.execute("BEGIN");
    return ticks;
}

}  // namespace skyloom::test
