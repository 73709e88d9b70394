/*
 * Exercises a record set that reads the StockInfo rows of the main database into memory, takes
 * edits there and writes them back only on a commit. The fixture replaces the table's contents
 * with three known rows and then opens the set. The tests edit through the set and compare two
 * views: Shown() for the rows it holds and Stored() for what the database holds. Positions count
 * from 1, and 0 means that no row is current.
 */
#include "store/StockInfoRecordSet.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/ListRows.h"
#include "support/ProgramFolder.h"

using namespace skyloom;
using RS = skyloom::StockInfoRecordSet;

namespace {

class StockInfoRecordSetTest : public ::testing::Test {
  protected:
    StockInfoRecordSetTest() {
        Connection db = main();
        // Clears whatever the table starts with, so that kInitial describes its whole content.
        db.execute("DELETE FROM StockInfo");
        // Stored out of List order: the set must come back sorted.
        for (const auto& [list, code, no, type] :
             std::initializer_list<std::tuple<int, const char*, int, const char*>>{
                 {3, "COMPOSITE", 1, "M"}, {1, "FKLI1", 5, "M"}, {2, "FKLI1", 100, "T"}})
            db.execute(
                "INSERT INTO StockInfo (List, CounterCode, \"No\", Type) "
                "VALUES (?1, ?2, ?3, ?4)",
                {list, QString::fromLatin1(code), no, QString::fromLatin1(type)});
        // The set gets a connection of its own, apart from the one that wrote the rows.
        connection = main();
        rows.open(connection);
    }

    static Connection main() { return Connection::open(ConnectionStringFor(MainDatabasePath())); }

    // What another reader of the main database sees, in List order.
    static QStringList Stored() { return test::StockInfoRows(); }

    // Reads by explicit position, which leaves the current row alone, so tests can call it between
    // position checks. An empty or closed set gives an empty list.
    QStringList Shown() const {
        QStringList out;
        for (int p = 1; p <= rows.rowCount(); ++p)
            out << QStringLiteral("%1 %2 %3 %4")
                       .arg(rows.value(p, RS::List).toString(),
                            rows.value(p, RS::CounterCode).toString(),
                            rows.value(p, RS::No).toString(), rows.value(p, RS::Type).toString());
        return out;
    }

    // Destroyed in reverse order: the set goes before the connection it was opened on, and the
    // connection before the folder.
    test::ProgramFolder folder;
    Connection connection;
    RS rows;
};

const QStringList kInitial = {"1 FKLI1 5 M", "2 FKLI1 100 T", "3 COMPOSITE 1 M"};

}  // namespace

TEST_F(StockInfoRecordSetTest, OpensInListOrderWithTheFirstRowCurrent) {
    EXPECT_EQ(Shown(), kInitial);
    EXPECT_EQ(rows.position(), 1);
    EXPECT_FALSE(rows.hasChanges());
    rows.setPosition(3);
    EXPECT_EQ(rows.value(RS::CounterCode).toString(), "COMPOSITE");
    // With three rows, 0 and 4 lie just outside the range. A refused move must leave the position
    // at 3.
    for (int bad : {0, 4, -1}) {
        try {
            rows.setPosition(bad);
            ADD_FAILURE() << "position " << bad << " accepted";
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), ErrNo::InvalidArgument);
        }
    }
    EXPECT_EQ(rows.position(), 3);
}

