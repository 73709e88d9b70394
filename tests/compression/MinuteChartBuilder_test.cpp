/*
 * Feeds a few ticks at a time into a tick database, converts them with CompressMinute and compares
 * the stored bars, the bookmark and the reported last time as text. Most tests alternate tick()
 * and build(): a first build creates the chart and a later one resumes it, so the order of these
 * calls decides what is tested. The chart and tick files carry over between builds, and loops that
 * need a full build must remove both first. MinuteDifference, checked on its own first, is the
 * measure that explains where the expected windows end.
 */
#include "compression/MinuteChartBuilder.h"

#include <gtest/gtest.h>

#include <QFile>

#include "ChartTestSupport.h"
#include "base/AppError.h"
#include "base/Globals.h"

using namespace skyloom;

namespace {

class MinuteChartTest : public ::testing::Test, public test::ChartFixture {
  protected:
    // Clears errorText but leaves lastTime alone, so a test can tell whether a build reported a
    // time. The period n does not alter the chart path; a test using another period sets chart
    // itself.
    bool build(int n = 5) {
        errorText.clear();
        return CompressMinute(host, tickPath("FKLI1"), chart, "FKLI1", static_cast<qint16>(n),
                              errorText, lastTime);
    }
    // Each tick has volume 10 and its own number as open interest, so a bar's volume divided by 10
    // gives its tick count.
    void tick(const QString& time, int no, double price) {
        addTicks("FKLI1",
                 {QStringLiteral("2003-01-15 %1|%2|%3|10|%2").arg(time).arg(no).arg(price)});
    }
    QString chart = chartPath("FKLI1", 5, "M");
    QString errorText;
    QString lastTime = "untouched";
};

}  // namespace

TEST(MinuteDifference, CountsClockMinuteBoundaries) {
    const auto at = [](int h, int m, int s) { return DateTime::fromParts(2003, 1, 15, h, m, s); };
    // One second apart, yet a minute boundary lies between them; the next pair is 59 seconds apart
    // and crosses none.
    EXPECT_EQ(MinuteDifference(at(9, 30, 59), at(9, 31, 0)), 1);
    EXPECT_EQ(MinuteDifference(at(9, 30, 0), at(9, 30, 59)), 0);
    EXPECT_EQ(MinuteDifference(at(9, 41, 20), at(9, 44, 0)), 3);

    // As DateDiff("n") counts them, before the serial origin too.
    const DateTime values[] = {DateTime::fromParts(100, 1, 1),
                               DateTime::fromParts(1899, 12, 29, 23, 59, 1),
                               DateTime::fromParts(1899, 12, 29, 23, 59, 59),
                               DateTime::fromParts(1899, 12, 30),
                               DateTime::fromParts(1899, 12, 30, 0, 0, 59),
                               at(9, 30, 59),
                               DateTime::fromParts(9999, 12, 31, 23, 59, 59)};
    // Pairs run in both directions and include each value with itself, so negative and zero
    // differences are covered.
    for (const DateTime& a : values) {
        for (const DateTime& b : values) {
            SCOPED_TRACE(a.stored().toStdString() + " -> " + b.stored().toStdString());
            EXPECT_EQ(MinuteDifference(a, b), DateDiff("n", a, b));
        }
    }
    try {
        (void)MinuteDifference(DateTime(), at(9, 30, 0));
        ADD_FAILURE() << "an empty operand was taken";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::InvalidArgument);
    }
}

// With a period of 5, 09:34:59 is 4 minutes from 09:30 and stays in the first bar, while 09:35:00
// is 5 away and opens the next. 09:41:20 then starts a window at 09:41, not at a multiple of five.
TEST_F(MinuteChartTest, WindowsStartAtTheirFirstTicksMinute) {
    tick("09:30:45", 1, 100);
    tick("09:31:10", 2, 102);
    tick("09:34:59", 3, 99);
    tick("09:35:00", 4, 101);
    tick("09:41:20", 5, 105);
    ASSERT_TRUE(build()) << errorText.toStdString();
    EXPECT_EQ(bars(chart),
              QStringList({"2003-01-15 09:34:59|3|100|102|99|99|30|3|03011509345903|",
                           "2003-01-15 09:35:00|4|101|101|101|101|10|4|03011509350004|",
                           "2003-01-15 09:41:20|5|105|105|105|105|10|5|03011509412005|"}));
    EXPECT_EQ(bookmark(chart), "2003-01-15 09:41:20");
    EXPECT_EQ(lastTime, "2003-Jan-15 09:41:20");
    EXPECT_EQ(host.status, "Minute Chart(5)FKLI1 2003-Jan-15 09:41:20");
    // One status per bar written, naming its last tick.
    EXPECT_TRUE(host.calls.contains("status: Minute Chart(5)FKLI1 2003-Jan-15 09:34:59"));
    EXPECT_TRUE(host.calls.contains("status: Minute Chart(5)FKLI1 2003-Jan-15 09:35:00"));

    // 09:44:00 still falls into the 09:41 window: the bar is topped up.
    tick("09:44:00", 6, 107);
    ASSERT_TRUE(build());
    QStringList b = bars(chart);
    ASSERT_EQ(b.size(), 3);
    EXPECT_EQ(b[2], "2003-01-15 09:44:00|6|105|107|105|107|20|6|03011509440006|");
    // The bookmark keeps the time of the bar's first tick while the bar's own time moves to its
    // last tick; later ticks are measured from the former.
    EXPECT_EQ(bookmark(chart), "2003-01-15 09:41:20");

    // 09:46:00 is outside it: a new bar.
    tick("09:46:00", 7, 104);
    ASSERT_TRUE(build());
    b = bars(chart);
    ASSERT_EQ(b.size(), 4);
    EXPECT_EQ(b[3], "2003-01-15 09:46:00|7|104|104|104|104|10|7|03011509460007|");
    EXPECT_EQ(bookmark(chart), "2003-01-15 09:46:00");
}

