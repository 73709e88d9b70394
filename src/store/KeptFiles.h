#pragma once

#include <QString>

#include "store/mdDb.h"

// The client's connections to tick databases and chart files, kept open
// between polling cycles, and the checkpoints of their logs on the client's
// own terms (docs/ARCHITECTURE.md, "Storage"). Until KeepFilesOpen is called
// (and again after StopKeepingFiles) every use opens its own connection and
// closes it as SQLite does by default, checkpoint included: the sub-commands
// and the tools work so.
namespace skyloom {

// The connection for one use of a tick database or chart file, to be used
// like one opened for it alone and dropped (or closed) when done. While
// files are kept this is a share of the file's one connection: its first
// `limit` files stay open for the run (a fixed set, never chosen by recency,
// which a cycle that visits every file in turn would defeat), the others
// close when their last use ends. A use that begins while another use of
// the file is part way through a transaction or a statement (a handler run
// inside long work) gets a connection of its own, as every use once did. A kept connection runs
// without checkpoints of its own (none on close, none automatic): EndFileCycle does them. readOnly
// matters only while nothing is kept.
[[nodiscard]] Connection UseFile(const QString& path, bool readOnly = false);

// Starts keeping files: at most `limit` stay open between uses (0: none).
void KeepFilesOpen(int limit);
// Checkpoints every file used, truncating its log, closes them all and goes
// back to a connection per use: no "-wal" or "-shm" is left by this program.
void StopKeepingFiles();

// The one way to close the kept connection of a file before a use that
// needs the file alone (purge, compaction, repair, a template copied over
// it, its removal). Its last share closes it with SQLite's own checkpoint.
void ReleaseFile(const QString& path);
// The same for every kept file (the counter list changed).
void ReleaseAllFiles();

// The end of a polling cycle: checkpoints a few of the kept files whose log
// passed a size (the longest first), and every few cycles forgets kept
// connections to files that were removed or replaced.
void EndFileCycle();

// The number of files to keep open: `asked` when it is 0 or more, else one
// bounded by a part of the memory; never more than the descriptors allow
// (three a file). Raises the soft descriptor limit to the hard one first.
[[nodiscard]] int KeptFileLimit(int asked);

// What the keeping holds now, for tests and benchmarks.
struct KeptFilesCounts {
    int kept = 0;       // files open between uses
    int open = 0;       // files open now: the kept ones and those in use
    int logsLeft = 0;   // files closed with their log left for the end
    qint64 cycles = 0;  // EndFileCycle calls since KeepFilesOpen
    qint64 checkpoints = 0;
};
[[nodiscard]] KeptFilesCounts KeptFilesNow();

}  // namespace skyloom
