/*
 * Checks the health report, as JSON and as text lines, on a folder whose numbers can be worked out
 * by hand. The constructor sets the clock, stores ticks, runs one compression and then adds ticks
 * that no chart has seen; the tests start from that state and some change a part of it. RunStatus
 * prints the report and gives the exit status, while CollectHealthReport and HealthReportText give
 * the values without a stream. A missing file or setting is reported with status 0; a file that
 * cannot be read makes it 1.
 */
#include "commands/HealthReport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <tuple>

#include "app/MainForm.h"
#include "base/Globals.h"
#include "base/UserSettings.h"
#include "base/mdIni.h"
#include "compression/ChartTestSupport.h"
#include "support/SettingsFiles.h"

using namespace skyloom;

namespace {

// The sample Feed (COMPOSITE, FKLI1, FKLI2); ticks of two days for FKLI1 and
// of the second day for COMPOSITE, none for FKLI2; charts built by the
// compression run on the evening of the second day (which passes FKLI2's
// chart over: its tick database does not exist yet), then three more FKLI1
// ticks that no chart has seen.
class HealthReportTest : public ::testing::Test, public test::ChartFixture {
  protected:
    HealthReportTest() {
        // The report counts today's ticks by this clock, so it has to stand on the 16th, the
        // second day of ticks. The end of the run is stamped from it as well.
        clock.set(DateTime::fromParts(2003, 1, 16, 17, 0, 0));
        folder.useEmptyLiveIni();
        ticks("FKLI1", "2003-01-15", 23);
        ticks("FKLI1", "2003-01-16", 9);
        ticks("COMPOSITE", "2003-01-16", 4);
        Connection db = Connection::open(ConnectionStringFor(MainDatabasePath()));
        // The entries already there go first, so that the 4 rows below are the whole chart list,
        // in the order in which the tests expect them.
        db.execute("DELETE FROM StockInfo");
        int list = 0;
        for (const auto& [code, no, type] :
             std::initializer_list<std::tuple<const char*, int, const char*>>{
                 {"FKLI1", 5, "T"}, {"FKLI1", 2, "M"}, {"COMPOSITE", 1, "M"}, {"FKLI2", 5, "M"}})
            db.execute(
                "INSERT INTO StockInfo (List, CounterCode, No, Type) VALUES (?1, ?2, ?3, ?4)",
                {++list, code, no, type});
        db.execute("INSERT INTO Maintenance (LastDateTime) VALUES ('2003-01-10 08:00:00')");
        form.DoCompress(false);
        // Ticks 9 to 11 continue the 9 compressed above. Tick 9 shares 09:02:40 with tick 8, the
        // last one the charts hold, and differs from it in time order only by its No 2, so a count
        // by time alone would give 2 ticks behind instead of 3.
        ticks("FKLI1", "2003-01-16", 3, 9);
    }

    // Ticks 20 seconds apart from 09:00:00, every fifth sharing its second (No 2).
    void ticks(const QString& code, const QString& day, int n, int from = 0) {
        QStringList rows;
        const DateTime start = ParseStored(day + " 09:00:00");
        // Tick 4 takes the time of tick 3. So 4 ticks end at 09:01:00 No 1, 9 ticks at 09:02:40 No
        // 1 and 12 ticks at 09:03:40 No 1, the newest times expected below.
        for (int i = from; i < from + n; ++i) {
            const bool shared = i % 5 == 4;
            rows << QStringLiteral("%1|%2|%3|10|%4")
                        .arg(start.addSeconds(20 * (shared ? i - 1 : i)).stored())
                        .arg(shared ? 2 : 1)
                        .arg(100 + i)
                        .arg(i);
        }
        addTicks(code, rows);
    }

    // The stream is written first and then read, which needs the rewind between. It is read as raw
    // bytes, not line by line, because the JSON is parsed as a whole.
    QString run(bool json, int& status) {
        std::FILE* out = std::tmpfile();
        status = RunStatus(json, out);
        std::rewind(out);
        QByteArray bytes;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
            bytes.append(buffer, qsizetype(n));
        std::fclose(out);
        return QString::fromUtf8(bytes);
    }

