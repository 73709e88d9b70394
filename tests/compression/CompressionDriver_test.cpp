#include "compression/CompressionDriver.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "ChartTestSupport.h"
#include "app/MainForm.h"
#include "base/Globals.h"
#include "base/mdIni.h"
#include "compression/MinuteChartBuilder.h"
#include "compression/TickChartBuilder.h"
#include "store/DbTestSupport.h"
#include "support/FileDamage.h"

using namespace skyloom;

namespace {

class DoCompressTest : public ::testing::Test, public test::ChartFixture {
  protected:
    DoCompressTest() {
        folder.useEmptyLiveIni();
        clock.set(DateTime::fromParts(2003, 1, 20, 16, 59, 59));
    }
    QString stamp() { return ReadIni(gsSkyloomLiveIniPath, "Last", "DownloadNow"); }

    // FKLI1 ticks every 30 seconds from 09:00 through 16:59:30 on `days`
    // days from `first`, charted by `minute` and `tick`.
    void halfMinuteTicksAndTwoCharts(const DateTime& first, int days) {
        QStringList ticks;
        for (int day = 0; day < days; ++day)
            for (int i = 0; i < 960; ++i)
                ticks << QStringLiteral("%1|%2|%3|%4|%5")
                             .arg(first.addDays(day).addSeconds(30 * i).stored())
                             .arg(i + 1)
                             .arg(100 + (i * 7 + day) % 23)
                             .arg(10 + i % 5)
                             .arg(i);
        addTicks("FKLI1", ticks);
        charts({{"FKLI1", 1, "M"}, {"FKLI1", 2, "T"}});
    }
    // Both charts removed with their side files and built again by a run.
    void buildChartsAfresh() {
        for (const QString& f : {minute, tick})
            for (const char* suffix : {"", ".bad", "-wal", "-shm"}) QFile::remove(f + suffix);
        runAgain();
    }
    // A compression run of a program started again.
    void runAgain() {
        MainForm again{host};
        again.DoCompress(false);
    }
    // After a run that met both charts damaged: each logged once, and each
    // sound and equal to a rebuild from the ticks (the minute chart's
    // bookmark too). With a damage name, a figures line for each.
    void expectRepairedAsRebuilt(const char* damage = nullptr) {
        EXPECT_EQ(host.errorLog,
                  QStringList({"[CompressTick] The Data File " + minute +
                                   " Is Corrupted! SkyloomLiveClient Will Try To Repair It.",
                               "[CompressTick] The Data File " + tick +
                                   " Is Corrupted! SkyloomLiveClient Will Try To Repair It."}));
        for (const auto& [chart, type] : {std::pair{minute, "M"}, std::pair{tick, "T"}}) {
            const QString rebuilt = gsDataPath + "rebuild.skd";
            QFile::remove(rebuilt);
            QString error, last;
            ASSERT_TRUE(
                QString(type) == "M"
                    ? CompressMinute(host, tickPath("FKLI1"), rebuilt, "FKLI1", 1, error, last)
                    : CompressTick(host, tickPath("FKLI1"), rebuilt, "FKLI1", 2, error, last))
                << error.toStdString();
            const QStringList want = bars(rebuilt);
            EXPECT_EQ(bars(chart), want) << type;
            Connection db = Connection::open(ConnectionStringFor(chart));
            EXPECT_EQ(test::Scalar(db, "PRAGMA integrity_check").toString(), "ok");
            if (QString(type) == "M") {
                EXPECT_EQ(bookmark(chart), bookmark(rebuilt));
            }
            if (damage)
                std::printf("[ damage ] %s chart, %s: %lld bars, equal to a rebuild: %s\n",
                            QString(type) == "M" ? "minute" : "tick", damage,
                            static_cast<long long>(want.size()),
                            bars(chart) == want ? "yes" : "no");
        }
    }

