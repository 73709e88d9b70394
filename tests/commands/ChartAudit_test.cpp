/*
 * Builds charts with a real compression run, damages some of them by SQL or on disk, and checks
 * what the audit says. The audit rebuilds a chart from the ticks it was built from and compares
 * bar by bar; RunVerify prints the results and, with fix set, rebuilds what differs. The order is
 * ticks, chart list, compress, then damage, since the list decides which charts a run builds.
 * Expected times, prices and bar counts follow from the regular ticks that addTicks makes, so a
 * change to that pattern changes numbers throughout the tests.
 */
#include "commands/ChartAudit.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QLockFile>
#include <cstdio>
#include <tuple>
#include <utility>

#include "app/MainForm.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/mdIni.h"
#include "commands/VerifyCommand.h"
#include "compression/ChartTestSupport.h"
#include "store/DbTestSupport.h"
#include "support/FileDamage.h"
#include "support/FilePermissions.h"

using namespace skyloom;
using Outcome = ChartAuditResult::Outcome;

namespace {

// A program folder whose charts are built by the compression run itself,
// then audited.
class AuditFolder : public test::ChartFixture {
  public:
    AuditFolder() { folder.useEmptyLiveIni(); }

    // Ticks number from..from+n-1 of a day: 20 seconds apart from 09:00:00,
    // every fifth sharing its second with the one before (as No 2).
    void addTicks(const QString& code, const QString& day, int n, int from = 0) {
        // Ticks 0 to 5 fall at 09:00:00, 09:00:20, 09:00:40, 09:01:00 No 1, 09:01:00 No 2 and
        // 09:01:40: tick 4 takes the time of tick 3, while tick 5 still counts from the start. The
        // price is 100 + (i * 7) % 11, so tick 9 has 108, and the volume is 10 + i. A later call
        // for the same day must pass the next number as from, or it would repeat ticks already
        // stored.
        QStringList ticks;
        const DateTime start = ParseStored(day + " 09:00:00");
        for (int i = from; i < from + n; ++i) {
            const bool shared = i % 5 == 4;
            ticks << QStringLiteral("%1|%2|%3|%4|%5")
                         .arg(start.addSeconds(20 * (shared ? i - 1 : i)).stored())
                         .arg(shared ? 2 : 1)
                         .arg(100 + (i * 7) % 11)
                         .arg(10 + i)
                         .arg(i);
        }
        ChartFixture::addTicks(code, ticks);
    }

    // 23 ticks on the 15th, 9 on the 16th.
    void twoDays(const QString& code = "FKLI1") {
        addTicks(code, "2003-01-15", 23);
        addTicks(code, "2003-01-16", 9);
    }

    void compress() { form.DoCompress(false); }
    // The chart list is read afresh on each call, so a list changed by charts() counts from the
    // next audit on.
    std::vector<ChartAuditResult> audit() { return AuditCharts(host, ReadChartEntries()); }

    // Edits the chart file behind the program's back. The connection is a temporary that lives for
    // this one statement, so it is gone before the audit or a digest reads the file.
    static void change(const QString& chart, const QString& sql) {
        Connection::open(ConnectionStringFor(chart), FileKind::TickOrChart).execute(sql);
    }

    // The lines RunVerify prints and its exit status.
    std::pair<QStringList, int> verify(bool fix) { return verify(fix, host); }
    // The rewind is needed between writing to a stream and reading it back. A line longer than the
    // buffer would arrive in pieces, and err is dropped unread, so a failure reported there shows
    // only in the status and the missing lines.
    std::pair<QStringList, int> verify(bool fix, Host& through) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int status = RunVerify(through, fix, out, err);
        QStringList lines;
        std::rewind(out);
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, out)) lines << QString::fromUtf8(buffer).trimmed();
        std::fclose(out);
        std::fclose(err);
        return {lines, status};
    }

    static QByteArray digest(const QString& path) {
        return QCryptographicHash::hash(test::ProgramFolder::readFile(path),
                                        QCryptographicHash::Sha256);
    }

    MainForm form{host};
};

// AuditFolder does not derive from Test, so it can be the base of this fixture and also a plain
// local object, which gives each case of a loop a folder of its own.
class ChartAuditTest : public ::testing::Test, public AuditFolder {};

}  // namespace

