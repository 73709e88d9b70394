/*
 * Damages copies of tick databases and chart files in set ways and checks what RepairDB brings
 * back. The main tests fill a database with Fill, keep a pristine copy in a second folder, spoil
 * the file, repair it and compare the result with the copy row by row. The copy must be taken
 * before the damage and the damaged bytes read before the repair, since both serve as the measure
 * afterwards. One test predicts the lost rows from the pages it spoils; another finds by separate
 * lookups how many rows can still be read and takes that as the least the repair must keep.
 */
#include "store/Repair.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/DbTestSupport.h"
#include "store/mdDb.h"
#include "support/FakeHost.h"
#include "support/FileDamage.h"
#include "support/ProgramFolder.h"

using namespace skyloom;
using namespace skyloom::test;

namespace {

constexpr int kRows = 10000;

// Rows 1..count of a tick database or a chart file, in their own mode.
void Fill(const QString& path, bool chart, int count) {
    Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    db.execute("BEGIN");
    // ?1 is the row number and ?2 its price, and every other column is a constant or follows from
    // these, so a row altered by damage differs from its pristine twin. Row 60 is at 10:00:00 in a
    // chart, with bars a minute apart, and at 09:01:00 in a tick database, with ticks a second
    // apart.
    Statement ins = db.prepare(
        chart ? "INSERT INTO Counter (DateTime, No, Open, High, Low, Close, Volume, OpenInt, "
                "TradeDate, Tick) VALUES (datetime('2008-03-03 09:00:00', ?1 || ' minutes'), ?1, "
                "?2, ?2 + 1, ?2 - 1, ?2, ?1 * 3, 7, printf('%08d', ?1), 5)"
              : "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) VALUES "
                "(datetime('2008-03-03 09:00:00', ?1 || ' seconds'), ?1, ?2, ?1 % 50, 'B', 7)");
    for (int i = 1; i <= count; ++i) {
        ins.reset();
        ins.bind(1, i).bind(2, 100.25 + i);
        while (ins.next()) {
        }
    }
    if (chart)
        db.execute(
            "INSERT INTO LastCompressDateTime (LastDateTime) VALUES ('2008-03-03 10:00:00')");
    db.execute("COMMIT");
}

// Rows of the file's Counter table, and those of them that differ from (or
// are missing in) the same table of the pristine file.
std::pair<qint64, qint64> CountAndStrangers(const QString& path, const QString& pristine) {
    Connection db = Connection::open(ConnectionStringFor(path));
    db.execute("ATTACH ?1 AS pristine", {pristine});
    // The rowid is part of the comparison, so a row with the right columns under another rowid
    // counts as a stranger too. Rows missing from the repaired file do not show here, only in the
    // count.
    return {Scalar(db, "SELECT count(*) FROM main.Counter").toLongLong(),
            Scalar(db,
                   "SELECT count(*) FROM (SELECT rowid, * FROM main.Counter EXCEPT "
                   "SELECT rowid, * FROM pristine.Counter)")
                .toLongLong()};
}

QStringList Schema(const QString& path) {
    Connection db = Connection::open(ConnectionStringFor(path));
    QStringList out;
    Statement q = db.prepare(
        "SELECT type || ' ' || name || ' ' || sql FROM sqlite_master "
        "ORDER BY name");
    while (q.next()) out << q.value(0).toString();
    return out;
}

// Each test gets its own program folder holding the two templates. What else lies there afterwards
// is compared by name, so a temporary or journal file left by the repair fails the test.
class RepairTest : public ::testing::Test {
  protected:
    RepairTest() {
        SetProgramFolder(dir.path());
        CopyBuiltDatabase(dir, "Template1R.skr");
        CopyBuiltDatabase(dir, "Template2R.skr");
    }
    ~RepairTest() override { ResetGlobals(); }