TEST_F(MinuteChartTest, NothingNewWritesNothing) {
    tick("09:30:45", 1, 100);
    ASSERT_TRUE(build());
    // The first build has overwritten the marker, so it is set again to show that the second
    // leaves it alone.
    lastTime = "untouched";
    ASSERT_TRUE(build());
    EXPECT_EQ(lastTime, "untouched");
    EXPECT_EQ(bars(chart).size(), 1);
    EXPECT_EQ(bookmark(chart), "2003-01-15 09:30:45");
}

TEST_F(MinuteChartTest, OneMinuteBarsAndOvernightGaps) {
    tick("09:30:45", 1, 100);
    tick("09:30:59", 2, 100);
    tick("09:31:00", 3, 100);
    addTicks("FKLI1", {"2003-01-16 09:00:00|1|100|10|0"});
    ASSERT_TRUE(build(1));
    EXPECT_EQ(bars(chart).size(), 3);
    chart = chartPath("FKLI1", 960, "M");
    ASSERT_TRUE(build(960));
    EXPECT_EQ(bars(chart).size(), 2);  // the night between the days is longer than 960 minutes
}

// 09:31:00 is one minute after the stored bar's first tick and would normally top it up. Measured
// from the altered bookmark it is years away, so a second bar appears.
TEST_F(MinuteChartTest, ABookmarkResetFarBackStartsANewBar) {
    tick("09:30:45", 1, 100);
    ASSERT_TRUE(build());
    Connection::open(ConnectionStringFor(chart))
        .execute("UPDATE LastCompressDateTime SET LastDateTime = '2000-01-01 00:00:00'");
    tick("09:31:00", 2, 101);
    ASSERT_TRUE(build());
    EXPECT_EQ(bars(chart).size(), 2);
}

TEST_F(MinuteChartTest, ABookmarkWithoutABarStartsANewBar) {
    struct Case {
        const char* name;
        const char* bookmark;
    };
    // Within the first tick's window, and later than the tick itself.
    const Case cases[] = {{"window", "2003-01-15 09:29:00"}, {"later", "2003-01-15 09:40:00"}};
    // The first bookmark is 1 minute before the tick and the second about 10 after it, so neither
    // difference reaches 5. With no bar to top up, a new one must still be started and the
    // bookmark replaced by its first tick's time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(chart);
        QFile::remove(tickPath("FKLI1"));
        tick("09:30:45", 1, 100);
        tick("09:31:10", 2, 102);
        CopyTemplate(ChartTemplatePath(), chart);
        Connection::open(ConnectionStringFor(chart))
            .execute("INSERT INTO LastCompressDateTime VALUES (?1)", {QString(c.bookmark)});
        ASSERT_TRUE(build()) << errorText.toStdString();
        // A volume of 20 proves that both ticks were taken, even when the bookmark was later than
        // either.
        EXPECT_EQ(bars(chart),
                  QStringList({"2003-01-15 09:31:10|2|100|102|100|102|20|2|03011509311002|"}));
        EXPECT_EQ(bookmark(chart), "2003-01-15 09:30:45");
        // The next call tops that bar up as usual.
        tick("09:32:00", 3, 101);
        ASSERT_TRUE(build()) << errorText.toStdString();
        EXPECT_EQ(bars(chart),
                  QStringList({"2003-01-15 09:32:00|3|100|102|100|101|30|3|03011509320003|"}));
    }
}

TEST_F(MinuteChartTest, AVolumeBeyond32BitsIsAnOverflowWithTheBarsBeforeKept) {
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "table order" : "index order");
        fastProcessingEnabled = fast;
        QFile::remove(chart);
        QFile::remove(tickPath("FKLI1"));
        tick("09:30:45", 1, 100);
        // Each volume fits in 32 bits, but the second tick brings the window's sum to 4000000000,
        // above the signed limit of 2147483647. The unfinished bar must leave neither a row nor a
        // moved bookmark.
        addTicks("FKLI1", {"2003-01-15 09:40:00|2|100|2000000000|0",
                           "2003-01-15 09:40:01|3|100|2000000000|0",
                           "2003-01-15 09:40:02|4|100|2000000000|0"});
        EXPECT_FALSE(build());
        EXPECT_EQ(errorText, "Error In CompressMinute 6:Overflow");
        EXPECT_EQ(bars(chart),
                  QStringList({"2003-01-15 09:30:45|1|100|100|100|100|10|1|03011509304501|"}));
        EXPECT_EQ(bookmark(chart), "2003-01-15 09:30:45");
    }
}
