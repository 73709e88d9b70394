// The Debian package as a user gets it: built with CPack from this build,
// checked with lintian, unpacked into a scratch root and its command run
// with a fresh home against SkyloomLiveSim.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <csignal>

#include "support/InstalledProgram.h"
#include "support/ProgramFolder.h"
#include "support/RunProgram.h"
#include "support/SettingsFiles.h"
#include "support/SimProcess.h"
#include "support/SimStream.h"

using skyloom::test::FindTool;
using skyloom::test::InstalledProgram;
using skyloom::test::ProgramFolder;
using skyloom::test::RunProgram;
using skyloom::test::RunResult;
using skyloom::test::SettingsFile;

namespace {

// Names of the files directly in the folder, hidden ones included and subfolders left out. A set
// compares without regard to order; a missing folder gives an empty one.
QSet<QString> FileNames(const QString& folder) {
    // Held in a variable because begin() and end() must come from the same list.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    return QSet<QString>(names.begin(), names.end());
}

}  // namespace

TEST(Package, BuildsAndItsCommandLaysOutAWorkingFolder) {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps"})
        if (FindTool(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString s = scratch.path() + "/";

    // Build the package.
    const RunResult pack = RunProgram(
        "cpack",
        {"-G", "DEB", "--config", SKYLOOM_BUILD_DIR "/CPackConfig.cmake", "-B", s + "cpack"});
    ASSERT_EQ(pack.status, 0) << pack.out.toStdString() << pack.err.toStdString();
    const QStringList debs = QDir(s + "cpack").entryList({"skyloomlive_1.5.12_*.deb"});
    ASSERT_EQ(debs.size(), 1) << pack.out.toStdString();
    const QString deb = s + "cpack/" + debs[0];
    const RunResult fields = RunProgram("dpkg-deb", {"-f", deb, "Package", "Depends"});
    EXPECT_TRUE(fields.out.startsWith("Package: skyloomlive\nDepends: "))
        << fields.out.toStdString();
    for (const char* library : {"libqt6widgets6", "libsqlite3-0", "libcurl4"})
        EXPECT_TRUE(fields.out.contains(library)) << library;

    const QString lintian = FindTool("lintian");
    if (!lintian.isEmpty()) {
        const RunResult lint = RunProgram(lintian, {deb});
        EXPECT_EQ(lint.status, 0) << lint.out.toStdString();
        for (const QByteArray& line : lint.out.split('\n'))
            EXPECT_FALSE(line.startsWith("E:") || line.startsWith("W:")) << line.toStdString();
    }

    // Unpack it and run its command with a fresh home: the per-user folder
    // holds what `cmake --install` lays out.
    const QString root = s + "root", home = s + "home";
    ASSERT_EQ(RunProgram("dpkg-deb", {"-x", deb, root}).status, 0);
    const QString command = root + "/usr/bin/skyloomlive";
    ASSERT_TRUE(QFileInfo(command).isExecutable());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.remove("XDG_DATA_HOME");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QDir().mkpath(home);
    const QString f = home + "/.local/share/SkyloomLive/";
    // --help and --version name the command and lay nothing out.
    const RunResult help = RunProgram(command, {"--help"}, env);
    ASSERT_EQ(help.status, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith("Usage: skyloomlive [--headless]")) << help.out.toStdString();
    const RunResult version = RunProgram(command, {"--version"}, env);
    ASSERT_EQ(version.status, 0) << version.err.toStdString();
    EXPECT_TRUE(version.out.startsWith("SkyloomLive 1.5.12\n"));
    EXPECT_FALSE(QFileInfo::exists(f));
    const RunResult first = RunProgram(command, {"--status"}, env);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    InstalledProgram installed;
    ASSERT_TRUE(installed.ok());
    EXPECT_EQ(FileNames(f), FileNames(installed.folder()));
    for (const char* name : {"Template1R.skr", "Template2R.skr", "SkyloomLive.skd",
                             "SkyloomLiveClient.ini", "SkyloomLive.svg"})
        EXPECT_EQ(ProgramFolder::readFile(f + name),
                  ProgramFolder::readFile(installed.folder() + "/" + name))
            << name;
    EXPECT_EQ(QFile::permissions(f + "SkyloomLiveClient.ini"),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const QString unit = ProgramFolder::readFile(f + "skyloomlive.service");
    EXPECT_TRUE(unit.contains("\nExecStart=\"" + f + "SkyloomLive\" --headless\n"))
        << unit.toStdString();
    EXPECT_TRUE(unit.contains("\nReadWritePaths=\"" + f.chopped(1) + "\" -%h/Skyloom\n"));
    EXPECT_TRUE(QString(ProgramFolder::readFile(f + "SkyloomLive.desktop"))
                    .contains("\nIcon=" + f + "SkyloomLive.svg\n"));
    for (const QString& desktop :
         {f + "SkyloomLive.desktop", root + "/usr/share/applications/skyloomlive.desktop"}) {
        const QString validate = FindTool("desktop-file-validate");
        if (validate.isEmpty()) break;
        const RunResult v = RunProgram(validate, {desktop});
        EXPECT_EQ(v.status, 0) << desktop.toStdString();
        EXPECT_EQ(v.out + v.err, "") << desktop.toStdString();
    }
    EXPECT_TRUE(QFile::exists(root + "/usr/share/icons/hicolor/scalable/apps/skyloomlive.svg"));

    // The Skyloom side and the two lines that point the folder at the
    // simulated server; a stale template to be replaced.
    SettingsFile("User")
        .set("UID", "demo")
        .set("PID", "demo")
        .in("DrawSpace")
        .set("DataPath", "Data/")
        .writeTo(home + "/Skyloom/Skyloom.ini");
    ProgramFolder::copyBuiltFile("stckinfo.skd", home + "/Skyloom/Data/stckinfo.skd");
    SettingsFile("StartUp")
        .set("LocationMap", "s3cret")
        .writeTo(home + "/.config/Quenmar/Quenmar.ini");
    ProgramFolder::writeFile(s + "users.txt", "demo:s3cret\n");
    skyloom::test::SimProcess sim;
    ASSERT_TRUE(sim.start({"--users", s + "users.txt", "--history", "0", "--rate", "40"}));
    QByteArray settings = ProgramFolder::readFile(f + "SkyloomLiveClient.ini");
    settings.replace("UseServer=1", "UseServer=3")
        .replace("ServerUserDefine=127.0.0.1:8765", "ServerUserDefine=" + sim.address().toUtf8())
        .replace("AutoConnect=0", "AutoConnect=1")
        .replace("FastProcessing=0", "FastProcessing=1");
    ProgramFolder::writeFile(f + "SkyloomLiveClient.ini", settings);
    ProgramFolder::writeFile(f + "Template1R.skr", "stale");

    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(command, {"--headless"});
    ASSERT_TRUE(client.waitForStarted());
    QElapsedTimer t;
    t.start();
    // A termination signal stops a chart run part-way (the next start
    // completes it): the signal waits for the first bars of the last chart.
    const QString lastChart = home + "/Skyloom/Data/FKLI25M.skd";
    while (t.elapsed() < 60000 &&
           (skyloom::test::RowCount(f + "FKLI2.skr") < 50 ||
            skyloom::test::RowCount(lastChart) == 0) &&
           client.state() == QProcess::Running)
        client.waitForReadyRead(300);
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    ASSERT_TRUE(client.waitForFinished(20000));
    const QByteArray log = client.readAll();
    EXPECT_EQ(client.exitCode(), 0) << log.toStdString();
    EXPECT_TRUE(log.contains("status: Connected To Server")) << log.toStdString();
    EXPECT_FALSE(log.contains("message:")) << log.toStdString();
    EXPECT_GE(skyloom::test::RowCount(f + "FKLI2.skr"), 50) << log.toStdString();
    EXPECT_GT(skyloom::test::RowCount(lastChart), 0) << log.toStdString();

    // A later start keeps the user's settings and replaces the template; the
    // folder's own SkyloomLive runs the program on that folder.
    ASSERT_EQ(RunProgram(command, {"--status"}, env).status, 0);
    EXPECT_EQ(ProgramFolder::readFile(f + "SkyloomLiveClient.ini"), settings);
    EXPECT_EQ(ProgramFolder::readFile(f + "Template1R.skr"),
              ProgramFolder::readFile(installed.folder() + "/Template1R.skr"));
    const RunResult status = RunProgram(f + "SkyloomLive", {"--status"}, env);
    EXPECT_EQ(status.status, 0) << status.err.toStdString();
    EXPECT_TRUE(status.out.startsWith(("program folder: " + f).toUtf8()))
        << status.out.toStdString();

    // A packaged file gone missing ends the command before anything is laid
    // out: the user's launcher is never replaced by an empty one.
    const QByteArray launcher = ProgramFolder::readFile(f + "SkyloomLive.desktop");
    ASSERT_FALSE(launcher.isEmpty());
    ASSERT_TRUE(QFile::remove(root + "/usr/share/skyloomlive/SkyloomLive.desktop.in"));
    const RunResult broken = RunProgram(command, {"--status"}, env);
    EXPECT_NE(broken.status, 0);
    EXPECT_TRUE(broken.err.contains("missing packaged file")) << broken.err.toStdString();
    EXPECT_EQ(ProgramFolder::readFile(f + "SkyloomLive.desktop"), launcher);

    // The package removed: the folder's own command, which the launcher and
    // the unit run, says so and how to remove the folder, with a status the
    // unit does not restart on.
    EXPECT_TRUE(unit.contains("\nRestartPreventExitStatus=1 5\n")) << unit.toStdString();
    ASSERT_TRUE(QFile::remove(root + "/usr/lib/skyloomlive/SkyloomLive"));
    const RunResult removed = RunProgram(f + "SkyloomLive", {"--headless"}, env);
    EXPECT_EQ(removed.status, 5);
    EXPECT_EQ(removed.out, "");
    EXPECT_TRUE(removed.err.contains("the skyloomlive package has been removed"))
        << removed.err.toStdString();
    EXPECT_TRUE(removed.err.contains("rm -r \"" + f.chopped(1).toUtf8() + "\""))
        << removed.err.toStdString();
}
