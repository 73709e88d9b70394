// The sub-commands run as a user runs them: the installed program on a
// prepared program folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include "base/DateLib.h"
#include "store/mdDb.h"
#include "support/InstalledProgram.h"
#include "support/ProgramFolder.h"
#include "support/SettingsFiles.h"

using namespace skyloom;
using skyloom::test::ClientSettings;
using skyloom::test::InstalledProgram;
using skyloom::test::ProgramFolder;
using skyloom::test::SkyloomSide;

namespace {

// The status is the exit code only after a normal end. It stays -1 when the program did not start,
// ran out of time or crashed, so such a run can't pass for one of the statuses 0, 1 and 2 that the
// tests expect.
struct Outcome {
    int status = -1;
    QString out, err;
};

// An installed program folder that is Skyloom's folder too, with a data
// folder, two FKLI1 charts in StockInfo and 300 FKLI1 ticks over two days.
class CommandsTest : public ::testing::Test {
  protected:
    // GoogleTest calls this before each test on a new fixture object, so every test gets its own
    // installation and may change or break the files without putting them back.
    void SetUp() override {
        ASSERT_TRUE(program.ok());
        const QString f = program.folder() + "/";
        // The trailing slash matters: the tests append chart file names directly to this path, and
        // the status report is expected to give the folder back in the same spelling.
        data = f + "Data/";
        Connection ticks = test::LayOutOneCounter(
            f, SkyloomSide().user("u").last("DownloadNow", "20030116170004").stockList(),
            ClientSettings().useServer("1").dataPath(data).databasePassword());
        // Ticks 0 to 149 fall on 15 January and 150 to 299 on 16 January, each day starting at
        // 9:00:00 with 37 seconds between ticks. The last tick of a day is therefore 149 * 37 =
        // 5513 seconds after nine, at 10:31:53.
        for (int i = 0; i < 300; ++i) {
            const DateTime t =
                DateTime::fromParts(2003, 1, 15 + i / 150, 9, 0, 0).addSeconds(37 * (i % 150));
            // The price swings by up to 11 around a level that rises by 1 every ten ticks, from
            // 989 at i = 0 to 1018 at i = 299, so bars differ from each other. Nothing is random,
            // which keeps the expected results the same on each run.
            ticks.execute(
                "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
                "VALUES (?1, 1, ?2, ?3, 'B', ?4)",
                {t.stored(), 1000 + ((i * 37) % 23) - 11 + i / 10, 5 + i % 7, i});
        }
        // No BEGIN is issued here, so the connection has to arrive from the layout helper with a
        // transaction already open. Without the commit the program, a separate process, would not
        // see the ticks.
        ticks.execute("COMMIT");
    }

    // Runs the program with exactly these arguments in the installation's own environment, which
    // keeps its per-user settings apart from the real ones. Commands that take no program folder,
    // such as --render, are called through here directly.
    Outcome run(const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(program.environment());
        p.start(program.executable(), arguments);
        Outcome r;
        // A failed wait returns before anything is read, so both texts are empty then. The
        // QProcess destructor kills a program that is still running.
        if (!p.waitForFinished(120000)) return r;
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // The list is taken by value because the folder option is appended to it; the caller's list,
    // reused in some loops, stays as it was.
    Outcome command(QStringList arguments) {
        return run(arguments << "--program-folder" << program.folder());
    }

    InstalledProgram program;
    QString data;
};

}  // namespace

TEST_F(CommandsTest, VerifyFixBuildsMissingChartsThenFindsAHandEdit) {
    // File names run the counter and the interval together: FKLI1 with 100 T gives FKLI1100T.skd,
    // and FKLI1 with 5 M gives FKLI15M.skd.
    const QString tickChart = data + "FKLI1100T.skd", minuteChart = data + "FKLI15M.skd";
    Outcome r = command({"--verify"});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    // The 5513 seconds of a day touch 19 five-minute spans, so two days give 38 bars. A day's 150
    // ticks fill one bar of 100 and leave one of 50; since no bar runs over into the next day,
    // that makes 4 bars and not 3.
    EXPECT_EQ(r.out, "differs FKLI1 5 M " + minuteChart +
                         ": no chart file (rebuilt: 38 bars)\n"
                         "differs FKLI1 100 T " +
                         tickChart +
                         ": no chart file (rebuilt: 4 bars)\n"
                         "verified 2 charts: 0 ok, 2 differ, 0 cannot be read\n");
    EXPECT_FALSE(QFile::exists(tickChart));  // --verify alone writes nothing

    // The summary still counts both charts as differing, because it tells what was found before
    // the rebuild. The status is 0 all the same, since each difference was mended.
    r = command({"--verify", "--fix"});
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("rebuilt FKLI1 5 M " + minuteChart + ": 38 bars\n"));
    EXPECT_TRUE(r.out.contains("rebuilt FKLI1 100 T " + tickChart + ": 4 bars\n"));
    EXPECT_TRUE(r.out.endsWith("verified 2 charts: 0 ok, 2 differ, 0 cannot be read, 2 rebuilt\n"));