TEST_F(ChartAuditTest, ChartsAsBuiltMatchTheirRebuild) {
    twoDays();
    // The 23 ticks of the 15th run to 09:07:20, the 9 of the 16th to 09:02:40. In fives that is 5
    // + 2 bars, since the short bar of 3 ends with its day; in windows of 2 minutes 4 + 2, of 1
    // minute 8 + 3.
    charts({{"FKLI1", 5, "T"}, {"FKLI1", 2, "M"}, {"FKLI1", 1, "M"}});
    compress();
    const auto results = audit();
    ASSERT_EQ(results.size(), 3u);
    // Bars of 5 ticks cut per day; windows of 2 and of 1 minute.
    const qint64 expectedBars[] = {7, 6, 11};
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].outcome, Outcome::Same) << AuditLine(results[i]).toStdString();
        EXPECT_EQ(results[i].bars, expectedBars[i]) << AuditLine(results[i]).toStdString();
        EXPECT_EQ(results[i].rebuiltBars, expectedBars[i]);
    }
}

// One edited, extra or missing bar counts as one difference, because the comparison lines up again
// at the next bar. After the rebuild the bars are also compared with those first built, so the
// check does not rest on the audit alone.
TEST(ChartAudit, FindsEachKindOfHandEditAndTheRebuildClearsIt) {
    struct Case {
        const char* what;
        int no;
        const char* type;
        const char* sql;  // run on the chart; nullptr: the chart file is deleted
        qint64 differences;
        const char* first;  // how the first difference begins
    };
    // Bars are numbered by time, not by rowid: the one inserted at 09:02:30 is written last but
    // falls between the bars of 09:01:40 and 09:03:40, so it is bar 2. The rebuilt values come
    // from the ticks: bar 2 of five closes on tick 9 at 108, and the first 2-minute window holds
    // ticks 0 to 5, whose volumes 10 to 15 add up to 75.
    const Case cases[] = {
        {"price changed", 5, "T", "UPDATE Counter SET Close = 999.5 WHERE rowid = 2", 1,
         "bar 2 (2003-01-15 09:02:40 No 2): Close 999.5, rebuilt 108"},
        {"tick count changed", 5, "T", "UPDATE Counter SET Tick = 4 WHERE rowid = 1", 1,
         "bar 1 (2003-01-15 09:01:00 No 2): Tick 4, rebuilt 5"},
        {"extra bar after the last", 5, "T",
         "INSERT INTO Counter (DateTime, No, Open, High, Low, Close, Volume, OpenInt, TradeDate, "
         "Tick) VALUES ('2003-01-16 17:00:00', 1, 1, 1, 1, 1, 1, 0, '03011617000001', 1)",
         1, "bar 8 (2003-01-16 17:00:00 No 1): extra, not in the rebuilt chart"},
        {"extra bar inside", 2, "M",
         "INSERT INTO Counter (DateTime, No, Open, High, Low, Close, Volume, OpenInt, TradeDate) "
         "VALUES ('2003-01-15 09:02:30', 7, 1, 1, 1, 1, 1, 0, '03011509023007')",
         1, "bar 2 (2003-01-15 09:02:30 No 7): extra, not in the rebuilt chart"},
        {"bar deleted", 2, "M", "DELETE FROM Counter WHERE rowid = 3", 1,
         "after bar 2: missing bar 2003-01-15 09:05:40 No 1 of the rebuilt chart"},
        {"every volume changed", 2, "M", "UPDATE Counter SET Volume = Volume + 1", 6,
         "bar 1 (2003-01-15 09:01:40 No 1): Volume 76, rebuilt 75"},
        {"chart file deleted", 2, "M", nullptr, 6, "no chart file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AuditFolder f;
        f.twoDays();
        f.charts({{"FKLI1", c.no, c.type}});
        f.compress();
        const QString chart = f.chartPath("FKLI1", c.no, c.type);
        const QStringList built = f.bars(chart);
        ASSERT_EQ(f.audit().at(0).outcome, Outcome::Same);

        // With the file gone, each of the 6 rebuilt bars counts as a difference.
        if (c.sql)
            AuditFolder::change(chart, c.sql);
        else
            ASSERT_TRUE(QFile::remove(chart));
        const ChartAuditResult found = f.audit().at(0);
        EXPECT_EQ(found.outcome, Outcome::Differs);
        EXPECT_EQ(found.differences, c.differences);
        EXPECT_TRUE(found.firstDifference.startsWith(c.first))
            << found.firstDifference.toStdString();
        EXPECT_EQ(found.chartFileExists, c.sql != nullptr);

        QString error;
        ASSERT_TRUE(RebuildChart(f.host, found.chart, error)) << error.toStdString();
        EXPECT_EQ(f.audit().at(0).outcome, Outcome::Same);
        EXPECT_EQ(f.bars(chart), built);
    }
}

// An index that disagrees with its table, every page sound: the chart read
// through the index alone may equal the rebuild up to its (index's) newest
// bar, yet the table holds other bars. The audit reads both.
TEST(ChartAudit, AnIndexThatDisagreesWithItsTableDiffers) {
    const struct {
        const char* what;
        const char* index;  // loses its last leaf's write; none: a row's DateTime spoiled
        const char* first;
    } cases[] = {
        {"(DateTime, No) index lost its newest entries", "Counter_DateTime_No",
         "index Counter_DateTime_No does not agree with the table"},
        {"TradeDate index lost its newest entries", "Counter_TradeDate",
         "index Counter_TradeDate does not agree with the table"},
        {"a bar's DateTime spoiled in its row only", nullptr, "bar 1 (2002-01-15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AuditFolder f;
        f.twoDays();
        f.charts({{"FKLI1", 1, "M"}});
        f.compress();
        const QString chart = f.chartPath("FKLI1", 1, "M");
        if (c.index) {
            // The copy is taken before 6 more ticks reach the chart, so it holds the index as it
            // was before the last write.
            ASSERT_TRUE(QFile::copy(chart, chart + ".older"));
            f.addTicks("FKLI1", "2003-01-16", 6, 9);
            f.compress();
            test::LoseIndexLeafWrite(chart, chart + ".older", c.index);
        } else {
            test::SpoilIndexedValue(chart);
        }
        {
            Connection db = Connection::open(ConnectionStringFor(chart, true));
            // quick_check looks at the pages but does not compare index entries with the rows, so
            // it passes here although the two disagree.
            ASSERT_EQ(test::Scalar(db, "PRAGMA quick_check").toString(), "ok");
        }
        const ChartAuditResult found = f.audit().at(0);
        EXPECT_EQ(found.outcome, Outcome::Differs) << AuditLine(found).toStdString();
        EXPECT_TRUE(found.firstDifference.startsWith(c.first))
            << found.firstDifference.toStdString();
        const auto [lines, status] = f.verify(false);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines[0].contains("differs")) << lines[0].toStdString();

        // The fix rebuilds it into a chart the audit finds sound.
        QString error;
        ASSERT_TRUE(RebuildChart(f.host, found.chart, error)) << error.toStdString();
        EXPECT_EQ(f.audit().at(0).outcome, Outcome::Same);
    }
}

TEST_F(ChartAuditTest, TicksNotYetConvertedAreNoDifferenceAndNothingIsWritten) {
    // Ticks 0 to 12 make bars of 5, 5 and 3. Of the later ones, 13 and 14 would fill the short
    // bar, and 13 to 16 all fall in the 2-minute window begun at 09:04:00. The audit has to stop
    // at the tick each chart has reached, or both charts would differ.
    addTicks("FKLI1", "2003-01-15", 13);
    charts({{"FKLI1", 5, "T"}, {"FKLI1", 2, "M"}});
    compress();
    addTicks("FKLI1", "2003-01-15", 4, 13);  // would complete the short bars
    addTicks("FKLI1", "2003-01-16", 6);

    const QString files[] = {tickPath("FKLI1"), chartPath("FKLI1", 5, "T"),
                             chartPath("FKLI1", 2, "M"), MainDatabasePath()};
    QByteArray before[4];
    for (int i = 0; i < 4; ++i) before[i] = digest(files[i]);
    const auto results = audit();
    for (const ChartAuditResult& r : results)
        EXPECT_EQ(r.outcome, Outcome::Same) << AuditLine(r).toStdString();
    EXPECT_EQ(results.at(0).bars, 3);  // 5, 5 and the short bar of 3 as built
    for (int i = 0; i < 4; ++i) EXPECT_EQ(digest(files[i]), before[i]) << files[i].toStdString();
}

// Charts of one counter that end at different ticks, one never built: each
// is compared with the ticks it was built from.
TEST_F(ChartAuditTest, ChartsOfOneCounterEndingAtDifferentTicks) {
    addTicks("FKLI1", "2003-01-15", 12);
    charts({{"FKLI1", 5, "T"}});
    compress();  // bars of 5, 5, 2 ticks
    addTicks("FKLI1", "2003-01-15", 11, 12);
    charts({{"FKLI1", 5, "T"}, {"FKLI1", 2, "M"}});
    compress();  // the tick chart goes on too
    addTicks("FKLI1", "2003-01-16", 9);
    // charts() replaces the list, so the two charts left out stay at the ticks they last saw.
    charts({{"FKLI1", 3, "T"}});
    compress();  // the only chart that has seen the 16th
    addTicks("FKLI2", "2003-01-15", 4);
    charts({{"FKLI1", 2, "M"},
            {"FKLI1", 3, "T"},
            {"FKLI1", 5, "T"},
            {"FKLI1", 1, "M"},
            {"FKLI2", 1, "M"},
            {"NOTICKS", 5, "T"},
            {"FKLI1", 4, "m"}});
    // Bar 4 holds ticks 15 to 19 and is dated by the last. Tick 19 shares the second of tick 18,
    // 18 * 20 = 360 seconds after 09:00:00, hence 09:06:00 No 2.
    change(chartPath("FKLI1", 5, "T"), "UPDATE Counter SET High = 500 WHERE rowid = 4");

    const auto r = audit();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0].outcome, Outcome::Same) << AuditLine(r[0]).toStdString();
    EXPECT_EQ(r[0].bars, 4);  // the 15th only
    EXPECT_EQ(r[1].outcome, Outcome::Same) << AuditLine(r[1]).toStdString();
    EXPECT_EQ(r[1].bars, 11);  // 8 + 3 bars of three ticks
    EXPECT_EQ(r[2].outcome, Outcome::Differs) << AuditLine(r[2]).toStdString();
    EXPECT_EQ(r[2].bars, 5);
    EXPECT_EQ(r[2].differences, 1);
    EXPECT_TRUE(r[2].firstDifference.startsWith("bar 4 (2003-01-15 09:06:00 No 2): High 500"));
    EXPECT_EQ(r[3].outcome, Outcome::Differs);  // never built: compared with every tick
    EXPECT_FALSE(r[3].chartFileExists);
    EXPECT_EQ(r[3].rebuiltBars, 11);
    EXPECT_EQ(r[4].outcome, Outcome::Differs);
    EXPECT_EQ(r[4].rebuiltBars, 2);
    EXPECT_EQ(r[5].outcome, Outcome::Unreadable);
    EXPECT_TRUE(r[5].problem.startsWith("no tick database ")) << r[5].problem.toStdString();
    // Chart types are case-sensitive: m is skipped where M is audited.
    EXPECT_EQ(r[6].outcome, Outcome::Skipped);
    // Comparing a chart that was never built must not create it.
    EXPECT_FALSE(QFile::exists(chartPath("FKLI1", 1, "M")));
}

