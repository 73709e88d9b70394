// SIGTERM, SIGINT and SIGHUP in every mode of the installed program.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>

#include "base/DateLib.h"
#include "store/mdDb.h"
#include "support/InstalledProgram.h"
#include "support/ProgramFolder.h"
#include "support/RunProgram.h"
#include "support/SettingsFiles.h"

using namespace skyloom;
using skyloom::test::ClientSettings;
using skyloom::test::InstalledProgram;
using skyloom::test::ProgramFolder;
using skyloom::test::RunProgram;
using skyloom::test::RunResult;
using skyloom::test::SkyloomSide;

namespace {

// A program folder that is Skyloom's folder too, with FKLI1 holding enough
// ticks that --verify is still at work when the signal comes; every
// scratch file of the program goes into a temporary folder of its own.
class Signals : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(program.ok());
        ASSERT_TRUE(tmp.isValid());
        f = program.folder() + "/";
        data = f + "Data/";
        Connection ticks = test::LayOutOneCounter(
            f, SkyloomSide().user("u").stockList(),
            ClientSettings().useServer("1").dataPath(data).autoConnect(false).databasePassword());
        Connection::open("Data Source=" + f + "SkyloomLive.skd")
            .execute(
                "INSERT INTO StockInfo (List, CounterCode, No, Type) VALUES "
                "(10, 'FKLI1', 1, 'T'), (11, 'FKLI1', 1, 'M'), (12, 'FKLI1', 3, 'T')");
        const DateTime start = DateTime::fromParts(2003, 1, 15, 9, 0, 0);
        for (int i = 0; i < 400000; ++i)
            ticks.execute(
                "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
                "VALUES (?1, ?2, ?3, 1, 'B', 0)",
                {start.addSeconds(i / 4).stored(), i % 4 + 1, 1000 + (i * 37) % 23});
        ticks.execute("COMMIT");
    }

    // Starts the program and sends the signal once ready() holds.
    void runAndSignal(const QStringList& arguments, int signal,
                      const std::function<bool()>& ready) {
        QProcessEnvironment env = program.environment();
        env.insert("TMPDIR", tmp.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program.executable(),
                arguments + QStringList{"--program-folder", program.folder()});
        ASSERT_TRUE(p.waitForStarted());
        QElapsedTimer t;
        t.start();
        for (;;) {
            out += p.readAll();
            if (ready()) break;
            ASSERT_EQ(p.state(), QProcess::Running) << out.toStdString();
            ASSERT_LT(t.elapsed(), 30000) << out.toStdString();
            p.waitForReadyRead(10);
        }
        ::kill(static_cast<pid_t>(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(20000));
        out += p.readAll();
    }
    // What the program left in the temporary folder (Qt's stand-in for a
    // missing runtime folder is not the program's).
    QStringList scratchLeft() const {
        QStringList left =
            QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        left.removeIf([](const QString& name) { return name.startsWith("runtime-"); });
        return left;
    }
    bool scratchMade() const {
        const QStringList folders =
            QDir(tmp.path()).entryList({"SkyloomLive-verify-*"}, QDir::Dirs);
        return !folders.isEmpty() &&
               QFile::exists(tmp.path() + "/" + folders.front() + "/ticks1.skr");
    }

    InstalledProgram program;
    QTemporaryDir tmp;
    QString f, data;
    QProcess p;
    QByteArray out;
};

const struct {
    const char* name;
    int number;
} kSignals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

}  // namespace

// The window and headless mode end as on Exit: status 0, the folder's lock
// released, no scratch file left.
TEST_F(Signals, WindowAndHeadlessEndWithStatusZeroAndReleaseTheLock) {
    const struct {
        const char* mode;
        QStringList arguments;
    } modes[] = {{"window", {}}, {"headless", {"--headless"}}};
    for (const auto& m : modes) {
        for (const auto& s : kSignals) {
            SCOPED_TRACE(std::string(m.mode) + " " + s.name);
            out.clear();
            const QString lock = f + "SkyloomLive.lock";
            runAndSignal(m.arguments, s.number, [&] {
                // The lock is taken during start-up; the event loop runs soon after.
                if (!QFile::exists(lock)) return false;
                QThread::msleep(300);
                return true;
            });
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out.toStdString();
            EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
            EXPECT_FALSE(QFile::exists(lock));
            EXPECT_EQ(scratchLeft(), QStringList());
        }
    }
}

// An interrupted command removes its scratch files (and --fix its lock),
// then ends by the signal it got, so its caller knows it did not finish.
TEST_F(Signals, InterruptedVerifyRemovesItsScratchFiles) {
    for (const bool fix : {false, true}) {
        for (const auto& s : kSignals) {
            SCOPED_TRACE(std::string(fix ? "--verify --fix " : "--verify ") + s.name);
            out.clear();
            QStringList arguments{"--verify"};
            if (fix) arguments << "--fix";
            runAndSignal(arguments, s.number, [&] { return scratchMade(); });
            EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << out.toStdString();
            EXPECT_EQ(scratchLeft(), QStringList());
            EXPECT_FALSE(QFile::exists(f + "SkyloomLive.lock"));
        }
    }
}

// The picture is written to a part file and renamed: interrupted while it is
// written, the command leaves neither the part file nor half a picture.
TEST_F(Signals, InterruptedRenderLeavesNoPartOfThePicture) {
    const RunResult fix = RunProgram(program.executable(),
                                     {"--verify", "--fix", "--program-folder", program.folder()},
                                     program.environment());
    ASSERT_EQ(fix.status, 0) << fix.out.toStdString() << fix.err.toStdString();
    const QString chart = data + "FKLI11M.skd";
    ASSERT_TRUE(QFile::exists(chart));
    QTemporaryDir outDir;
    const QString png = outDir.path() + "/chart.png";
    for (const auto& s : kSignals) {
        SCOPED_TRACE(s.name);
        out.clear();
        // A large picture: encoding it takes long enough to be interrupted.
        runAndSignal(
            {"--render", chart, "--png", png, "--width", "6000", "--height", "6000"}, s.number,
            [&] { return !QDir(outDir.path()).entryList({"chart.png.*.part"}).isEmpty(); });
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << out.toStdString();
        EXPECT_EQ(QDir(outDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
    }
}
