/*
 * Checks the running of maintenance orders, at two levels. The ConfinedStatement tests call
 * RunConfined on one connection and pin down which SQL it runs, refuses or stops, and that the
 * connection works as before afterwards. The MaintenanceTest tests call DoMaintenance with a stamp
 * and an order, which is a code with an optional marker, a semicolon and a statement: no marker
 * means the tick database, * its charts, ? both. They look at the rows left, the chart bookmarks,
 * the stamp in the main database and the message box. Where the bytes of whole folders are
 * compared, connections must be closed first.
 */
#include "store/Maintenance.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <map>

#include "base/AppError.h"
#include "base/Globals.h"
#include "store/ConfinedStatement.h"
#include "store/DataFiles.h"
#include "store/DbTestSupport.h"
#include "store/KeptFiles.h"
#include "store/mdDb.h"
#include "support/FakeHost.h"
#include "support/ProgramFolder.h"
#include "support/SyncCounter.h"

using namespace skyloom;
using skyloom::test::FakeHost;
using skyloom::test::Scalar;

namespace {

// Every file under a folder, hidden ones included, with its bytes.
using Files = std::map<QString, QByteArray>;

// Keyed by full path, so two snapshots are equal only if the same files exist with the same bytes.
// The path to leave out must be spelt as the iterator builds it from root. A file that cannot be
// opened gets a marker instead of dropping out unseen.
Files FilesUnder(const QString& root, const QString& except = QString()) {
    Files files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == except) continue;
        QFile f(path);
        files[path] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return files;
}

QStringList Names(const Files& files) {
    QStringList names;
    for (const auto& [path, bytes] : files) names << path;
    return names;
}

// Tick 4 falls exactly on 10:00:00, so orders with > 10:00:00 show that the limit itself is kept,
// and ticks 1 and 6 lie on the days before and after the others.
const char* const kTicks =
    "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) VALUES "
    "('2008-03-23 16:59:59', 1, 1, 10, 'B', 0), ('2008-03-24 09:00:00', 2, 2, 20, 'S', 0),"
    "('2008-03-24 09:30:00', 3, 3, 30, 'B', 0), ('2008-03-24 10:00:00', 4, 4, 40, 'S', 0),"
    "('2008-03-24 10:00:01', 5, 5, 50, 'B', 0), ('2008-03-25 09:00:00', 6, 6, 60, 'B', 0)";

// The bars sum up the ticks above, and No is that of the last tick in each: bar 3 holds ticks 1 to
// 3, with volume 10 + 20 + 30 = 60, and bar 5 holds ticks 4 and 5, with 40 + 50 = 90.
const char* const kBars =
    "INSERT INTO Counter (DateTime, No, Open, High, Low, Close, Volume, OpenInt, TradeDate, Tick) "
    "VALUES ('2008-03-24 09:30:00', 3, 1, 3, 1, 3, 60, 0, '08032409300003', 3),"
    "('2008-03-24 10:00:01', 5, 4, 5, 4, 5, 90, 0, '08032410000105', 2),"
    "('2008-03-25 09:00:00', 6, 6, 6, 6, 6, 60, 0, '08032509000006', 1)";

// The recursion has no end condition and count(*) gives no row before it ends, so only the step
// limit can stop it.
const QString kRunaway = QStringLiteral(
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
    "SELECT count(*) FROM c");

// Restores the step limit whatever a test set.
struct StepLimit {
    explicit StepLimit(qint64 steps) { SetConfinedStepLimitForTesting(steps); }
    ~StepLimit() { SetConfinedStepLimitForTesting(0); }
    // A copy would reset the limit when it was destroyed, while the first object still counted on
    // it.
    StepLimit(const StepLimit&) = delete;
    StepLimit& operator=(const StepLimit&) = delete;
};

// Lists the tick or bar numbers in time order. An empty table gives NULL from group_concat and so
// an empty string.
QString Nos(const QString& path) {
    Connection db = Connection::open(ConnectionStringFor(path, true));
    return Scalar(db, "SELECT group_concat(No) FROM (SELECT No FROM Counter ORDER BY DateTime, No)")
        .toString();
}