TEST_F(ChartAuditTest, VerifyPrintsOneLinePerChartAndFixRebuildsWhatDiffers) {
    twoDays();
    charts({{"FKLI1", 5, "T"}, {"FKLI1", 2, "M"}});
    compress();
    const QString tickChart = chartPath("FKLI1", 5, "T");
    const QString minuteChart = chartPath("FKLI1", 2, "M");
    const QByteArray minuteBefore = digest(minuteChart);
    change(tickChart, "UPDATE Counter SET Close = 999.5 WHERE rowid = 2");
    // An old stamp is planted to show that verify without the fix leaves it alone and that a
    // rebuild moves it.
    ASSERT_TRUE(WriteIni(gsSkyloomLiveIniPath, "Last", "DownloadNow", "20000101000000"));

    auto [lines, status] = verify(false);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(lines, QStringList({
                         "differs FKLI1 5 T " + tickChart +
                             ": 1 difference in 7 bars (rebuilt: 7 bars); first: bar 2 "
                             "(2003-01-15 09:02:40 No 2): Close 999.5, rebuilt 108",
                         "ok FKLI1 2 M " + minuteChart + ": 6 bars",
                         "verified 2 charts: 1 ok, 1 differs, 0 cannot be read",
                     }));
    EXPECT_EQ(ReadIni(gsSkyloomLiveIniPath, "Last", "DownloadNow"), "20000101000000");

    // A repaired difference no longer fails the run, so the status is 0. The summary still says 1
    // differs, because it counts what the audit found and adds the rebuilt charts after that.
    std::tie(lines, status) = verify(true);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1], "rebuilt FKLI1 5 T " + tickChart + ": 7 bars");
    EXPECT_EQ(lines[3], "verified 2 charts: 1 ok, 1 differs, 0 cannot be read, 1 rebuilt");
    // The rebuild is stamped for Skyloom like a compression run; the chart
    // that matched is left alone.
    EXPECT_EQ(ReadIni(gsSkyloomLiveIniPath, "Last", "DownloadNow"), "20030301120001");
    EXPECT_EQ(digest(minuteChart), minuteBefore);

    std::tie(lines, status) = verify(false);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines.last(), "verified 2 charts: 2 ok, 0 differ, 0 cannot be read");
}

