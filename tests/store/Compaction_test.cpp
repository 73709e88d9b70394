/*
 * Checks that compacting a chart file in place drops its free pages while rows, schema and inode
 * stay the same, and that a copy of the earlier state is left beside it. The tests fill a file
 * with bars, delete some or none, take its content as text, call CompactDB and compare. A forked
 * child with its own SQLite connection plays a second program: while it holds a read transaction
 * the file must be left alone without an error, and when it merely has the file open it must read
 * the same rows afterwards. Spoiled pages and files that are no database cover the failures.
 */
#include "store/Compaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

#include "base/Globals.h"
#include "store/DataFiles.h"
#include "store/DbTestSupport.h"
#include "store/mdDb.h"
#include "support/FakeHost.h"
#include "support/FileDamage.h"
#include "support/ProgramFolder.h"

using namespace skyloom;
using namespace skyloom::test;

namespace {

// Bars 1..count, one a minute from 2008-03-03 09:00, in the chart's own mode.
void AddBars(const QString& path, int count) {
    Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    db.execute("BEGIN");
    // ?1 is the bar number and ?2 its close. Bar 1 gets the time 09:01, close 1001.25, high
    // 1002.25, low 1000.25, volume 3 and TradeDate '00000001'. The zero padding makes the text
    // order of TradeDate the same as the order of the numbers, which a later index query relies
    // on.
    Statement ins = db.prepare(
        "INSERT INTO Counter (DateTime, No, Open, High, Low, Close, Volume, OpenInt, TradeDate, "
        "Tick) VALUES (datetime('2008-03-03 09:00:00', ?1 || ' minutes'), ?1, ?2, ?2 + 1, ?2 - 1, "
        "?2, ?1 * 3, 7, printf('%08d', ?1), 5)");
    for (int i = 1; i <= count; ++i) {
        ins.reset();
        ins.bind(1, i).bind(2, 1000.25 + i);
        while (ins.next()) {
        }
    }
    db.execute("INSERT INTO LastCompressDateTime (LastDateTime) VALUES ('2008-03-03 10:00:00')");
    db.execute("COMMIT");
}

// Everything a compaction must keep: the schema and every row of every table.
QStringList Content(const QString& path) {
    Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    QStringList out;
    // The root page numbers of sqlite_master are left out, because a compaction may move tables to
    // other pages without changing what they hold.
    Statement schema =
        db.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
    while (schema.next())
        out << schema.value(0).toString() + '|' + schema.value(1).toString() + '|' +
                   schema.value(2).toString() + '|' + schema.value(3).toString();
    for (const char* table : {"Counter", "LastCompressDateTime"}) {
        // SELECT * does not return a hidden rowid, so it is asked for by name: rows that were
        // renumbered would otherwise go unnoticed.
        Statement rows = db.prepare(QString("SELECT rowid, * FROM %1 ORDER BY rowid").arg(table));
        while (rows.next()) {
            QStringList fields;
            for (int i = 0; i < rows.columnCount(); ++i) fields << rows.value(i).toString();
            out << fields.join(',');
        }
    }
    return out;
}

// Another process with its own SQLite connection on the file. It reads
// "count,sum" of the bars, reports it, waits for the word, reads once more
// and reports that, then ends. With holdTransaction it keeps its first read
// transaction open until the word comes.
class OtherProcess {
  public:
    // Returns only after the child has reported its first read, so with holdTransaction the read
    // transaction is already open when the test goes on. When a pipe cannot be made no child is
    // started, pid_ stays -1 and firstRead() is empty.
    OtherProcess(const QString& path, bool holdTransaction) {
        int up[2];
        int down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return;
        const QByteArray file = QFile::encodeName(path);
        pid_ = ::fork();
        // Both sides close the pipe ends they do not use. If the parent kept the write end of
        // `up`, a child that died early would leave readLine() waiting forever instead of at end
        // of file.
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            RunChild(file.constData(), holdTransaction, down[0], up[1]);
        }
        ::close(up[1]);
        ::close(down[0]);
        fromChild_ = up[0];
        toChild_ = down[1];
        first_ = readLine();
    }
    // Also ends and reaps the child when a failed ASSERT leaves the test early. After an explicit
    // finish() pid_ is -1 and nothing is done twice.
    ~OtherProcess() {
        if (pid_ > 0) finish();
    }