    QStringList entries() const {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir dir;
    QTemporaryDir keep;  // pristine copies
    FakeHost host;
};

}  // namespace

TEST_F(RepairTest, SoundFileIsLeftAlone) {
    const QString path = CopyBuiltDatabase(dir, "Template2R.skr", "FKLI15M.skd");
    Fill(path, /*chart=*/true, 500);
    const QByteArray bytes = ProgramFolder::readFile(path);

    EXPECT_TRUE(RepairDB(host, path));

    EXPECT_EQ(ProgramFolder::readFile(path), bytes);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_FALSE(host.busy);
    EXPECT_EQ(entries(), QStringList({"FKLI15M.skd", "Template1R.skr", "Template2R.skr"}));
}

// The expected row count is worked out from the damage: a row is lost if its own leaf is spoiled,
// all rows are lost with the table's root, and none with the index alone, because the table holds
// the rows. For three leaves of 60 rows each the repaired file must have 10000 - 180 = 9820.
TEST_F(RepairTest, SalvagesTheReadableRowsIntoASoundFile) {
    using Pick = std::function<QList<DbPage>(const QList<DbPage>& leaves)>;
    struct Case {
        const char* name;
        bool chart;
        const char* tree;  // the b-tree damaged
        const char* kind;  // "leaf" or "root"
        Pick pick;
    };
    const auto middle = [](const QList<DbPage>& l) { return l.mid(l.size() / 2, 3); };
    const Case cases[] = {
        {"leaves in the middle", false, "Counter", "leaf", middle},
        {"two damaged stretches", false, "Counter", "leaf",
         [](const QList<DbPage>& l) {
             return l.mid(l.size() / 3, 2) + l.mid(2 * l.size() / 3, 1);
         }},
        {"first leaf", false, "Counter", "leaf",
         [](const QList<DbPage>& l) { return l.mid(0, 1); }},
        {"last leaves", false, "Counter", "leaf",
         [](const QList<DbPage>& l) { return l.mid(l.size() - 2); }},
        {"index only", false, "Counter_DateTime_No", "leaf", middle},
        {"table root", false, "Counter", "root", [](const QList<DbPage>& l) { return l; }},
        {"chart leaves", true, "Counter", "leaf", middle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost caseHost;
        for (const QString& f : entries())
            if (!f.startsWith("Template")) QFile::remove(dir.filePath(f));
        const QString name = c.chart ? "FKLI15M.skd" : "FKLI1.skr";
        const QString path =
            CopyBuiltDatabase(dir, c.chart ? "Template2R.skr" : "Template1R.skr", name);
        Fill(path, c.chart, kRows);
        const QString pristine = keep.filePath(name);
        QFile::remove(pristine);
        ASSERT_TRUE(QFile::copy(path, pristine));
        const QStringList schema = Schema(path);
        // The pages and their cell counts are read while the file is sound; after SpoilPages they
        // could not be relied on.
        const QList<DbPage> damaged = c.pick(TreePages(path, c.tree, c.kind));
        ASSERT_FALSE(damaged.isEmpty());
        qint64 lost = 0;
        if (QString(c.kind) == "root") {
            lost = kRows;
        } else if (QString(c.tree) == "Counter") {
            // In a table's b-tree a leaf cell is one row.
            for (const DbPage& p : damaged) lost += p.cells;
        }
        SpoilPages(path, PageNumbers(damaged), 20080331);
        const QByteArray damagedBytes = ProgramFolder::readFile(path);
        const ino_t inode = InodeOf(path);

        EXPECT_TRUE(RepairDB(caseHost, path));

        EXPECT_TRUE(caseHost.messages.empty());
        EXPECT_FALSE(caseHost.busy);
        // The same inode shows that the repaired rows were written into the existing file and not
        // into a new one moved to its name.
        EXPECT_EQ(InodeOf(path), inode);
        EXPECT_EQ(ProgramFolder::readFile(path + ".bad"), damagedBytes);
        EXPECT_EQ(entries(),
                  QStringList({name, name + ".bad", "Template1R.skr", "Template2R.skr"}));
        {
            Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
            // integrity_check also compares the indexes with their table, which is what the
            // index-only case turns on.
            EXPECT_EQ(Scalar(db, "PRAGMA integrity_check").toString(), "ok");
            if (c.chart) {
                EXPECT_EQ(Scalar(db, "SELECT LastDateTime FROM LastCompressDateTime").toString(),
                          "2008-03-03 10:00:00");
                EXPECT_EQ(Scalar(db, "SELECT No FROM qFindMaxDateTimeNo").toLongLong(), kRows);
            }
        }
        EXPECT_EQ(Schema(path), schema);
        const auto [count, strangers] = CountAndStrangers(path, pristine);
        // A right count could hide a lost row made up for by an invented one, so it proves the
        // result only together with zero strangers.
        EXPECT_EQ(count, kRows - lost);
        EXPECT_EQ(strangers, 0);
    }
}

TEST_F(RepairTest, FileThatIsNoDatabaseCannotBeRepaired) {
    const QString path = dir.filePath("FKLI15M.skd");
    ForEachNotADatabase(path, [&](const NotADatabase& file, FakeHost& caseHost) {
        EXPECT_FALSE(RepairDB(caseHost, path));

        ExpectFileFailure(caseHost, file, "Error Repair Database",
                          "Error while repairing database, filename = " + path);
        EXPECT_FALSE(caseHost.busy);
        // A failed repair must leave the bytes as they were and make no .bad copy, and the
        // activity and caption globals must be empty again.
        EXPECT_TRUE(gsActivity.isEmpty());
        EXPECT_TRUE(gsErrCaption.isEmpty());
        EXPECT_EQ(ProgramFolder::readFile(path), file.content);
        EXPECT_FALSE(QFile::exists(path + ".bad"));
    });
}

namespace {

// Whole rows of table Counter as "rowid|col|col...", by rowid.
QMap<qint64, QString> RowsOf(sqlite3* db) {
    QMap<qint64, QString> rows;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rowid, * FROM Counter", -1, &q, nullptr) != SQLITE_OK)
        return rows;
    // Any result but a row ends the loop, an error included, so the map holds what was read up to
    // then.
    while (sqlite3_step(q) == SQLITE_ROW) {
        QStringList f;
        for (int i = 0; i < sqlite3_column_count(q); ++i)
            f << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q, i)));
        rows.insert(sqlite3_column_int64(q, 0), f.join('|'));
    }
    sqlite3_finalize(q);
    return rows;
}

