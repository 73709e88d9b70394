#pragma once

#include <QString>

namespace skyloom::test {

// While alive, SQLite's default file system is a shim over the unix one that
// counts the syncs of each file (the database, its "-wal"), so a test sees
// which commits reach the disk. Connections opened before it keep the file
// system they were opened with; open files after creating it.
class SyncCounter {
  public:
    SyncCounter();
    ~SyncCounter();
    SyncCounter(const SyncCounter&) = delete;
    SyncCounter& operator=(const SyncCounter&) = delete;

    // Syncs of the file at `path` (exactly as SQLite names it) so far.
    int syncsOf(const QString& path) const;
    void reset();
};

}  // namespace skyloom::test
