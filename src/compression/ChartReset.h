#pragma once

#include <QString>

namespace skyloom {

// Empties a chart file for a full rebuild. The file is emptied in place,
// never deleted, because the charting program may hold it open (a file
// deleted under a reader in WAL mode can be corrupted for it); only a file
// that cannot be opened as a database is removed, for the builder to copy
// the template anew.
void ResetChart(const QString& chartPath);

}  // namespace skyloom