// Joins every row, so a second bookmark beside the first would show up in the comparison.
QVariant Bookmark(const QString& path) {
    Connection db = Connection::open(ConnectionStringFor(path, true));
    return Scalar(db, "SELECT group_concat(LastDateTime, ' ') FROM LastCompressDateTime");
}

// A tick database or chart file with rows, already in the WAL mode that the
// program's connections leave it in, so that running nothing changes no byte.
void MakeFile(const QString& templatePath, const QString& path, const char* rows,
              const QString& bookmark = QString()) {
    CopyTemplate(templatePath, path);
    Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    db.execute(QString::fromUtf8(rows));
    if (!bookmark.isEmpty())
        db.execute("INSERT INTO LastCompressDateTime (LastDateTime) VALUES (?1)", {bookmark});
}

// ---- Confined statements on one connection

class ConfinedStatement : public ::testing::Test {
  protected:
    ConfinedStatement() {
        path = dir.filePath("FKLI1.skr");
        QFile::copy(QStringLiteral(SKYLOOM_DATA_DIR "/Template1R.skr"), path);
        // QFile::copy carries the permissions over, so a copy of a read-only template could not be
        // written without this.
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        Connection db = open();
        db.execute(QString::fromUtf8(kTicks));
    }
    Connection open() { return Connection::open(ConnectionStringFor(path), FileKind::TickOrChart); }
    // Returns 0 when the statement ran. The connection comes from the caller, so a test can see
    // what one statement leaves behind for the next.
    int errorOf(Connection& db, const QString& jet) {
        try {
            RunConfined(db, jet);
        } catch (const AppError& e) {
            return e.number();
        }
        return 0;
    }

    QTemporaryDir dir;
    QString path;
};

}  // namespace

TEST_F(ConfinedStatement, RefusesEverythingThatReachesBeyondTheRows) {
    const QString other = dir.filePath("other.db");
    const QString copy = dir.filePath("copy.db");
    struct Case {
        QString sql;
        int number;
    };
    // NotAuthorized marks what the confinement forbids; StatementRejected marks SQL that SQLite
    // itself does not compile here, such as an unknown function or column. The pair of DELETEs is
    // refused as a whole: the six ticks checked at the end show that not even the first one took
    // effect.
    const Case cases[] = {
        {"ATTACH '" + other + "' AS x", ErrNo::NotAuthorized},
        {"DETACH x", ErrNo::NotAuthorized},
        {"PRAGMA writable_schema=1", ErrNo::NotAuthorized},
        {"PRAGMA journal_mode=DELETE", ErrNo::NotAuthorized},
        {"DROP TABLE Counter", ErrNo::NotAuthorized},
        {"DROP INDEX Counter_DateTime_No", ErrNo::NotAuthorized},
        {"ALTER TABLE Counter ADD COLUMN x", ErrNo::NotAuthorized},
        {"CREATE TABLE x (a)", ErrNo::NotAuthorized},
        {"CREATE TEMP TABLE x (a)", ErrNo::NotAuthorized},
        {"CREATE INDEX i ON Counter (Price)", ErrNo::NotAuthorized},
        {"CREATE VIEW v AS SELECT 1", ErrNo::NotAuthorized},
        {"CREATE TRIGGER t AFTER INSERT ON Counter BEGIN DELETE FROM Counter; END",
         ErrNo::NotAuthorized},
        {"CREATE VIRTUAL TABLE f USING fts5(a)", ErrNo::NotAuthorized},
        {"CREATE VIRTUAL TABLE r USING rtree(id, a, b)", ErrNo::NotAuthorized},
        {"VACUUM", ErrNo::NotAuthorized},
        {"VACUUM INTO '" + copy + "'", ErrNo::NotAuthorized},
        {"REINDEX", ErrNo::NotAuthorized},
        {"ANALYZE", ErrNo::NotAuthorized},
        {"BEGIN", ErrNo::NotAuthorized},
        {"SAVEPOINT s", ErrNo::NotAuthorized},
        {"SELECT load_extension('x')", ErrNo::NotAuthorized},
        {"SELECT randomblob(16)", ErrNo::NotAuthorized},  // not on the list of functions
        {"SELECT * FROM sqlite_master", ErrNo::NotAuthorized},
        {"SELECT count(*) FROM sqlite_master", ErrNo::NotAuthorized},
        {"SELECT * FROM temp.sqlite_master", ErrNo::NotAuthorized},
        {"DELETE FROM sqlite_master", ErrNo::StatementRejected},  // SQLite refuses it itself
        {"SELECT * FROM pragma_table_info('Counter')", ErrNo::NotAuthorized},
        {"DELETE FROM Counter; DELETE FROM Counter", ErrNo::NotAuthorized},
        // not in this library at all
        {"SELECT readfile('" + other + "')", ErrNo::StatementRejected},
        {"SELECT writefile('" + other + "', 'x')", ErrNo::StatementRejected},
        {"SELECT edit('x')", ErrNo::StatementRejected},
        // a misspelt name is an error, never a string that matches nothing
        {"Delete From Counter Where [Pricee] <> 1", ErrNo::StatementRejected},
    };
    const Files before = FilesUnder(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        {
            // Closed before the folder is compared, because an open WAL database keeps -wal and
            // -shm files beside it.
            Connection db = open();
            EXPECT_EQ(errorOf(db, c.sql), c.number);
        }
        EXPECT_EQ(FilesUnder(dir.path()), before)
            << Names(FilesUnder(dir.path())).join(' ').toStdString();
    }
    EXPECT_EQ(Nos(path), "1,2,3,4,5,6");
}