    MainForm form{host};
    const QString minute = chartPath("FKLI1", 1, "M");
    const QString tick = chartPath("FKLI1", 2, "T");
};

}  // namespace

TEST_F(DoCompressTest, BuildsEveryChartOfItsTypeAndStampsTheRun) {
    addDayTicks("FKLI1", "2003-01-15", 12);
    addDayTicks("COMPOSITE", "2003-01-16", 3);
    charts({{"FKLI1", 5, "T"},
            {"FKLI1", 1, "M"},
            {"COMPOSITE", 2, "T"},
            {"FKLI1", 3, "m"},
            {"FKLI1", 4, "t"}});
    form.DoCompress(false);
    EXPECT_EQ(bars(chartPath("FKLI1", 5, "T")).size(), 3);
    EXPECT_EQ(bars(chartPath("FKLI1", 1, "M")).size(), 1);
    EXPECT_EQ(bars(chartPath("COMPOSITE", 2, "T")).size(), 2);
    EXPECT_FALSE(QFile::exists(chartPath("FKLI1", 3, "m")));  // lower-case types are passed over
    EXPECT_FALSE(QFile::exists(chartPath("FKLI1", 4, "t")));
    EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('\n').toStdString();
    // The title shows the newest tick converted in the run.
    EXPECT_EQ(host.caption, "SkyloomLive V1.512 2003-Jan-16 09:00:02");
    EXPECT_EQ(stamp(), "20030120170000");  // end of the run plus one second
    EXPECT_FALSE(form.compression().compressing());
}

TEST_F(DoCompressTest, TitleOnlyMovesForwardAndARunningRunIsNotRepeated) {
    addDayTicks("FKLI1", "2003-01-15", 2);
    charts({{"FKLI1", 5, "T"}});
    form.DoCompress(false);
    EXPECT_EQ(host.caption, "SkyloomLive V1.512 2003-Jan-15 09:00:01");
    host.caption.clear();
    form.DoCompress(false);  // nothing new: the title stays
    EXPECT_EQ(host.caption, "");

    form.compression().setCompressingForTesting(true);
    folder.useEmptyLiveIni();
    addDayTicks("FKLI1", "2003-01-16", 2);
    form.DoCompress(false);
    EXPECT_EQ(stamp(), "NONE");  // nothing written, built or logged
    EXPECT_EQ(bars(chartPath("FKLI1", 5, "T")).size(), 1);
}

TEST_F(DoCompressTest, ABuilderFailureIsLoggedOnceAndTheRestIsBuilt) {
    addDayTicks("FKLI1", "2003-01-15", 2);
    // The failing row comes first, so the bar found for FKLI1 shows that the run went on after the
    // error.
    charts({{"NOTICKS", 5, "T"}, {"FKLI1", 5, "M"}});
    form.DoCompress(false);
    ASSERT_EQ(host.errorLog.size(), 1);
    EXPECT_TRUE(host.errorLog[0].startsWith("[DoCompress]Error In CompressTick 53:"))
        << host.errorLog[0].toStdString();
    EXPECT_EQ(bars(chartPath("FKLI1", 5, "M")).size(), 1);
}

TEST_F(DoCompressTest, AFollowedCounterWithoutTicksYetIsPassedOverUnlessNotFollowed) {
    // FKLI2 is in table Feed (the shipped rows): its first data request has not
    // created its tick database yet. NOTFED is followed by no one.
    const struct {
        const char* code;
        bool rebuild;
        bool logged;
    } cases[] = {
        {"FKLI2", false, false},
        {"fkli2", true, false},  // codes compare without case, as the table does
        {"NOTFED", false, true},
        {"NOTFED", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + (c.rebuild ? " rebuild" : ""));
        host.errorLog.clear();
        // Checked in each round, so it also shows that the rounds before did not create a tick
        // database for this code.
        ASSERT_FALSE(QFile::exists(TickDatabasePath(c.code)));
        charts({{c.code, 5, "M"}});
        form.DoCompress(c.rebuild);
        if (c.logged) {
            ASSERT_EQ(host.errorLog.size(), 1);
            EXPECT_TRUE(host.errorLog[0].startsWith("[DoCompress]Error In CompressMinute 53:"))
                << host.errorLog[0].toStdString();
        } else {
            EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('\n').toStdString();
            EXPECT_FALSE(QFile::exists(chartPath(c.code, 5, "M")));  // nothing built
        }
        EXPECT_EQ(stamp(), "20030120170000");  // the run completed
    }
}

