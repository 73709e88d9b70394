/*
 * Checks the translation of Jet SQL into SQLite SQL, the Jet functions that a connection offers to
 * SQL, and both together on a real tick database. The translation tests compare text with text and
 * need no database. The function tests evaluate single expressions on a copied database and
 * compare the returned value. The last test sends whole Jet statements through RunConfined and
 * judges them by the rows left in Counter, so it also fails if the translated dates do not match
 * the stored ones.
 */
#include "store/JetDialect.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "base/AppError.h"
#include "base/DateLib.h"
#include "store/ConfinedStatement.h"
#include "store/DataFiles.h"
#include "store/DbTestSupport.h"
#include "store/mdDb.h"
#include "support/PinnedClock.h"
#include "support/QtPrinters.h"

using namespace skyloom;
using skyloom::test::CopyBuiltDatabase;
using skyloom::test::ErrorOf;
using skyloom::test::Scalar;

namespace {

// Turns the outcome into a number that a table can hold: the AppError's number on refusal, 0 when
// the text translates. An exception of another type fails the calling test.
int TranslationError(const QString& jet) {
    try {
        (void)TranslateJetSql(jet);
    } catch (const AppError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace

TEST(JetTranslate, RewritesJetFormsAndLeavesStringsAlone) {
    struct Case {
        const char* jet;
        const char* sqlite;
    };
    // The comparison is exact, so spacing and letter case count, and a date literal without a time
    // gains 00:00:00. TOP moves to the end of its own SELECT, where SQLite takes the limit: in the
    // nested row the inner TOP 3 becomes LIMIT 3 before the closing bracket and the outer TOP 1
    // becomes LIMIT 1 after the outer ORDER BY.
    const Case cases[] = {
        // date literals, in every accepted form
        {"Delete From [Counter] Where [DateTime] > #2008-Mar-24 10:00:00#",
         "Delete From \"Counter\" Where \"DateTime\" > '2008-03-24 10:00:00'"},
        {"x >= #3/24/2008 9:30:00 AM#", "x >= '2008-03-24 09:30:00'"},  // month first
        {"x = #3/4/2008 12:15 PM#", "x = '2008-03-04 12:15:00'"},
        {"x = #3/24/2008 12:00:00 AM#", "x = '2008-03-24 00:00:00'"},
        {"x = #24-Mar-2008#", "x = '2008-03-24 00:00:00'"},
        {"x = #2008-mar-24 10:00#", "x = '2008-03-24 10:00:00'"},
        {"x = #2008-03-24#", "x = '2008-03-24 00:00:00'"},
        {"x IN (#2008-03-24#,#2008-03-25#)", "x IN ('2008-03-24 00:00:00','2008-03-25 00:00:00')"},
        // strings: single-quoted ones as they are, Jet's double-quoted ones re-quoted
        {"x = 'a #2008-02-30# [x] `y` True \"z\"'", "x = 'a #2008-02-30# [x] `y` True \"z\"'"},
        {"x = 'it''s'", "x = 'it''s'"},
        {"x = \"it's #1# [x] True\"", "x = 'it''s #1# [x] True'"},
        {"x = \"say \"\"hi\"\"\"", "x = 'say \"hi\"'"},
        {"DateDiff(\"d\", [DateTime], #24-Mar-2008#)",
         "DateDiff('d', \"DateTime\", '2008-03-24 00:00:00')"},
        // names
        {"SELECT [Open Int], `No`, [a\"b] FROM [Counter]",
         "SELECT \"Open Int\", \"No\", \"a\"\"b\" FROM \"Counter\""},
        // Booleans, as whole words only
        {"UPDATE t SET a = True WHERE b = false OR c = TRUE",
         "UPDATE t SET a = 1 WHERE b = 0 OR c = 1"},
        {"SELECT Trueish, NotFalse FROM t", "SELECT Trueish, NotFalse FROM t"},
        // TOP n at the end of its own SELECT
        {"SELECT TOP 5 * FROM Counter ORDER BY DateTime DESC",
         "SELECT * FROM Counter ORDER BY DateTime DESC LIMIT 5"},
        {"select distinct top 2 Price from Counter", "select distinct Price from Counter LIMIT 2"},
        {"DELETE FROM Counter WHERE [No] IN (SELECT TOP 2 [No] FROM Counter ORDER BY [No])",
         "DELETE FROM Counter WHERE \"No\" IN (SELECT \"No\" FROM Counter ORDER BY \"No\" LIMIT "
         "2)"},
        {"SELECT TOP 1 a FROM (SELECT TOP 3 a FROM t ORDER BY a) ORDER BY a DESC",
         "SELECT a FROM (SELECT a FROM t ORDER BY a LIMIT 3) ORDER BY a DESC LIMIT 1"},
        {"SELECT a FROM t WHERE a IN (SELECT TOP 1 a FROM t) UNION SELECT b FROM u",
         "SELECT a FROM t WHERE a IN (SELECT a FROM t LIMIT 1) UNION SELECT b FROM u"},
        {"SELECT [Top] FROM t", "SELECT \"Top\" FROM t"},
        // operators
        {"UPDATE t SET a = b & 'x' & c WHERE d Mod 2 = 1",
         "UPDATE t SET a = b || 'x' || c WHERE d % 2 = 1"},
        {"SELECT 'a&b', [Mod] FROM t", "SELECT 'a&b', \"Mod\" FROM t"},
        // Jet's field list of DELETE
        {"Delete * From Counter Where [No] = 5", "Delete From Counter Where \"No\" = 5"},
        {"DELETE [Counter].* FROM [Counter]", "DELETE FROM \"Counter\""},
        // Jet has no comments: "--" stays two minus signs
        {"UPDATE t SET a = a--1", "UPDATE t SET a = a- -1"},
    };
    for (const Case& c : cases) {
        // All rows share one expectation, so the trace is what names the failing statement.
        SCOPED_TRACE(c.jet);
        EXPECT_EQ(TranslateJetSql(QString::fromUtf8(c.jet)), QString::fromUtf8(c.sqlite));
    }
}

// Two numbers are told apart: a closed date literal whose content is no valid date is a
// TypeMismatch, while an unclosed literal, string or bracket, or a TOP used in one of the ways
// listed here, is a StatementRejected.
TEST(JetTranslate, RefusesWhatItCannotTranslate) {
    struct Case {
        const char* jet;
        int number;
    };
    // SQLite applies a LIMIT to a whole UNION, not to one arm of it, so a TOP 1 in one arm cannot
    // simply move to the end. In the first row 30 February fails although its shape is right; in
    // the third, 24 is read as a month.
    const Case cases[] = {
        {"x = #2008-02-30#", ErrNo::TypeMismatch},
        {"x = #3/24/2008 13:00 PM#", ErrNo::TypeMismatch},
        {"x = #24/3/2008#", ErrNo::TypeMismatch},  // slashed literals are month first
        {"x = #yesterday#", ErrNo::TypeMismatch},
        {"x = ##", ErrNo::TypeMismatch},
        {"x = #2008-03-24", ErrNo::StatementRejected},
        {"x = 'open", ErrNo::StatementRejected},
        {"x = \"open", ErrNo::StatementRejected},
        {"SELECT [open FROM t", ErrNo::StatementRejected},
        {"SELECT TOP 10 PERCENT * FROM Counter", ErrNo::StatementRejected},
        {"SELECT TOP n * FROM Counter", ErrNo::StatementRejected},
        {"SELECT TOP 1 a FROM t UNION SELECT b FROM u", ErrNo::StatementRejected},
        {"SELECT a FROM t UNION ALL SELECT TOP 1 b FROM u", ErrNo::StatementRejected},
        {"SELECT TOP 1 a FROM t LIMIT 5", ErrNo::StatementRejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jet);
        EXPECT_EQ(TranslationError(QString::fromUtf8(c.jet)), c.number);
    }
    // The number alone does not say which date was wrong, so the description has to quote the
    // literal as it was written.
    try {
        (void)TranslateJetSql("Delete From Counter Where DateTime < #2008-02-30#");
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_TRUE(e.description().contains("#2008-02-30#")) << e.description().toStdString();
    }
}

// Gives each test a folder of its own with a tick database copied from the template. The functions
// come with the connection, so no test registers anything before it calls them.
class JetFunctions : public ::testing::Test {
  protected:
    // Any connection the program opens has the functions.
    Connection open() {
        return Connection::open(
            ConnectionStringFor(CopyBuiltDatabase(dir, "Template1R.skr", "t.skr")));
    }

    QTemporaryDir dir;
};

TEST_F(JetFunctions, GiveJetResults) {
    Connection db = open();
    struct Case {
        const char* expression;
        QVariant expected;
    };
    // Boundaries, not elapsed time, decide DateDiff: from 09:59:59 to 10:01:00 only 61 seconds
    // pass, but the minute changes at 10:00 and at 10:01, which gives 2. DateAdd by months falls
    // back to the last day that exists, so 31 January plus one month is 29 February 2008. Jet date
    // numbers count days from 1899-12-30, with the fraction as time of day: 39531.75 is 2008-03-24
    // at 18:00. For a negative number the fraction still counts forward from midnight, so -1.25 is
    // 06:00 on 1899-12-29, not 18:00 on the 28th.
    const Case cases[] = {
        // DateDiff counts boundaries crossed
        {"DateDiff('d', '2008-03-24 23:59:59', '2008-03-25 00:00:00')", 1LL},
        {"DateDiff('d', '2008-03-25 00:00:00', '2008-03-24 23:59:59')", -1LL},
        {"DateDiff('D', '2008-03-24 00:00:00', '2008-03-24 23:59:59')", 0LL},
        {"DateDiff('yyyy', '2007-12-31 23:59:59', '2008-01-01')", 1LL},
        {"DateDiff('m', '2008-03-31', '2008-01-01 00:00:00')", -2LL},
        {"DateDiff('h', '2008-03-24 09:59:59', '2008-03-24 10:00:00')", 1LL},
        {"DateDiff('n', '2008-03-24 09:59:59', '2008-03-24 10:01:00')", 2LL},
        {"DateDiff('s', '24-Mar-2008 10:00:00', '2008-Mar-24 10:01:00')", 60LL},
        // DateAdd keeps month ends valid
        {"DateAdd('m', 1, '2008-01-31 10:00:00')", "2008-02-29 10:00:00"},
        {"DateAdd('yyyy', 1, '2008-02-29')", "2009-02-28 00:00:00"},
        {"DateAdd('q', -1, '2008-05-31')", "2008-02-29 00:00:00"},
        {"DateAdd('d', -1, '2008-03-01')", "2008-02-29 00:00:00"},
        {"DateAdd('ww', 2, '2008-03-24')", "2008-04-07 00:00:00"},
        {"DateAdd('h', 25, '2008-03-24 10:00:00')", "2008-03-25 11:00:00"},
        {"DateAdd('n', '90', '2008-03-24 10:00:00')", "2008-03-24 11:30:00"},
        {"DateAdd('s', 2.5, '2008-03-24 10:00:00')", "2008-03-24 10:00:02"},  // half to even
        // Format
        {"Format('2008-03-24 09:05:03', 'yyyy-mm-dd')", "2008-03-24"},
        {"Format('2008-03-24 09:05:03', 'yyyy-mmm-dd')", "2008-Mar-24"},
        {"Format('2008-03-24 09:05:03', 'dd-mmm-yyyy hh:nn:ss')", "24-Mar-2008 09:05:03"},
        {"Format('2008-03-24 09:05:03', 'yyyymmddhhnnss')", "20080324090503"},
        {"Format('2008-03-24 09:05:03', 'hh:nn:ss')", "09:05:03"},
        {"Format('2008-03-24 09:05:03', 'hh:mm')", "09:05"},  // m after an hour is minutes
        {"Format('2008-03-24 21:05:03', 'h:nn AM/PM')", "9:05 PM"},
        {"Format('2008-03-24 00:05:03', 'h:nn a/p')", "12:05 a"},
        {"Format('2008-03-04 09:05:03', 'dddd d mmmm yy, ddd m/d')", "Tuesday 4 March 08, Tue 3/4"},
        {"Format('2008-03-24', '\"Day \"d \\y')", "Day 24 y"},
        // Year, Month, Day; Jet date numbers too
        {"Year('2008-03-24 09:05:03') * 10000 + Month('2008-03-24') * 100 + Day('24-Mar-2008')",
         20080324LL},
        {"Format(39531.75, 'yyyy-mm-dd hh:nn')", "2008-03-24 18:00"},
        {"Format(-1.25, 'yyyy-mm-dd hh:nn')", "1899-12-29 06:00"},
        // NULL in, NULL out
        {"DateDiff(NULL, '2008-03-24', '2008-03-25') IS NULL", 1LL},
        {"DateAdd('d', NULL, '2008-03-24') IS NULL", 1LL},
        {"Format(NULL, 'yyyy') IS NULL", 1LL},
        {"Year(NULL) IS NULL", 1LL},
        // SQLite's own date() with arguments is still there
        {"date('2008-03-24 10:00:00')", "2008-03-24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(Scalar(db, QStringLiteral("SELECT ") + c.expression), c.expected);
    }
}

TEST_F(JetFunctions, NowAndDateFollowTheClock) {
    const test::PinnedClock clock(DateTime::fromParts(2008, 3, 24, 10, 15, 3));
    Connection db = open();
    EXPECT_EQ(Scalar(db, "SELECT Now()"), "2008-03-24 10:15:03");
    EXPECT_EQ(Scalar(db, "SELECT Date()"), "2008-03-24 00:00:00");
    // One midnight lies between 23:00 on the 23rd and the pinned 10:15 on the 24th, hence 1 after
    // little more than eleven hours.
    EXPECT_EQ(Scalar(db, "SELECT DateDiff('d', '2008-03-23 23:00:00', Now())"), 1LL);
}

TEST_F(JetFunctions, BadArgumentsAreSqlErrors) {
    Connection db = open();
    // Each bad argument has to end the statement with an error, unlike NULL, which passes through
    // as NULL. The list covers an unknown interval or format code, text or a blob that is no date,
    // a count that is no number, a missing argument, and a result out of range: 2008 plus 9000
    // years is the year 11008.
    for (const char* expression : {
             "DateDiff('w', '2008-03-24', '2008-03-25')",
             "DateDiff('d', 'yesterday', '2008-03-25')",
             "DateDiff('d', '2008-02-30', '2008-03-25')", "DateDiff('d', x'00', '2008-03-25')",
             "DateAdd('x', 1, '2008-03-24')", "DateAdd('d', 'one', '2008-03-24')",
             "DateAdd('yyyy', 9000, '2008-03-24')", "Format('2008-03-24', 'q')",
             "Format('2008-03-24', 'yyy')", "Format('2008-03-24')",
             "Year('3/24/2008')",  // outside a # literal slashed dates are day first
         }) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(ErrorOf(db, QStringLiteral("SELECT ") + expression), ErrNo::StatementRejected);
    }
}

TEST_F(JetFunctions, OnlyTheDeterministicOnesMayIndexAnExpression) {
    Connection db = open();
    // SQLite accepts a function in an index expression only if it is registered as deterministic,
    // because the stored key must match what a later evaluation gives. ErrorOf returns 0 for a
    // statement that ran.
    EXPECT_EQ(ErrorOf(db, "CREATE INDEX ByYear ON Counter (Year(DateTime))"), 0);
    EXPECT_EQ(ErrorOf(db, "CREATE INDEX ByDay ON Counter (DateDiff('d', DateTime, '2008-01-01'))"),
              0);
    // Now() changes between calls, so an index built on it would go stale; which error number
    // comes back is left open.
    EXPECT_NE(ErrorOf(db, "CREATE INDEX ByNow ON Counter (DateDiff('d', DateTime, Now()))"), 0);
}

// Server statements as the server writes them, run confined on a real tick
// database and checked by the rows they leave.
TEST(JetStatements, SelectAndChangeTheRowsJetWould) {
    struct Case {
        const char* jet;
        const char* rows;  // No:Price:Volume in tick order
    };
    // The expected rows follow from the six ticks inserted below. Tick 4 is stamped exactly
    // 10:00:00, so > 10:00:00 removes only 5 and 6. DateDiff("d") = 0 picks the ticks of 24 March,
    // 2 to 5, whose prices double. TOP 2 in descending order picks 6 and 5; were the limit lost,
    // the subquery would name every tick and Counter would end empty. DateAdd("d", -1) gives
    // 09:00:00 on the 24th, the very time of tick 2, so < reaches only tick 1.
    const Case cases[] = {
        {"Delete From [Counter] Where [DateTime] > #2008-Mar-24 10:00:00#",
         "1:1.0:10 2:2.0:20 3:3.0:30 4:4.0:40"},
        {"Update [Counter] Set [Price] = [Price] * 2 Where DateDiff(\"d\", [DateTime], "
         "#24-Mar-2008#) = 0",
         "1:1.0:10 2:4.0:20 3:6.0:30 4:8.0:40 5:10.0:50 6:6.0:60"},
        {"Delete From [Counter] Where [No] = 5", "1:1.0:10 2:2.0:20 3:3.0:30 4:4.0:40 6:6.0:60"},
        {"Delete From Counter Where No = 5", "1:1.0:10 2:2.0:20 3:3.0:30 4:4.0:40 6:6.0:60"},
        {"Delete From Counter Where DateTime >= #3/24/2008 9:30:00 AM#", "1:1.0:10 2:2.0:20"},
        {"Delete * From Counter Where Type = \"S\" And DateDiff('s', DateTime, #2008-03-24 "
         "10:00:00#) > 0",
         "1:1.0:10 3:3.0:30 4:4.0:40 5:5.0:50 6:6.0:60"},
        {"DELETE FROM [Counter] WHERE [No] IN (SELECT TOP 2 [No] FROM [Counter] ORDER BY "
         "[DateTime] DESC, [No] DESC)",
         "1:1.0:10 2:2.0:20 3:3.0:30 4:4.0:40"},
        {"UPDATE Counter SET Volume = 0 WHERE Format([DateTime], \"yyyy-mm-dd\") = \"2008-03-23\"",
         "1:1.0:0 2:2.0:20 3:3.0:30 4:4.0:40 5:5.0:50 6:6.0:60"},
        {"UPDATE Counter SET Volume = Year(DateTime) WHERE DateTime < DateAdd(\"d\", -1, "
         "#2008-03-25 09:00:00#)",
         "1:1.0:2008 2:2.0:20 3:3.0:30 4:4.0:40 5:5.0:50 6:6.0:60"},
        {"Insert Into [Counter] ([DateTime], [No], [Price], [Volume], [Type], [OpenInt]) Values "
         "(#2008-Mar-25 10:00:00#, 7, 7, 70, \"B\", 0)",
         "1:1.0:10 2:2.0:20 3:3.0:30 4:4.0:40 5:5.0:50 6:6.0:60 7:7.0:70"},
        {"SELECT TOP 1 * FROM Counter WHERE True",
         "1:1.0:10 2:2.0:20 3:3.0:30 4:4.0:40 5:5.0:50 6:6.0:60"},
        {"Delete From Counter Where [DateTime] Between #2008-03-24# And #24-Mar-2008 09:59:59#",
         "1:1.0:10 4:4.0:40 5:5.0:50 6:6.0:60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jet);
        // A new folder and database for each case, so that no statement sees the rows an earlier
        // one changed.
        QTemporaryDir dir;
        Connection db = Connection::open(
            ConnectionStringFor(CopyBuiltDatabase(dir, "Template1R.skr", "FKLI1.skr")),
            FileKind::TickOrChart);
        db.execute(
            "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) VALUES "
            "('2008-03-23 16:59:59', 1, 1, 10, 'B', 0), ('2008-03-24 09:00:00', 2, 2, 20, 'S', 0),"
            "('2008-03-24 09:30:00', 3, 3, 30, 'B', 0), ('2008-03-24 10:00:00', 4, 4, 40, 'S', 0),"
            "('2008-03-24 10:00:01', 5, 5, 50, 'B', 0), ('2008-03-25 09:00:00', 6, 6, 60, 'B', 0)");
        RunConfined(db, QString::fromUtf8(c.jet));
        // The inner query sorts before group_concat joins, which gives tick order. The fixed
        // one-decimal format makes a price read the same whether it is stored as an integer or a
        // real, so 2 * 2 shows as 4.0.
        EXPECT_EQ(Scalar(db,
                         "SELECT group_concat(r, ' ') FROM (SELECT No || ':' || "
                         "printf('%.1f', Price) || ':' || Volume AS r FROM Counter "
                         "ORDER BY DateTime, No)"),
                  QString::fromUtf8(c.rows));
    }
}