TEST_F(ConfinedStatement, RefusalsSayWhatWasRefused) {
    Connection db = open();
    try {
        RunConfined(db, "PRAGMA writable_schema=1");
        ADD_FAILURE() << "not refused";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::NotAuthorized);
        EXPECT_EQ(e.description(), "Not authorized: PRAGMA writable_schema 1");
    }
}

TEST_F(ConfinedStatement, AllowsRowWorkWithViewsCtesAndListedFunctions) {
    Connection db = open();
    RunConfined(db,
                "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2) "
                "DELETE FROM Counter WHERE [No] IN (SELECT x FROM n)");
    // Ticks 1 and 2 are gone by now, and only tick 6 is above 5, so its type turns from B into bx.
    // The next statement copies that row as No 16, with the same time and type.
    RunConfined(db, "UPDATE Counter SET Type = lower(Type) || 'x' WHERE abs(No) > 5");
    RunConfined(db,
                "INSERT INTO Counter SELECT DateTime, No + 10, Price, Volume, Type, OpenInt "
                "FROM Counter WHERE No = (SELECT max(No) FROM Counter)");
    EXPECT_EQ(Nos(path), "3,4,5,6,16");
    EXPECT_EQ(Scalar(db, "SELECT group_concat(Type) FROM Counter WHERE No >= 6"), "bx,bx");

    // A chart file's saved query reads like a table.
    const QString chart = dir.filePath("FKLI15M.skd");
    QFile::copy(QStringLiteral(SKYLOOM_DATA_DIR "/Template2R.skr"), chart);
    QFile(chart).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Connection c = Connection::open(ConnectionStringFor(chart), FileKind::TickOrChart);
    c.execute(QString::fromUtf8(kBars));
    // The view gives the No of the latest bar, 6, so bars 3 and 5 stay.
    RunConfined(c, "DELETE FROM [Counter] WHERE [No] IN (SELECT [No] FROM qFindMaxDateTimeNo)");
    EXPECT_EQ(Nos(chart), "3,5");
}