// A row whose code names no file, and a chart that cannot be emptied for a
// rebuild (a link in its place), each cost their own chart: one entry in
// the error log, and the rows after them are built.
TEST_F(DoCompressTest, ABadRowOrAChartThatCannotBeEmptiedCostsThatChartAlone) {
    addDayTicks("FKLI1", "2003-01-15", 12);
    addDayTicks("LINKED", "2003-01-15", 2);
    const QString elsewhere = folder.root() + "/elsewhere.skd";
    test::ProgramFolder::writeFile(elsewhere, "not a chart");
    ASSERT_TRUE(QFile::link(elsewhere, chartPath("LINKED", 5, "T")));
    charts({{"A/B", 5, "T"},
            {"..", 5, "M"},
            {"", 5, "T"},
            {"LINKED", 5, "T"},
            {"FKLI1", 5, "T"},
            {"FKLI1", 1, "M"}});
    for (const bool rebuild : {false, true}) {
        SCOPED_TRACE(rebuild ? "rebuild" : "run");
        host.errorLog.clear();
        form.DoCompress(rebuild);
        const QStringList log = host.errorLog;
        ASSERT_EQ(log.size(), 4) << log.join('\n').toStdString();
        EXPECT_TRUE(log[0].startsWith("[DoCompress]75:Invalid counter code: A/B5T:A/B:5T"))
            << log[0].toStdString();
        EXPECT_TRUE(log[1].startsWith("[DoCompress]75:Invalid counter code: ..5M"))
            << log[1].toStdString();
        EXPECT_TRUE(log[2].startsWith("[DoCompress]75:")) << log[2].toStdString();
        EXPECT_TRUE(
            log[3].startsWith(rebuild ? "[DoCompress]" : "[DoCompress]Error In CompressTick"))
            << log[3].toStdString();
        EXPECT_TRUE(log[3].contains("LINKED")) << log[3].toStdString();
        EXPECT_EQ(bars(chartPath("FKLI1", 5, "T")).size(), 3);
        EXPECT_EQ(bars(chartPath("FKLI1", 1, "M")).size(), 1);
        EXPECT_EQ(stamp(), "20030120170000");  // the run completed
        EXPECT_FALSE(form.compression().compressing());
    }
    // The link and what it points at are left as they were.
    EXPECT_TRUE(QFileInfo(chartPath("LINKED", 5, "T")).isSymLink());
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "not a chart");
}

TEST_F(DoCompressTest, RebuildEmptiesEachChartJustBeforeItsBuild) {
    // The ticks make four bars for ABC1 at one tick a bar, and one bar for ABC at eleven, so the
    // count tells whose chart is in the file.
    addDayTicks("ABC1", "2003-01-15", 4);
    addDayTicks("ABC", "2003-01-15", 2);
    // Both rows name ABC11T.skd: with rebuild the second row's chart is what stays.
    charts({{"ABC1", 1, "T"}, {"ABC", 11, "T"}});
    // If all charts were emptied before the first build, the four bars of ABC1 would still be in
    // the file when the ABC row is built.
    form.DoCompress(true);
    const QStringList b = bars(chartPath("ABC", 11, "T"));
    ASSERT_EQ(b.size(), 1);
    // The last field of a bar is its tick count: both ABC ticks and none of ABC1's.
    EXPECT_TRUE(b[0].endsWith("|2")) << b[0].toStdString();

    // A rebuild after a late tick converts it too.
    charts({{"ABC1", 1, "T"}});
    form.DoCompress(true);
    EXPECT_EQ(bars(chartPath("ABC1", 1, "T")).size(), 4);
}

