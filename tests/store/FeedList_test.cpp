#include "store/FeedList.h"

#include <gtest/gtest.h>

#include <QFile>

#include "startup/Globals.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/FakeHost.h"
#include "support/ProgramFolder.h"

using namespace skyloom;
using skyloom::test::FakeHost;

namespace {

class FeedListTest : public ::testing::Test {
  protected:
    FeedListTest() { main().execute("DELETE FROM Feed"); }

    Connection main() { return Connection::open(ConnectionStringFor(MainDatabasePath())); }
    void follow(const QStringList& codes) {
        Connection db = main();
        for (const QString& c : codes)
            db.execute("INSERT INTO Feed (CounterCode) VALUES (?1)", {c});
    }
    void addTicks(const QString& code, const QList<std::pair<QString, int>>& ticks) {
        const QString path = TickDatabasePath(code);
        if (!QFile::exists(path)) CopyTemplate(TickTemplatePath(), path);
        Connection db = Connection::open(ConnectionStringFor(path));
        for (const auto& [time, no] : ticks)
            db.execute(
                "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
                "VALUES (?1, ?2, 1, 1, 'B', 0)",
                {time, no});
    }

    test::ProgramFolder folder;
    FakeHost host;
};

}  // namespace

TEST_F(FeedListTest, WorkedExampleByteForByte) {
    main().execute("INSERT INTO Maintenance (LastDateTime) VALUES ('2008-03-24 09:30:00')");
    follow({"FKLI1", "COMPOSITE"});
    // The last tick is the latest DateTime, then the highest No.
    addTicks("FKLI1", {{"2008-03-24 10:15:03", 17},
                       {"2008-03-24 10:15:03", 4},
                       {"2008-03-24 09:00:00", 99},
                       {"2008-03-23 16:59:59", 500}});
    EXPECT_EQ(PoolingDataFromServer(host),
              "MAINTENANCE,2008-Mar-24%2009:30:00,0|FKLI1,24-Mar-2008%2010:15:03,17|"
              "COMPOSITE,2000-Jan-01,0|");
    EXPECT_TRUE(QFile::exists(folder.programFolder() + "/COMPOSITE.skr"));  // created on the way
    EXPECT_TRUE(host.errorLog.isEmpty());
}

TEST_F(FeedListTest, FixedEntriesForEmptyTablesAndStamps) {
    EXPECT_EQ(PoolingDataFromServer(host), "MAINTENANCE,2000-Jan-01%2001:00:00,0|");
    main().execute("INSERT INTO Maintenance (LastDateTime) VALUES (NULL)");
    EXPECT_EQ(PoolingDataFromServer(host), "MAINTENANCE,,0|");
    main().execute("UPDATE Maintenance SET LastDateTime = '2008-02-05 17:04:09'");
    follow({"FKLI2"});
    addTicks("FKLI2", {{"2008-02-05 17:04:09", 1}});
    EXPECT_EQ(PoolingDataFromServer(host),
              "MAINTENANCE,2008-Feb-05%2017:04:09,0|FKLI2,05-Feb-2008%2017:04:09,1|");
}

TEST_F(FeedListTest, FailureEndsTheListAfterTheLastCompleteEntry) {
    follow({"FKLI1", "NEWCODE", "COMPOSITE"});
    addTicks("FKLI1", {{"2008-03-24 10:15:03", 17}});
    addTicks("COMPOSITE", {{"2008-03-24 10:00:00", 1}});
    ASSERT_TRUE(QFile::remove(TickTemplatePath()));
    EXPECT_EQ(PoolingDataFromServer(host),
              "MAINTENANCE,2000-Jan-01%2001:00:00,0|FKLI1,24-Mar-2008%2010:15:03,17|");
    ASSERT_EQ(host.errorLog.size(), 1);
    EXPECT_TRUE(host.errorLog[0].startsWith("[PoolingDataFromServer]53:"));
    EXPECT_TRUE(host.errorLog[0].endsWith(":FKLI1,24-Mar-2008%2010:15:03,17|"));

    // A code that names no file stops the list the same way.
    host = FakeHost();
    main().execute("DELETE FROM Feed");
    follow({"../x"});
    EXPECT_EQ(PoolingDataFromServer(host), "MAINTENANCE,2000-Jan-01%2001:00:00,0|");
    ASSERT_EQ(host.errorLog.size(), 1);
    EXPECT_TRUE(host.errorLog[0].startsWith("[PoolingDataFromServer]75:"));
    EXPECT_TRUE(host.errorLog[0].endsWith(":"));
}

TEST_F(FeedListTest, MissingMainDatabaseGivesAnEmptyList) {
    ASSERT_TRUE(QFile::remove(MainDatabasePath()));
    EXPECT_EQ(PoolingDataFromServer(host), "");
    ASSERT_EQ(host.errorLog.size(), 1);
    EXPECT_TRUE(host.errorLog[0].startsWith("[PoolingDataFromServer]53:"));
}
