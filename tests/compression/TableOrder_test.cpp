// Full builds read the ticks in table order while they come in (DateTime,
// No) order and fall back to the index order at the first that does not:
// whatever order the rows were stored in, the chart is the one the index
// order makes.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <optional>

#include "ChartTestSupport.h"
#include "compression/ChartFile.h"
#include "compression/MinuteChartBuilder.h"
#include "compression/TickChartBuilder.h"

using namespace skyloom;

namespace {

// Ticks "YYYY-MM-DD HH:MM:SS|No|Price|Volume|OpenInt" of one day from
// `from`, `spacing` seconds apart, numbered from `firstNo`.
QStringList Ticks(const QString& from, int count, int spacing, int firstNo = 1) {
    QStringList ticks;
    const DateTime start = ParseStored(from);
    for (int i = 0; i < count; ++i) {
        const int no = firstNo + i;
        ticks << QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(start.addSeconds(qint64(i) * spacing).stored())
                     .arg(no)
                     .arg(100 + (no * 7) % 23)
                     .arg(1 + no % 5)
                     .arg(no);
    }
    return ticks;
}

// The same ticks stored in (DateTime, No) order; equal keys keep their order,
// as the index keeps rows of equal keys in table order.
QStringList InIndexOrder(QStringList ticks) {
    const auto key = [](const QString& t) {
        return std::pair(t.section('|', 0, 0), t.section('|', 1, 1).toInt());
    };
    std::stable_sort(ticks.begin(), ticks.end(),
                     [&](const QString& a, const QString& b) { return key(a) < key(b); });
    return ticks;
}

// The indexes of a file, as their definitions.
QStringList indexes(const QString& path) {
    Connection db = Connection::open(ConnectionStringFor(path, true));
    Statement q = db.prepare(
        "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    QStringList out;
    while (q.next()) out << q.value(0).toString();
    return out;
}

struct Outcome {
    bool ok = false;
    QStringList bars;
    QString bookmark;
    QString lastTime;
    QString errorText;
    QString status;
};

class TableOrderTest : public ::testing::Test, public test::ChartFixture {
  protected:
    // Builds a fresh chart of `code`; the code is left out of the texts so
    // that two counters' outcomes compare.
    Outcome build(const QString& code, const QString& type, int n) {
        host = test::FakeHost();
        Outcome o;
        o.lastTime = "untouched";
        const QString chart = chartPath(code, n, type);
        o.ok = type == "T" ? CompressTick(host, tickPath(code), chart, code, qint16(n), o.errorText,
                                          o.lastTime)
                           : CompressMinute(host, tickPath(code), chart, code, qint16(n),
                                            o.errorText, o.lastTime);
        o.bars = bars(chart);
        o.bookmark = bookmark(chart);
        o.errorText.replace(code, "CODE");
        o.status = host.status.replace(code, "CODE");
        return o;
    }

    // The chart of the ticks stored as they arrived against the chart of the
    // same ticks stored in index order, for both kinds of chart.
    void expectAsInIndexOrder(const QStringList& arrived, int tickBar, int minuteBar) {
        addTicks("LATE", arrived);
        addTicks("SORTED", InIndexOrder(arrived));
        for (const auto& [type, n] :
             {std::pair(QString("T"), tickBar), std::pair(QString("M"), minuteBar)}) {
            SCOPED_TRACE(type.toStdString());
            const Outcome late = build("LATE", type, n);
            const Outcome sorted = build("SORTED", type, n);
            EXPECT_EQ(late.ok, sorted.ok) << late.errorText.toStdString();
            EXPECT_EQ(late.bars, sorted.bars);
            EXPECT_EQ(late.bookmark, sorted.bookmark);
            EXPECT_EQ(late.lastTime, sorted.lastTime);
            EXPECT_EQ(late.errorText, sorted.errorText);
            // A full build makes the chart's indexes at its end: they are the template's.
            EXPECT_EQ(indexes(chartPath("LATE", n, type)), indexes(ChartTemplatePath()));
            // The status line shows progress: after a failure it names the
            // furthest point shown, which table order may have passed.
            if (sorted.ok) {
                EXPECT_EQ(late.status, sorted.status);
            }
        }
    }
};

}  // namespace

TEST_F(TableOrderTest, TicksStoredOutOfOrderGiveTheIndexOrdersChart) {
    const QStringList days = Ticks("2003-01-15 09:00:00", 40, 70) +
                             Ticks("2003-01-16 09:00:00", 40, 70, 41) +
                             Ticks("2003-01-17 09:00:00", 40, 70, 81);
    struct Case {
        const char* name;
        QStringList arrived;
    };
    const Case cases[] = {
        {"in order", days},
        {"a late tick of the first day stored last",
         days + QStringList{"2003-01-15 09:03:00|500|90|1|500"}},
        {"a late tick of the last day stored last, inside a minute bar",
         days + QStringList{"2003-01-17 09:40:01|501|130|2|501"}},
        {"a late tick before every other one, which moves every minute window",
         days + QStringList{"2003-01-15 08:58:00|502|95|3|502"}},
        {"the first row is not the earliest", QStringList{days[5]} + days.mid(0, 5) + days.mid(6)},
        {"a day stored before the day before it",
         days.mid(40, 40) + days.mid(0, 40) + days.mid(80)},
        {"ticks of one second stored by falling number",
         days.mid(0, 50) +
             QStringList{"2003-01-16 09:11:40|703|101|1|0", "2003-01-16 09:11:40|701|102|1|0",
                         "2003-01-16 09:11:40|702|103|1|0"} +
             days.mid(50)},
        {"identical ticks, in order",
         days.mid(0, 60) + QStringList{days[59], days[59]} + days.mid(60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* code : {"LATE", "SORTED"}) {
            QFile::remove(tickPath(code));
            for (const char* type : {"T", "M"}) QFile::remove(chartPath(code, 5, type));
        }
        expectAsInIndexOrder(c.arrived, 5, 5);
    }
}

TEST_F(TableOrderTest, ALateTickBehindCommittedBarsReplacesThemToo) {
    // One-tick bars, committed every thousand: the late tick belongs before
    // bars already committed when it is met.
    const QStringList arrived = Ticks("2003-01-15 09:00:00", 1200, 1) +
                                Ticks("2003-01-16 09:00:00", 300, 1, 1201) +
                                QStringList{"2003-01-15 09:00:30|900|77|1|900"};
    expectAsInIndexOrder(arrived, 1, 1);
    const Outcome late = build("LATE", "T", 1);
    EXPECT_EQ(late.bars.size(), 1501);
    EXPECT_EQ(late.bars[31], "2003-01-15 09:00:30|900|77|77|77|77|1|900|03011509003000|1");
}

TEST_F(TableOrderTest, AStoredTextThatIsNoTimeFailsWhereTheIndexOrderMeetsIt) {
    const auto threeDays = [](const QString& first, const QString& second, const QString& third) {
        return Ticks(first + " 09:00:00", 40, 70) + Ticks(second + " 09:00:00", 40, 70, 41) +
               Ticks(third + " 09:00:00", 40, 70, 81);
    };
    const QStringList january = threeDays("2003-01-15", "2003-01-16", "2003-01-17");
    const QStringList monthEnd = threeDays("2003-01-30", "2003-01-31", "2003-02-01");
    struct Case {
        const char* name;
        QStringList valid;    // in order
        QStringList arrived;  // the same and the text that is no time
        QString bad;
        int readBefore;    // valid ticks the index order reads before it meets the text
        int tickBarsLost;  // 1 when it is met inside a day, with a bar in hand
        QString position;  // of the tick chart's error text
    };
    const Case cases[] = {
        // The day after the last one starts with it: met as that day is looked up.
        {"a date that is no date, stored last", january,
         january + QStringList{"2003-02-30 09:00:00|601|1|1|1"}, "2003-02-30 09:00:00", 120, 0,
         "2003-01-17 09:45:30:120"},
        // Its text sorts after the first day's times: met as that day's last.
        {"a time that is no time, stored among a later day's", january,
         january.mid(0, 70) + QStringList{"2003-01-15 25:00:00|600|1|1|1"} + january.mid(70),
         "2003-01-15 25:00:00", 40, 1, "2003-01-15 09:45:30:40"},
        // Read by the query of the day before: 31 January's.
        {"a date that is no date, stored after a later day", monthEnd,
         monthEnd + QStringList{"2003-01-32 09:00:00|601|1|1|1"}, "2003-01-32 09:00:00", 80, 1,
         "2003-01-31 09:45:30:80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* code : {"LATE", "GOOD"}) {
            QFile::remove(tickPath(code));
            for (const char* type : {"T", "M"}) QFile::remove(chartPath(code, 5, type));
        }
        makeOlderTickDatabase("LATE");  // only older files can hold such texts
        addTicks("LATE", c.arrived);
        addTicks("GOOD", c.valid.mid(0, c.readBefore));
        // A minute bar starts at the tick after the last one of the bar before.
        const auto startAfter = [&c](const QString& bar) {
            const QString last = bar.section('|', 0, 1) + '|';
            const auto at = std::find_if(c.valid.begin(), c.valid.end(),
                                         [&last](const QString& t) { return t.startsWith(last); });
            return at == c.valid.end() ? QString() : (at + 1)->section('|', 0, 0);
        };
        for (const auto& [type, lost] :
             {std::pair(QString("T"), c.tickBarsLost), std::pair(QString("M"), 1)}) {
            SCOPED_TRACE(type.toStdString());
            QStringList expected = build("GOOD", type, 5).bars;
            expected.resize(expected.size() - lost);
            const Outcome late = build("LATE", type, 5);
            EXPECT_FALSE(late.ok);
            EXPECT_EQ(late.bars, expected);
            EXPECT_EQ(late.lastTime,
                      ParseStored(expected.last().section('|', 0, 0)).yearMonDayTime());
            if (type == "M") {
                EXPECT_EQ(late.bookmark, startAfter(expected[expected.size() - 2]));
            }
            const QString error = QStringLiteral("13:Type mismatch: ") + c.bad;
            EXPECT_EQ(late.errorText,
                      type == "T" ? "Error In CompressTick " + error + ":" + c.position + ":CODE"
                                  : "Error In CompressMinute " + error);
        }
    }
}

TEST_F(TableOrderTest, TicksWithoutATime) {
    // The day queries of a tick chart never see them; a minute chart's index
    // order meets one first and fails there, before any bar, even when table
    // order has committed a thousand bars by the time it meets it.
    const QStringList arrived = Ticks("2003-01-15 09:00:00", 1100, 70);
    addTicks("GOOD", arrived);
    addTicks("LATE", arrived);
    Connection db = Connection::open(ConnectionStringFor(tickPath("LATE")));
    db.execute(
        "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
        "VALUES (NULL, 9, 1, 1, 'B', 1)");

    const Outcome good = build("GOOD", "T", 5);
    const Outcome tick = build("LATE", "T", 5);
    EXPECT_TRUE(tick.ok) << tick.errorText.toStdString();
    EXPECT_EQ(tick.bars, good.bars);
    EXPECT_EQ(tick.lastTime, good.lastTime);

    const Outcome minute = build("LATE", "M", 1);
    EXPECT_FALSE(minute.ok);
    EXPECT_EQ(minute.errorText, "Error In CompressMinute 13:Type mismatch: ");
    EXPECT_TRUE(minute.bars.isEmpty());
    EXPECT_EQ(minute.bookmark, "<none>");
    EXPECT_EQ(minute.lastTime, "untouched");
}

TEST_F(TableOrderTest, TheScanStopsAtTheFirstTickItCannotHandOutInOrder) {
    makeOlderTickDatabase("FKLI1");  // it holds a time that is no time
    addTicks("FKLI1", {"2003-01-15 09:00:00|2|100.25|5|7", "2003-01-15 09:00:00|2|101|1|0",
                       "2003-01-15 09:00:01|1|102|1|0", "2003-01-15 09:00:01|0|103|1|0",
                       "2003-01-15 08:00:00|3|104|1|0", "2003-01-15 09:30:00|4|105|1|0"});
    Connection db = Connection::open(ConnectionStringFor(tickPath("FKLI1")));
    db.execute("INSERT INTO Counter (DateTime, No) VALUES (NULL, 5)");

    for (const bool datedOnly : {false, true}) {
        SCOPED_TRACE(datedOnly);
        TableOrderTicks scan(db, datedOnly, ChartTickBound());
        QStringList handedOut;
        for (; scan.current(); scan.advance()) {
            const TickRow& t = *scan.current();
            handedOut << QStringLiteral("%1|%2|%3|%4|%5")
                             .arg(t.dateTime.stored())
                             .arg(t.no)
                             .arg(t.price)
                             .arg(t.volume)
                             .arg(t.openInt);
        }
        // Equal keys go on; a lower number in the same second stops it.
        EXPECT_EQ(handedOut,
                  QStringList({"2003-01-15 09:00:00|2|100.25|5|7", "2003-01-15 09:00:00|2|101|1|0",
                               "2003-01-15 09:00:01|1|102|1|0"}));
        EXPECT_TRUE(scan.stopped());
        scan.advance();
        EXPECT_FALSE(scan.current());
        // The least of the rest: a row without a time comes first, unless
        // such rows are left out.
        EXPECT_EQ(scan.leastNotHandedOut(),
                  datedOnly ? std::optional<QByteArray>("2003-01-15 08:00:00") : std::nullopt);
    }

    // An empty table ends at once; a first row that is no time stops at once.
    db.execute("DELETE FROM Counter");
    EXPECT_FALSE(TableOrderTicks(db, false, ChartTickBound()).current());
    EXPECT_FALSE(TableOrderTicks(db, false, ChartTickBound()).stopped());
    db.execute("INSERT INTO Counter (DateTime, No) VALUES ('2003-01-15 24:00:00', 1)");
    db.execute("INSERT INTO Counter (DateTime, No) VALUES ('2003-01-15 23:00:00', 2)");
    TableOrderTicks scan(db, true, ChartTickBound());
    EXPECT_TRUE(scan.stopped());
    EXPECT_EQ(scan.leastNotHandedOut(), std::optional<QByteArray>("2003-01-15 23:00:00"));
}

namespace {

// Fails at the given status line: a build that stops part way, as a killed
// one does, after the bars before were written.
class FailingHost : public test::FakeHost {
  public:
    explicit FailingHost(int failAt) : failAt_(failAt) {}
    void setStatus(const QString& text) override {
        FakeHost::setStatus(text);
        if (++statuses_ == failAt_) throw AppError(ErrNo::Overflow, "stopped part way");
    }

  private:
    int failAt_;
    int statuses_ = 0;
};

}  // namespace

TEST_F(TableOrderTest, AFullBuildStoppedBeforeALateTickKeepsNoBarThatWouldHideIt) {
    // The late tick belongs to the first day but is stored last; the build
    // stops after the first day's bars (tick chart) or a few bars (minute
    // chart), before the scan reaches it. A later build resumes after the
    // last bar kept, so any bar kept would hide the late tick for good.
    const QStringList arrived = Ticks("2003-01-15 09:00:00", 40, 70) +
                                Ticks("2003-01-16 09:00:00", 40, 70, 41) +
                                QStringList{"2003-01-15 09:03:00|500|90|1|500"};
    addTicks("LATE", arrived);
    addTicks("SORTED", InIndexOrder(arrived));
    for (const auto& [type, failAt] : {std::pair(QString("T"), 1), std::pair(QString("M"), 3)}) {
        SCOPED_TRACE(type.toStdString());
        const QString chart = chartPath("LATE", 5, type);
        FailingHost failing(failAt);
        QString errorText, lastTime = "untouched";
        const bool ok =
            type == "T"
                ? CompressTick(failing, tickPath("LATE"), chart, "LATE", 5, errorText, lastTime)
                : CompressMinute(failing, tickPath("LATE"), chart, "LATE", 5, errorText, lastTime);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(errorText.contains("stopped part way")) << errorText.toStdString();
        EXPECT_EQ(bars(chart), QStringList{});
        EXPECT_EQ(lastTime, "untouched");

        const Outcome late = build("LATE", type, 5);
        const Outcome sorted = build("SORTED", type, 5);
        EXPECT_TRUE(late.ok) << late.errorText.toStdString();
        EXPECT_EQ(late.bars, sorted.bars);
        EXPECT_EQ(late.bookmark, sorted.bookmark);
    }
}
