/*
 * Damages SQLite files at chosen byte positions, writing past the database engine so that it
 * cannot notice or mend the change. TreePages asks the engine which pages belong to a table or
 * index, Offset turns a page number into a file position, and WriteAt overwrites bytes there.
 * ApplyDamage looks pages up in an undamaged copy, so the lookup does not depend on the state of
 * the file being damaged. Random bytes come from fixed seeds, which makes a failing case
 * repeatable.
 */
#include "support/FileDamage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QRandomGenerator>

#include "store/DataFiles.h"
#include "store/mdDb.h"

namespace skyloom::test {

namespace {

constexpr qint64 kPageSize = 4096;

// Pages count from 1: page 1 starts at byte 0, page 3 at byte 8192.
qint64 Offset(qint64 page) {
    return (page - 1) * kPageSize;
}

QByteArray Junk(qsizetype size, quint32 seed) {
    QByteArray junk(size, '\0');
    QRandomGenerator random(seed);
    for (char& c : junk) c = char(random.bounded(256));
    return junk;
}

void WriteAt(const QString& path, qint64 offset, const QByteArray& bytes) {
    QFile f(path);
    // ReadWrite keeps the rest of the file; WriteOnly alone would empty it first.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(offset));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray PageOf(const QString& path, qint64 page) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    f.seek(Offset(page));
    return f.read(kPageSize);
}

}  // namespace

void SpoilPages(const QString& path, const QList<qint64>& pages, quint32 seed) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // One generator runs through all the pages, so each gets different bytes, and what a page gets
    // depends on its place in the list.
    QRandomGenerator random(seed);
    for (const qint64 page : pages) {
        QByteArray junk(kPageSize, '\0');
        for (char& c : junk) c = char(random.bounded(256));
        ASSERT_TRUE(f.seek(Offset(page)));
        ASSERT_EQ(f.write(junk), junk.size());
    }
}

QList<qint64> PageNumbers(const QList<DbPage>& pages) {
    QList<qint64> numbers;
    for (const DbPage& page : pages) numbers << page.number;
    return numbers;
}

ino_t InodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

void ForEachNotADatabase(const QString& path,
                         const std::function<void(const NotADatabase&, FakeHost&)>& check) {
    const NotADatabase cases[] = {{"missing file", {}},
                                  {"one byte repeated", QByteArray(8192, 'x')},
                                  {"random bytes", Junk(16384, 7)}};
    for (const NotADatabase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first clears what the previous case left and is all that the "missing
        // file" case needs.
        QFile::remove(path);
        if (!c.content.isEmpty()) {
            // The file object ends with this block, so the content is flushed and closed before
            // the check opens the path.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(c.content), c.content.size());
        }
        FakeHost host;
        check(c, host);
    }
}

void ExpectFileFailure(const FakeHost& host, const NotADatabase& file, const QString& title,
                       const QString& line) {
    const bool missing = file.content.isEmpty();
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title,
              (missing ? "Application/System Error  " : "Custom Controls Error  ") + title);
    const QString first =
        missing ? "Application error ,code = 53" : "Custom controls error ,code = -2147467259";
    EXPECT_TRUE(host.messages[0].text.startsWith(first + "\r" + line + "\r"))
        << host.messages[0].text.toStdString();
}

QList<DbPage> TreePages(const QString& path, const QString& tree, const QString& kind) {
    Connection db = Connection::open(ConnectionStringFor(path));
    QList<DbPage> pages;
    // In dbstat the root has the path '/', and sorting the paths puts the leaves in key order. A
    // tree of a single page is both root and leaf, so either kind returns it.
    Statement q = db.prepare(kind == "root"
                                 ? "SELECT pageno, ncell FROM dbstat WHERE name = ?1 AND path = '/'"
                                 : "SELECT pageno, ncell FROM dbstat WHERE name = ?1 AND "
                                   "pagetype = 'leaf' ORDER BY path");
    q.bind(1, tree);
    while (q.next()) pages.append({q.value(0).toLongLong(), q.value(1).toLongLong()});
    return pages;
}

// This list is not derived from the enum: a new kind of damage needs a row here as well as a case
// in ApplyDamage.
QList<DamageCase> DamageCases() {
    return {{Damage::CellPointers, "cell pointers of one leaf"},
            {Damage::LeafZeroed, "a leaf zeroed"},
            {Damage::PagesSwapped, "two pages swapped"},
            {Damage::TableRoot, "table root spoiled"},
            {Damage::IndexPage, "an index page spoiled"},
            {Damage::CutToAThird, "file cut to a third"},
            {Damage::FirstPage, "page 1 spoiled"},
            {Damage::RootCellCount, "root cell count lowered by one"}};
}

