#pragma once

#include <sqlite3.h>

#include <QString>

namespace skyloom {

// Whether every index of the database holds exactly its table's rows: the
// same keys and rowids read through the index as read from the table itself
// and sorted. PRAGMA quick_check does not look at this; an index that lost
// entries (a page write that never reached the disk) or a row whose indexed
// column was spoiled passes it. False at the first disagreement, and when an
// index cannot be read for damage; `which` then names the index (empty when
// the table list cannot be read). Other
// failures (busy, out of memory) throw. Indexes on expressions or with a
// WHERE clause are not compared.
[[nodiscard]] bool IndexesAgreeWithTables(sqlite3* db, QString* which = nullptr);

}  // namespace skyloom
