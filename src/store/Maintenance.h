#pragma once

#include <QString>

#include "base/Host.h"

// Maintenance ordered by the server: one statement run on a counter's tick
// database, its chart files, or both, then the order's stamp recorded.
namespace skyloom {

// Carries out one order, "CODE;statement" (text after a second ';' is
// dropped). The code may carry a mode marker, tested in this order: '*'
// anywhere runs the statement on the counter's existing chart files only,
// '?' anywhere on its tick database and then those chart files, no marker on
// the tick database only; with a marker the code's last character is
// dropped. Nothing runs when the counter's tick database is missing (a code
// that cannot name a file names none), but the order still counts as done.
// Minute charts get their LastCompressDateTime bookmark set to their latest
// remaining bar (2000-01-01 00:00:00 without one). The stamp is then stored
// in Maintenance.LastDateTime and true returned. Any failure is reported
// through the error reporter ("Error In DoMaintenance:" + number + ":" +
// description) and gives false, leaving the stored stamp as it was. An empty
// order gives false and no message.
[[nodiscard]] bool DoMaintenance(Host& host, const QString& order, const QString& stamp);

}  // namespace skyloom
