#pragma once

#include <QString>
#include <optional>

#include "base/AppError.h"
#include "base/Host.h"

// Compaction of one tick database or chart file, in place and in WAL mode:
// the file is never renamed or deleted, because the charting program may
// hold it open and would then read a file that no longer exists.
namespace skyloom {

// Compacts one database file in place, leaving a byte copy of it under its
// ".tmp" name. True when compacted, or when left alone because another
// process is reading it or the program is ending (a VACUUM under way is then
// stopped and rolled back); false after the error report on any failure (the
// file's content is then restored from the copy when the copy was made).
// The connect text carries the database password, which SQLite files do
// not have: it is accepted and never logged or shown.
//
// With `failure` given (background work such as the monthly purge) no box
// is shown: the failure is handed back there for the caller's one log entry.
[[nodiscard]] bool CompactDB(Host& host, const QString& path, const QString& connect = QString(),
                             std::optional<AppError>* failure = nullptr);

// Writes the bytes of source over destination in place: the destination
// keeps its inode (created when missing) and ends at the source's length.
// Missing source: 53; permission denied: 70; other failures: 75.
void CopyFileContent(const QString& source, const QString& destination);

}  // namespace skyloom
