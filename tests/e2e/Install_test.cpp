// Installing as a user does: again over a folder (an upgrade), the launcher
// with its icon, the sandboxed user unit, the standard options.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "store/mdDb.h"
#include "support/Installation.h"
#include "support/InstalledProgram.h"
#include "support/ProgramFolder.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"
#include "support/SimStream.h"

using namespace skyloom;
using skyloom::test::FindTool;
using skyloom::test::InstalledProgram;
using skyloom::test::ProgramFolder;
using skyloom::test::RunProgram;
using skyloom::test::RunResult;

namespace {

// Installs from the build folder in the way a user would; running it again on the same prefix is
// the upgrade case.
RunResult Install(const QString& prefix) {
    return RunProgram("cmake", {"--install", SKYLOOM_BUILD_DIR, "--prefix", prefix});
}

// Gives -1 when the query yields no row, which can't be confused with an empty table's 0. The
// connection lives only for the call, so none stays open while the installer or the program works
// on the file.
qsizetype FeedRows(const QString& mainDatabase) {
    Connection db = Connection::open("Data Source=" + mainDatabase);
    Statement q = db.prepare("SELECT COUNT(*) FROM Feed");
    return q.next() ? q.value(0).toLongLong() : -1;
}

}  // namespace

TEST(Install, AgainOverAFolderKeepsTheUsersFilesAndReplacesTheRest) {
    InstalledProgram program;
    ASSERT_TRUE(program.ok());
    const QString f = program.folder() + "/";
    // The counts and bytes of the fresh installation are taken first; everything after the second
    // installation is measured against them.
    const qsizetype feeds = FeedRows(f + "SkyloomLive.skd");
    ASSERT_GT(feeds, 0);
    const QByteArray template1 = ProgramFolder::readFile(f + "Template1R.skr");

    // The user's choices, and files of the program that went stale.
    const QByteArray settings = test::ClientSettings().useServer("3").autoConnect(true).bytes();
    ProgramFolder::writeFile(f + "SkyloomLiveClient.ini", settings);
    {
        // The scope closes the database before the installer runs. The added row is the user's
        // mark: feeds + 1 afterwards means the database was kept, feeds alone that it was
        // replaced.
        Connection db = Connection::open("Data Source=" + f + "SkyloomLive.skd");
        db.execute("INSERT INTO Feed (CounterCode) VALUES ('KLCI')");
    }
    ProgramFolder::writeFile(f + "Template1R.skr", "stale");
    ProgramFolder::writeFile(f + "SkyloomLive.desktop", "stale");
    ProgramFolder::writeFile(f + "skyloomlive.service", "stale");

    const RunResult again = Install(program.folder());
    ASSERT_EQ(again.status, 0) << again.out.toStdString() << again.err.toStdString();
    EXPECT_TRUE(again.out.contains("Kept (the user's): " + (f + "SkyloomLiveClient.ini").toUtf8()))
        << again.out.toStdString();
    EXPECT_EQ(ProgramFolder::readFile(f + "SkyloomLiveClient.ini"), settings);
    EXPECT_EQ(FeedRows(f + "SkyloomLive.skd"), feeds + 1);
    EXPECT_EQ(ProgramFolder::readFile(f + "Template1R.skr"), template1);
    EXPECT_TRUE(ProgramFolder::readFile(f + "SkyloomLive.desktop").startsWith("[Desktop Entry]"));
    EXPECT_TRUE(ProgramFolder::readFile(f + "skyloomlive.service").contains("ExecStart="));

    // A folder without them gets them again, the settings file for the owner only.
    ASSERT_TRUE(QFile::remove(f + "SkyloomLiveClient.ini"));
    ASSERT_TRUE(QFile::remove(f + "SkyloomLive.skd"));
    ASSERT_EQ(Install(program.folder()).status, 0);
    EXPECT_EQ(FeedRows(f + "SkyloomLive.skd"), feeds);
    EXPECT_TRUE(ProgramFolder::readFile(f + "SkyloomLiveClient.ini").contains("AutoConnect=0"));
    // Qt reports the owner's rights and those of the current user separately, and here both are
    // the same person. Comparing for equality means that no right for the group or for others may
    // be set.
    EXPECT_EQ(QFile::permissions(f + "SkyloomLiveClient.ini"),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

TEST(Install, LauncherNamesTheIconInstalledWithIt) {
    InstalledProgram program;
    ASSERT_TRUE(program.ok());
    const QString f = program.folder() + "/";
    const QStringList desktop =
        QString(ProgramFolder::readFile(f + "SkyloomLive.desktop")).split('\n');
    EXPECT_TRUE(desktop.contains("Icon=" + f + "SkyloomLive.svg"));
    EXPECT_TRUE(ProgramFolder::readFile(f + "SkyloomLive.svg").contains("<svg"));
    EXPECT_TRUE(ProgramFolder::readFile(f + "SkyloomLive.png").startsWith("\x89PNG\r\n"));

    const QString validate = FindTool("desktop-file-validate");
    // The skip comes after the checks that need no tool, so those have run in any case.
    if (validate.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    const RunResult r = RunProgram(validate, {f + "SkyloomLive.desktop"});
    EXPECT_EQ(r.status, 0);
    // The validator may print warnings and still end with 0, so its output has to be empty too.
    EXPECT_EQ(r.out + r.err, "");
}

TEST(Install, UserUnitIsSandboxed) {
    InstalledProgram program;
    ASSERT_TRUE(program.ok());
    const QString unit = program.folder() + "/skyloomlive.service";
    const QString text = ProgramFolder::readFile(unit);
    for (const char* line : {"NoNewPrivileges=yes", "ProtectSystem=strict", "PrivateTmp=yes",
                             "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
                             "SystemCallFilter=@system-service", "ConfigurationDirectory=Skyloom"})
        EXPECT_TRUE(text.split('\n').contains(line)) << line;
    // ProtectSystem=strict makes the file system read-only for the service, so the folders it
    // writes to must be listed. The leading minus lets systemd pass over a path that doesn't
    // exist, and %h is the user's home folder.
    EXPECT_TRUE(text.contains("ReadWritePaths=\"" + program.folder() + "\" -%h/Skyloom\n"));

    const QString analyze = FindTool("systemd-analyze");
    if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed (systemd)";
    const RunResult verify = RunProgram(analyze, {"verify", unit});
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.out + verify.err, "");
    // With --offline=true the unit file itself is rated, so the service need not be installed or
    // loaded. The rating grows with exposure, hence the upper limit below.
    const RunResult security = RunProgram(analyze, {"security", "--offline=true", unit});
    const QRegularExpressionMatch m =
        QRegularExpression("Overall exposure level for skyloomlive.service: ([0-9.]+)")
            .match(QString::fromUtf8(security.out));
    ASSERT_TRUE(m.hasMatch()) << security.out.toStdString() << security.err.toStdString();
    EXPECT_LE(m.captured(1).toDouble(), 4.0) << security.out.toStdString();
}

// The unit's command line run by the user's systemd with the unit's sandbox:
// it logs in to SkyloomLiveSim, stores ticks and ends with status 0 on stop.
TEST(Install, HardenedServiceRecordsUnderSystemd) {
    const QString systemdRun = FindTool("systemd-run");
    if (systemdRun.isEmpty() ||
        RunProgram("systemctl", {"--user", "show-environment"}, {}, 20000).status != 0)
        GTEST_SKIP() << "no systemd user manager here (systemctl --user show-environment fails): "
                        "the hardened unit's command line is not run under its sandbox";

    // Outside /tmp: the unit's PrivateTmp hides it.
    QTemporaryDir scratch(SKYLOOM_BUILD_DIR "/hardened-XXXXXX");
    ASSERT_TRUE(scratch.isValid());
    const QString f = scratch.path() + "/program/", config = scratch.path() + "/config";
    ASSERT_EQ(Install(f).status, 0);
    test::SkyloomSide::demo().writeIn(f, config);
    test::SimProcess sim;
    // The simulator has to be running before the client settings are written, because they need
    // the address it listens on.
    ASSERT_TRUE(sim.start({"--users", f + "users.txt", "--history", "0", "--rate", "40"}));
    test::ClientSettings::polling(sim.address(), f + "Data/").writeIn(f);

    // The [Service] lines as properties, but the test's own settings store in
    // place of the user's (ConfigurationDirectory would be the real one).
    QStringList arguments{
        "--user",
        "--wait",
        "--pipe",
        "--quiet",
        "--collect",
        QStringLiteral("--unit=skyloomlive-test-%1").arg(QCoreApplication::applicationPid()),
        "--setenv=XDG_CONFIG_HOME=" + config,
        "-p",
        "ReadWritePaths=" + config};
    QString execStart;
    bool service = false;
    for (const QString& line :
         QString(ProgramFolder::readFile(f + "skyloomlive.service")).split('\n')) {
        // Each section header switches the flag, so only lines between [Service] and the next
        // header are used.
        if (line.startsWith('[')) service = line == "[Service]";
        if (!service || line.isEmpty() || line.startsWith('#') || line.startsWith('[')) continue;
        // The command is kept aside and not passed as a property, as systemd-run takes it as plain
        // arguments. The Restart lines are left out too, so a service that fails ends the test
        // instead of being started again.
        if (line.startsWith("ExecStart="))
            execStart = line.mid(10);
        else if (!line.startsWith("Restart") && !line.startsWith("ConfigurationDirectory"))
            arguments << "-p" << line;
    }
    // The command given to systemd-run is written out by hand below; this check ties it to the one
    // in the unit, so the two can't drift apart unnoticed.
    ASSERT_EQ(execStart, "\"" + f + "SkyloomLive\" --headless");
    arguments << f + "SkyloomLive"
              << "--headless";

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(systemdRun, arguments);
    ASSERT_TRUE(run.waitForStarted());
    QElapsedTimer t;
    t.start();
    // Ends at 50 stored ticks, after a minute, or as soon as the service is gone. The wait for
    // output sets the pace of the polling and is cut short whenever the service prints something.
    while (t.elapsed() < 60000 && test::RowCount(f + "FKLI2.skr") < 50 &&
           run.state() == QProcess::Running)
        run.waitForReadyRead(500);
    // Element 5 is the --unit option, and dropping the 7 characters of "--unit=" leaves the bare
    // unit name. Adding an option before it in the list would shift this index.
    RunProgram("systemctl", {"--user", "stop", arguments[5].mid(7) + ".service"});
    ASSERT_TRUE(run.waitForFinished(30000));
    const QByteArray log = run.readAll();
    // The status comes through systemd-run from the stopped service, so 0 means it handled the
    // stop and ended by itself.
    EXPECT_EQ(run.exitCode(), 0) << log.toStdString();
    EXPECT_GE(test::RowCount(f + "FKLI2.skr"), 50) << log.toStdString();
    EXPECT_TRUE(log.contains("status: Connected To Server")) << log.toStdString();
    EXPECT_FALSE(log.contains("message:")) << log.toStdString();
}

TEST(Options, StandardOptionsAndTheirEnds) {
    const QString exe = SKYLOOM_BUILD_DIR "/SkyloomLive";
    const RunResult version = RunProgram(exe, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("SkyloomLive 1.5.12\nQt ")) << version.out.toStdString();
    EXPECT_TRUE(version.out.contains("\nSQLite ") && version.out.contains("\nlibcurl "));
    const RunResult help = RunProgram(exe, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: SkyloomLive")) << help.out.toStdString();

    // Started under another name (the package's command), its texts use that name.
    QTemporaryDir links;
    const QString renamed = links.path() + "/skyloomlive";
    // The link leads to the same program file, so only the name it is started by differs.
    ASSERT_TRUE(QFile::link(exe, renamed));
    const RunResult usage = RunProgram(renamed, {"--help"});
    EXPECT_TRUE(usage.out.startsWith("Usage: skyloomlive [--headless]")) << usage.out.toStdString();
    EXPECT_TRUE(usage.out.contains("\n       skyloomlive --status")) << usage.out.toStdString();
    // The blank after the name is needed: file names such as SkyloomLive.skd may still appear, but
    // the command may not be shown under its other name.
    EXPECT_FALSE(usage.out.contains("SkyloomLive ")) << usage.out.toStdString();
    const RunResult bad = RunProgram(renamed, {"--nonsense"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(
        bad.err,
        "skyloomlive: unknown argument '--nonsense'\nRun 'skyloomlive --help' for the usage.\n");

    // The window without a display: status 1 and the way out, not Qt's abort.
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well as the two display variables, because it could select a
    // platform that needs no display, and the failure looked for here would not occur.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) bare.remove(name);
    InstalledProgram program;
    ASSERT_TRUE(program.ok());
    const RunResult window = RunProgram(exe, {"--program-folder", program.folder()}, bare);
    EXPECT_EQ(window.status, 1);
    EXPECT_TRUE(window.err.contains("Run 'SkyloomLive --headless'")) << window.err.toStdString();
    EXPECT_EQ(window.out, "");

    // Qt's own options pass; --render on what is not a chart file says so.
    const QString f = program.folder() + "/";
    // The environment still has no display, so these runs work only if -platform offscreen reaches
    // Qt and is not refused as an unknown argument.
    const RunResult tick = RunProgram(
        exe, {"-platform", "offscreen", "--render", f + "Template1R.skr", "--png", f + "t.png"},
        bare);
    EXPECT_EQ(tick.status, 1);
    EXPECT_TRUE(tick.err.contains(
        (f + "Template1R.skr is not a chart file: table Counter has no column Open").toUtf8()))
        << tick.err.toStdString();
    // This file has the same .skr ending as the one refused above but is accepted, which shows
    // that the table's columns decide what a chart is, not the file name.
    const RunResult chart = RunProgram(
        exe, {"-platform", "offscreen", "--render", f + "Template2R.skr", "--png", f + "c.png"},
        bare);
    EXPECT_EQ(chart.status, 0) << chart.err.toStdString();
    EXPECT_TRUE(QFile::exists(f + "c.png"));
}