// A host that, at the fix's build (the first status line shown a second
// time: the audit built the same bars before, elsewhere), takes every
// permission from the chart file: the build goes on in the file it has open,
// and the file cannot be opened again to count its bars.
class ChartLockingHost : public test::FakeHost {
  public:
    explicit ChartLockingHost(QString chart) : chart_(std::move(chart)) {}
    void setStatus(const QString& text) override {
        FakeHost::setStatus(text);
        // The new line is already last in calls, so the search leaves it out; otherwise it would
        // match itself and the lock would come at the first status line.
        if (locked_ || !calls.mid(0, calls.size() - 1).contains(calls.last())) return;
        locked_ = true;
        ASSERT_TRUE(QFile::setPermissions(chart_, {}));
    }

  private:
    QString chart_;
    bool locked_ = false;
};

TEST_F(ChartAuditTest, FixSaysWhenTheBarsOfTheRebuiltChartCannotBeCounted) {
    twoDays();
    charts({{"FKLI1", 5, "T"}});
    compress();
    const QString chart = chartPath("FKLI1", 5, "T");
    change(chart, "UPDATE Counter SET Close = 999.5 WHERE rowid = 2");
    ChartLockingHost locking(chart);
    // Must live until verify is done: while it is active, taking the permissions away really stops
    // an open, which it would not for a user who may override file modes.
    const test::WithoutFileOverride modesBind;
    if (!modesBind.active()) GTEST_SKIP() << "file modes cannot be made to bind here";
    const auto [lines, status] = verify(true, locking);
    // Given back before the first ASSERT, which could leave the test early with the chart still
    // closed to its owner.
    QFile::setPermissions(chart, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(
        lines[1].startsWith("rebuilt FKLI1 5 T " + chart + ": the bars cannot be counted: "))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], "verified 1 chart: 0 ok, 1 differs, 0 cannot be read, 1 rebuilt");
    EXPECT_EQ(status, 0);  // the rebuild itself succeeded
}