TEST_F(ConfinedStatement, StopsARunawayStatementAndUndoesIt) {
    // A low limit makes the endless statements stop soon; the guard resets it when the test ends.
    const StepLimit limit(2'000'000);
    Connection db = open();
    EXPECT_EQ(errorOf(db, kRunaway), ErrNo::NotAuthorized);
    // Ticks 1 to 3 meet the first condition at once, while the second never finishes for the rest.
    // All six must still be there afterwards, so whatever the stopped statement had done is
    // undone.
    EXPECT_EQ(errorOf(db,
                      "DELETE FROM Counter WHERE No < 4 OR No IN (WITH RECURSIVE c(x) AS "
                      "(SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c WHERE x < 0)"),
              ErrNo::NotAuthorized);
    EXPECT_EQ(Nos(path), "1,2,3,4,5,6");
    // A statement within the limit runs.
    EXPECT_EQ(errorOf(db, "Delete From Counter Where [No] = 1"), 0);
    EXPECT_EQ(Nos(path), "2,3,4,5,6");
}

TEST_F(ConfinedStatement, LeavesTheConnectionAsItWasForTheProgram) {
    const StepLimit limit(2'000'000);
    Connection db = open();
    sqlite3* h = db.handle();
    auto defensive = [h] {
        int on = -1;
        sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, -1, &on);
        return on;
    };
    const int attachedLimit = sqlite3_limit(h, SQLITE_LIMIT_ATTACHED, -1);
    ASSERT_EQ(defensive(), 0);
    int version = 0;
    // The four statements leave RunConfined in different ways: refused, stopped at the step limit,
    // completed, refused again. After each one the settings must be back, as the program goes on
    // using the same connection.
    for (const QString& jet : {QString("PRAGMA writable_schema=1"), kRunaway,
                               QString("Delete From Counter Where [No] = 1"), QString("VACUUM")}) {
        SCOPED_TRACE(jet.toStdString());
        errorOf(db, jet);
        EXPECT_EQ(defensive(), 0);
        EXPECT_EQ(sqlite3_limit(h, SQLITE_LIMIT_ATTACHED, -1), attachedLimit);
        // The program's own statements: pragmas, attachments, schema, functions.
        db.execute(QStringLiteral("PRAGMA user_version = %1").arg(++version));
        EXPECT_EQ(Scalar(db, "PRAGMA user_version"), version);
        // Fails if the limit on attached databases or the confinement's checks were still in
        // force.
        db.execute("ATTACH ':memory:' AS scratch");
        db.execute("DETACH scratch");
        db.execute("CREATE TEMP TABLE t (a)");
        db.execute("DROP TABLE t");
        EXPECT_EQ(Scalar(db, "SELECT count(*) FROM sqlite_master WHERE randomblob(1) IS NOT NULL"),
                  2LL);
        // SQLite reads a double-quoted name that matches no column as a string. RunConfined treats
        // such a name as an error, so this shows that the usual reading is back.
        EXPECT_EQ(Scalar(db, "SELECT \"text\""), "text");
    }
}

// ---- DoMaintenance

namespace {

// Builds one tick database and two charts of the same code in a fresh data folder. Both charts
// start with equal bars and bookmarks, so a later difference comes from their type, M or T, alone.
// gsDataPath is global and must be set before the chart paths are built from it.
class MaintenanceTest : public ::testing::Test {
  protected:
    MaintenanceTest() {
        gsDataPath = folder.root() + "/data/";
        QDir().mkpath(gsDataPath);
        tick = TickDatabasePath("FKLI1");
        minute = gsDataPath + "FKLI15M.skd";
        tickChart = gsDataPath + "FKLI1100T.skd";
        MakeFile(TickTemplatePath(), tick, kTicks);
        MakeFile(ChartTemplatePath(), minute, kBars, "2008-03-25 09:00:00");
        MakeFile(ChartTemplatePath(), tickChart, kBars, "2008-03-25 09:00:00");
    }