// A tick dated far ahead (an order can store any date; a chart may have
// been built while the computer's clock was ahead) once made its bar every
// build's resume point: no later tick came in. The next run takes in only
// ticks up to a day after the computer's date-time and empties a chart whose
// latest bar lies beyond that, so the chart equals a rebuild.
TEST_F(DoCompressTest, ABarDatedFarAheadIsHealedAndLaterTicksComeIn) {
    struct Case {
        const char* code;
        int no;
        const char* type;
        bool fast;  // full builds read the table in order, else the index
    };
    for (const Case& c : {Case{"FKLI1", 5, "T", true}, Case{"FKLI2", 5, "T", false},
                          Case{"FKLI3", 1, "M", true}, Case{"FKLI4", 1, "M", false}}) {
        SCOPED_TRACE(std::string(c.type) + (c.fast ? " fast" : " index order"));
        fastProcessingEnabled = c.fast;
        addDayTicks(c.code, "2003-01-15", 12);
        addTicks(c.code, {"2099-01-01 10:00:00|1|150|10|0"});
        charts({{c.code, c.no, c.type}});
        const QString chart = chartPath(c.code, c.no, c.type);
        clock.set(DateTime::fromParts(2099, 1, 1, 12, 0, 0));
        {
            MainForm ahead{host};
            ahead.DoCompress(false);
        }
        ASSERT_TRUE(bars(chart).last().startsWith("2099-01-01 10:00:00|1|"));

        clock.set(DateTime::fromParts(2003, 1, 20, 16, 59, 59));
        addDayTicks(c.code, "2003-01-16", 5);
        form.DoCompress(false);
        const QStringList healed = bars(chart);
        const QString healedBookmark = bookmark(chart);
        EXPECT_FALSE(healed.join('\n').contains("2099")) << healed.join('\n').toStdString();
        ASSERT_FALSE(healed.isEmpty());
        EXPECT_TRUE(healed.last().startsWith("2003-01-16 09:00:04|5|"))
            << healed.last().toStdString();
        qint64 volume = 0;  // every ordinary tick is in a bar: 17 ticks of 10
        for (const QString& b : healed) volume += b.section('|', 6, 6).toLongLong();
        EXPECT_EQ(volume, 170);

        form.DoCompress(true);
        EXPECT_EQ(bars(chart), healed);
        EXPECT_EQ(bookmark(chart), healedBookmark);
        EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('\n').toStdString();
    }
    fastProcessingEnabled = true;
}

TEST_F(DoCompressTest, NoDataFolderStopsTheRun) {
    gsDataPath.clear();
    charts({{"FKLI1", 5, "T"}});
    form.DoCompress(false);
    ASSERT_EQ(host.errorLog.size(), 1);
    EXPECT_TRUE(host.errorLog[0].startsWith("[DoCompress]75:"));
    EXPECT_FALSE(form.compression().compressing());
}

// Sets the times of every file of a folder an hour back: written before
// the program started.
void Backdate(const QString& folder) {
    // Long before any start, whatever the clock says (a test run on a
    // shifted clock included).
    const QDateTime before(QDate(2000, 1, 1), QTime(0, 0));
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files)) {
        QFile file(f.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(before, QFileDevice::FileModificationTime));
    }
}

// No time for the first runs' slices while it lives.
struct NoSlices {
    NoSlices() { CompressionDriver::setSlicesForTesting(0, 0); }
    ~NoSlices() { CompressionDriver::clearSlicesForTesting(); }
    NoSlices(const NoSlices&) = delete;
    NoSlices& operator=(const NoSlices&) = delete;
};

