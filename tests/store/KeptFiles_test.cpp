#include "store/KeptFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/ProgramFolder.h"

using namespace skyloom;

namespace {

class KeptFilesTest : public ::testing::Test {
  protected:
    KeptFilesTest() {
        for (const char* code : {"AAA", "BBB", "CCC"})
            CopyTemplate(TickTemplatePath(), TickDatabasePath(code));
    }
    ~KeptFilesTest() override { StopKeepingFiles(); }

    static QString path(const char* code) { return TickDatabasePath(code); }
    // One tick a commit, as a short reply stores them.
    static void addTick(const QString& file, int no) {
        Connection db = UseFile(file);
        db.execute(
            "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
            "VALUES ('2008-03-24 09:00:00', ?1, 1, 1, 'B', 0)",
            {no});
    }
    // Read by another connection, as the charting program or a user reads.
    static qint64 rowsSeenByAReader(const QString& file) {
        Connection reader =
            Connection::open(ConnectionStringFor(file, true), FileKind::TickOrChart);
        Statement q = reader.prepare("SELECT count(*) FROM Counter");
        return q.next() ? q.value(0).toLongLong() : -1;
    }
    static qint64 logBytes(const QString& file) { return QFileInfo(file + "-wal").size(); }
    QStringList sideFiles() const { return test::ProgramFolder::sideFiles(folder.programFolder()); }

    test::ProgramFolder folder;
};

}  // namespace

// The first files used stay open, shared by every use; the others are opened
// per use; the end checkpoints and closes every one, leaving no side file.
TEST_F(KeptFilesTest, KeepsAFixedSetSharedByEveryUseAndCleansUpAtTheEnd) {
    KeepFilesOpen(2);
    {
        Connection first = UseFile(path("AAA"));
        Connection second = UseFile(path("AAA"));
        EXPECT_EQ(first.handle(), second.handle());
        // A use nested in another's write neither joins nor ends it.
        first.execute("BEGIN IMMEDIATE");
        first.execute(
            "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
            "VALUES ('2008-03-24 08:00:00', 0, 1, 1, 'B', 0)");
        Connection nested = UseFile(path("AAA"));
        EXPECT_NE(nested.handle(), first.handle());
        Statement q = nested.prepare("SELECT count(*) FROM Counter");
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toLongLong(), 0);  // the write is not committed yet
        q = Statement();
        first.execute("ROLLBACK");
    }
    addTick(path("AAA"), 1);
    addTick(path("BBB"), 1);
    addTick(path("CCC"), 1);  // past the limit: opened for this use only
    addTick(path("AAA"), 2);
    EXPECT_EQ(KeptFilesNow().kept, 2);
    EXPECT_EQ(KeptFilesNow().open, 2);
    // The same kept connection after use: nothing was checkpointed at the
    // uses' ends, yet a reader sees every committed tick.
    EXPECT_TRUE(QFile::exists(path("AAA") + "-wal"));
    EXPECT_TRUE(QFile::exists(path("CCC") + "-wal"));
    EXPECT_EQ(rowsSeenByAReader(path("AAA")), 2);
    EXPECT_EQ(rowsSeenByAReader(path("CCC")), 1);

    StopKeepingFiles();
    EXPECT_EQ(sideFiles(), QStringList());
    EXPECT_EQ(rowsSeenByAReader(path("AAA")), 2);
    EXPECT_EQ(rowsSeenByAReader(path("BBB")), 1);
    EXPECT_EQ(rowsSeenByAReader(path("CCC")), 1);
    EXPECT_EQ(sideFiles(), QStringList());  // a reader alone leaves none either
}

// No checkpoint runs inside a cycle, however long the log; at a cycle's end
// the client checkpoints the long logs, so each log starts again and stays
// short. A file opened per use has its log cut at its close instead.
TEST_F(KeptFilesTest, LogsAreCheckpointedAtCycleEndsAndStayShort) {
    KeepFilesOpen(1);
    addTick(path("AAA"), 0);  // AAA is kept, BBB is opened per use
    for (int no = 1; no <= 1200; ++no) addTick(path("AAA"), no);
    // SQLite's own automatic checkpoint would have started the log again
    // after 1000 pages.
    EXPECT_GT(logBytes(path("AAA")), 1100 * 4096);

    StopKeepingFiles();
    KeepFilesOpen(1);
    addTick(path("AAA"), 0);
    for (int cycle = 0; cycle < 300; ++cycle) {
        addTick(path("AAA"), 2000 + cycle);
        addTick(path("BBB"), cycle);
        EndFileCycle();
    }
    EXPECT_GT(KeptFilesNow().checkpoints, 0);
    // About 32 pages and one cycle's: a log left to grow would hold 300
    // commits of two or more pages each.
    EXPECT_LT(logBytes(path("AAA")), 100 * 4096);
    EXPECT_LT(logBytes(path("BBB")), 100 * 4096);
    EXPECT_EQ(rowsSeenByAReader(path("AAA")), 1202 + 300);
    EXPECT_EQ(rowsSeenByAReader(path("BBB")), 300);
    StopKeepingFiles();
    EXPECT_EQ(sideFiles(), QStringList());
}

// A cycle's checkpoints let waiting events run between them (each syncs
// twice, which a busy disk makes slow), and what such an event does to the
// kept files, here releasing them all, leaves the rest of the cycle sound.
TEST_F(KeptFilesTest, EventsRunBetweenTheCheckpointsOfACycle) {
    KeepFilesOpen(3);
    for (const char* code : {"AAA", "BBB", "CCC"})
        for (int no = 1; no <= 40; ++no) addTick(path(code), no);  // past 32 pages each
    const qint64 before = KeptFilesNow().checkpoints;
    qint64 checkpointsWhenRun = -1;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            checkpointsWhenRun = KeptFilesNow().checkpoints;
            ReleaseAllFiles();
        },
        Qt::QueuedConnection);
    // Events last ran longer ago than the pause that lets them run again.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * kResponsiveMs));

    EndFileCycle();
    EXPECT_EQ(checkpointsWhenRun, before + 1);          // after the first checkpoint
    EXPECT_EQ(KeptFilesNow().checkpoints, before + 1);  // none on a released file
    EXPECT_EQ(KeptFilesNow().kept, 0);
    for (const char* code : {"AAA", "BBB", "CCC"}) EXPECT_EQ(rowsSeenByAReader(path(code)), 40);
}

// What needs a file alone closes its kept connection first, and a file
// replaced by a template copy is opened anew.
TEST_F(KeptFilesTest, ReleasedOrReplacedFilesAreOpenedAnew) {
    KeepFilesOpen(3);
    addTick(path("AAA"), 1);
    addTick(path("BBB"), 1);
    ReleaseFile(path("AAA"));
    EXPECT_FALSE(QFile::exists(path("AAA") + "-wal"));  // closed with SQLite's checkpoint
    EXPECT_EQ(KeptFilesNow().kept, 1);

    // The template copied over BBB (as a damaged chart is replaced).
    CopyTemplate(TickTemplatePath(), path("BBB"));
    EXPECT_EQ(rowsSeenByAReader(path("BBB")), 0);
    addTick(path("BBB"), 5);
    EXPECT_EQ(rowsSeenByAReader(path("BBB")), 1);
}
