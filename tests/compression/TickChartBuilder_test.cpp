#include "compression/TickChartBuilder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>

#include "ChartTestSupport.h"
#include "base/Globals.h"
#include "compression/ChartFile.h"
#include "compression/MinuteChartBuilder.h"

using namespace skyloom;

namespace {

class TickChartTest : public ::testing::Test, public test::ChartFixture {
  protected:
    bool build(int n = 5) {
        errorText.clear();
        return CompressTick(host, tickPath("FKLI1"), chart, "FKLI1", static_cast<qint16>(n),
                            errorText, lastTime);
    }
    QString chart = chartPath("FKLI1", 5, "T");
    QString errorText;
    QString lastTime = "untouched";
};

}  // namespace

TEST_F(TickChartTest, BarsOfNTicksCutPerDay) {
    addDayTicks("FKLI1", "2003-01-15", 12);
    addDayTicks("FKLI1", "2003-01-16", 3);
    ASSERT_TRUE(build()) << errorText.toStdString();
    EXPECT_EQ(bars(chart),
              QStringList({"2003-01-15 09:00:04|5|100|104|100|104|50|4|03011509000405|5",
                           "2003-01-15 09:00:09|10|105|109|105|109|50|9|03011509000910|5",
                           "2003-01-15 09:00:11|12|110|111|110|111|20|11|03011509001112|2",
                           "2003-01-16 09:00:02|3|100|102|100|102|30|2|03011609000203|3"}));
    EXPECT_EQ(lastTime, "2003-Jan-16 09:00:02");
    EXPECT_EQ(host.status, "Tick Chart(5)FKLI1 2003-Jan-16 09:00:02");
}

TEST_F(TickChartTest, LaterCallsCompleteTheShortBarThenAppend) {
    addDayTicks("FKLI1", "2003-01-15", 12);
    addDayTicks("FKLI1", "2003-01-16", 3);
    ASSERT_TRUE(build());

    // Two more ticks on the 16th complete its 3-tick bar in place.
    addDayTicks("FKLI1", "2003-01-16", 2, 3);
    ASSERT_TRUE(build());
    QStringList b = bars(chart);
    ASSERT_EQ(b.size(), 4);
    EXPECT_EQ(b[3], "2003-01-16 09:00:04|5|100|104|100|104|50|4|03011609000405|5");

    // Seven more with the latest bar full: two new bars of 5 and 2.
    addDayTicks("FKLI1", "2003-01-16", 7, 5);
    ASSERT_TRUE(build());
    b = bars(chart);
    ASSERT_EQ(b.size(), 6);
    EXPECT_EQ(b[4], "2003-01-16 09:00:09|10|105|109|105|109|50|9|03011609000910|5");
    EXPECT_EQ(b[5], "2003-01-16 09:00:11|12|110|111|110|111|20|11|03011609001112|2");
    EXPECT_EQ(lastTime, "2003-Jan-16 09:00:11");
}

TEST_F(TickChartTest, AShortBarOfAnEarlierDayIsLeftAndTheNextDayStartsFresh) {
    addDayTicks("FKLI1", "2003-01-15", 2);
    ASSERT_TRUE(build());
    addDayTicks("FKLI1", "2003-01-16", 6);
    ASSERT_TRUE(build());
    EXPECT_EQ(bars(chart),
              QStringList({"2003-01-15 09:00:01|2|100|101|100|101|20|1|03011509000102|2",
                           "2003-01-16 09:00:04|5|100|104|100|104|50|4|03011609000405|5",
                           "2003-01-16 09:00:05|6|105|105|105|105|10|5|03011609000506|1"}));
}

TEST_F(TickChartTest, TicksSharingASecondGoByNumberAndLateTicksWaitForARebuild) {
    addTicks("FKLI1", {"2003-01-15 09:00:00|3|103|1|0", "2003-01-15 09:00:00|1|101|1|0",
                       "2003-01-15 09:00:00|2|102|1|0"});
    ASSERT_TRUE(build());
    EXPECT_EQ(bars(chart),
              QStringList({"2003-01-15 09:00:00|3|101|103|101|103|3|0|03011509000003|3"}));

    // A resume at that second takes only higher numbers; a tick stored
    // behind the resume point is never converted.
    addTicks("FKLI1", {"2003-01-15 09:00:00|0|90|1|0", "2003-01-15 09:00:00|4|104|1|0",
                       "2003-01-15 08:59:59|9|80|1|0"});
    ASSERT_TRUE(build());
    EXPECT_EQ(bars(chart),
              QStringList({"2003-01-15 09:00:00|4|101|104|101|104|4|0|03011509000004|4"}));
}