// After a data reply, the work of the program's first runs is spread out:
// charts whose counters got ticks since the start are built at once, a first
// build of any other chart waits for its slice (none here, then the usual
// one), and the checks for theirs. A run not after a reply builds everything.
TEST_F(DoCompressTest, AfterAReplyNewTicksComeFirstAndTheFirstBuildsAreSpread) {
    addDayTicks("FKLI1", "2003-01-15", 12);
    addDayTicks("COMPOSITE", "2003-01-15", 12);
    charts({{"FKLI1", 5, "T"}, {"COMPOSITE", 5, "T"}, {"FKLI1", 1, "M"}});
    const QString stale = chartPath("FKLI1", 5, "T"), staleMinute = chartPath("FKLI1", 1, "M");
    const QString fresh = chartPath("COMPOSITE", 5, "T");
    {
        MainForm earlier{host};  // the last run of the program
        earlier.DoCompress(false);
    }
    // Stored after that run's last build (it was killed, say).
    addDayTicks("FKLI1", "2003-01-16", 10);
    Backdate(folder.programFolder());
    Backdate(gsDataPath);
    const QStringList staleBars = bars(stale), staleMinuteBars = bars(staleMinute);

    MainForm next{host};
    addDayTicks("COMPOSITE", "2003-01-16", 10);  // its first reply
    const qsizetype freshBefore = bars(fresh).size();
    {
        const NoSlices none;
        next.compressAfterReply();
    }
    EXPECT_GT(bars(fresh).size(), freshBefore);
    EXPECT_EQ(bars(stale), staleBars);
    EXPECT_EQ(bars(staleMinute), staleMinuteBars);

    next.compressAfterReply();
    EXPECT_GT(bars(stale).size(), staleBars.size());
    EXPECT_GT(bars(staleMinute).size(), staleMinuteBars.size());
    EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('\n').toStdString();

    // A run not after a reply builds everything at once, slices or not.
    addDayTicks("FKLI1", "2003-01-17", 10);
    Backdate(folder.programFolder());
    Backdate(gsDataPath);
    const QStringList before = bars(stale);
    {
        const NoSlices none;
        MainForm whole{host};
        whole.DoCompress(false);
    }
    EXPECT_GT(bars(stale).size(), before.size());
}

// The once-a-run check of a sliced run stops when its slice is spent: damage
// in the middle of a chart, which the build at its end never meets, is found
// by the first sliced run with time to check it.
TEST_F(DoCompressTest, AfterAReplyTheChecksWaitForTheirSlice) {
    QStringList ticks;
    const DateTime first = DateTime::fromParts(2003, 1, 13, 9, 0, 0);
    for (int i = 0; i < 4800; ++i)
        ticks << QStringLiteral("%1|%2|%3|5|%4")
                     .arg(first.addDays(i / 960).addSeconds(30 * (i % 960)).stored())
                     .arg(i % 960 + 1)
                     .arg(100 + i % 23)
                     .arg(i);
    addTicks("FKLI1", ticks);
    charts({{"FKLI1", 1, "M"}});
    const QString chart = chartPath("FKLI1", 1, "M");
    {
        MainForm earlier{host};
        earlier.DoCompress(false);
    }
    const QString pristine = chart + ".pristine";
    ASSERT_TRUE(QFile::copy(chart, pristine));
    test::ApplyDamage(test::Damage::PagesSwapped, chart, pristine);
    QFile::remove(pristine);
    const QString corrupted = "[CompressTick] The Data File " + chart +
                              " Is Corrupted! SkyloomLiveClient Will Try To Repair It.";

    MainForm next{host};
    addTicks("FKLI1", {"2003-01-17 16:59:59|2000|120|7|1"});
    host.errorLog.clear();
    {
        const NoSlices none;
        next.compressAfterReply();
    }
    EXPECT_FALSE(host.errorLog.contains(corrupted)) << host.errorLog.join('\n').toStdString();
    next.compressAfterReply();
    EXPECT_EQ(host.errorLog, QStringList{corrupted});
    Connection db = Connection::open(ConnectionStringFor(chart));
    EXPECT_EQ(test::Scalar(db, "PRAGMA integrity_check").toString(), "ok");
}

