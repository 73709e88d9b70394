/*
 * Checks the database files the build produces against the tables, indexes, sample rows,
 * collations and limits the program relies on, then runs the build tool itself. The schema tests
 * open copies in a temporary folder, so their inserts stay out of the built files. Small helpers
 * read the schema with ordinary queries and return string lists, whose order counts in the
 * comparisons. Index use is judged from the text of EXPLAIN QUERY PLAN: the index must be named
 * and no sort step may appear.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "base/AppError.h"
#include "store/DataFiles.h"
#include "store/DbTestSupport.h"
#include "store/mdDb.h"

using namespace skyloom;
using skyloom::test::CopyBuiltDatabase;
using skyloom::test::ErrorOf;
using skyloom::test::Scalar;

namespace {

// Schema objects of a built file as "type name", and each table's columns.
QStringList Objects(const Connection& db) {
    // The filter drops SQLite's own objects, such as automatic indexes. Sorting by type and then
    // name puts indexes before tables and tables before views, and an expected list has to follow
    // that order to compare equal.
    Statement s = db.prepare(
        "SELECT type || ' ' || name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' "
        "ORDER BY type, name");
    QStringList out;
    while (s.next()) out << s.value(0).toString();
    return out;
}

// Returns the column names in declaration order, for a view as well as for a table. A name that
// does not exist gives an empty list, not an error, so a missing table shows up as a failed
// comparison.
QStringList Columns(const Connection& db, const QString& table) {
    Statement s = db.prepare("SELECT name FROM pragma_table_info(?1)");
    s.bind(1, table);
    QStringList out;
    while (s.next()) out << s.value(0).toString();
    return out;
}

// Sorting by seqno gives the columns in key order. That order matters: an index on DateTime then
// No can deliver rows sorted by DateTime, while one on No then DateTime cannot.
QStringList IndexColumns(const Connection& db, const QString& index) {
    Statement s = db.prepare("SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
    s.bind(1, index);
    QStringList out;
    while (s.next()) out << s.value(0).toString();
    return out;
}

// GoogleTest builds a new fixture for each test, so each one gets its own folder, which is removed
// with its contents when the fixture goes.
class SchemaTest : public ::testing::Test {
  protected:
    // Plain is the default because it leaves the copy in its shipped journal mode. Opening with
    // TickOrChart switches a writable copy to WAL, and the check for "delete" below would then
    // fail.
    Connection open(const QString& name, FileKind kind = FileKind::Plain) {
        return Connection::open(ConnectionStringFor(CopyBuiltDatabase(dir, name)), kind);
    }
    QTemporaryDir dir;
};

// What one built file should hold. The objects must be listed in the order Objects() returns them,
// and columns maps a table or view name to its column names in declaration order.
struct Layout {
    const char* file;
    QStringList objects;
    QList<QPair<QString, QStringList>> columns;
};

}  // namespace

// Object lists are compared whole, so an extra table, index or view fails the test just as a
// missing one does. A schema change therefore needs a matching change here.
TEST_F(SchemaTest, BuiltFilesHoldExactlyTheirTablesIndexesAndViews) {
    // Ticks carry one price, bars carry four. The bar list is expected of both the chart's Counter
    // table and the view qFindMaxDateTimeNo, so a column added to one must appear in the other.
    const QStringList tick = {"DateTime", "No", "Price", "Volume", "Type", "OpenInt"};
    const QStringList bar = {"DateTime", "No",     "Open",    "High",      "Low",
                             "Close",    "Volume", "OpenInt", "TradeDate", "Tick"};
    const Layout layouts[] = {
        {"Template1R.skr", {"index Counter_DateTime_No", "table Counter"}, {{"Counter", tick}}},
        {"Template2R.skr",
         {"index Counter_DateTime_No", "index Counter_TradeDate", "table Counter",
          "table LastCompressDateTime", "view qFindMaxDateTimeNo"},
         {{"Counter", bar},
          {"LastCompressDateTime", {"LastDateTime"}},
          {"qFindMaxDateTimeNo", bar}}},
        {"SkyloomLive.skd",
         {"table Feed", "table Maintenance", "table Server", "table StockInfo", "table Type"},
         {{"Server", {"ServerNo", "url"}},
          {"Maintenance", {"LastDateTime"}},
          {"StockInfo", {"List", "CounterCode", "No", "Type"}},
          {"Feed", {"CounterCode"}},
          {"Type", {"Type"}}}},
        {"stckinfo.skd", {"table ListLive"}, {{"ListLive", {"Code", "Name", "FullName"}}}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.file);
        Connection db = open(layout.file);
        EXPECT_EQ(Objects(db), layout.objects);
        for (const auto& [table, columns] : layout.columns) EXPECT_EQ(Columns(db, table), columns);
        EXPECT_EQ(Scalar(db, "PRAGMA integrity_check").toString(), "ok");
        // Shipped files are in the default mode; only tick and chart connections switch to WAL.
        EXPECT_EQ(Scalar(db, "PRAGMA journal_mode").toString(), "delete");
    }
    // The indexes cover the columns the program orders and searches by.
    Connection chart = open("Template2R.skr");
    // Key order is part of the check: DateTime must lead for range searches on time, and No then
    // orders the rows that share one DateTime.
    EXPECT_EQ(IndexColumns(chart, "Counter_DateTime_No"), (QStringList{"DateTime", "No"}));
    EXPECT_EQ(IndexColumns(chart, "Counter_TradeDate"), QStringList{"TradeDate"});
    Connection ticks = open("Template1R.skr");
    EXPECT_EQ(IndexColumns(ticks, "Counter_DateTime_No"), (QStringList{"DateTime", "No"}));
    // The latest bar is read from the index, not by sorting the whole table.
    Statement plan = chart.prepare("EXPLAIN QUERY PLAN SELECT * FROM qFindMaxDateTimeNo");
    // Each plan row describes one step in its detail column. SQLite reports a sort as a step using
    // a TEMP B-TREE, so naming the index without such a step shows that the index itself supplies
    // the order.
    QString steps;
    while (plan.next()) steps += plan.value("detail").toString() + "\n";
    EXPECT_TRUE(steps.contains("Counter_DateTime_No")) << steps.toStdString();
    EXPECT_FALSE(steps.contains("TEMP B-TREE")) << steps.toStdString();
}

TEST_F(SchemaTest, TemplatesAreEmptyAndMainDatabaseHasItsSampleRows) {
    // The table name is joined into the SQL because a bound parameter can stand for a value but
    // not for an identifier.
    for (const auto& [file, table] : {std::pair{"Template1R.skr", "Counter"},
                                      {"Template2R.skr", "Counter"},
                                      {"Template2R.skr", "LastCompressDateTime"},
                                      {"SkyloomLive.skd", "Maintenance"},
                                      {"stckinfo.skd", "ListLive"}}) {
        Connection db = open(file);
        EXPECT_EQ(Scalar(db, QStringLiteral("SELECT count(*) FROM ") + table).toLongLong(), 0)
            << file << " " << table;
    }

    Connection db = open("SkyloomLive.skd");
    // Turns each result row into one string with its fields joined by '|', so a row such as 1,
    // FKLI1, 5, M compares as "1|FKLI1|5|M". A null field would show as empty text.
    const auto rows = [&](const QString& sql) {
        Statement s = db.prepare(sql);
        QStringList out;
        while (s.next()) {
            QStringList fields;
            for (int i = 0; i < s.columnCount(); ++i) fields << s.value(i).toString();
            out << fields.join('|');
        }
        return out;
    };
    // Ordering by rowid checks the stored sequence, T before M. Sorting by the Type text would put
    // M first and hide a change in that sequence.
    EXPECT_EQ(rows("SELECT Type FROM Type ORDER BY rowid"), (QStringList{"T", "M"}));
    EXPECT_EQ(rows("SELECT ServerNo, url FROM Server ORDER BY ServerNo"),
              (QStringList{"1|127.0.0.1:8765", "2|localhost:8765"}));
    EXPECT_EQ(rows("SELECT CounterCode FROM Feed ORDER BY CounterCode"),
              (QStringList{"COMPOSITE", "FKLI1", "FKLI2"}));
    EXPECT_EQ(rows("SELECT List, CounterCode, No, Type FROM StockInfo ORDER BY List"),
              (QStringList{"1|FKLI1|5|M", "2|FKLI1|100|T", "3|COMPOSITE|1|M", "4|FKLI2|5|M"}));
    // Every chart's counter is downloaded and every chart type is offered.
    EXPECT_EQ(Scalar(db,
                     "SELECT count(*) FROM StockInfo WHERE CounterCode NOT IN "
                     "(SELECT CounterCode FROM Feed) OR Type NOT IN (SELECT Type FROM Type)")
                  .toLongLong(),
              0);
}

TEST_F(SchemaTest, CodesAndTypesCompareWithoutRegardToCase) {
    Connection db = open("SkyloomLive.skd");
    // The codes are stored in capitals, so these counts depend on the columns' collation. 'fkli1'
    // finds the one Feed row, and 'Fkli1' finds the two StockInfo rows with List 1 and 2.
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM Feed WHERE CounterCode = 'fkli1'").toLongLong(), 1);
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM StockInfo WHERE CounterCode = 'Fkli1'").toLongLong(),
              2);
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM Type WHERE Type = 'm'").toLongLong(), 1);
    // IN compares with the collation of its left side, here StockInfo.CounterCode. The lowered
    // codes therefore still match the stored capitals, and the four sample rows are counted.
    EXPECT_EQ(Scalar(db,
                     "SELECT count(*) FROM StockInfo WHERE CounterCode IN "
                     "(SELECT lower(CounterCode) FROM Feed)")
                  .toLongLong(),
              4);
}

// Text compares as the server's dialect does, without regard to case. The
// date-time texts hold digits only, so their order, and the indexes over
// them, serve the program's statements as before.
TEST_F(SchemaTest, TickAndChartTextComparesWithoutRegardToCaseAndKeepsItsIndexes) {
    Connection ticks = open("Template1R.skr", FileKind::TickOrChart);
    ticks.execute("INSERT INTO Counter VALUES ('2008-03-03 09:00:00', 1, 1, 1, 'B', 0)");
    EXPECT_EQ(Scalar(ticks, "SELECT count(*) FROM Counter WHERE Type = 'b'").toLongLong(), 1);
    Connection chart = open("Template2R.skr", FileKind::TickOrChart);
    // Each entry names a column and the connection whose file holds it, since both files have a
    // table called Counter.
    const struct {
        const char* table;
        const char* column;
        Connection* db;
    } columns[] = {{"Counter", "DateTime", &ticks},
                   {"Counter", "Type", &ticks},
                   {"Counter", "DateTime", &chart},
                   {"Counter", "TradeDate", &chart},
                   {"LastCompressDateTime", "LastDateTime", &chart}};
    for (const auto& c : columns) {
        const char* collation = nullptr;
        // A null database name lets SQLite search the attached databases, and the null output
        // pointers skip details not wanted here. The returned collation text belongs to SQLite and
        // must not be freed. ASSERT stops the test before an unset pointer is compared.
        ASSERT_EQ(sqlite3_table_column_metadata(c.db->handle(), nullptr, c.table, c.column, nullptr,
                                                &collation, nullptr, nullptr, nullptr),
                  SQLITE_OK);
        EXPECT_STREQ(collation, "NOCASE") << c.table << "." << c.column;
    }

    // Statements paired with the index each must use. SQLite can use an index for a text
    // comparison or ordering only if both have the same collation, so a NOCASE column over an
    // index with another collation would fall back to scanning or sorting. The first statement
    // compares DateTime and No as a pair: No decides only when DateTime is equal.
    const struct {
        Connection* db;
        const char* sql;
        const char* index;
    } plans[] = {
        {&ticks,
         "SELECT DateTime, No FROM Counter WHERE (DateTime, No) > (?1, ?2) ORDER BY DateTime, No",
         "Counter_DateTime_No"},
        {&ticks,
         "SELECT * FROM Counter WHERE DateTime >= ?1 AND DateTime < ?2 ORDER BY DateTime, No",
         "Counter_DateTime_No"},
        {&ticks, "SELECT MIN(DateTime) FROM Counter WHERE DateTime >= ?1", "Counter_DateTime_No"},
        {&ticks, "SELECT DateTime, No FROM Counter ORDER BY DateTime DESC, No DESC LIMIT 1",
         "Counter_DateTime_No"},
        {&chart, "SELECT * FROM qFindMaxDateTimeNo", "Counter_DateTime_No"},
        {&chart, "SELECT rowid, * FROM Counter ORDER BY TradeDate DESC LIMIT 1",
         "Counter_TradeDate"},
        {&chart, "DELETE FROM Counter WHERE DateTime >= ?1", "Counter_DateTime_No"},
    };
    for (const auto& p : plans) {
        SCOPED_TRACE(p.sql);
        // EXPLAIN QUERY PLAN describes a statement without running it. The parameters can stay
        // unbound, and the DELETE removes nothing.
        Statement plan = p.db->prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + p.sql);
        QString steps;
        while (plan.next()) steps += plan.value("detail").toString() + "\n";
        EXPECT_TRUE(steps.contains(p.index)) << steps.toStdString();
        EXPECT_FALSE(steps.contains("TEMP B-TREE")) << steps.toStdString();
    }
}

TEST_F(SchemaTest, LatestBarViewTakesGreatestDateTimeThenNo) {
    Connection db = open("Template2R.skr", FileKind::TickOrChart);
    // An empty Counter must give no row. A view built on a bare MAX() would give one row of nulls
    // instead, which a caller testing next() would take for a bar.
    EXPECT_FALSE(db.prepare("SELECT * FROM qFindMaxDateTimeNo").next());

    // No compares as a number (10 after 9), DateTime as text in time order.
    const QVariantList bars[] = {
        {"2003-01-15 10:00:00", 50, 3},   {"2003-01-15 10:00:01", 9, 4},
        {"2003-01-15 10:00:01", 10, 5},   {"2003-01-15 09:59:59", 99, 6},
        {"2002-12-31 23:59:59", 1000, 7},
    };
    // Tick is different in each bar, 3 to 7, so the value read back identifies which row the view
    // picked.
    for (const QVariantList& bar : bars)
        db.execute(
            "INSERT INTO Counter (DateTime, No, Open, High, Low, Close, Volume, OpenInt, "
            "TradeDate, Tick) VALUES (?1, ?2, 1.5, 2, 1, 1.75, 100, 7, 'x', ?3)",
            bar);

    // The greatest DateTime is 10:00:01, which rules out the bars numbered 50, 99 and 1000. Of the
    // remaining two, 10 beats 9 as a number, although as text "9" would sort after "10". The
    // expected row is the one with Tick 5.
    Statement latest = db.prepare("SELECT * FROM qFindMaxDateTimeNo");
    ASSERT_TRUE(latest.next());
    EXPECT_EQ(latest.value("DateTime").toString(), "2003-01-15 10:00:01");
    EXPECT_EQ(latest.value("No").toLongLong(), 10);
    EXPECT_EQ(latest.value("Tick").toLongLong(), 5);
    EXPECT_EQ(latest.value("Open").toDouble(), 1.5);
    EXPECT_EQ(latest.value("High").typeId(), QMetaType::Double);  // a whole price stays REAL
    // Two bars share the greatest DateTime, yet the view must stop after one row.
    EXPECT_FALSE(latest.next());
}

TEST_F(SchemaTest, ChecksKeepDateTextAndWholeNumberRanges) {
    Connection tick = open("Template1R.skr", FileKind::TickOrChart);
    Connection chart = open("Template2R.skr", FileKind::TickOrChart);
    Connection main = open("SkyloomLive.skd");
    // One value bound to ?1 of a statement. When accepted is false, the failure has to be
    // ErrNo::ConstraintRefused and not some other error.
    struct Case {
        Connection* db;
        const char* sql;
        QVariant value;
        bool accepted;
    };
    // The limits are tried on both sides: No in the tick file takes 2147483647 but not 2147483648,
    // Tick takes 32767 but not 32768, and List takes -32768 but not -32769. A null date passes.
    // The order matters for the UPDATE: the chart template starts empty, and the accepted Tick
    // insert supplies the row whose DateTime it tries to change. Placed earlier, the UPDATE would
    // touch no row and succeed.
    const Case cases[] = {
        {&tick, "INSERT INTO Counter (DateTime) VALUES (?1)", "2003-01-15 10:00:00", true},
        {&tick, "INSERT INTO Counter (DateTime) VALUES (?1)", QVariant(), true},
        {&tick, "INSERT INTO Counter (DateTime) VALUES (?1)", "2003-1-15 10:00:00", false},
        {&tick, "INSERT INTO Counter (DateTime) VALUES (?1)", "2003-01-15", false},
        {&tick, "INSERT INTO Counter (DateTime) VALUES (?1)", "15/01/2003 10:00:00", false},
        {&tick, "INSERT INTO Counter (DateTime) VALUES (?1)", "2003-01-15 10:00:00 ", false},
        {&tick, "INSERT INTO Counter (DateTime) VALUES (?1)", 37636.5, false},
        {&tick, "INSERT INTO Counter (No) VALUES (?1)", qint64(2147483647), true},
        {&tick, "INSERT INTO Counter (No) VALUES (?1)", qint64(2147483648), false},
        {&tick, "INSERT INTO Counter (Volume) VALUES (?1)", qint64(-2147483649), false},
        {&tick, "INSERT INTO Counter (OpenInt) VALUES (?1)", "many", false},
        {&tick, "INSERT INTO Counter (Price) VALUES (?1)", "cheap", false},
        {&chart, "INSERT INTO Counter (Tick) VALUES (?1)", 32767, true},
        {&chart, "INSERT INTO Counter (Tick) VALUES (?1)", 32768, false},
        {&chart, "INSERT INTO LastCompressDateTime (LastDateTime) VALUES (?1)", "2003-01-15 9:30",
         false},
        {&chart, "UPDATE Counter SET DateTime = ?1", "tomorrow", false},
        {&main, "INSERT INTO StockInfo (List) VALUES (?1)", -32768, true},
        {&main, "INSERT INTO StockInfo (List) VALUES (?1)", -32769, false},
        {&main, "INSERT INTO StockInfo (No) VALUES (?1)", 32768, false},
        {&main, "INSERT INTO Maintenance (LastDateTime) VALUES (?1)", "2003-01-15T10:00:00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sql) + " with " + c.value.toString().toStdString());
        // ErrorOf gives 0 when the statement succeeds, so accepted and refused cases share one
        // comparison.
        EXPECT_EQ(ErrorOf(*c.db, c.sql, {c.value}), c.accepted ? 0 : ErrNo::ConstraintRefused);
    }
}

TEST_F(SchemaTest, BuildToolMakesFreshFilesAndRemovesHalfMadeOnes) {
    // The build folder is a string literal supplied as a macro and joined to the tool's name at
    // compile time. The tool has to be built before this test runs.
    const QString tool = QStringLiteral(SKYLOOM_BUILD_DIR "/skyloom_mkdb");
    // The QFile is destroyed on return, which flushes and closes it, so the script is complete on
    // disk before the tool reads it.
    const auto sqlFile = [&](const QString& name, const QByteArray& sql) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(sql);
        return f.fileName();
    };
    const QString good = sqlFile("good.sql", "CREATE TABLE A (x INTEGER) STRICT;");
    const QString rows = sqlFile("rows.sql", "INSERT INTO A VALUES (1), (2);");
    // Its table is never created, so this script fails after good.sql has already run. That leaves
    // the tool with a half-made output to clear away.
    const QString bad = sqlFile("bad.sql", "INSERT INTO Missing VALUES (1);");
    const QString output = dir.filePath("out.skd");
    // The tool takes the output path first and then the scripts in order. A crash is reported as
    // -1 so that it cannot pass for exit code 0.
    const auto run = [&](const QStringList& sql) {
        QProcess p;
        p.start(tool, QStringList{output} + sql);
        EXPECT_TRUE(p.waitForFinished()) << tool.toStdString();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };

    ASSERT_EQ(run({good, rows}), 0);
    ASSERT_EQ(run({good, rows}), 0);  // made afresh, not added to
    {
        // The inner scope closes this connection before the tool runs again on the same path. A
        // count of 2 shows that the second run replaced the file; adding to it would have given 4
        // rows or failed on CREATE TABLE.
        Connection db = Connection::open(ConnectionStringFor(output));
        EXPECT_EQ(Scalar(db, "SELECT count(*) FROM A").toLongLong(), 2);
    }
    // The output of the earlier good run still exists at this point. After the failed run neither
    // that file nor a partial new one may remain.
    EXPECT_NE(run({good, bad}), 0);
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_NE(run({dir.filePath("none.sql")}), 0);
    EXPECT_FALSE(QFile::exists(output));
}