    // The shape of newestTick and newestBar in the JSON: time and No together, since two ticks may
    // share a second.
    static QJsonObject row(const char* dateTime, int no) {
        return QJsonObject{{"dateTime", dateTime}, {"no", no}};
    }

    MainForm form{host};
};

}  // namespace

TEST_F(HealthReportTest, JsonHoldsTheValuesOfTheFolder) {
    int status = -1;
    const QString text = run(true, status);
    EXPECT_EQ(status, 0);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    const QJsonObject root = doc.object();

    EXPECT_EQ(root["programFolder"].toString(), folder.programFolder() + "/");
    EXPECT_EQ(root["dataFolder"].toString(), gsDataPath);
    EXPECT_EQ(root["lastMaintenance"].toString(), "2003-01-10 08:00:00");
    EXPECT_EQ(root["downloadNow"].toString(), "20030116170001");  // the end of the run
    // The same stamp read as a time: 20030116170001 becomes 2003-01-16 17:00:01.
    EXPECT_EQ(root["lastCompressionRun"].toString(), "2003-01-16 17:00:01");
    EXPECT_TRUE(root["error"].isNull());

    struct CounterRow {
        const char* code;
        bool exists;
        QJsonValue newest;
        int today;
    };
    // FKLI1 counts 9 + 3 = 12 ticks today; the 23 of the day before stay out. FKLI2 keeps its row
    // though it has no file, with null for the newest tick and 0 for count and size.
    const CounterRow counters[] = {
        {"COMPOSITE", true, row("2003-01-16 09:01:00", 1), 4},
        {"FKLI1", true, row("2003-01-16 09:03:40", 1), 12},
        {"FKLI2", false, QJsonValue::Null, 0},
    };
    const QJsonArray c = root["counters"].toArray();
    ASSERT_EQ(c.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(counters[i].code);
        const QJsonObject o = c[i].toObject();
        EXPECT_EQ(o["code"].toString(), counters[i].code);
        EXPECT_EQ(o["file"].toString(), TickDatabasePath(counters[i].code));
        EXPECT_EQ(o["exists"].toBool(), counters[i].exists);
        EXPECT_EQ(o["newestTick"], counters[i].newest);
        EXPECT_EQ(o["ticksToday"].toInt(), counters[i].today);
        EXPECT_EQ(o["sizeBytes"].toInteger(),
                  counters[i].exists ? QFileInfo(TickDatabasePath(counters[i].code)).size() : 0);
    }

    struct ChartRow {
        const char* code;
        int no;
        const char* type;
        bool exists;
        int bars;
        QJsonValue newest;
        int behind;
    };
    // In fives the 23 and 9 ticks of FKLI1 make 5 + 2 bars, in 2-minute windows 4 + 2. The 4 ticks
    // of COMPOSITE make 2 bars, as the fourth falls on 09:01:00 and opens the second minute.
    const ChartRow charts[] = {
        {"FKLI1", 5, "T", true, 7, row("2003-01-16 09:02:40", 1), 3},
        {"FKLI1", 2, "M", true, 6, row("2003-01-16 09:02:40", 1), 3},
        {"COMPOSITE", 1, "M", true, 2, row("2003-01-16 09:01:00", 1), 0},
        // Passed over by the run: the followed counter has no tick database yet.
        {"FKLI2", 5, "M", false, 0, QJsonValue::Null, 0},
    };
    const QJsonArray h = root["charts"].toArray();
    ASSERT_EQ(h.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const ChartRow& want = charts[i];
        SCOPED_TRACE(std::string(want.code) + " " + want.type);
        const QJsonObject o = h[i].toObject();
        EXPECT_EQ(o["counterCode"].toString(), want.code);
        EXPECT_EQ(o["compression"].toInt(), want.no);
        EXPECT_EQ(o["type"].toString(), want.type);
        EXPECT_EQ(o["file"].toString(), chartPath(want.code, want.no, want.type));
        EXPECT_EQ(o["exists"].toBool(), want.exists);
        EXPECT_EQ(o["bars"].toInt(), want.bars);
        EXPECT_EQ(o["newestBar"], want.newest);
        EXPECT_EQ(o["ticksBehind"].toInt(), want.behind);
        // A chart that has no ticks to follow is not behind, so FKLI2 gives false here and no
        // error.
        EXPECT_EQ(o["behind"].toBool(), want.behind > 0);
        EXPECT_TRUE(o["error"].isNull());
    }
}

