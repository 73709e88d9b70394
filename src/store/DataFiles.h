#pragma once

#include <QString>
#include <QtGlobal>

// The one place that names the program's database files, their folders and
// the connection strings that reach them.
namespace skyloom {

// A counter code usable as a file name: not empty, at most 200 characters,
// no '/', '\\', control characters or wildcards, not starting with "." (the
// file test treats hidden names as absent and would copy a template over the
// data), and not the name of a template in any letter case.
[[nodiscard]] bool IsValidCounterCode(const QString& code);

// Program folder: main database, templates, tick databases.
[[nodiscard]] QString MainDatabasePath();
QString TickTemplatePath();
[[nodiscard]] QString ChartTemplatePath();
// The lock that the one copy storing into this program folder holds.
[[nodiscard]] QString InstanceLockPath();
// A counter's files are one whatever the letter case of its code: the
// databases compare codes as SQLite's NOCASE does (ASCII letters only), and
// so does the file name. TickDatabasePath and ChartFilePath name the file
// that exists under any letter case of the name (the upper-case name when
// it exists, else the first in byte order), and the upper-case name when
// none does, so new files are named in upper case.
// Invalid code: AppError(ErrNo::PathAccess).
[[nodiscard]] QString TickDatabasePath(const QString& code);
// The counter code a tick database's path names (its file name less ".skr").
[[nodiscard]] QString CounterCodeOfTickDatabase(const QString& path);
// The PostgreSQL mirror's own state: its place in each tick database and
// its last failure. Not a database, and not one of the charting program's files.
[[nodiscard]] QString MirrorStatePath();

// Data folder: chart files and the charting program's stock list.
// DataFolder() is gsDataPath; ErrNo::PathAccess when it is not set.
[[nodiscard]] QString DataFolder();
// Code, compression in decimal and type spell the name: ABC, 10, T gives
// ABC10T.skd (abc10t.skd when only that exists). Throws ErrNo::PathAccess for an invalid name or
// when the data folder is not set.
[[nodiscard]] QString ChartFilePath(const QString& code, qint16 compression, const QString& type);
QString StockListPath();

// The copy that compaction leaves beside a file: its extension replaced by ".tmp".
[[nodiscard]] QString CompactionCopyPath(const QString& file);

// The connection-string template, "|" standing for the file path.
[[nodiscard]] QString ConnectionTemplate();
QString ConnectionStringFor(const QString& path, bool readOnly = false);

// Replaces destination with a byte copy of the template: the one way a file
// is made from a template. A "-journal", "-wal" or "-shm" left beside the
// name belongs to a file that is gone and would be played back onto the
// copy when it is opened, so they are removed before the copy takes the
// name. The copy is written under a temporary name in the destination
// folder and renamed, so a half-copied file never appears under the real
// name. Missing template: 53; permission denied: 70; any other failure: 75.
void CopyTemplate(const QString& templatePath, const QString& destination);

// Removes what SQLite keeps beside a database file: its "-journal", "-wal"
// and "-shm". Missing files are no error.
void RemoveJournals(const QString& path);
// Removes a database file together with its journals.
void RemoveDatabaseFile(const QString& path);

}  // namespace skyloom
