/*
 * Runs the installed program without a window as a real process and judges it by output, exit
 * status and the files it leaves. What would be a message box appears as a line starting with
 * "message:", so a clean run must print none. The first test waits for the caption line before it
 * sends SIGTERM, because a signal sent during startup could arrive before the program is ready for
 * it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <csignal>

#include "support/InstalledProgram.h"

using skyloom::test::InstalledProgram;

namespace {

// Reads the program's output until the wanted line appears or time runs out.
bool WaitForLine(QProcess& p, const QByteArray& line, QByteArray& seen, int ms = 20000) {
    // Output is added to seen, so a line that arrives in two pieces is still found. Each round
    // reads before it looks at the state, so the last words of a program that has already ended
    // count too. The short wait keeps the time limit checked.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        seen += p.readAllStandardOutput();
        if (seen.contains(line)) return true;
        if (p.state() == QProcess::NotRunning) return false;
        p.waitForReadyRead(200);
    }
    return false;
}

}  // namespace

TEST(HeadlessProgram, InstalledFolderStartsAndEndsCleanlyOnSigterm) {
    InstalledProgram program;
    ASSERT_TRUE(program.ok());
    for (const char* name : {"SkyloomLive", "SkyloomLiveClient.ini", "SkyloomLive.skd",
                             "Template1R.skr", "Template2R.skr"})
        EXPECT_TRUE(QFile::exists(program.folder() + "/" + name)) << name;

    QProcess p;
    p.setProcessEnvironment(program.environment());
    p.start(program.executable(), {"--headless", "--program-folder", program.folder()});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(WaitForLine(p, "caption: SkyloomLive V1.512\n", out)) << out.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    out += p.readAllStandardOutput();
    EXPECT_FALSE(out.contains("message:")) << out.toStdString();
}

TEST(HeadlessProgram, MissingSettingsFileEndsWithStatusOne) {
    InstalledProgram program;
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(QFile::remove(program.folder() + "/SkyloomLiveClient.ini"));

    QProcess p;
    p.setProcessEnvironment(program.environment());
    p.start(program.executable(), {"--headless", "--program-folder", program.folder()});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(p.readAllStandardOutput(),
              "message: Message Box : Your SkyloomLiveClient.ini File Is Missing, Can't Continue! "
              "Please make sure the SkyloomLive.exe is installed in the Skyloom folder. Contact "
              "Orvik for assistance.\n");
    // The program must not put a default settings file in place of the missing one, nor leave
    // anything in the per-user store.
    EXPECT_FALSE(QFile::exists(program.folder() + "/SkyloomLiveClient.ini"));
    EXPECT_TRUE(QDir(program.environment().value("XDG_CONFIG_HOME")).isEmpty());
}

TEST(HeadlessProgram, UnknownArgumentIsRefused) {
    QProcess p;
    p.start(QStringLiteral(SKYLOOM_BUILD_DIR "/SkyloomLive"), {"--bogus"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("unknown argument '--bogus'"));
}