TEST_F(HealthReportTest, TextGivesTheSameValuesOneLineEach) {
    // The run must have passed this chart over, or the last line expected below would not hold.
    ASSERT_FALSE(QFile::exists(chartPath("FKLI2", 5, "M")));
    int status = -1;
    QStringList lines = run(false, status).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(status, 0);
    // The set-up section has its own test.
    lines.removeIf([](const QString& l) { return l.startsWith("ready: ") || l.startsWith("  "); });
    const QString size = QString::number(QFileInfo(TickDatabasePath("FKLI1")).size());
    const QString chartSize = QString::number(QFileInfo(chartPath("FKLI1", 5, "T")).size());
    // Here 0 ticks behind is worded as up to date, and an entry without a file says so in place of
    // its newest tick or bars and its size.
    EXPECT_EQ(lines,
              QStringList({
                  "program folder: " + folder.programFolder() + "/",
                  "data folder: " + gsDataPath,
                  "last maintenance: 2003-01-10 08:00:00",
                  "last compression run: 2003-01-16 17:00:01 (" + gsSkyloomLiveIniPath + ")",
                  "counter COMPOSITE: newest tick 2003-01-16 09:01:00 No 1, 4 ticks today, " +
                      QString::number(QFileInfo(TickDatabasePath("COMPOSITE")).size()) +
                      " bytes (" + TickDatabasePath("COMPOSITE") + ")",
                  "counter FKLI1: newest tick 2003-01-16 09:03:40 No 1, 12 ticks today, " + size +
                      " bytes (" + TickDatabasePath("FKLI1") + ")",
                  "counter FKLI2: no tick database (" + TickDatabasePath("FKLI2") + ")",
                  "chart FKLI1 5 T: 7 bars, newest bar 2003-01-16 09:02:40 No 1, behind by 3 "
                  "ticks, " +
                      chartSize + " bytes (" + chartPath("FKLI1", 5, "T") + ")",
                  "chart FKLI1 2 M: 6 bars, newest bar 2003-01-16 09:02:40 No 1, behind by 3 "
                  "ticks, " +
                      QString::number(QFileInfo(chartPath("FKLI1", 2, "M")).size()) + " bytes (" +
                      chartPath("FKLI1", 2, "M") + ")",
                  "chart COMPOSITE 1 M: 2 bars, newest bar 2003-01-16 09:01:00 No 1, up to "
                  "date, " +
                      QString::number(QFileInfo(chartPath("COMPOSITE", 1, "M")).size()) +
                      " bytes (" + chartPath("COMPOSITE", 1, "M") + ")",
                  "chart FKLI2 5 M: no chart file, no ticks to build it from yet (" +
                      chartPath("FKLI2", 5, "M") + ")",
              }));
}

