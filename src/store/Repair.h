#pragma once

#include <QString>

#include "startup/Host.h"

// Repair of a damaged tick database or chart file by salvaging the rows
// that can still be read.
namespace skyloom {

// A sound file (integrity check "ok") is left alone: true. A damaged one is
// salvaged into a fresh copy of its template (the chart template for ".skd"
// files, the tick template for ".skr" files, unless a template is given),
// whose content then replaces the damaged file's in place; the damaged
// original is kept beside it as "<name>.bad". False after the error report
// when the file cannot be salvaged (it is not a database at all, or its
// table list cannot be read).
bool RepairDB(Host& host, const QString& path, const QString& templatePath = QString());

}  // namespace skyloom