TEST_F(ChartAuditTest, FixWaitsForTheRunningCopyAndUnreadableChartsFail) {
    twoDays();
    charts({{"FKLI1", 5, "T"}, {"FKLI1", 3, "x"}});
    compress();
    const QString chart = chartPath("FKLI1", 5, "T");
    change(chart, "DELETE FROM Counter WHERE rowid = 1");
    const QByteArray changed = digest(chart);
    {
        // Holds the lock as a running copy would. The fix then gives status 1, prints no line to
        // out and leaves the chart as it is. The lock goes at the end of the block, which lets the
        // next verify run.
        QLockFile running(AppPath() + "SkyloomLive.lock");
        ASSERT_TRUE(running.tryLock(0));
        const auto [lines, status] = verify(true);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(lines.isEmpty());
        EXPECT_EQ(digest(chart), changed);
    }

    // Without ticks there is nothing to rebuild from, so even the fix must leave the chart's bytes
    // alone, although a bar is missing from it.
    QFile::remove(tickPath("FKLI1"));
    const auto [lines, status] = verify(true);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "error FKLI1 5 T " + chart + ": no tick database " + tickPath("FKLI1"));
    EXPECT_TRUE(lines[1].startsWith("skipped FKLI1 3 x: not a chart type"))
        << lines[1].toStdString();
    // A skipped entry is not among the charts verified, so the total is 1 for a list of 2. With
    // the fix the rebuilt count is printed even at 0.
    EXPECT_EQ(lines[2], "verified 1 chart: 0 ok, 0 differ, 1 cannot be read, 1 skipped, 0 rebuilt");
    EXPECT_EQ(digest(chart), changed);
}