// Servers that number from 0: a tick at exactly midnight with a No of 0 or
// below opens the next day after a day whose last bar was full or short, and
// the later call takes it as a rebuild does.
TEST_F(TickChartTest, AMidnightTickNumberedZeroOrBelowOpensTheNextDay) {
    const struct {
        const char* name;
        int firstDayTicks;  // 2: the day's last bar is full; 3: short
        QStringList nextDay;
    } cases[] = {
        {"full bar, No 0", 2, {"2003-01-16 00:00:00|0|90|1|0", "2003-01-16 00:00:01|1|91|1|0"}},
        {"full bar, No -1", 2, {"2003-01-16 00:00:00|-1|90|1|0"}},
        {"full bar, two at midnight",
         2,
         {"2003-01-16 00:00:00|-3|90|1|0", "2003-01-16 00:00:00|0|91|1|0",
          "2003-01-16 00:00:00|2|92|1|0"}},
        {"short bar, No 0", 3, {"2003-01-16 00:00:00|0|90|1|0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& f : {chart, tickPath("FKLI1")}) QFile::remove(f);
        addDayTicks("FKLI1", "2003-01-15", c.firstDayTicks);
        ASSERT_TRUE(build(2)) << errorText.toStdString();
        addTicks("FKLI1", c.nextDay);
        ASSERT_TRUE(build(2)) << errorText.toStdString();

        const QString rebuilt = chartPath("FKLI1", 9, "T");
        QFile::remove(rebuilt);
        QString error, last;
        ASSERT_TRUE(CompressTick(host, tickPath("FKLI1"), rebuilt, "FKLI1", 2, error, last));
        EXPECT_EQ(bars(chart), bars(rebuilt));
        EXPECT_EQ(bars(chart).size(), (c.firstDayTicks + 1) / 2 + (c.nextDay.size() + 1) / 2);
    }
}

TEST_F(TickChartTest, TodaysBarWaitsForTheDateToMoveOn) {
    clock.set(DateTime::fromParts(2003, 1, 16, 12, 0, 0));
    addDayTicks("FKLI1", "2003-01-16", 5);
    ASSERT_TRUE(build());
    addDayTicks("FKLI1", "2003-01-17", 2);
    ASSERT_TRUE(build());
    EXPECT_EQ(bars(chart).size(), 1);  // only the bar's own day is looked at today
    clock.set(DateTime::fromParts(2003, 1, 17, 9, 0, 0));
    ASSERT_TRUE(build());
    EXPECT_EQ(bars(chart).size(), 2);
}

TEST_F(TickChartTest, EmptyTicksGiveAnEmptyChartAndMissingTicksFail) {
    CopyTemplate(TickTemplatePath(), tickPath("FKLI1"));
    ASSERT_TRUE(build());
    EXPECT_TRUE(QFile::exists(chart));
    EXPECT_TRUE(bars(chart).isEmpty());
    EXPECT_EQ(lastTime, "untouched");

    QFile::remove(tickPath("FKLI1"));
    EXPECT_FALSE(build());
    EXPECT_TRUE(errorText.startsWith("Error In CompressTick 53:")) << errorText.toStdString();
    EXPECT_TRUE(errorText.endsWith(":0:FKLI1")) << errorText.toStdString();
    EXPECT_TRUE(host.errorLog.isEmpty());  // not taken for a damaged chart

    EXPECT_FALSE(build(0));
    EXPECT_TRUE(errorText.startsWith("Error In CompressTick 5:"));
}

TEST_F(TickChartTest, TradeDateTakesTheLastTwoDigitsOfTheNumber) {
    addTicks("FKLI1", {"2003-01-15 09:30:05|123|1|1|0", "2003-01-15 09:30:06|0|1|1|0"});
    ASSERT_TRUE(build(1));
    const QStringList b = bars(chart);
    ASSERT_EQ(b.size(), 2);
    EXPECT_EQ(b[0].section('|', 8, 8), "03011509300523");
    EXPECT_EQ(b[1].section('|', 8, 8), "03011509300600");
}

TEST_F(TickChartTest, ADamagedChartIsRetriedThenRepairedOrReplacedAndRebuilt) {
    addDayTicks("FKLI1", "2003-01-15", 7);
    test::ProgramFolder::writeFile(chart, QByteArray(8192, '\x5a'));  // not a database at all
    ASSERT_TRUE(build()) << errorText.toStdString();
    EXPECT_EQ(host.errorLog,
              QStringList{"[CompressTick] The Data File " + chart +
                          " Is Corrupted! SkyloomLiveClient Will Try To Repair It."});
    ASSERT_EQ(host.messages.size(), 1u);  // the repair could not save it: the template replaced it
    EXPECT_TRUE(host.messages[0].title.endsWith("Error Repair Database"));
    EXPECT_EQ(bars(chart).size(), 2);
}

// A chart that no repair can save is replaced by the template. A log left
// beside the old file belongs to that file: none of it may be laid over the
// template.
TEST_F(TickChartTest, AStaleLogBesideAnUnsavableChartIsNotLaidOverTheTemplate) {
    // A log holding a bar the ticks never make, written to a copy of the
    // template and taken while its writer still has it open.
    const QString other = gsDataPath + "other.skd";
    CopyTemplate(ChartTemplatePath(), other);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(other).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                           "INSERT INTO Counter VALUES ('2003-02-03 09:00:00', 1, 1, 1, 1, 1, "
                           "1, 0, '03020309000001', NULL)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(QFile::copy(other + "-wal", chart + "-wal"));
    sqlite3_close(db);

    // The chart: a database header of another page size, the rest not a
    // database at all. Its own connections cannot play that log back.
    const QString small = gsDataPath + "small.skd";
    ASSERT_EQ(sqlite3_open(QFile::encodeName(small).constData(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "PRAGMA page_size=1024; CREATE TABLE t(x)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    QFile header(small);
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    test::ProgramFolder::writeFile(chart, header.read(100) + QByteArray(8092, '\x5a'));

    addDayTicks("FKLI1", "2003-01-15", 7);
    HealChart(host, chart);
    ASSERT_EQ(host.messages.size(), 1u);  // the repair could not save it
    EXPECT_TRUE(bars(chart).isEmpty());
    ASSERT_TRUE(build()) << errorText.toStdString();
    EXPECT_EQ(bars(chart).size(), 2);
}

// A bar whose summed volume leaves 32 bits fails with Overflow; the bars
// before it stay, in either reading order of a full build.
TEST_F(TickChartTest, AVolumeBeyond32BitsIsAnOverflowWithTheBarsBeforeKept) {
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "table order" : "index order");
        fastProcessingEnabled = fast;
        QFile::remove(chart);
        QFile::remove(tickPath("FKLI1"));
        addDayTicks("FKLI1", "2003-01-15", 5);
        QStringList big;
        for (int i = 0; i < 3; ++i)
            big << QStringLiteral("2003-01-15 09:01:0%1|%2|100|2000000000|0").arg(i).arg(10 + i);
        addTicks("FKLI1", big);
        EXPECT_FALSE(build());
        EXPECT_TRUE(errorText.startsWith("Error In CompressTick 6:Overflow:"))
            << errorText.toStdString();
        EXPECT_EQ(bars(chart),
                  QStringList({"2003-01-15 09:00:04|5|100|104|100|104|50|4|03011509000405|5"}));
        // The next call fails the same way; nothing wraps in between.
        EXPECT_FALSE(build());
        EXPECT_EQ(bars(chart).size(), 1);
    }
}

namespace {

// A file made from the template SQL as it was before text compared without
// regard to case.
void MakeOlderFile(const QString& path, const char* schemaFile) {
    QFile sql(QStringLiteral(SKYLOOM_SOURCE_DIR "/src/store/schema/") + schemaFile);
    ASSERT_TRUE(sql.open(QIODevice::ReadOnly));
    const QByteArray text = sql.readAll().replace(" COLLATE NOCASE", "");
    QFile::remove(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    const int rc = sqlite3_exec(db, text.constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
}

}  // namespace

// Tick databases and charts made from the older templates open and build as
// before, whole and resumed.
TEST_F(TickChartTest, FilesFromOlderTemplatesStillWork) {
    MakeOlderFile(tickPath("FKLI1"), "tick_database.sql");
    MakeOlderFile(chart, "chart_file.sql");
    const QString minute = chartPath("FKLI1", 5, "M");
    MakeOlderFile(minute, "chart_file.sql");
    addDayTicks("FKLI1", "2003-01-15", 12);
    ASSERT_TRUE(build()) << errorText.toStdString();
    QString minuteError;
    ASSERT_TRUE(CompressMinute(host, tickPath("FKLI1"), minute, "FKLI1", 5, minuteError, lastTime))
        << minuteError.toStdString();
    addDayTicks("FKLI1", "2003-01-15", 3, 12);
    ASSERT_TRUE(build()) << errorText.toStdString();
    ASSERT_TRUE(CompressMinute(host, tickPath("FKLI1"), minute, "FKLI1", 5, minuteError, lastTime))
        << minuteError.toStdString();
    EXPECT_EQ(bars(chart),
              QStringList({"2003-01-15 09:00:04|5|100|104|100|104|50|4|03011509000405|5",
                           "2003-01-15 09:00:09|10|105|109|105|109|50|9|03011509000910|5",
                           "2003-01-15 09:00:14|15|110|114|110|114|50|14|03011509001415|5"}));
    EXPECT_EQ(bars(minute),
              QStringList({"2003-01-15 09:00:14|15|100|114|100|114|150|14|03011509001415|"}));
}