TEST_F(StockInfoRecordSetTest, ChangesStayInMemoryUntilCommittedOrDiscarded) {
    // Row 2 becomes List 7, a fourth row is added, then the first is deleted. The setters without
    // a position act on the current row, so they rely on addNew() making the new row current. The
    // rest keep their places, 7, 3, 4: an edit to List does not sort the set again.
    rows.setValue(2, RS::List, 7);
    rows.addNew();
    rows.setValue(RS::CounterCode, "FKLI2");
    rows.setValue(RS::No, "15");
    rows.setValue(RS::Type, "M");
    rows.setValue(RS::List, 4);
    rows.setPosition(1);
    rows.deleteCurrent();
    EXPECT_TRUE(rows.hasChanges());
    EXPECT_EQ(Shown(), (QStringList{"7 FKLI1 100 T", "3 COMPOSITE 1 M", "4 FKLI2 15 M"}));
    EXPECT_EQ(Stored(), kInitial);

    rows.discardAll();
    EXPECT_EQ(Shown(), kInitial);  // the deleted row is back in its place
    EXPECT_EQ(rows.position(), 1);
    EXPECT_FALSE(rows.hasChanges());
    // After a discard nothing is pending, so this commit must leave the table as it was.
    rows.commitAll();
    EXPECT_EQ(Stored(), kInitial);
}

TEST_F(StockInfoRecordSetTest, CommitAllWritesEveryChangeAndTypedNumbersBecomeNumbers) {
    rows.setPosition(2);
    rows.deleteCurrent();
    // The deletion moved COMPOSITE from position 3 to 2, so this edits COMPOSITE, and the row
    // added next takes position 3.
    rows.setValue(2, RS::List, 2);
    rows.addNew();
    rows.setValue(RS::List, 3);
    // Quotes, a semicolon and a comment mark would break a statement built by joining text. The
    // value must come back letter for letter.
    rows.setValue(RS::CounterCode, "O'Brien\"; DROP TABLE StockInfo; --");
    rows.setValue(RS::No, " 15 ");
    rows.setValue(RS::Type, "T");
    rows.commitAll();

    EXPECT_FALSE(rows.hasChanges());
    EXPECT_FALSE(rows.isNew(3));
    const QStringList expected = {"1 FKLI1 5 M", "2 COMPOSITE 1 M",
                                  "3 O'Brien\"; DROP TABLE StockInfo; -- 15 T"};
    EXPECT_EQ(Stored(), expected);
    EXPECT_EQ(Shown(), expected);
    // The text " 15 " went in; after the commit the set itself holds the number, not the typed
    // text.
    EXPECT_EQ(rows.value(3, RS::No).typeId(), QMetaType::LongLong);
    // Committed rows are located again by later commits.
    rows.setValue(3, RS::No, 16);
    rows.commitAll();
    EXPECT_EQ(Stored().last(), "3 O'Brien\"; DROP TABLE StockInfo; -- 16 T");
}

TEST_F(StockInfoRecordSetTest, CommitCurrentWritesOnlyTheCurrentRow) {
    rows.setValue(1, RS::List, 9);
    rows.setValue(3, RS::List, 8);
    rows.setPosition(3);
    rows.commitCurrent();
    EXPECT_EQ(Stored(), (QStringList{"1 FKLI1 5 M", "2 FKLI1 100 T", "8 COMPOSITE 1 M"}));
    EXPECT_TRUE(rows.hasChanges());
    // A discard returns to the last committed state: row 1 goes back from 9 to 1, while row 3
    // keeps its committed 8.
    rows.discardAll();
    EXPECT_EQ(Shown(), (QStringList{"1 FKLI1 5 M", "2 FKLI1 100 T", "8 COMPOSITE 1 M"}));
}

