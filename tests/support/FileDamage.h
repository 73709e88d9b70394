#pragma once

#include <QList>
#include <QString>

// Damage done to a database file as a failing disk or a stray write would
// do it, for the repair tests.
namespace skyloom::test {

struct DbPage {
    qint64 number;  // 1-based
    qint64 cells;
};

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
