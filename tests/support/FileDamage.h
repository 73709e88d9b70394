#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

#include "support/FakeHost.h"

// Damage done to a database file as a failing disk or a stray write would
// do it, and files that are no database, for the repair and compaction tests.
namespace skyloom::test {

struct DbPage {
    qint64 number;  // 1-based
    qint64 cells;
};

// Whole pages (4096 bytes, 1-based) overwritten with random bytes, drawn
// from one generator started on `seed` so that a run damages alike.
void SpoilPages(const QString& path, const QList<qint64>& pages, quint32 seed);
// The numbers of the pages.
QList<qint64> PageNumbers(const QList<DbPage>& pages);

// The file's inode, 0 when there is none: a repair or compaction keeps it.
ino_t InodeOf(const QString& path);

// What lies at the place of a database and is none: nothing at all (empty
// content), a file of one byte repeated, random bytes.
struct NotADatabase {
    const char* name;
    QByteArray content;
};
// Puts each at path in turn (nothing there for an empty content) and runs
// `check` on it with a host of its own, traced with the case's name.
void ForEachNotADatabase(const QString& path,
                         const std::function<void(const NotADatabase&, FakeHost&)>& check);
// The one message a compaction or repair shows for such a file: titled
// "<class> Error  <title>", its text opening with the error's class and
// number, then `line` on a line of its own.
void ExpectFileFailure(const FakeHost& host, const NotADatabase& file, const QString& title,
                       const QString& line);

// Pages of one b-tree (dbstat): its leaves in key order ("leaf") or its
// root ("root").
QList<DbPage> TreePages(const QString& path, const QString& tree, const QString& kind);

enum class Damage {
    CellPointers,   // the cell pointers of a leaf of the table in the middle
    LeafZeroed,     // that leaf all zeros
    PagesSwapped,   // two leaves of the table, a third and two thirds in
    TableRoot,      // the table's root page spoiled
    IndexPage,      // a leaf of the index in the middle spoiled
    CutToAThird,    // the file cut to a third of its size
    FirstPage,      // page 1 (header and table list) spoiled
    RootCellCount,  // the cell count of the table's root lowered by one: a child
                    // hidden without an error
};
struct DamageCase {
    Damage damage;
    const char* name;
};
QList<DamageCase> DamageCases();

// Damages `path`, whose pages `pristine` (a copy of it) shows, in table
// Counter and its index `index`. Pages of 4096 bytes.
void ApplyDamage(Damage damage, const QString& path, const QString& pristine,
                 const QString& index = QStringLiteral("Counter_DateTime_No"));

// An index that disagrees with its table while every page is sound, as a
// page write that never reached the disk leaves it: the last leaf of
// `index` laid back as `older` (a copy of the file before its last writes)
// held it. The leaf must be the same page in both, with fewer cells in
// `older`.
void LoseIndexLeafWrite(const QString& path, const QString& older, const QString& index);

// A bar's indexed column spoiled in its table row only, every page sound:
// the DateTime of the row in the middle of table Counter a year earlier, its
// index entry left as it was.
void SpoilIndexedValue(const QString& path);

}  // namespace skyloom::test