TEST_F(StockInfoRecordSetTest, RefusedCommitWritesNothingAndKeepsEveryChange) {
    struct Case {
        QVariant no;
        int error;
    };
    // The value is judged at commit, not in setValue(). Empty text, null and text that is only
    // partly a number are mismatches; 40000 and -32769 are numbers outside the signed 16-bit
    // range.
    const Case cases[] = {{QString(""), ErrNo::TypeMismatch},
                          {QVariant(), ErrNo::TypeMismatch},
                          {QString("5x"), ErrNo::TypeMismatch},
                          {QString("40000"), ErrNo::Overflow},
                          {-32769, ErrNo::Overflow}};
    rows.setValue(1, RS::List, 5);  // a valid change in the same commit
    rows.addNew();
    rows.setValue(RS::CounterCode, "FKLI2");
    rows.setValue(RS::Type, "M");
    rows.setValue(RS::List, 4);
    // Each round reuses the same pending row, so a refusal must keep both the edits and the
    // current position for the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.no.toString().toStdString());
        rows.setValue(RS::No, c.no);
        try {
            rows.commitAll();
            ADD_FAILURE() << "commit accepted";
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), c.error);
        }
        EXPECT_EQ(Stored(), kInitial);
        EXPECT_TRUE(rows.isNew(4));
        EXPECT_EQ(rows.value(1, RS::List).toInt(), 5);
    }
    rows.setValue(RS::No, "30");  // corrected: the same changes go through
    rows.commitAll();
    EXPECT_EQ(Stored(),
              (QStringList{"2 FKLI1 100 T", "3 COMPOSITE 1 M", "4 FKLI2 30 M", "5 FKLI1 5 M"}));
}

TEST_F(StockInfoRecordSetTest, DatabaseRefusalKeepsTheChangesToo) {
    // Whatever the database itself refuses.
    main().execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON StockInfo "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    rows.setValue(2, RS::Type, "M");
    try {
        rows.commitAll();
        ADD_FAILURE() << "commit accepted";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::ConstraintRefused);
    }
    EXPECT_TRUE(rows.hasChanges());
    EXPECT_EQ(Stored(), kInitial);
}

TEST_F(StockInfoRecordSetTest, RowChangedByAnotherWriterIsNotOverwritten) {
    // The row changes from 5 to 6 after the set has read it. The set edits only List, yet the
    // commit must notice that the row is no longer the one it read.
    main().execute("UPDATE StockInfo SET \"No\" = 6 WHERE List = 1");
    rows.setValue(1, RS::List, 4);
    try {
        rows.commitAll();
        ADD_FAILURE() << "commit accepted";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::ProviderFailure);
    }
    EXPECT_TRUE(rows.hasChanges());
    EXPECT_EQ(Stored().first(), "1 FKLI1 6 M");
    rows.requery();  // reads the row anew and drops the stale change
    EXPECT_FALSE(rows.hasChanges());
    EXPECT_EQ(Shown().first(), "1 FKLI1 6 M");
}

TEST_F(StockInfoRecordSetTest, RequeryReturnsTheRowsInTheirNewOrder) {
    // The rows swap List values, so one takes a value the other holds until its own update. The
    // set sorts them again only on requery().
    rows.setValue(1, RS::List, 2);
    rows.setValue(2, RS::List, 1);
    rows.commitAll();
    rows.setPosition(3);
    rows.requery();
    EXPECT_EQ(Shown(), (QStringList{"1 FKLI1 100 T", "2 FKLI1 5 M", "3 COMPOSITE 1 M"}));
    EXPECT_EQ(rows.position(), 1);
}

TEST_F(StockInfoRecordSetTest, DeletingTheLastRowLeavesNoCurrentRow) {
    for (int n = 3; n > 0; --n) {
        rows.setPosition(n);
        rows.deleteCurrent();
        // Deleting the last row makes the one before it current: 3 to 2, 2 to 1, then 1 to 0 once
        // the set is empty.
        EXPECT_EQ(rows.position(), n - 1);
    }
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_TRUE(rows.value(RS::List).isNull());
    rows.commitAll();
    EXPECT_TRUE(Stored().isEmpty());
    rows.moveFirst();
    EXPECT_EQ(rows.position(), 0);
}

TEST_F(StockInfoRecordSetTest, ClosedSetRefusesChanges) {
    // This change is still pending at close() and must be dropped, not written.
    rows.setValue(1, RS::List, 9);
    rows.close();
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_FALSE(rows.isOpen());
    EXPECT_THROW(rows.addNew(), AppError);
    EXPECT_EQ(Stored(), kInitial);
}
