/*
 * Puts a thin layer between SQLite and its default file system that passes file calls on and
 * tallies the syncs by file name. Registered as the default, it makes later opens land in Open,
 * which pairs the real file with its name and hands SQLite kMethods; from then on the forwarders
 * unwrap the real file. The tally, the real file system and the shim's own table are static and
 * shared between counters, so only one counter should be alive at a time.
 */
#include "support/SyncCounter.h"

#include <sqlite3.h>

#include <QFile>
#include <QHash>
#include <cstring>

namespace skyloom::test {

namespace {

QHash<QByteArray, int>& Counts() {
    static QHash<QByteArray, int> counts;
    return counts;
}

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs{};

// The shim's file: the real file's state follows it in the same block.
struct CountingFile {
    // Has to stay the first member, since SQLite sees the block only as an sqlite3_file and C()
    // casts it back. With 8-byte pointers this struct takes 16 bytes, so real() points to offset
    // 16.
    sqlite3_file base;
    QByteArray* name;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CountingFile* C(sqlite3_file* f) {
    return reinterpret_cast<CountingFile*>(f);
}

int Close(sqlite3_file* f) {
    CountingFile* c = C(f);
    const int rc = c->real()->pMethods ? c->real()->pMethods->xClose(c->real()) : SQLITE_OK;
    delete c->name;
    c->name = nullptr;
    return rc;
}
int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return C(f)->real()->pMethods->xRead(C(f)->real(), b, n, o);
}
int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    return C(f)->real()->pMethods->xWrite(C(f)->real(), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    return C(f)->real()->pMethods->xTruncate(C(f)->real(), size);
}
int Sync(sqlite3_file* f, int flags) {
    // Counted before the real sync runs, so one that returns an error is in the tally too.
    ++Counts()[*C(f)->name];
    return C(f)->real()->pMethods->xSync(C(f)->real(), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return C(f)->real()->pMethods->xFileSize(C(f)->real(), size);
}
int Lock(sqlite3_file* f, int l) {
    return C(f)->real()->pMethods->xLock(C(f)->real(), l);
}
int Unlock(sqlite3_file* f, int l) {
    return C(f)->real()->pMethods->xUnlock(C(f)->real(), l);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
    return C(f)->real()->pMethods->xCheckReservedLock(C(f)->real(), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return C(f)->real()->pMethods->xFileControl(C(f)->real(), op, arg);
}
int SectorSize(sqlite3_file* f) {
    return C(f)->real()->pMethods->xSectorSize(C(f)->real());
}
int DeviceCharacteristics(sqlite3_file* f) {
    return C(f)->real()->pMethods->xDeviceCharacteristics(C(f)->real());
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return C(f)->real()->pMethods->xShmMap(C(f)->real(), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return C(f)->real()->pMethods->xShmLock(C(f)->real(), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
    C(f)->real()->pMethods->xShmBarrier(C(f)->real());
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return C(f)->real()->pMethods->xShmUnmap(C(f)->real(), deleteFlag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
    return C(f)->real()->pMethods->xFetch(C(f)->real(), o, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return C(f)->real()->pMethods->xUnfetch(C(f)->real(), o, p);
}

const sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    CountingFile* c = C(f);
    // SQLite calls xClose even after a failed open if pMethods is set, so it stays null until the
    // real open has succeeded; on failure the name is freed here, not in Close.
    c->base.pMethods = nullptr;
    c->name = new QByteArray(name ? name : "");
    const int rc = g_real->xOpen(g_real, name, c->real(), flags, outFlags);
    if (rc != SQLITE_OK) {
        delete c->name;
        c->name = nullptr;
        return rc;
    }
    c->base.pMethods = &kMethods;
    return rc;
}

}  // namespace

SyncCounter::SyncCounter() {
    g_real = sqlite3_vfs_find(nullptr);
    // The copy keeps the real functions for deleting, checking and naming files; only opening is
    // replaced.
    g_vfs = *g_real;
    g_vfs.zName = "synccounter";
    // SQLite allocates this many bytes per file: the shim's part, then the real one's.
    g_vfs.szOsFile = int(sizeof(CountingFile)) + g_real->szOsFile;
    g_vfs.xOpen = Open;
    g_vfs.pNext = nullptr;
    Counts().clear();
    sqlite3_vfs_register(&g_vfs, 1);
}

SyncCounter::~SyncCounter() {
    sqlite3_vfs_unregister(&g_vfs);
    sqlite3_vfs_register(g_real, 1);
}

int SyncCounter::syncsOf(const QString& path) const {
    // A file without a sync gives 0. The log of a.db is a key of its own, a.db-wal.
    return Counts().value(QFile::encodeName(path));
}

void SyncCounter::reset() {
    Counts().clear();
}

}  // namespace skyloom::test
