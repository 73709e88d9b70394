/*
 * Runs PurgingData against throwaway chart files and tick databases and checks which rows stay,
 * what the status line says and what is logged. A test lists its files in the main database's
 * StockInfo and Feed tables through chart() and ticks(), runs the purge and reads the files back
 * with times(). FakeHost records the calls made on it, so the order of the work can be compared as
 * text. The purge depends on gsDataPath and on the pinned clock, so both must be set before it is
 * called. The choice of purge day has a separate test.
 */
#include "store/Purge.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <optional>

#include "base/DateLib.h"
#include "base/Globals.h"
#include "store/DataFiles.h"
#include "store/DbTestSupport.h"
#include "store/mdDb.h"
#include "support/FakeHost.h"
#include "support/PinnedClock.h"
#include "support/ProgramFolder.h"

using namespace skyloom;
using skyloom::test::FakeHost;
using skyloom::test::Scalar;

namespace {

class PurgeTest : public ::testing::Test {
  protected:
    PurgeTest() {
        gsDataPath = folder.root() + "/data/";
        QDir().mkpath(gsDataPath);
        Connection db = main();
        db.execute("DELETE FROM StockInfo");
        db.execute("DELETE FROM Feed");
    }

    static Connection main() { return Connection::open(ConnectionStringFor(MainDatabasePath())); }

    static void clearLists() {
        Connection db = main();
        db.execute("DELETE FROM StockInfo");
        db.execute("DELETE FROM Feed");
    }
    // A StockInfo row and, unless times is nullopt, its chart file with bars at those times.
    static QString chart(const QString& code, int no, const QString& type,
                         const std::optional<QStringList>& times) {
        main().execute("INSERT INTO StockInfo (List, CounterCode, No, Type) VALUES (1, ?1, ?2, ?3)",
                       {code, no, type});
        const QString path = ChartFilePath(code, qint16(no), type);
        // An empty list still makes a file, one without rows, while nullopt leaves a listed chart
        // whose file does not exist.
        if (times) {
            CopyTemplate(ChartTemplatePath(), path);
            insertRows(path, *times);
        }
        return path;
    }
    // A Feed row and, unless times is nullopt, its tick database with ticks at those times.
    static QString ticks(const QString& code, const std::optional<QStringList>& times) {
        main().execute("INSERT INTO Feed (CounterCode) VALUES (?1)", {code});
        const QString path = TickDatabasePath(code);
        if (times) {
            CopyTemplate(TickTemplatePath(), path);
            insertRows(path, *times);
        }
        return path;
    }
    // Adds one Counter row per time in a single transaction. No counts from 1 in list order, so
    // two rows with the same DateTime still differ and keep their order when read back.
    static void insertRows(const QString& path, const QStringList& times) {
        Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
        db.execute("BEGIN");
        int no = 0;
        for (const QString& t : times)
            db.execute("INSERT INTO Counter (DateTime, No) VALUES (?1, ?2)", {t, ++no});
        db.execute("COMMIT");
    }
    static QStringList times(const QString& path) {
        Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
        QStringList out;
        Statement q = db.prepare("SELECT DateTime FROM Counter ORDER BY DateTime, No");
        while (q.next()) out << q.value(0).toString();
        return out;
    }
    QStringList statuses() const { return host.calls.filter(QRegularExpression("^status: ")); }

    test::ProgramFolder folder;
    FakeHost host;
    test::PinnedClock clock{DateTime::fromParts(2008, 4, 1, 9, 0, 0)};
};

}  // namespace

