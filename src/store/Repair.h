#pragma once

#include <QString>

#include "base/Host.h"

// Repair of a damaged tick database or chart file by salvaging the rows
// that can still be read.
namespace skyloom {

// A sound file (integrity check "ok") is left alone: true. A damaged one is
// salvaged into a fresh copy of its template (the chart template for ".skd"
// files, the tick template for ".skr" files, unless a template is given):
// every row that can still be read, with the file's own table list or, where
// that cannot be read, the template's; the fresh content then replaces the
// damaged file's in place, and the damaged original is kept beside it as
// "<name>.bad". False after the error report when no page of the file can be
// read. `rowsLost`, when given, tells whether rows may be missing or wrong:
// damage kept rows from being salvaged, fewer rows were kept than the
// highest rowid met, or an index of the damaged file disagrees with the
// rows kept (entries the table lacks, keys its rows do not hold, or an index
// that cannot be read).
[[nodiscard]] bool RepairDB(Host& host, const QString& path,
                            const QString& templatePath = QString(), bool* rowsLost = nullptr);

}  // namespace skyloom