    QString firstRead() const { return first_; }
    // Lets the child read once more and end; returns its second read.
    QString finish() {
        if (pid_ <= 0) return QString();
        const char go = 'g';
        // This one byte releases the child from its blocking read. Its answer is read before the
        // pipes are closed and before waitpid, so the second result is not lost.
        ssize_t ignored = ::write(toChild_, &go, 1);
        (void)ignored;
        const QString second = readLine();
        ::close(toChild_);
        ::close(fromChild_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return second;
    }

  private:
    // Gives for example "2000," followed by the sum of the closes. total() yields 0.0 for an empty
    // table where sum() would yield NULL. A failed query gives "error", which has no comma and so
    // matches no expected count.
    static std::string Read(sqlite3* db) {
        sqlite3_stmt* s = nullptr;
        std::string out = "error";
        if (sqlite3_prepare_v2(db, "SELECT count(*), total(Close) FROM Counter", -1, &s, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            out = std::to_string(sqlite3_column_int64(s, 0)) + "," +
                  std::to_string(sqlite3_column_double(s, 1));
        sqlite3_finalize(s);
        return out;
    }
    // Runs in the forked copy of the test program and must not return: unwinding into the copied
    // test would run its destructors, among them the one that deletes the temporary folder the
    // parent still uses. The child opens its own connection, since SQLite connections must not be
    // carried across a fork.
    [[noreturn]] static void RunChild(const char* file, bool hold, int in, int out) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, 2000);
        // A plain BEGIN takes no lock yet; the SELECT in the first Read() starts the read
        // transaction, which then lasts until the COMMIT below.
        if (hold) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        std::string line = Read(db) + "\n";
        ssize_t ignored = ::write(out, line.data(), line.size());
        char go = 0;
        ignored = ::read(in, &go, 1);
        // The old snapshot is given up before the second read, so that read sees the file as it is
        // now.
        if (hold) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        line = Read(db) + "\n";
        ignored = ::write(out, line.data(), line.size());
        (void)ignored;
        sqlite3_close(db);
        ::_exit(0);
    }
    // Reads byte by byte so that nothing after the newline is taken from the pipe. End of file or
    // an error ends the line too, giving what came so far.
    QString readLine() {
        std::string line;
        char c = 0;
        while (::read(fromChild_, &c, 1) == 1 && c != '\n') line += c;
        return QString::fromStdString(line);
    }

    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
    QString first_;
};

class CompactionTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetGlobals(); }
    void TearDown() override { ResetGlobals(); }

    // A chart file of `count` bars of which all but the last `kept` are deleted.
    QString chart(int count, int kept) {
        const QString path = CopyBuiltDatabase(dir, "Template2R.skr", "FKLI15M.skd");
        AddBars(path, count);
        Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
        // With 20000 bars and 500 kept this deletes numbers 1 to 19500, leaving their pages free
        // inside the file. With count equal to kept the bound is 0 and no bar goes.
        db.execute("DELETE FROM Counter WHERE No <= ?1", {count - kept});
        return path;
    }
    QString copyOf(const QString& path) const { return CompactionCopyPath(path); }

    QTemporaryDir dir;
    FakeHost host;
};

}  // namespace

