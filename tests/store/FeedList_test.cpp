/*
 * Checks the text that PoolingDataFromServer builds from the main database and the tick databases
 * of the followed counters. The tests fill the Maintenance and Feed tables and the counters' tick
 * files in a scratch program folder, then compare the whole returned string. It starts with a
 * MAINTENANCE entry, followed by the counters' entries, all closed by a bar. A counter that fails
 * is absent from the string and leaves a line in the host's error log instead.
 */
#include "store/FeedList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include "base/Globals.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/FakeHost.h"
#include "support/FilePermissions.h"
#include "support/ProgramFolder.h"

using namespace skyloom;
using skyloom::test::FakeHost;

namespace {

class FeedListTest : public ::testing::Test {
  protected:
    // The folder member is constructed before this body runs, so the main database is already in
    // place. Emptying Feed leaves just the codes a test adds.
    FeedListTest() { main().execute("DELETE FROM Feed"); }

    // Opens a new connection per call; used as a temporary, it is gone by the end of the statement
    // and does not stay open during the call under test.
    Connection main() { return Connection::open(ConnectionStringFor(MainDatabasePath())); }
    // The expected strings name the counters in the order given here.
    void follow(const QStringList& codes) {
        Connection db = main();
        for (const QString& c : codes)
            db.execute("INSERT INTO Feed (CounterCode) VALUES (?1)", {c});
    }
    void addTicks(const QString& code, const QList<std::pair<QString, int>>& ticks) {
        const QString path = TickDatabasePath(code);
        // The first call for a code creates its file from the template, so the template must still
        // exist then; later calls add to the same file.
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
    // The ticks at 10:15:03 are the latest, and of those No 17 beats No 4; 99 and 500 lose through
    // their earlier times. The maintenance stamp puts the year first, a counter's stamp the day
    // first, and a space is written as %20. COMPOSITE has no ticks and gets a fixed date with
    // number 0.
    EXPECT_EQ(PoolingDataFromServer(host),
              "MAINTENANCE,2008-Mar-24%2009:30:00,0|FKLI1,24-Mar-2008%2010:15:03,17|"
              "COMPOSITE,2000-Jan-01,0|");
    EXPECT_TRUE(QFile::exists(folder.programFolder() + "/COMPOSITE.skr"));  // created on the way
    EXPECT_TRUE(host.errorLog.isEmpty());
}

TEST_F(FeedListTest, FixedEntriesForEmptyTablesAndStamps) {
    EXPECT_EQ(PoolingDataFromServer(host), "MAINTENANCE,2000-Jan-01%2001:00:00,0|");
    main().execute("INSERT INTO Maintenance (LastDateTime) VALUES (NULL)");
    // A row without a stamp is not the same as no row: the date stays empty instead of falling
    // back to the fixed one.
    EXPECT_EQ(PoolingDataFromServer(host), "MAINTENANCE,,0|");
    main().execute("UPDATE Maintenance SET LastDateTime = '2008-02-05 17:04:09'");
    follow({"FKLI2"});
    addTicks("FKLI2", {{"2008-02-05 17:04:09", 1}});
    EXPECT_EQ(PoolingDataFromServer(host),
              "MAINTENANCE,2008-Feb-05%2017:04:09,0|FKLI2,05-Feb-2008%2017:04:09,1|");
}

// One counter whose tick database cannot be made, named or read costs only
// its own entry: it is logged, named, and the rest of the list follows.
TEST_F(FeedListTest, AFailingCounterIsLoggedAndTheOthersAreListed) {
    // The failing codes stand between two good ones, and their order here is the order of the log
    // lines checked below.
    follow({"FKLI1", "NEWCODE", "../x", "Template1R", "BROKEN", "UNREAD", "COMPOSITE"});
    addTicks("FKLI1", {{"2008-03-24 10:15:03", 17}});
    addTicks("COMPOSITE", {{"2008-03-24 10:00:00", 1}});
    addTicks("UNREAD", {{"2008-03-24 10:00:00", 1}});
    test::ProgramFolder::writeFile(TickDatabasePath("BROKEN"), QByteArray(4096, 'x'));
    ASSERT_EQ(::chmod(QFile::encodeName(TickDatabasePath("UNREAD")).constData(), 0), 0);
    // Kept so that the template can be put back at the end.
    const QByteArray templateBytes = test::ProgramFolder::readFile(TickTemplatePath());
    // Without the template no file can be made for NEWCODE. FKLI1 and COMPOSITE are not affected,
    // as addTicks has already created theirs.
    ASSERT_TRUE(QFile::remove(TickTemplatePath()));
    const test::WithoutFileOverride modesBind;  // UNREAD stays unreadable, root included
    if (!modesBind.active()) GTEST_SKIP() << "cannot make file modes bind this user";
    EXPECT_EQ(PoolingDataFromServer(host),
              "MAINTENANCE,2000-Jan-01%2001:00:00,0|FKLI1,24-Mar-2008%2010:15:03,17|"
              "COMPOSITE,24-Mar-2008%2010:00:00,1|");
    ASSERT_EQ(host.errorLog.size(), 5) << host.errorLog.join('\n').toStdString();
    // A log line ends with the list as built so far. COMPOSITE comes after the failures, so at
    // each of them the last entry is still that of FKLI1.
    const QString last = ":FKLI1,24-Mar-2008%2010:15:03,17|";
    EXPECT_TRUE(host.errorLog[0].startsWith("[PoolingDataFromServer]53:"));
    EXPECT_TRUE(host.errorLog[0].endsWith("(counter NEWCODE)" + last));
    EXPECT_TRUE(host.errorLog[1].startsWith("[PoolingDataFromServer]75:"));
    EXPECT_TRUE(host.errorLog[1].endsWith("(counter ../x)" + last));
    EXPECT_TRUE(host.errorLog[2].startsWith("[PoolingDataFromServer]75:"));
    EXPECT_TRUE(host.errorLog[2].endsWith("(counter Template1R)" + last));
    EXPECT_TRUE(host.errorLog[3].startsWith("[PoolingDataFromServer]-2147467259:"));
    EXPECT_TRUE(host.errorLog[3].endsWith("(counter BROKEN)" + last));
    EXPECT_TRUE(host.errorLog[4].startsWith("[PoolingDataFromServer]70:"));
    EXPECT_TRUE(host.errorLog[4].endsWith("(counter UNREAD)" + last));
    // The template was not written into, and nothing was made from it.
    test::ProgramFolder::writeFile(TickTemplatePath(), templateBytes);
    EXPECT_FALSE(QFile::exists(TickDatabasePath("NEWCODE")));
}

TEST_F(FeedListTest, MissingMainDatabaseGivesAnEmptyList) {
    ASSERT_TRUE(QFile::remove(MainDatabasePath()));
    // Without the main database even the MAINTENANCE entry is missing, and the failure is logged
    // once.
    EXPECT_EQ(PoolingDataFromServer(host), "");
    ASSERT_EQ(host.errorLog.size(), 1);
    EXPECT_TRUE(host.errorLog[0].startsWith("[PoolingDataFromServer]53:"));
}