// The rows of the pristine file that a plain reader finds in the damaged
// one, looking each rowid up on its own. A reader that knows the file: the
// pristine first page stands in for a spoiled one, and the file's own page
// count (not its header's) is taken for a file cut short.
qint64 ReadableByProbing(const QString& damaged, const QString& pristine, bool pristineFirstPage,
                         const QString& scratch) {
    // The probe works on a copy because it opens the file for writing and may replace its first
    // page; the damaged file itself must reach the repair unchanged.
    QFile::remove(scratch);
    EXPECT_TRUE(QFile::copy(damaged, scratch));
    if (pristineFirstPage) {
        QFile from(pristine);
        QFile to(scratch);
        EXPECT_TRUE(from.open(QIODevice::ReadOnly) && to.open(QIODevice::ReadWrite));
        // Page 1 carries SQLite's file header and the root of the schema table, so without it the
        // Counter table could not be found at all.
        to.write(from.read(4096));
    }
    sqlite3* p = nullptr;
    sqlite3_open_v2(QFile::encodeName(pristine).constData(), &p, SQLITE_OPEN_READONLY, nullptr);
    const QMap<qint64, QString> want = RowsOf(p);
    sqlite3_close(p);
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(scratch).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // With this setting SQLite accepts a file shorter than its header claims and goes by the real
    // page count, where it would otherwise report the database as corrupt.
    sqlite3_exec(db, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
    qint64 readable = 0;
    sqlite3_stmt* q = nullptr;
    // A lookup by rowid reads only the pages from the root down to one leaf, so damage elsewhere
    // does not stop it as it would a full scan. NOT INDEXED keeps the index, which may be spoiled
    // as well, out of it.
    if (sqlite3_prepare_v2(db, "SELECT rowid, * FROM Counter NOT INDEXED WHERE rowid = ?1", -1, &q,
                           nullptr) == SQLITE_OK) {
        for (auto at = want.begin(); at != want.end(); ++at) {
            sqlite3_reset(q);
            sqlite3_bind_int64(q, 1, at.key());
            // An error counts the same as a missing row; the next turn resets the statement and
            // goes on.
            if (sqlite3_step(q) != SQLITE_ROW) continue;
            QStringList f;
            for (int i = 0; i < sqlite3_column_count(q); ++i)
                f << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q, i)));
            if (f.join('|') == at.value()) ++readable;
        }
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    QFile::remove(scratch);
    return readable;
}

}  // namespace