TEST_F(CompactionTest, KeepsSchemaRowsAndInodeAndShrinksTheFile) {
    const QString path = chart(20000, 500);
    // An older copy is overwritten.
    QFile old(copyOf(path));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("left over from last month");
    old.close();

    const QStringList before = Content(path);
    const qint64 sizeBefore = QFile(path).size();
    // Taken before the call to prove that the file is rewritten in place: a replacement by rename
    // would have another inode, and a process with the old file open would go on reading the old
    // one.
    const ino_t inode = InodeOf(path);

    EXPECT_TRUE(CompactDB(host, path, ";pwd=Kestrelwood"));

    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(Content(path), before);
    // Only 500 of 20000 bars remain, a fortieth, so a quarter of the old size leaves ample room
    // for schema and indexes.
    EXPECT_LT(QFile(path).size(), sizeBefore / 4);
    EXPECT_EQ(InodeOf(path), inode);
    Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    EXPECT_EQ(Scalar(db, "PRAGMA integrity_check").toString(), "ok");
    EXPECT_EQ(Scalar(db, "PRAGMA freelist_count").toLongLong(), 0);
    EXPECT_EQ(Scalar(db, "SELECT No FROM qFindMaxDateTimeNo").toLongLong(), 20000);
    // INDEXED BY makes the query fail if the index is missing or unusable. Only bar 20000, stored
    // as '00020000', sorts above '00019999'.
    EXPECT_EQ(Scalar(db,
                     "SELECT count(*) FROM Counter INDEXED BY Counter_TradeDate "
                     "WHERE TradeDate > '00019999'")
                  .toLongLong(),
              1);

    // The copy is the file as it was before compaction.
    ASSERT_TRUE(QFile::exists(copyOf(path)));
    EXPECT_EQ(QFile(copyOf(path)).size(), sizeBefore);
    Connection copy = Connection::open(ConnectionStringFor(copyOf(path)));
    // 500 rows together with free pages show that the copy was taken after the deletion and before
    // the pages were dropped.
    EXPECT_EQ(Scalar(copy, "SELECT count(*) FROM Counter").toLongLong(), 500);
    EXPECT_GT(Scalar(copy, "PRAGMA freelist_count").toLongLong(), 0);
}

TEST_F(CompactionTest, LeavesAFileAloneWhileAnotherProcessReadsIt) {
    struct Case {
        const char* name;
        bool framesInWal;  // the reader starts while the WAL still holds changes
    };
    for (const Case& c : {Case{"wal empty", false}, Case{"wal holds frames", true}}) {
        SCOPED_TRACE(c.name);
        const QString path = chart(3000, 3000);
        QFile::remove(copyOf(path));
        if (c.framesInWal) {
            // Changes left in the WAL: a connection that does not checkpoint on close.
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                      SQLITE_OPEN_READWRITE, nullptr),
                      SQLITE_OK);
            // Normally the last connection to close moves the WAL into the database and deletes
            // it. With this setting the deletion of 1000 bars stays in the WAL for the reader to
            // find.
            sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            ASSERT_EQ(sqlite3_exec(raw, "DELETE FROM Counter WHERE No <= 1000", nullptr, nullptr,
                                   nullptr),
                      SQLITE_OK);
            sqlite3_close(raw);
        } else {
            // Here the connection closes as the last one and checkpoints, so the reader starts
            // with the freed pages already in the main file.
            Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
            db.execute("DELETE FROM Counter WHERE No <= 1000");
        }
        // Declared inside the loop so that the child of one case is gone before the next case
        // builds its file anew under the same path.
        OtherProcess reader(path, /*holdTransaction=*/true);
        ASSERT_EQ(reader.firstRead().section(',', 0, 0), "2000");
        // Taken while the reader is there, so that no close empties the WAL.
        const QStringList before = Content(path);
        const QByteArray bytes = ProgramFolder::readFile(path);
        // Guards the setup: without this a case could pass while testing the wrong state of the
        // WAL.
        ASSERT_EQ(QFile(path + "-wal").size() > 0, c.framesInWal);

        // A file in use is no error: the call returns true, shows no message and leaves no copy
        // behind.
        EXPECT_TRUE(CompactDB(host, path, ";pwd=Kestrelwood"));
        EXPECT_TRUE(host.messages.empty());
        EXPECT_FALSE(QFile::exists(copyOf(path)));
        EXPECT_EQ(QFile(path).size(), bytes.size());
        // With frames in the WAL a checkpoint may write them into the main file without changing
        // any row, so the bytes are compared only when the WAL was empty.
        if (!c.framesInWal) {
            EXPECT_EQ(ProgramFolder::readFile(path), bytes);
        }
        EXPECT_EQ(reader.finish(), reader.firstRead());
        EXPECT_EQ(Content(path), before);
        Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
        EXPECT_GT(Scalar(db, "PRAGMA freelist_count").toLongLong(), 0);  // not compacted
    }
}