    Connection main() { return Connection::open(ConnectionStringFor(MainDatabasePath())); }
    // Joins all rows of Maintenance, so an order that added a second stamp instead of overwriting
    // would show.
    QVariant stamp() {
        Connection db = main();
        return Scalar(db, "SELECT group_concat(LastDateTime, ' ') FROM Maintenance");
    }
    void setStamp(const QString& stored) {
        Connection db = main();
        db.execute("DELETE FROM Maintenance");
        db.execute("INSERT INTO Maintenance (LastDateTime) VALUES (?1)", {stored});
    }
    // The three lines of the one message box shown, or empty lines.
    QStringList reportLines() const {
        // Gives an empty list unless exactly one box was shown; the size checks in the tests then
        // fail. Character 13 separates the lines.
        if (host.messages.size() != 1) return {};
        return host.messages[0].text.split(QChar(13));
    }

    test::ProgramFolder folder;
    FakeHost host;
    QString tick;
    QString minute;
    QString tickChart;
};

}  // namespace

TEST_F(MaintenanceTest, TickModeRunsOnTheTickDatabaseOnlyAndStoresTheStamp) {
    const Files charts = FilesUnder(gsDataPath);
    // Ticks 5 and 6 go. The charts hold bars after 10:00:00 too, and their bytes must not change.
    // The stamp arrives with a month name and is stored in the numeric form.
    EXPECT_TRUE(
        DoMaintenance(host, "FKLI1;Delete From [Counter] Where [DateTime] > #2008-Mar-24 10:00:00#",
                      "2008-Mar-24 10:30:00"));
    EXPECT_EQ(Nos(tick), "1,2,3,4");
    EXPECT_EQ(FilesUnder(gsDataPath), charts);
    EXPECT_EQ(stamp(), "2008-03-24 10:30:00");  // the row is added

    // The code is looked up without regard to case; the stamp row is overwritten.
    EXPECT_TRUE(
        DoMaintenance(host, "fkli1;Delete From Counter Where [No] = 4", "24-Mar-2008 11:00"));
    EXPECT_EQ(Nos(tick), "1,2,3");
    EXPECT_EQ(stamp(), "2008-03-24 11:00:00");
    EXPECT_TRUE(host.messages.empty());
}

// Text in the order compares as in the statement's own dialect: without
// regard to case.
// A stored tick commits without a sync: a power cut may take it back and
// the next request asks for it again. An order's change is on disk before
// its stamp, since the server never sends it again once the stamp is past
// it: it syncs, on the connection the client keeps for the file, which
// goes back to its usual setting after the order.
TEST_F(MaintenanceTest, AnOrdersChangeIsSyncedBeforeItsStampOnTheKeptConnection) {
    test::SyncCounter syncs;
    KeepFilesOpen(10);
    const QString wal = QFileInfo(tick).canonicalFilePath() + "-wal";
    // Writes through UseFile, so the tick goes in on the kept connection that the order will use
    // too.
    const auto append = [this](int no) {
        Connection db = UseFile(tick);
        db.execute(
            "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
            "VALUES ('2008-03-26 09:00:00', ?1, 1, 1, 'B', 0)",
            {no});
    };
    append(7);  // a new log's header is synced once
    syncs.reset();
    append(8);
    EXPECT_EQ(syncs.syncsOf(wal), 0);
    // Held only for comparison; the kept connection is not closed when this use ends, so a later
    // use should show the same handle.
    const sqlite3* kept = UseFile(tick).handle();

    EXPECT_TRUE(
        DoMaintenance(host, "FKLI1;Delete From [Counter] Where [No] >= 7", "2008-Mar-26 10:00:00"));
    EXPECT_GE(syncs.syncsOf(wal), 1);
    EXPECT_EQ(Nos(tick), "1,2,3,4,5,6");
    EXPECT_EQ(stamp(), "2008-03-26 10:00:00");

    syncs.reset();
    append(9);
    // Same connection, and again no sync: the stricter setting lasted for the order only.
    EXPECT_EQ(UseFile(tick).handle(), kept);
    EXPECT_EQ(syncs.syncsOf(wal), 0);
}