// The damage table of docs/RELIABILITY.md: every kind of damage, in a tick
// database and in a chart file. The repair keeps at least every row that a
// reader probing rowid by rowid still finds, takes in no row that was not
// there, and leaves a sound file beside the damaged original's ".bad" copy.
TEST_F(RepairTest, KeepsEveryRowThatProbingCanRead) {
    for (const bool chart : {false, true}) {
        for (const DamageCase& c : DamageCases()) {
            SCOPED_TRACE(std::string(chart ? "chart file: " : "tick database: ") + c.name);
            FakeHost caseHost;
            for (const QString& f : entries())
                if (!f.startsWith("Template")) QFile::remove(dir.filePath(f));
            const QString name = chart ? "FKLI15M.skd" : "FKLI1.skr";
            const QString path =
                CopyBuiltDatabase(dir, chart ? "Template2R.skr" : "Template1R.skr", name);
            Fill(path, chart, kRows);
            const QString pristine = keep.filePath(name);
            QFile::remove(pristine);
            ASSERT_TRUE(QFile::copy(path, pristine));
            ApplyDamage(c.damage, path, pristine);
            const QByteArray damagedBytes = ProgramFolder::readFile(path);
            const qint64 readable = ReadableByProbing(path, pristine, c.damage == Damage::FirstPage,
                                                      keep.filePath("probe"));

            bool lost = false;
            ASSERT_TRUE(RepairDB(caseHost, path, QString(), &lost));

            EXPECT_TRUE(caseHost.messages.empty());
            EXPECT_EQ(ProgramFolder::readFile(path + ".bad"), damagedBytes);
            EXPECT_EQ(entries(),
                      QStringList({name, name + ".bad", "Template1R.skr", "Template2R.skr"}));
            {
                Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
                EXPECT_EQ(Scalar(db, "PRAGMA integrity_check").toString(), "ok");
            }
            const auto [count, strangers] = CountAndStrangers(path, pristine);
            const qint64 kept = count - strangers;
            // At least, not exactly: a row can sit on a sound leaf below a spoiled inner page,
            // where probing cannot reach it but a repair may.
            EXPECT_GE(kept, readable);
            EXPECT_EQ(strangers, 0);
            // Checked one way only: missing rows must set the flag, but a full set of rows says
            // nothing about it.
            if (kept < kRows) {
                EXPECT_TRUE(lost);
            }
            std::printf(
                "[ damage ] %s, %s: %d rows, %lld readable by probing, %lld kept, %lld strangers\n",
                chart ? "chart file" : "tick database", c.name, kRows,
                static_cast<long long>(readable), static_cast<long long>(kept),
                static_cast<long long>(strangers));
        }
    }
}