TEST_F(CompactionTest, AProcessHoldingTheFileOpenReadsTheCompactedFile) {
    const QString path = chart(20000, 700);
    const QStringList before = Content(path);
    const qint64 sizeBefore = QFile(path).size();

    // The child's first read has ended, so it holds a connection but no lock, and the compaction
    // can go ahead.
    OtherProcess reader(path, /*holdTransaction=*/false);
    ASSERT_EQ(reader.firstRead().section(',', 0, 0), "700");
    EXPECT_TRUE(CompactDB(host, path));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_LT(QFile(path).size(), sizeBefore / 4);
    EXPECT_EQ(reader.finish(), reader.firstRead());
    EXPECT_EQ(Content(path), before);
}

TEST_F(CompactionTest, DamagedFileIsReportedAndRestoredFromTheCopy) {
    const QString path = chart(20000, 20000);
    const QList<qint64> leaves = PageNumbers(TreePages(path, "Counter", "leaf"));
    ASSERT_GT(leaves.size(), 20);
    // Three leaf pages from the middle of the table are spoiled, which leaves the header and
    // schema readable. With 21 leaves these would be the ones at index 10, 11 and 12.
    SpoilPages(path, leaves.mid(leaves.size() / 2, 3), 20080324);
    // Read after the spoiling: the copy and the restored file are compared with the damaged state,
    // as restoring brings back the old bytes and repairs nothing.
    const QByteArray damaged = ProgramFolder::readFile(path);
    databasePassword = "Secret123";

    EXPECT_FALSE(CompactDB(host, path, ";pwd=" + databasePassword));

    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title, "Custom Controls Error  Error Compacting Database");
    EXPECT_TRUE(host.messages[0].text.startsWith(
        "Custom controls error ,code = -2147467259\rError while compacting database, filename = " +
        path + "\r"))
        << host.messages[0].text.toStdString();
    EXPECT_FALSE(host.messages[0].text.contains("Secret123"));
    EXPECT_TRUE(gsActivity.isEmpty());
    EXPECT_TRUE(gsErrCaption.isEmpty());
    // The copy stays; the file holds its pages again (the header's counters aside).
    EXPECT_EQ(ProgramFolder::readFile(copyOf(path)), damaged);
    const QByteArray restored = ProgramFolder::readFile(path);
    EXPECT_EQ(restored.size(), damaged.size());
    // The first 100 bytes are the SQLite file header.
    EXPECT_TRUE(restored.mid(100) == damaged.mid(100));
    EXPECT_EQ(InodeOf(path + "-wal"), 0u);
}

TEST_F(CompactionTest, FailuresBeforeTheCopyLeaveNoCopy) {
    const QString path = dir.filePath("ABC1M.skd");
    // Each case brings its own file content and host, so the first message belongs to that case
    // alone.
    ForEachNotADatabase(path, [&](const NotADatabase& file, FakeHost& caseHost) {
        EXPECT_FALSE(CompactDB(caseHost, path, ";pwd=Kestrelwood"));
        ExpectFileFailure(caseHost, file, "Error Compacting Database",
                          "Error while compacting database, filename = " + path);
        EXPECT_FALSE(caseHost.messages.at(0).text.contains("Kestrelwood"));
        EXPECT_FALSE(QFile::exists(copyOf(path)));
        EXPECT_EQ(ProgramFolder::readFile(path), file.content);
    });
}
