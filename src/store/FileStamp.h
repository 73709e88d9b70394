#pragma once

#include <sys/types.h>

#include <QString>

namespace skyloom {

// What one look at a SQLite file and its write-ahead log says about them:
// which files they are, their sizes and their change times. Every writer of
// the database (this program, a server order, the purge, another program)
// changes one of them, so an equal stamp taken later means the content is
// the same, provided the first look was settled (see below).
struct FileStamp {
    struct Part {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedNs = 0, changedNs = 0;
        bool operator==(const Part&) const = default;
    };
    Part file, wal;
    // The file system keeps its times with some coarseness: a write just
    // after the look could leave a time equal to the one seen. A look is
    // settled when both times of both parts lie well before it.
    bool settled = false;

    // The content is the same as at this (earlier) look: both looks agree
    // and this one was settled and saw the file.
    [[nodiscard]] bool unchangedAt(const FileStamp& later) const {
        return settled && file.exists && file == later.file && wal == later.wal;
    }
};

// The stamp of a database file and its "-wal" beside it, now.
[[nodiscard]] FileStamp StampOf(const QString& databasePath);

// Tests wait for files to settle: a shorter settling time (nanoseconds), and
// back to the real one.
void SetStampSettleForTesting(qint64 nanoseconds);
void ClearStampSettleForTesting();

}  // namespace skyloom