    // A separate run reads the charts back from disk, which shows that the rebuilt bars were
    // really stored and agree with the ticks.
    r = command({"--verify"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok FKLI1 5 M " + minuteChart +
                         ": 38 bars\n"
                         "ok FKLI1 100 T " +
                         tickChart +
                         ": 4 bars\n"
                         "verified 2 charts: 2 ok, 0 differ, 0 cannot be read\n");

    // The connection is a temporary and is gone at the end of this statement, before the program
    // opens the same file. Row 3 is the first bar of the second day; changing one value in it
    // keeps the number of bars at 4, so only a comparison of contents can notice it.
    Connection::open("Data Source=" + tickChart, FileKind::TickOrChart)
        .execute("UPDATE Counter SET Low = Low - 50 WHERE rowid = 3");
    r = command({"--verify"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains("differs FKLI1 100 T " + tickChart +
                               ": 1 difference in 4 bars (rebuilt: 4 bars); first: bar 3 ("))
        << r.out.toStdString();
}

TEST_F(CommandsTest, StatusJsonAndRenderOnTheBuiltCharts) {
    ASSERT_EQ(command({"--verify", "--fix"}).status, 0);
    // Both files are read after the --fix run, so the comparison at the end covers just the status
    // and render commands.
    const QString ini = ProgramFolder::readFile(program.folder() + "/SkyloomLive.Ini");
    const QString settings = ProgramFolder::readFile(program.folder() + "/SkyloomLiveClient.ini");

    const Outcome status = command({"--status", "--json"});
    EXPECT_EQ(status.status, 0) << status.err.toStdString();
    QJsonParseError error{};
    const QJsonObject root = QJsonDocument::fromJson(status.out.toUtf8(), &error).object();
    // The whole of standard output has to parse as JSON; a stray line of plain text before or
    // after the object would fail here.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << status.out.toStdString();
    EXPECT_EQ(root["dataFolder"].toString(), data);
    EXPECT_TRUE(root["lastMaintenance"].isNull());
    const QJsonArray charts = root["charts"].toArray();
    // The size is asserted, not just expected, because the elements are indexed below.
    ASSERT_EQ(charts.size(), 2);
    EXPECT_EQ(charts[0].toObject()["bars"].toInt(), 38);
    // The newest bar carries the time of its last tick, 5513 seconds after nine on the second day,
    // and not the start or end of its five-minute span.
    EXPECT_EQ(charts[0].toObject()["newestBar"].toObject()["dateTime"].toString(),
              "2003-01-16 10:31:53");
    EXPECT_FALSE(charts[1].toObject()["behind"].toBool());
    const QJsonArray counters = root["counters"].toArray();
    ASSERT_EQ(counters.size(), 3);  // the shipped Feed rows
    EXPECT_EQ(counters[1].toObject()["code"].toString(), "FKLI1");
    // Only one counter was laid out by the fixture, so the first Feed row is listed although it
    // has no tick file.
    EXPECT_FALSE(counters[0].toObject()["exists"].toBool());

    const QString png = program.folder() + "/../picture.png";
    const Outcome render = run({"--render", data + "FKLI15M.skd", "--png", png, "--last", "30",
                                "--width", "640", "--height", "480"});
    EXPECT_EQ(render.status, 0) << render.err.toStdString();
    // The PNG signature, then the size in the header chunk.
    const QByteArray bytes = ProgramFolder::readFile(png);
    // The signature takes 8 bytes, the chunk length 4 and the chunk type 4, which puts the width
    // at offset 16 and the height at 20; both are readable from 24 bytes on.
    ASSERT_GE(bytes.size(), 24);
    EXPECT_EQ(bytes.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.mid(12, 4), "IHDR");
    // PNG stores its numbers with the high byte first. The cast to quint8 comes before the
    // widening because a plain char may be signed: the width 640 is 00 00 02 80, and a
    // sign-extended 80 would set all the higher bits.
    const auto be32 = [&bytes](int at) {
        return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16) |
               (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
    };
    EXPECT_EQ(be32(16), 640u);
    EXPECT_EQ(be32(20), 480u);

    // Only --fix writes: the report left the settings as they were, and the
    // per-user store was never touched.
    EXPECT_EQ(ProgramFolder::readFile(program.folder() + "/SkyloomLive.Ini"), ini);
    EXPECT_EQ(ProgramFolder::readFile(program.folder() + "/SkyloomLiveClient.ini"), settings);
    EXPECT_TRUE(QDir(program.environment().value("XDG_CONFIG_HOME")).isEmpty());
}

// The reading commands leave the folders as they found them: no "-wal" or
// "-shm" beside a tick database or a chart, whether the files were left
// checkpointed or with a log (a client that stopped without its end).
TEST_F(CommandsTest, ReadingCommandsLeaveNoSideFiles) {
    ASSERT_EQ(command({"--verify", "--fix"}).status, 0);
    const QString folder = program.folder();
    // This is the starting point for the loop: if the rebuild itself left side files, the checks
    // after the readers would blame the wrong command.
    EXPECT_EQ(ProgramFolder::sideFiles(folder), QStringList());
    EXPECT_EQ(ProgramFolder::sideFiles(data), QStringList());
    const QStringList readers[] = {{"--verify"}, {"--status"}, {"--status", "--json"}};
    for (const QStringList& arguments : readers) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(command(arguments).status, 0);
        EXPECT_EQ(ProgramFolder::sideFiles(folder), QStringList());
        EXPECT_EQ(ProgramFolder::sideFiles(data), QStringList());
    }
    EXPECT_EQ(run({"--render", data + "FKLI15M.skd", "--png", folder + "/../p.png"}).status, 0);
    EXPECT_EQ(ProgramFolder::sideFiles(data), QStringList());

    // A log left behind is taken in by the last connection's close.
    {
        Connection held =
            Connection::open("Data Source=" + folder + "/FKLI1.skr", FileKind::TickOrChart);
        // Closing the last connection normally copies the log into the database and deletes it.
        // This switch turns that off for the connection, so the block ends as if the client had
        // been stopped midway.
        sqlite3_db_config(held.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // The column is set to itself, so the data stay the same and the charts still match, while
        // the write creates the log.
        held.execute("UPDATE Counter SET OpenInt = OpenInt WHERE rowid = 1");
    }
    // Without this check the last expectation could pass simply because there was never a log to
    // take in.
    ASSERT_TRUE(QFile::exists(folder + "/FKLI1.skr-wal"));
    EXPECT_EQ(command({"--status"}).status, 0);
    EXPECT_EQ(ProgramFolder::sideFiles(folder), QStringList());
}

TEST_F(CommandsTest, MissingSettingsFileOrUnreadableChartEndWithStatusOne) {
    ASSERT_TRUE(QFile::rename(program.folder() + "/SkyloomLiveClient.ini",
                              program.folder() + "/saved.ini"));
    // With the settings file gone both commands must stop before reporting anything: the reason
    // goes to standard error and standard output stays empty for whoever parses it.
    for (const char* mode : {"--status", "--verify"}) {
        const Outcome r = command({mode});
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_TRUE(r.err.contains("SkyloomLiveClient.ini is missing")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    const Outcome r = run(
        {"--render", program.folder() + "/nothing5M.skd", "--png", program.folder() + "/x.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("cannot read the chart file")) << r.err.toStdString();
}

// These runs have no program folder and name files that don't exist. Status 2 marks a wrong
// command line, apart from the 1 used for trouble met while working, so each case has to be
// refused on its arguments alone.
TEST(Commands, BadArgumentsEndWithStatusTwo) {
    // The cases cover options without the mode they belong to, two modes at once, --render and
    // --png without each other, values that are too small or no number, an option lacking its
    // value, and --fixed, which must not be taken for --fix.
    const QList<QStringList> cases = {
        {"--fix"},
        {"--json"},
        {"--verify", "--status"},
        {"--headless", "--verify"},
        {"--render", "a.skd"},
        {"--png", "a.png"},
        {"--render", "a.skd", "--png", "a.png", "--width", "10"},
        {"--render", "a.skd", "--png", "a.png", "--height", "tall"},
        {"--render", "a.skd", "--png", "a.png", "--last", "0"},
        {"--status", "--last", "5"},
        {"--program-folder"},
        {"--verify", "--fixed"},
    };
    for (const QStringList& arguments : cases) {
        QProcess p;
        p.start(QStringLiteral(SKYLOOM_BUILD_DIR "/SkyloomLive"), arguments);
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardError().startsWith("SkyloomLive: "))
            << arguments.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
}

TEST(Commands, InstallPutsTheLauncherAndTheUserUnitInTheProgramFolder) {
    InstalledProgram program;
    ASSERT_TRUE(program.ok());
    const QString executable = program.executable();
    // Splitting into lines makes each check compare a whole line, so an entry with extra text
    // before or after it does not count.
    const QStringList desktop =
        QString(ProgramFolder::readFile(program.folder() + "/SkyloomLive.desktop")).split('\n');
    EXPECT_EQ(desktop.value(0), "[Desktop Entry]");
    EXPECT_TRUE(desktop.contains("Type=Application"));
    EXPECT_TRUE(desktop.contains("Exec=\"" + executable + "\""));
    EXPECT_TRUE(desktop.contains("Path=" + program.folder()));

    const QString unitPath = program.folder() + "/skyloomlive.service";
    const QStringList unit = QString(ProgramFolder::readFile(unitPath)).split('\n');
    EXPECT_TRUE(unit.contains("ExecStart=\"" + executable + "\" --headless"));
    EXPECT_TRUE(unit.contains("Restart=on-failure"));
    EXPECT_TRUE(unit.contains("KillSignal=SIGTERM"));
    EXPECT_TRUE(unit.contains("WantedBy=default.target"));

    // Where systemd is at hand, it accepts the unit as it stands.
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (!analyze.isEmpty()) {
        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(analyze, {"verify", unitPath});
        ASSERT_TRUE(verify.waitForFinished(30000));
        EXPECT_EQ(verify.exitCode(), 0) << verify.readAll().toStdString();
    }
}