TEST_F(HealthReportTest, AFileThatCannotBeReadIsReportedAndFailsTheStatus) {
    // The file exists but is no database, as its bytes lack the header that SQLite looks for. So
    // this counter both exists and has a problem, unlike one whose file is missing.
    test::ProgramFolder::writeFile(TickDatabasePath("FKLI2"), QByteArray(4096, 'x'));
    // With no row left there is no last maintenance, which the text words as never.
    Connection::open(ConnectionStringFor(MainDatabasePath())).execute("DELETE FROM Maintenance");
    // A stamp that is no time: downloadNow keeps it as it stands, lastCompressionRun stays empty,
    // and the text quotes the stamp instead of a time.
    ASSERT_TRUE(WriteIni(gsSkyloomLiveIniPath, "Last", "DownloadNow", "tomorrow"));

    const HealthReport report = CollectHealthReport();
    EXPECT_TRUE(report.hasProblems());
    EXPECT_FALSE(report.lastMaintenance.has_value());
    EXPECT_EQ(report.downloadNow, "tomorrow");
    EXPECT_FALSE(report.lastCompressionRun.has_value());
    ASSERT_EQ(report.counters.size(), 3u);
    EXPECT_TRUE(report.counters[2].exists);
    EXPECT_FALSE(report.counters[2].problem.isEmpty());
    EXPECT_TRUE(report.counters[1].problem.isEmpty());  // the others are still read
    ASSERT_EQ(report.charts.size(), 4u);
    EXPECT_FALSE(report.charts[3].problem.isEmpty());  // its ticks cannot be counted

    const QString text = HealthReportText(report);
    EXPECT_TRUE(text.contains("last maintenance: never\n"));
    EXPECT_TRUE(text.contains("last compression run: unreadable stamp \"tomorrow\""));
    EXPECT_TRUE(text.contains("counter FKLI2: error: ")) << text.toStdString();
    int status = -1;
    run(true, status);
    EXPECT_EQ(status, 1);
}

TEST_F(HealthReportTest, ReadySectionNamesEachPieceOfTheSetUpAndWhatSetsIt) {
    const QString f = folder.programFolder() + "/";
    // The server and auto-connect lines name this path, so it must point at the settings file
    // written next.
    gsClientIniPath = folder.clientIni();
    test::ClientSettings().server("md.example:80").autoConnect(true).writeTo(gsClientIniPath);
    test::SkyloomSide()
        .user("U7")
        .password("s3cret")
        .stockList(gsDataPath)
        .writeIn(f, folder.configHome());
    // Keeps what the other text test drops: the line beginning with ready: and the lines indented
    // by two spaces. Each call runs the report anew and so sees the settings as they are at that
    // moment.
    auto section = [&] {
        int status = -1;
        QStringList lines = run(false, status).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(status, 0);  // the files are sound; a missing piece is no read failure
        lines.removeIf(
            [](const QString& l) { return !l.startsWith("ready: ") && !l.startsWith("  "); });
        return lines;
    };
    EXPECT_EQ(
        section(),
        QStringList({"ready: yes", "  Skyloom folder: " + f, "  user id: U7", "  password: present",
                     "  data folder: " + gsDataPath,
                     "  server: md.example:80 (from ServerUserDefine in [Setting] of " +
                         gsClientIniPath + ")",
                     "  auto-connect: on (AutoConnect in [Setting] of " + gsClientIniPath + ")"}));

    // No password, user 0, the shipped loopback server: each named with the
    // place it is read from; the password itself is never shown.
    test::SettingsFile("User").set("UID", "0").writeTo(f + "Skyloom.ini");
    // An empty password counts as none. Together with user 0 that makes the 2 missing pieces; the
    // loopback server that UseServer selects gets a remark but is not counted.
    SaveUserSetting("Quenmar", "StartUp", "LocationMap", "");
    ASSERT_TRUE(WriteIni(gsClientIniPath, "Setting", "UseServer", "1"));
    const QStringList lines = section();
    ASSERT_EQ(lines.size(), 7) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "ready: no, 2 missing");
    EXPECT_EQ(lines[2],
              "  user id: missing: the user id is not set, so user 0 is sent and a "
              "server refuses it: UID in [User] of " +
                  f + "Skyloom.ini (PID beside it)");
    EXPECT_EQ(lines[3], "  password: missing: no password: LocationMap in [StartUp] of " +
                            UserSettingsPath("Quenmar") + " (keep the file mode 600)");
    EXPECT_TRUE(lines[5].startsWith("  server: 127.0.0.1:8765 (this machine: the shipped address"))
        << lines[5].toStdString();
}
