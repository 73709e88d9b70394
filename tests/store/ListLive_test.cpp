/*
 * Checks how chart rows become list entries and how those entries are written to the ListLive
 * table of the stock list file. ListLiveEntryFor and ListLiveEntriesOf build entries, and
 * RebuildListLive replaces the stored rows with them. The file is found through the global
 * gsDataPath, so the fixture points that at its own folder before a test calls the rebuild. Tests
 * then read the table back or look at the error number.
 */
#include "store/ListLive.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include "base/Globals.h"
#include "store/DataFiles.h"
#include "store/StockInfoRecordSet.h"
#include "store/mdDb.h"
#include "support/ListRows.h"
#include "support/ProgramFolder.h"

using namespace skyloom;

namespace skyloom {
// Found by argument lookup when an entry comparison fails.
static void PrintTo(const ListLiveEntry& e, std::ostream* os) {
    *os << '{' << e.code.toStdString() << " | " << e.name.toStdString() << " | "
        << e.fullName.toStdString() << '}';
}
}  // namespace skyloom

namespace {

class ListLiveTest : public ::testing::Test {
  protected:
    ListLiveTest() {
        gsDataPath = folder.root() + "/Skyloom/Data/";
        test::ProgramFolder::copyBuiltFile("stckinfo.skd", gsDataPath + "stckinfo.skd");
    }

    // Opens a new connection for each call. Used as a temporary, it closes at the end of its
    // statement, so it holds no lock when the rebuild opens the file.
    static Connection StockList() { return Connection::open(ConnectionStringFor(StockListPath())); }

    static QStringList Stored() { return test::ListLiveRows(); }

    static int ErrorOfRebuild(const std::vector<ListLiveEntry>& entries) {
        try {
            RebuildListLive(entries);
        } catch (const AppError& e) {
            return e.number();
        }
        return 0;
    }

    test::ProgramFolder folder;
};

}  // namespace

TEST(ListLiveEntry, CodeNameAndFullNameOfARow) {
    struct Case {
        const char* code;
        QVariant no;
        const char* type;
        ListLiveEntry expected;
    };
    // The code runs the three parts together, the name puts a space after the first, and the full
    // name swaps in the long name and the unit. An unknown type such as X gets no unit, so the
    // full name ends with the number.
    const Case cases[] = {
        {"FKLI1", 5, "M", {"FKLI15M", "FKLI1 5M", "FKLI Spot Month 5 Minutes"}},
        {"COMPOSITE", 1, "T", {"COMPOSITE1T", "COMPOSITE 1T", "KLCI 1 Ticks"}},
        {"FKLI2", 100, "T", {"FKLI2100T", "FKLI2 100T", "FKLI Next Month 100 Ticks"}},
        {"CPO", 15, "M", {"CPO15M", "CPO 15M", "Crude Palm Oil Benchmark 15 Minutes"}},
        // Outside the prefix table the code names itself.
        {"ABC", 10, "T", {"ABC10T", "ABC 10T", "ABC 10 Ticks"}},
        // Codes and types compare exactly.
        {"fkli1", 5, "m", {"fkli15m", "fkli1 5m", "fkli1 5"}},
        {"FKLI1", 0, "X", {"FKLI10X", "FKLI1 0X", "FKLI Spot Month 0"}},
        {"FKLI1", -3, "M", {"FKLI1-3M", "FKLI1 -3M", "FKLI Spot Month -3 Minutes"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ListLiveEntryFor(c.code, c.no, c.type), c.expected) << c.code;
}

TEST_F(ListLiveTest, RebuildReplacesTheListAndStoresTextAsGiven) {
    StockList().execute("INSERT INTO ListLive VALUES ('OLD', 'old', 'old one')");
    // The quotes and semicolons must come back as plain text; spliced into SQL they would end the
    // string early.
    RebuildListLive({ListLiveEntryFor("FKLI1", 5, "M"),
                     ListLiveEntryFor("O'Neil\"); DELETE FROM ListLive; --", 2, "T")});
    EXPECT_EQ(Stored(),
              (QStringList{"FKLI15M | FKLI1 5M | FKLI Spot Month 5 Minutes",
                           "O'Neil\"); DELETE FROM ListLive; --2T | O'Neil\"); DELETE FROM "
                           "ListLive; -- 2T | O'Neil\"); DELETE FROM ListLive; -- 2 Ticks"}));
    RebuildListLive({});
    EXPECT_TRUE(Stored().isEmpty());
}

TEST_F(ListLiveTest, AFileWithoutTheTableIsPassedOver) {
    StockList().execute("DROP TABLE ListLive");
    EXPECT_EQ(ErrorOfRebuild({ListLiveEntryFor("FKLI1", 5, "M")}), 0);
}

TEST_F(ListLiveTest, OtherFailuresEndTheRebuildWhereTheyHappen) {
    // A stock list whose table refuses the second entry.
    StockList().execute("DROP TABLE ListLive");
    // The table takes any code but that of the second entry, so the failure falls between two good
    // ones.
    StockList().execute(
        "CREATE TABLE ListLive (Code TEXT CHECK (Code <> 'COMPOSITE1T'), "
        "Name TEXT, FullName TEXT)");
    StockList().execute("INSERT INTO ListLive VALUES ('OLD', 'old', 'old one')");
    EXPECT_EQ(
        ErrorOfRebuild({ListLiveEntryFor("FKLI1", 5, "M"), ListLiveEntryFor("COMPOSITE", 1, "T"),
                        ListLiveEntryFor("FKLI2", 5, "M")}),
        ErrNo::ConstraintRefused);
    // OLD is gone and the first entry stays: a failure does not undo the earlier steps. The third
    // entry is not stored.
    EXPECT_EQ(Stored(), QStringList{"FKLI15M | FKLI1 5M | FKLI Spot Month 5 Minutes"});
}

TEST_F(ListLiveTest, MissingStockListOrDataFolderIsFileNotFound) {
    QFile::remove(StockListPath());
    EXPECT_EQ(ErrorOfRebuild({}), ErrNo::FileNotFound);
    gsDataPath.clear();
    EXPECT_EQ(ErrorOfRebuild({}), ErrNo::FileNotFound);
}

TEST_F(ListLiveTest, EntriesOfARecordSetLeaveOutARowNeverCommitted) {
    Connection main = Connection::open(ConnectionStringFor(MainDatabasePath()));
    StockInfoRecordSet rows;
    rows.open(main);  // the sample charts
    rows.addNew();
    rows.setValue(StockInfoRecordSet::CounterCode, "FKLI2");
    rows.setValue(StockInfoRecordSet::No, 1);
    rows.setValue(StockInfoRecordSet::Type, "T");
    // The new row has its values but was never committed, so its code, FKLI21T, must be absent
    // from the list.
    std::vector<ListLiveEntry> entries = ListLiveEntriesOf(rows);
    QStringList codes;
    for (const ListLiveEntry& e : entries) codes << e.code;
    EXPECT_EQ(codes, (QStringList{"FKLI15M", "FKLI1100T", "COMPOSITE1M", "FKLI25M"}));
}