// The damage table for charts, along the client's own path: charts built,
// their files damaged, the program started again. Its first compression run
// finds the damage wherever it lies, mends the file, and leaves each chart
// equal, bar for bar, to a rebuild from the ticks (new ticks included).
TEST_F(DoCompressTest, AChartDamagedAnywhereEqualsARebuildAfterTheNextRun) {
    halfMinuteTicksAndTwoCharts(DateTime::fromParts(2003, 1, 13, 9, 0, 0), 5);
    int newTick = 0;
    for (const test::DamageCase& c : test::DamageCases()) {
        SCOPED_TRACE(c.name);
        buildChartsAfresh();
        const qsizetype built = bars(minute).size();
        ASSERT_GE(built, 2400);
        for (const QString& f : {minute, tick}) {
            const QString pristine = f + ".pristine";
            QFile::remove(pristine);
            ASSERT_TRUE(QFile::copy(f, pristine));
            test::ApplyDamage(
                c.damage, f, pristine,
                c.damage == test::Damage::IndexPage ? "Counter_TradeDate" : "Counter_DateTime_No");
            QFile::remove(pristine);
        }
        // A tick that tops up the latest minute bar, and one more.
        ++newTick;
        addTicks(
            "FKLI1",
            {QStringLiteral("2003-01-17 16:59:5%1|%2|120|7|1").arg(newTick).arg(2000 + newTick)});
        host.errorLog.clear();
        host.messages.clear();

        runAgain();

        expectRepairedAsRebuilt(c.name);
    }
}

// An index that disagrees with its table while every page is sound: the
// quick check sees nothing, and a build reading the latest bar through an
// index that lost its newest entries starts again from an earlier bar. The
// once-a-run check finds it, and the chart equals a rebuild after the run.
TEST_F(DoCompressTest, AChartWhoseIndexDisagreesWithItsTableEqualsARebuildAfterTheNextRun) {
    halfMinuteTicksAndTwoCharts(DateTime::fromParts(2003, 1, 16, 9, 0, 0), 2);
    const struct {
        const char* name;
        const char* index;  // the index whose last leaf loses its write; none: a row's value
    } cases[] = {
        {"(DateTime, No) index lost its newest entries", "Counter_DateTime_No"},
        {"TradeDate index lost its newest entries", "Counter_TradeDate"},
        {"a bar's DateTime spoiled in its row only", nullptr},
    };
    int minuteOfDay = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        buildChartsAfresh();
        const auto later = [&](int n) {
            QStringList more;
            for (int i = 0; i < n; ++i, ++minuteOfDay)
                more << QStringLiteral("2003-01-17 17:%1:00|%2|120|7|1")
                            .arg(minuteOfDay, 2, 10, QLatin1Char('0'))
                            .arg(5000 + minuteOfDay);
            addTicks("FKLI1", more);
        };
        if (c.index) {
            for (const QString& f : {minute, tick}) {
                QFile::remove(f + ".older");
                ASSERT_TRUE(QFile::copy(f, f + ".older"));
            }
            later(4);
            runAgain();
            for (const QString& f : {minute, tick}) {
                test::LoseIndexLeafWrite(f, f + ".older", c.index);
                QFile::remove(f + ".older");
            }
        } else {
            for (const QString& f : {minute, tick}) test::SpoilIndexedValue(f);
        }
        for (const QString& f : {minute, tick}) {
            Connection db = Connection::open(ConnectionStringFor(f, true));
            ASSERT_EQ(test::Scalar(db, "PRAGMA quick_check").toString(), "ok");
        }
        later(3);
        host.errorLog.clear();

        runAgain();

        expectRepairedAsRebuilt();
    }
}