TEST_F(MaintenanceTest, OrdersCompareTextWithoutRegardToCase) {
    EXPECT_TRUE(DoMaintenance(host, "FKLI1;Delete From [Counter] Where [Type]='b'",
                              "2008-Mar-24 10:30:00"));
    EXPECT_EQ(Nos(tick), "2,4");
    // With a comparison by case, 's' would match nothing and the volumes 20 and 40 would still add
    // up to 60.
    EXPECT_TRUE(DoMaintenance(host, "FKLI1;Update [Counter] Set [Volume] = 0 Where [Type] In ('s')",
                              "2008-Mar-24 10:31:00"));
    Connection db = Connection::open(ConnectionStringFor(tick, true));
    EXPECT_EQ(Scalar(db, "SELECT sum(Volume) FROM Counter").toLongLong(), 0);
    EXPECT_EQ(stamp(), "2008-03-24 10:31:00");
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(MaintenanceTest, TickAndChartModeResetsMinuteBookmarksToTheLastBarLeft) {
    // Only bar 3 is at or before 10:00:00, so the minute chart's bookmark moves back from 25 March
    // to 09:30 on the 24th.
    EXPECT_TRUE(DoMaintenance(
        host, "FKLI1?;Delete From [Counter] Where [DateTime] > #2008-Mar-24 10:00:00#",
        "2008-Mar-24 10:30:00"));
    EXPECT_EQ(Nos(tick), "1,2,3,4");
    EXPECT_EQ(Nos(minute), "3");
    EXPECT_EQ(Nos(tickChart), "3");
    EXPECT_EQ(Bookmark(minute), "2008-03-24 09:30:00");
    EXPECT_EQ(Bookmark(tickChart), "2008-03-25 09:00:00");  // tick charts keep theirs
    EXPECT_EQ(stamp(), "2008-03-24 10:30:00");

    EXPECT_TRUE(DoMaintenance(host, "FKLI1?;Delete From Counter", "2008-Mar-24 10:31:00"));
    EXPECT_EQ(Nos(minute), "");
    // With no bar left there is no last time to take, and the bookmark gets a fixed early date.
    EXPECT_EQ(Bookmark(minute), "2000-01-01 00:00:00");
    EXPECT_EQ(Bookmark(tickChart), "2008-03-25 09:00:00");
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(MaintenanceTest, ChartModeLeavesTheTickDatabaseAndNeedsIt) {
    const QByteArray tickBytes = test::ProgramFolder::readFile(tick);
    EXPECT_TRUE(
        DoMaintenance(host, "FKLI1*;Delete From [Counter] Where [No] = 6", "2008-Mar-24 10:30:00"));
    EXPECT_EQ(test::ProgramFolder::readFile(tick), tickBytes);
    EXPECT_EQ(Nos(minute), "3,5");
    EXPECT_EQ(Nos(tickChart), "3,5");
    EXPECT_EQ(Bookmark(minute), "2008-03-24 10:00:01");

    // Without the tick database nothing runs, and the order still counts as done.
    ASSERT_TRUE(QFile::remove(tick));
    // The main database is left out because the stamp is written there even though no statement
    // runs.
    const Files before = FilesUnder(folder.root(), MainDatabasePath());
    EXPECT_TRUE(DoMaintenance(host, "FKLI1*;Delete From Counter", "2008-Mar-24 10:31:00"));
    EXPECT_EQ(FilesUnder(folder.root(), MainDatabasePath()), before);
    EXPECT_EQ(stamp(), "2008-03-24 10:31:00");
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(MaintenanceTest, OrdersWhoseCodeNamesNoTickDatabaseRunNothingAndAreDone) {
    // Files a pattern or a path in the code could reach.
    MakeFile(TickTemplatePath(), TickDatabasePath("FKLI"), kTicks);
    // FKxLI is what FK*LI or FK?LI would find if the code were used as a pattern; the copy in the
    // root folder is there for the codes with ../ in them.
    MakeFile(TickTemplatePath(), TickDatabasePath("FKxLI"), kTicks);
    MakeFile(TickTemplatePath(), folder.root() + "/FKLI1.skr", kTicks);
    const char* const orders[] = {
        "*;Delete From Counter",        "?;Delete From Counter",
        "FK*LI1;Delete From Counter",  // code FK*LI: no counter, not a pattern
        "FK?LI1;Delete From Counter",   ";Delete From Counter",
        "NOSUCH;Delete From Counter",   "FK'LI1?;Delete From Counter",
        "../FKLI1;Delete From Counter", "../program/FKLI1;Delete From Counter",
    };
    int minutes = 0;
    for (const char* order : orders) {
        SCOPED_TRACE(order);
        const Files before = FilesUnder(folder.root(), MainDatabasePath());
        // A different minute for each order, so the stamp found proves that this order was counted
        // as done and not an earlier one.
        const QString when =
            QStringLiteral("2008-Mar-24 10:%1:00").arg(++minutes, 2, 10, QChar('0'));
        EXPECT_TRUE(DoMaintenance(host, QString::fromUtf8(order), when));
        EXPECT_EQ(FilesUnder(folder.root(), MainDatabasePath()), before);
        EXPECT_EQ(stamp(), QStringLiteral("2008-03-24 10:%1:00").arg(minutes, 2, 10, QChar('0')));
    }
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(MaintenanceTest, MinuteChartsByTypeInCapitalsAndMissingChartFilesSkipped) {
    {
        Connection db = main();
        // The lower-case m must still count as a minute chart: its bookmark is set below, to the
        // time of bar 5, after bar 6 is deleted.
        db.execute("UPDATE StockInfo SET Type = 'm' WHERE CounterCode = 'FKLI1' AND No = 5");
    }
    // The row's file whatever its letter case: here only a name in lower case exists.
    const QString lower = gsDataPath + "FKLI15m.skd";
    MakeFile(ChartTemplatePath(), lower, kBars);  // no bookmark row yet
    ASSERT_TRUE(QFile::remove(tickChart));
    ASSERT_TRUE(QFile::remove(minute));

    EXPECT_TRUE(
        DoMaintenance(host, "FKLI1?;Delete From Counter Where [No] = 6", "2008-Mar-24 10:30:00"));
    EXPECT_EQ(Nos(tick), "1,2,3,4,5");
    EXPECT_EQ(Nos(lower), "3,5");
    EXPECT_EQ(Bookmark(lower), "2008-03-24 10:00:01");
    EXPECT_FALSE(QFile::exists(tickChart));
    EXPECT_FALSE(QFile::exists(minute));  // an order makes no chart file
    EXPECT_EQ(stamp(), "2008-03-24 10:30:00");
}

TEST_F(MaintenanceTest, TextAfterASecondSemicolonIsDropped) {
    // The cut comes before the statement is run. Both statements together would have been refused,
    // and the second alone would have emptied the table.
    EXPECT_TRUE(DoMaintenance(host, "FKLI1;Delete From Counter Where [No] = 5;Delete From Counter",
                              "2008-Mar-24 10:30:00"));
    EXPECT_EQ(Nos(tick), "1,2,3,4,6");
}

TEST_F(MaintenanceTest, FailuresAreReportedAndKeepTheOldStamp) {
    struct Case {
        const char* order;
        const char* stamp;
        int number;
        const char* ticksLeft;  // what had run before the failure stays
    };
    // The cases share one tick database, so ticksLeft carries over: tick 1 goes in the fifth case
    // and tick 2 in the sixth. There the statement runs first and only then does the stamp fail to
    // convert, 30 February once and empty text once, so the deletion stays while the old stamp is
    // kept.
    const Case cases[] = {
        {"FKLI1 Delete From Counter", "2008-Mar-24 10:30:00", ErrNo::MissingField, "1,2,3,4,5,6"},
        {"FKLI1;Delete From Nowhere", "2008-Mar-24 10:30:00", ErrNo::NoSuchTable, "1,2,3,4,5,6"},
        {"FKLI1;Delete Form Counter", "2008-Mar-24 10:30:00", ErrNo::StatementRejected,
         "1,2,3,4,5,6"},
        {"FKLI1;Delete From Counter Where DateTime > #2008-02-30#", "2008-Mar-24 10:30:00",
         ErrNo::TypeMismatch, "1,2,3,4,5,6"},
        {"FKLI1;Delete From Counter Where [No] = 1", "2008-02-30 10:00:00", ErrNo::TypeMismatch,
         "2,3,4,5,6"},
        {"FKLI1;Delete From Counter Where [No] = 2", "", ErrNo::TypeMismatch, "3,4,5,6"},
    };
    setStamp("2008-01-01 00:00:00");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        // reportLines accepts exactly one message, so those of the case before must go.
        host.messages.clear();
        EXPECT_FALSE(DoMaintenance(host, QString::fromUtf8(c.order), QString::fromUtf8(c.stamp)));
        const QStringList lines = reportLines();
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("error ,code = %1").arg(c.number)))
            << lines[0].toStdString();
        EXPECT_EQ(lines[1], QStringLiteral("Error In DoMaintenance:%1:").arg(c.number) + lines[2]);
        EXPECT_FALSE(lines[2].isEmpty());
        EXPECT_TRUE(gsActivity.isEmpty());
        EXPECT_EQ(stamp(), "2008-01-01 00:00:00");
        EXPECT_EQ(Nos(tick), QString::fromUtf8(c.ticksLeft));
    }
    EXPECT_EQ(host.messages[0].title, "Application/System Error  ");

    host.messages.clear();
    host.calls.clear();
    // An empty order returns false without any call on the host, so no error is reported, and the
    // stamp stays.
    EXPECT_FALSE(DoMaintenance(host, "", "2008-Mar-24 10:30:00"));
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_EQ(stamp(), "2008-01-01 00:00:00");
}

TEST_F(MaintenanceTest, RefusedStatementsChangeNoFileAndCreateNone) {
    const StepLimit limit(2'000'000);
    const QString other = folder.root() + "/other.db";
    const QString copy = folder.root() + "/copy.db";
    struct Case {
        QString statement;
        int number;
    };
    const Case cases[] = {
        {"ATTACH '" + other + "' AS x", ErrNo::NotAuthorized},
        {"PRAGMA writable_schema=1", ErrNo::NotAuthorized},
        {"DROP TABLE Counter", ErrNo::NotAuthorized},
        {"VACUUM INTO '" + copy + "'", ErrNo::NotAuthorized},
        {"VACUUM", ErrNo::NotAuthorized},
        {"SELECT load_extension('x')", ErrNo::NotAuthorized},
        {"UPDATE Counter SET Volume = 0 WHERE (SELECT count(*) FROM sqlite_master) > 0",
         ErrNo::NotAuthorized},
        {kRunaway, ErrNo::NotAuthorized},
        // Cut at its inner ';', and still refused before the text ends.
        {"CREATE TRIGGER t AFTER INSERT ON Counter BEGIN DELETE FROM Counter; END",
         ErrNo::NotAuthorized},
    };
    setStamp("2008-01-01 00:00:00");
    for (const Case& c : cases) {
        // Each statement is tried on the tick database, on both kinds and on the charts alone,
        // since every path has to confine it.
        for (const char* marker : {"", "?", "*"}) {
            SCOPED_TRACE((marker + (";" + c.statement)).toStdString());
            host.messages.clear();
            // Here the main database is included, because a refused order must not write its stamp
            // either.
            const Files before = FilesUnder(folder.root());
            EXPECT_FALSE(DoMaintenance(host, "FKLI1" + QString(marker) + ";" + c.statement,
                                       "2008-Mar-24 10:30:00"));
            EXPECT_EQ(FilesUnder(folder.root()), before)
                << Names(FilesUnder(folder.root())).join(' ').toStdString();
            const QStringList lines = reportLines();
            ASSERT_EQ(lines.size(), 3);
            EXPECT_TRUE(
                lines[1].startsWith(QStringLiteral("Error In DoMaintenance:%1:").arg(c.number)))
                << lines[1].toStdString();
        }
    }
    EXPECT_EQ(stamp(), "2008-01-01 00:00:00");
}