void ApplyDamage(Damage damage, const QString& path, const QString& pristine,
                 const QString& index) {
    const QList<DbPage> leaves = TreePages(pristine, "Counter", "leaf");
    ASSERT_GE(leaves.size(), 3);
    const DbPage middle = leaves[leaves.size() / 2];
    switch (damage) {
        case Damage::CellPointers:
            // A leaf page opens with an 8-byte header, followed by a 2-byte pointer for each cell.
            // For page 5 with 40 cells, 80 bytes are overwritten from byte 16392, and the cells
            // themselves stay intact.
            WriteAt(path, Offset(middle.number) + 8, Junk(2 * middle.cells, 52));
            break;
        case Damage::LeafZeroed:
            WriteAt(path, Offset(middle.number), QByteArray(kPageSize, '\0'));
            break;
        case Damage::PagesSwapped: {
            // With at least three leaves the two indexes always differ: 3 leaves give 1 and 2, 9
            // leaves give 3 and 6.
            const qint64 a = leaves[leaves.size() / 3].number;
            const qint64 b = leaves[2 * leaves.size() / 3].number;
            const QByteArray pa = PageOf(pristine, a), pb = PageOf(pristine, b);
            WriteAt(path, Offset(a), pb);
            WriteAt(path, Offset(b), pa);
            break;
        }
        case Damage::TableRoot:
            WriteAt(path, Offset(TreePages(pristine, "Counter", "root").value(0).number),
                    Junk(kPageSize, 2));
            break;
        case Damage::IndexPage: {
            const QList<DbPage> l = TreePages(pristine, index, "leaf");
            ASSERT_FALSE(l.isEmpty());
            WriteAt(path, Offset(l[l.size() / 2].number), Junk(kPageSize, 3));
            break;
        }
        case Damage::CutToAThird: {
            QFile f(path);
            // The division ignores page borders: 40960 bytes become 13653, which is three whole
            // pages and part of a fourth.
            ASSERT_TRUE(f.resize(f.size() / 3));
            break;
        }
        case Damage::FirstPage:
            WriteAt(path, 0, Junk(kPageSize, 4));
            break;
        case Damage::RootCellCount: {
            const qint64 root = TreePages(pristine, "Counter", "root").value(0).number;
            const QByteArray page = PageOf(pristine, root);
            // Page 1 carries the 100-byte file header ahead of its own page header; on other pages
            // the page header comes first.
            const qint64 header = root == 1 ? 100 : 0;
            ASSERT_EQ(page[header], char(0x05));  // an interior page of a table
            // The cell count is two bytes, high byte first, at offset 3 of the page header. A
            // count of 256 is stored as 01 00 and is written back as 00 FF.
            const int cells = (quint8(page[header + 3]) << 8) | quint8(page[header + 4]);
            // With two or more cells, the lowered count still leaves at least one.
            ASSERT_GE(cells, 2);
            QByteArray lowered(2, '\0');
            lowered[0] = char((cells - 1) >> 8);
            lowered[1] = char((cells - 1) & 0xff);
            WriteAt(path, Offset(root) + header + 3, lowered);
            break;
        }
    }
}

void LoseIndexLeafWrite(const QString& path, const QString& older, const QString& index) {
    const QList<DbPage> before = TreePages(older, index, "leaf");
    const QList<DbPage> now = TreePages(path, index, "leaf");
    ASSERT_FALSE(before.isEmpty());
    ASSERT_FALSE(now.isEmpty());
    // Writing the old page back makes sense only if the same page number is the last leaf in both
    // files; otherwise it would overwrite some other page.
    ASSERT_EQ(before.last().number, now.last().number) << "the last leaf moved";
    // Fewer cells in the older leaf mean that entries really go missing from the index while their
    // rows stay in the table.
    ASSERT_LT(before.last().cells, now.last().cells);
    WriteAt(path, Offset(now.last().number), PageOf(older, before.last().number));
}

void SpoilIndexedValue(const QString& path) {
    QByteArray when;
    {
        Connection db = Connection::open(ConnectionStringFor(path, true));
        // NOT INDEXED makes the engine read the table itself. The middle is taken between the
        // lowest and highest rowid, so a row with exactly that rowid must exist.
        Statement q = db.prepare(
            "SELECT DateTime FROM Counter NOT INDEXED WHERE rowid = "
            "(SELECT (min(rowid) + max(rowid)) / 2 FROM Counter NOT INDEXED)");
        ASSERT_TRUE(q.next());
        when = q.value(0).toString().toLatin1();
    }
    ASSERT_EQ(when.size(), 19);
    // Only one digit changes, so the text keeps its length and the record around it stays well
    // formed.
    QByteArray earlier = when;
    earlier[3] = char('0' + (earlier[3] - '0' + 9) % 10);  // 2003 becomes 2002
    // Only leaves of the table are searched, which leaves the copy of the value in the index
    // untouched. The first match is changed and the search ends.
    for (const DbPage& leaf : TreePages(path, "Counter", "leaf")) {
        const qsizetype at = PageOf(path, leaf.number).indexOf(when);
        if (at < 0) continue;
        WriteAt(path, Offset(leaf.number) + at, earlier);
        return;
    }
    FAIL() << "no table leaf holds " << when.constData();
}

}  // namespace skyloom::test