// The cutoff is midnight on the first day of the month three months before the newest row that is
// not dated after today. With the newest row on 24 March 2008 it is 2007-12-01 00:00:00: the row
// of that very second stays and the one at 2007-11-30 23:59:59 goes. A newest row on 5 January
// 2008 moves it to 2007-10-01.
TEST_F(PurgeTest, KeepsTheLastThreeCalendarMonthsBeforeTheNewestRow) {
    struct Case {
        const char* name;
        DateTime today;
        QStringList rows;
        QStringList kept;
    };
    const DateTime april1 = DateTime::fromParts(2008, 4, 1, 9, 0, 0);
    // The last three cases fix the choice of the reference row. Were the row of June 2030 taken,
    // the cutoff would be 2030-03-01 and both older rows would go. With only future rows there is
    // no reference and nothing is deleted. A row at 10:15:03 counts although the clock says 09:00
    // that day; otherwise the row of 30 November would be the reference and would stay.
    const Case cases[] = {
        {"newest on 24 March",
         april1,
         {"2007-10-31 12:00:00", "2007-11-30 23:59:59", "2007-12-01 00:00:00",
          "2007-12-15 10:00:00", "2008-03-24 10:15:03"},
         {"2007-12-01 00:00:00", "2007-12-15 10:00:00", "2008-03-24 10:15:03"}},
        {"newest on 31 March",
         april1,
         {"2007-11-30 23:59:59", "2007-12-01 00:00:00", "2008-03-31 16:59:59"},
         {"2007-12-01 00:00:00", "2008-03-31 16:59:59"}},
        {"across the turn of the year",
         april1,
         {"2007-09-30 23:59:59", "2007-10-01 00:00:00", "2008-01-05 09:00:00"},
         {"2007-10-01 00:00:00", "2008-01-05 09:00:00"}},
        {"a row dated in the future is no reference",
         april1,
         {"2007-12-01 00:00:00", "2008-03-20 10:00:00", "2030-06-01 00:00:00"},
         {"2007-12-01 00:00:00", "2008-03-20 10:00:00", "2030-06-01 00:00:00"}},
        {"every row in the future",
         april1,
         {"2030-01-01 00:00:00", "2031-06-01 00:00:00"},
         {"2030-01-01 00:00:00", "2031-06-01 00:00:00"}},
        {"a row later today is the reference",
         DateTime::fromParts(2008, 3, 24, 9, 0, 0),
         {"2007-11-30 23:59:59", "2008-03-24 10:15:03"},
         {"2008-03-24 10:15:03"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLists();
        clock.set(c.today);
        const QString chartPath = chart("FKLI1", 5, "M", c.rows);
        const QString tickPath = ticks("FKLI1", c.rows);

        (void)PurgingData(host);

        EXPECT_EQ(times(chartPath), c.kept);
        EXPECT_EQ(times(tickPath), c.kept);
        EXPECT_TRUE(host.errorLog.isEmpty());
        EXPECT_TRUE(host.messages.empty());
    }
}

TEST_F(PurgeTest, StatusLineWalksChartsThenTickDatabasesSkippingMissingFiles) {
    const QStringList rows = {"2007-11-02 10:00:00", "2008-03-24 10:15:03"};
    const QString full = chart("FKLI1", 5, "M", rows);
    chart("FKLI1", 100, "T", std::nullopt);
    const QString emptyChart = chart("FKLI2", 5, "M", QStringList());
    const QString tick = ticks("FKLI1", rows);
    ticks("MISSING", std::nullopt);
    const QString emptyTick = ticks("COMPOSITE", QStringList());

    (void)PurgingData(host);

    // The whole sequence is compared, so the texts and their order are both fixed. A chart without
    // rows skips the Cleaning line and one of the two compacting lines; a tick database without
    // rows reports only its end. Charts end with "Maintenance done" and tick databases with
    // "Maintencance done", and other tests tell the two parts of the run apart by these exact
    // words.
    EXPECT_EQ(statuses(), QStringList({
                              "status: Database maintenance started.  Please Wait",
                              "status: Cleaning FKLI1",
                              "status: FKLI1 cleaned, compacting....",
                              "status: FKLI1 cleaned, compacting....",
                              "status: Maintenance done on FKLI1",
                              "status: FKLI2 cleaned, compacting....",
                              "status: Maintenance done on FKLI2",
                              "status: Cleaning FKLI1",
                              "status: FKLI1 cleaned, compacting....",
                              "status: Maintencance done on FKLI1",
                              "status: Maintencance done on COMPOSITE",
                          }));
    EXPECT_EQ(host.status, "Maintencance done on COMPOSITE");
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(host.errorLog.isEmpty());
    // Every existing file was compacted and keeps its copy; nothing was made
    // for the missing ones, and the main database is left as it is.
    for (const QString& path : {full, emptyChart, tick, emptyTick})
        EXPECT_TRUE(QFile::exists(CompactionCopyPath(path))) << path.toStdString();
    EXPECT_FALSE(QFile::exists(ChartFilePath("FKLI1", 100, "T")));
    EXPECT_FALSE(QFile::exists(TickDatabasePath("MISSING")));
    EXPECT_FALSE(QFile::exists(folder.programFolder() + "/SkyloomLive.tmp"));
    EXPECT_EQ(times(full), QStringList({"2008-03-24 10:15:03"}));
    EXPECT_EQ(times(emptyTick), QStringList());
}

TEST_F(PurgeTest, AFileThatFailsCostsThatFileAndTheRunGoesOn) {
    const QStringList rows = {"2007-11-02 10:00:00", "2008-03-24 10:15:03"};
    const QStringList kept = {"2008-03-24 10:15:03"};
    const QString good = chart("FKLI1", 5, "M", rows);
    const QString broken = ChartFilePath("BAD", 1, "M");
    main().execute("INSERT INTO StockInfo (List, CounterCode, No, Type) VALUES (2, 'BAD', 1, 'M')");
    test::ProgramFolder::writeFile(broken, QByteArray(8192, 'x'));
    const QString later = chart("FKLI2", 5, "M", rows);
    const QString tick = ticks("FKLI1", rows);

    (void)PurgingData(host);

    EXPECT_TRUE(statuses().contains("status: Error Maintaining BAD"));
    EXPECT_EQ(host.errorLog,
              QStringList({"[PurgingData]-2147467259:file is not a database " + broken}));
    EXPECT_TRUE(host.messages.empty());
    // The two are the charts of FKLI1 and FKLI2. The tick database is not counted, as its closing
    // line has the other wording.
    EXPECT_EQ(statuses().filter("Maintenance done on").size(), 2);
    EXPECT_EQ(host.status, "Maintencance done on FKLI1");
    EXPECT_EQ(times(good), kept);
    EXPECT_EQ(times(later), kept);
    EXPECT_EQ(times(tick), kept);
}

TEST_F(PurgeTest, AFileThatCannotBeCompactedIsReportedAndTheRunGoesOn) {
    QStringList rows;
    // One bar a second from 09:00:00 to 11:13:19 on 3 March, all later than the cutoff, so the
    // purge finds nothing to delete and the table is large enough to spread over many pages.
    for (int i = 0; i < 8000; ++i)
        rows << DateTime::fromParts(2008, 3, 3, 9, 0, 0).addSeconds(i).stored();
    const QString damaged = chart("FKLI1", 5, "M", rows);
    {
        // Damage some bar pages that neither the newest-row lookup nor the
        // (empty) deletion reads, so that only the compaction meets them.
        Connection db = Connection::open(ConnectionStringFor(damaged));
        // dbstat is SQLite's table of page use; ordering by path lists the leaves from left to
        // right in the tree, which for this table is rowid order.
        Statement q = db.prepare(
            "SELECT pageno FROM dbstat WHERE name = 'Counter' AND pagetype = 'leaf' ORDER BY path");
        QList<qint64> leaves;
        while (q.next()) leaves << q.value(0).toLongLong();
        ASSERT_GT(leaves.size(), 10);
        db.close();
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QRandomGenerator random(1);
        // Takes two neighbouring leaves from the middle, for example numbers 50 and 51 of a list
        // of 100 counted from 0, far from the newest row at the right end.
        for (const qint64 page : leaves.mid(leaves.size() / 2, 2)) {
            QByteArray junk(4096, '\0');
            for (char& c : junk) c = char(random.bounded(256));
            // SQLite numbers pages from 1, so page 5 of a file with 4096-byte pages starts at byte
            // 16384.
            ASSERT_TRUE(f.seek((page - 1) * 4096));
            f.write(junk);
        }
    }
    const QString tick =
        ticks("FKLI1", QStringList({"2007-11-02 10:00:00", "2008-03-24 10:15:03"}));

    (void)PurgingData(host);

    // Background work: one error-log entry, no box.
    EXPECT_TRUE(host.messages.empty());
    ASSERT_EQ(host.errorLog.size(), 1);
    EXPECT_TRUE(host.errorLog[0].startsWith("[PurgingData]"));
    EXPECT_TRUE(host.errorLog[0].endsWith("Error while compacting database, filename = " + damaged))
        << host.errorLog[0].toStdString();
    // A failed compaction does not hold back the chart's closing line; the log entry is what tells
    // of it.
    EXPECT_TRUE(statuses().contains("status: Maintenance done on FKLI1"));
    EXPECT_EQ(host.status, "Maintencance done on FKLI1");
    EXPECT_EQ(times(tick), QStringList({"2008-03-24 10:15:03"}));
}

// The result tells whether the charts' part was carried out: false while gsDataPath is empty, even
// when the ticks were purged, and true once the folder is set. A caller can therefore run the
// charts' part later on its own.
TEST_F(PurgeTest, WithoutADataFolderTheChartsWaitAndNothingIsSaid) {
    const QStringList rows = {"2007-11-02 10:00:00", "2008-03-24 10:15:03"};
    const QString full = chart("FKLI1", 5, "M", rows);
    ticks("FKLI1", std::nullopt);

    // An install without a data folder and without any tick database.
    gsDataPath.clear();
    EXPECT_FALSE(PurgingData(host));
    EXPECT_TRUE(host.calls.isEmpty()) << host.calls.join('\n').toStdString();
    EXPECT_TRUE(host.errorLog.isEmpty());

    // With tick databases the ticks are purged; the charts still wait.
    const QString tick = ticks("FKLI2", rows);
    EXPECT_FALSE(PurgingData(host));
    EXPECT_TRUE(host.errorLog.isEmpty());
    EXPECT_EQ(host.status, "Maintencance done on FKLI2");
    EXPECT_EQ(times(tick), QStringList({"2008-03-24 10:15:03"}));
    EXPECT_EQ(times(full), rows);

    // Once the folder is known, the charts' part alone.
    gsDataPath = folder.root() + "/data/";
    host.calls.clear();
    // With false as second argument the tick databases are left out, although FKLI2 is still
    // listed in Feed and has its file.
    EXPECT_TRUE(PurgingData(host, false));
    EXPECT_EQ(times(full), QStringList({"2008-03-24 10:15:03"}));
    EXPECT_EQ(host.status, "Maintenance done on FKLI1");
    EXPECT_TRUE(statuses().filter("Maintencance").isEmpty());
    EXPECT_TRUE(host.errorLog.isEmpty());
}

// Only the day of the month counts: 23:59:59 on the 1st still qualifies, and the last day of a
// month, 29 February in a leap year included, does not.
TEST(PurgeDayTest, OnlyTheFirstDayOfAMonth) {
    struct Case {
        DateTime day;
        bool purge;
    };
    const Case cases[] = {
        {DateTime::fromParts(2008, 3, 1), true},
        {DateTime::fromParts(2008, 3, 1, 23, 59, 59), true},
        {DateTime::fromParts(2008, 1, 1), true},
        {DateTime::fromParts(2008, 3, 2), false},
        {DateTime::fromParts(2008, 2, 29), false},
        {DateTime::fromParts(2008, 3, 31), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsMonthlyPurgeDay(c.day), c.purge) << c.day.stored().toStdString();
}
