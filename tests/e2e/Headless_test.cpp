/*
 * Starts the installed program with --headless as a separate process and judges it by its output,
 * its exit status and the files it leaves. The first test waits for a line that shows the program
 * is up, sends SIGTERM and then checks the messages printed over the whole run. The others let the
 * program end by itself: with status 1 when the program folder lacks something it can't do
 * without, and with status 2 when the command line is wrong. Tests that need a folder install
 * their own, so they share no state.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "support/InstalledProgram.h"

using skyloom::test::InstalledProgram;

namespace {

// Reads the program's output until the wanted line appears or time runs out.
bool WaitForLine(QProcess& p, const QByteArray& line, QByteArray& seen, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        // The output is added to the caller's buffer, which keeps lines that came before the
        // wanted one for later checks. Reading comes before the state check so that the last
        // output of a program that has just ended is still searched.
        seen += p.readAllStandardOutput();
        if (seen.contains(line)) return true;
        if (p.state() == QProcess::NotRunning) return false;
        // The short wait lets the loop look at the clock and the process state again even when the
        // program prints nothing.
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
    // The signal is sent only after this line has appeared. SIGTERM kills a process that has not
    // yet set up its handling, and QProcess would report that as a crash instead of the normal end
    // with code 0 expected below.
    ASSERT_TRUE(WaitForLine(p, "caption: SkyloomLive V1.512\n", out)) << out.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    // The wait above may have stopped in the middle of the output, so the rest is added before the
    // messages are counted.
    out += p.readAllStandardOutput();
    // A fresh folder says what the set-up lacks, each piece once, where it
    // is read from, and that without auto-connect nothing logs in.
    QByteArrayList messages;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("message:")) messages << line;
    const char* const pieces[] = {"Skyloom's folder is not found", "the user id is not set",
                                  "no password: LocationMap in [StartUp] of ", "the data folder ",
                                  "auto-connect is off"};
    // The exact count rules out repeated and additional messages, and it guards the indexing in
    // the loop, which also fixes their order. Only the beginnings are compared, since some texts
    // go on with a path.
    ASSERT_EQ(messages.size(), std::size(pieces)) << out.toStdString();
    for (size_t i = 0; i < std::size(pieces); ++i)
        EXPECT_TRUE(messages[static_cast<qsizetype>(i)].startsWith(
            QByteArray("message: SkyloomLive: ") + pieces[i]))
            << messages[static_cast<qsizetype>(i)].toStdString();
    EXPECT_TRUE(messages.last().endsWith(program.folder().toUtf8() + "/SkyloomLiveClient.ini"));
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
    // The full output is compared, so this message must be the only thing printed.
    EXPECT_EQ(p.readAllStandardOutput(),
              "message: Message Box : Your SkyloomLiveClient.ini File Is Missing, Can't Continue! "
              "Please make sure the SkyloomLive.exe is installed in the Skyloom folder. Contact "
              "Orvik for assistance. /  / The program folder " +
                  program.folder().toUtf8() +
                  " has no settings file SkyloomLiveClient.ini ('cmake --install BUILD --prefix "
                  "DIR' or the package's skyloomlive command lays out a program folder).\n");
    // The program must not create a settings file of its own in place of the missing one, nor
    // write to the per-user store.
    EXPECT_FALSE(QFile::exists(program.folder() + "/SkyloomLiveClient.ini"));
    EXPECT_TRUE(QDir(program.environment().value("XDG_CONFIG_HOME")).isEmpty());
}

TEST(HeadlessProgram, AFolderThatCannotWorkIsNamedAndEndsWithStatusOne) {
    InstalledProgram program;
    ASSERT_TRUE(program.ok());
    // The three folders get further step by step: one is not there, one exists but holds nothing,
    // and one has the settings file but no main database. Each must be told apart by its own
    // message.
    QTemporaryDir scratch;
    const QString missing = scratch.path() + "/nonexistent";
    const QString empty = scratch.path() + "/empty";
    const QString settingsOnly = scratch.path() + "/settings-only";
    ASSERT_TRUE(QDir().mkpath(empty));
    ASSERT_TRUE(QDir().mkpath(settingsOnly));
    ASSERT_TRUE(QFile::copy(program.folder() + "/SkyloomLiveClient.ini",
                            settingsOnly + "/SkyloomLiveClient.ini"));
    struct Case {
        QString folder;
        QByteArray says;
    };
    const Case cases[] = {
        {missing, "The program folder " + missing.toUtf8() + " does not exist."},
        {empty, "The program folder " + empty.toUtf8() +
                    " has no settings file SkyloomLiveClient.ini and no main database "
                    "SkyloomLive.skd"},
        {settingsOnly, "message: Message Box : The program folder " + settingsOnly.toUtf8() +
                           " has no main database SkyloomLive.skd ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        QProcess p;
        p.setProcessEnvironment(program.environment());
        p.start(program.executable(), {"--headless", "--program-folder", c.folder});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 1);
        const QByteArray out = p.readAllStandardOutput();
        EXPECT_TRUE(out.contains(c.says)) << out.toStdString();
        // Each message must be a single line, as the newline count is the check that nothing
        // follows it.
        EXPECT_EQ(out.count('\n'), 1) << out.toStdString();  // one message, then the end
    }
    // A refused start must not leave files behind in the folder it was pointed at.
    EXPECT_TRUE(QDir(empty).isEmpty());
}

TEST(HeadlessProgram, UnknownArgumentIsRefused) {
    QProcess p;
    p.start(QStringLiteral(SKYLOOM_BUILD_DIR "/SkyloomLive"), {"--bogus"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("unknown argument '--bogus'"));
}
