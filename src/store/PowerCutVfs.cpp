#include "store/PowerCutVfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/AppError.h"

namespace skyloom {
namespace {

// One record of the undo log: kind, path, the file's inode, then by kind
//   'W' offset, size before, the old bytes of the written range inside it;
//   'T' size before, size after, the bytes cut off;
//   'S' the file's changes so far are durable;
//   'D' the file was deleted: its earlier changes no longer matter.
// Integers are 64-bit, in the machine's order (the log never leaves it).
// The inode tells a file from one put in its place by other means (a
// template copied over a chart, a compacted copy renamed over its original).
struct Record {
    char kind = 0;
    std::string path;
    int64_t ino = 0;
    int64_t a = 0, b = 0;
    std::string bytes;
};

class UndoLog {
  public:
    bool open(const char* path) {
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        return fd_ >= 0;
    }
    // One write() per record: a kill leaves whole records and, at worst, a
    // record of a change that never reached its file (undoing it is harmless).
    bool append(const Record& r) {
        std::string buf;
        buf.push_back(r.kind);
        put(buf, int64_t(r.path.size()));
        buf += r.path;
        put(buf, r.ino);
        put(buf, r.a);
        put(buf, r.b);
        put(buf, int64_t(r.bytes.size()));
        buf += r.bytes;
        const std::lock_guard<std::mutex> lock(mutex_);
        size_t done = 0;
        while (done < buf.size()) {
            const ssize_t n = ::write(fd_, buf.data() + done, buf.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

  private:
    static void put(std::string& buf, int64_t v) {
        buf.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    int fd_ = -1;
    std::mutex mutex_;
};

UndoLog gLog;
sqlite3_vfs* gReal = nullptr;
sqlite3_vfs gShim;
sqlite3_io_methods gMethods;

struct ShimFile {
    sqlite3_file base;
    sqlite3_file* real;  // follows this struct in the same allocation
    char* path;          // null for files without a name (temporary files)
    int64_t ino;
};

sqlite3_file* Real(sqlite3_file* f) {
    return reinterpret_cast<ShimFile*>(f)->real;
}

int FileSize(sqlite3_file* real, int64_t& size) {
    sqlite3_int64 s = 0;
    const int rc = real->pMethods->xFileSize(real, &s);
    size = s;
    return rc;
}

// The bytes [from, to) of the file as they are now.
int ReadRange(sqlite3_file* real, int64_t from, int64_t to, std::string& out) {
    out.assign(size_t(to > from ? to - from : 0), '\0');
    if (out.empty()) return SQLITE_OK;
    const int rc = real->pMethods->xRead(real, out.data(), int(out.size()), from);
    return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
}

int ShimClose(sqlite3_file* f) {
    auto* s = reinterpret_cast<ShimFile*>(f);
    const int rc = s->real->pMethods->xClose(s->real);
    sqlite3_free(s->path);
    s->path = nullptr;
    return rc;
}

int ShimRead(sqlite3_file* f, void* buf, int amt, sqlite3_int64 ofst) {
    return Real(f)->pMethods->xRead(Real(f), buf, amt, ofst);
}

int ShimWrite(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 ofst) {
    auto* s = reinterpret_cast<ShimFile*>(f);
    if (s->path) {
        Record r{'W', s->path, s->ino, ofst, 0, {}};
        if (int rc = FileSize(s->real, r.b); rc != SQLITE_OK) return rc;
        if (int rc = ReadRange(s->real, ofst, std::min<int64_t>(ofst + amt, r.b), r.bytes);
            rc != SQLITE_OK)
            return rc;
        if (!gLog.append(r)) return SQLITE_IOERR_WRITE;
    }
    return s->real->pMethods->xWrite(s->real, buf, amt, ofst);
}

int ShimTruncate(sqlite3_file* f, sqlite3_int64 size) {
    auto* s = reinterpret_cast<ShimFile*>(f);
    if (s->path) {
        Record r{'T', s->path, s->ino, 0, size, {}};
        if (int rc = FileSize(s->real, r.a); rc != SQLITE_OK) return rc;
        if (int rc = ReadRange(s->real, size, r.a, r.bytes); rc != SQLITE_OK) return rc;
        if (!gLog.append(r)) return SQLITE_IOERR_TRUNCATE;
    }
    return s->real->pMethods->xTruncate(s->real, size);
}

int ShimSync(sqlite3_file* f, int flags) {
    auto* s = reinterpret_cast<ShimFile*>(f);
    const int rc = s->real->pMethods->xSync(s->real, flags);
    if (rc == SQLITE_OK && s->path && !gLog.append(Record{'S', s->path, s->ino, 0, 0, {}}))
        return SQLITE_IOERR_FSYNC;
    return rc;
}

int ShimFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int ShimLock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xLock(Real(f), level);
}
int ShimUnlock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xUnlock(Real(f), level);
}
int ShimCheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int ShimFileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int ShimSectorSize(sqlite3_file* f) {
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int ShimDeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShimShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int ShimShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShimShmBarrier(sqlite3_file* f) {
    Real(f)->pMethods->xShmBarrier(Real(f));
}
int ShimShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
// Pages read through a memory map are never written through it (the
// system's SQLite writes with write()), so the map needs no logging.
int ShimFetch(sqlite3_file* f, sqlite3_int64 ofst, int amt, void** out) {
    return Real(f)->pMethods->xFetch(Real(f), ofst, amt, out);
}
int ShimUnfetch(sqlite3_file* f, sqlite3_int64 ofst, void* p) {
    return Real(f)->pMethods->xUnfetch(Real(f), ofst, p);
}

int ShimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* s = reinterpret_cast<ShimFile*>(f);
    s->real = reinterpret_cast<sqlite3_file*>(s + 1);
    s->path = name ? sqlite3_mprintf("%s", name) : nullptr;
    const int rc = gReal->xOpen(gReal, name, s->real, flags, outFlags);
    if (rc != SQLITE_OK || !s->real->pMethods) {
        sqlite3_free(s->path);
        s->path = nullptr;
        f->pMethods = nullptr;
        return rc;
    }
    struct stat st {};
    s->ino = s->path && ::stat(s->path, &st) == 0 ? int64_t(st.st_ino) : 0;
    gMethods.iVersion = s->real->pMethods->iVersion;
    f->pMethods = &gMethods;
    return SQLITE_OK;
}

int ShimDelete(sqlite3_vfs*, const char* name, int syncDir) {
    const int rc = gReal->xDelete(gReal, name, syncDir);
    if (rc == SQLITE_OK && !gLog.append(Record{'D', name, 0, 0, 0, {}})) return SQLITE_IOERR_DELETE;
    return rc;
}

int ShimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return gReal->xAccess(gReal, name, flags, out);
}
int ShimFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return gReal->xFullPathname(gReal, name, n, out);
}
void* ShimDlOpen(sqlite3_vfs*, const char* name) {
    return gReal->xDlOpen(gReal, name);
}
void ShimDlError(sqlite3_vfs*, int n, char* out) {
    gReal->xDlError(gReal, n, out);
}
void (*ShimDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return gReal->xDlSym(gReal, handle, symbol);
}
void ShimDlClose(sqlite3_vfs*, void* handle) {
    gReal->xDlClose(gReal, handle);
}
int ShimRandomness(sqlite3_vfs*, int n, char* out) {
    return gReal->xRandomness(gReal, n, out);
}
int ShimSleep(sqlite3_vfs*, int micro) {
    return gReal->xSleep(gReal, micro);
}
int ShimCurrentTime(sqlite3_vfs*, double* out) {
    return gReal->xCurrentTime(gReal, out);
}
int ShimGetLastError(sqlite3_vfs*, int n, char* out) {
    return gReal->xGetLastError(gReal, n, out);
}
int ShimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return gReal->xCurrentTimeInt64(gReal, out);
}
int ShimSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) {
    return gReal->xSetSystemCall(gReal, name, p);
}
sqlite3_syscall_ptr ShimGetSystemCall(sqlite3_vfs*, const char* name) {
    return gReal->xGetSystemCall(gReal, name);
}
const char* ShimNextSystemCall(sqlite3_vfs*, const char* name) {
    return gReal->xNextSystemCall(gReal, name);
}

[[noreturn]] void Damaged(const QString& logPath, const char* what) {
    throw AppError(ErrNo::Internal,
                   QStringLiteral("Power-cut log %1: %2").arg(logPath, QLatin1String(what)));
}

std::vector<Record> ReadLog(const QString& logPath) {
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly)) Damaged(logPath, "cannot be read");
    const QByteArray all = file.readAll();
    std::vector<Record> records;
    qsizetype at = 0;
    auto take = [&](void* out, qsizetype n) {
        if (n < 0 || at + n > all.size()) Damaged(logPath, "ends inside a record");
        std::memcpy(out, all.constData() + at, size_t(n));
        at += n;
    };
    auto takeBytes = [&](std::string& out) {
        int64_t n = 0;
        take(&n, sizeof n);
        out.assign(size_t(n > 0 && n <= all.size() ? n : 0), '\0');
        if (n != int64_t(out.size())) Damaged(logPath, "holds a bad length");
        take(out.data(), n);
    };
    while (at < all.size()) {
        Record r;
        take(&r.kind, 1);
        takeBytes(r.path);
        take(&r.ino, sizeof r.ino);
        take(&r.a, sizeof r.a);
        take(&r.b, sizeof r.b);
        takeBytes(r.bytes);
        if (std::strchr("WTSD", r.kind) == nullptr || r.kind == 0)
            Damaged(logPath, "holds an unknown record");
        records.push_back(std::move(r));
    }
    return records;
}

void Undo(const Record& r, int fd, const QString& logPath) {
    // A write put back: the old bytes, then the old length. A truncation put
    // back: the old length, then the bytes it cut off.
    const int64_t at = r.kind == 'W' ? r.a : r.b;
    const int64_t size = r.kind == 'W' ? r.b : r.a;
    if (r.kind == 'W' && ::ftruncate(fd, size) != 0) Damaged(logPath, "a file cannot be cut");
    if (r.kind == 'T' && ::ftruncate(fd, size) != 0) Damaged(logPath, "a file cannot be grown");
    if (!r.bytes.empty() &&
        ::pwrite(fd, r.bytes.data(), r.bytes.size(), at) != ssize_t(r.bytes.size()))
        Damaged(logPath, "a file cannot be written");
}

}  // namespace

bool InstallPowerCutVfsFromEnvironment() {
    const QByteArray log = qgetenv(kPowerCutLogVariable);
    if (log.isEmpty()) return false;
    if (gReal) return true;
    if (!gLog.open(log.constData()))
        throw AppError(ErrNo::PathAccess,
                       QStringLiteral("Power-cut log %1 cannot be opened").arg(QString(log)));
    gReal = sqlite3_vfs_find(nullptr);
    if (!gReal) throw AppError(ErrNo::Internal, QStringLiteral("SQLite has no default VFS"));

    gMethods = sqlite3_io_methods{};
    gMethods.xClose = ShimClose;
    gMethods.xRead = ShimRead;
    gMethods.xWrite = ShimWrite;
    gMethods.xTruncate = ShimTruncate;
    gMethods.xSync = ShimSync;
    gMethods.xFileSize = ShimFileSize;
    gMethods.xLock = ShimLock;
    gMethods.xUnlock = ShimUnlock;
    gMethods.xCheckReservedLock = ShimCheckReservedLock;
    gMethods.xFileControl = ShimFileControl;
    gMethods.xSectorSize = ShimSectorSize;
    gMethods.xDeviceCharacteristics = ShimDeviceCharacteristics;
    gMethods.xShmMap = ShimShmMap;
    gMethods.xShmLock = ShimShmLock;
    gMethods.xShmBarrier = ShimShmBarrier;
    gMethods.xShmUnmap = ShimShmUnmap;
    gMethods.xFetch = ShimFetch;
    gMethods.xUnfetch = ShimUnfetch;

    gShim = sqlite3_vfs{};
    gShim.iVersion = std::min(gReal->iVersion, 3);
    gShim.szOsFile = int(sizeof(ShimFile)) + gReal->szOsFile;
    gShim.mxPathname = gReal->mxPathname;
    gShim.zName = "skyloom-power-cut";
    gShim.xOpen = ShimOpen;
    gShim.xDelete = ShimDelete;
    gShim.xAccess = ShimAccess;
    gShim.xFullPathname = ShimFullPathname;
    gShim.xDlOpen = ShimDlOpen;
    gShim.xDlError = ShimDlError;
    gShim.xDlSym = ShimDlSym;
    gShim.xDlClose = ShimDlClose;
    gShim.xRandomness = ShimRandomness;
    gShim.xSleep = ShimSleep;
    gShim.xCurrentTime = ShimCurrentTime;
    gShim.xGetLastError = ShimGetLastError;
    gShim.xCurrentTimeInt64 = ShimCurrentTimeInt64;
    gShim.xSetSystemCall = ShimSetSystemCall;
    gShim.xGetSystemCall = ShimGetSystemCall;
    gShim.xNextSystemCall = ShimNextSystemCall;
    if (sqlite3_vfs_register(&gShim, 1) != SQLITE_OK)
        throw AppError(ErrNo::Internal, QStringLiteral("The power-cut VFS cannot be registered"));
    return true;
}

ForgottenWrites ForgetUnsyncedWrites(const QString& logPath) {
    ForgottenWrites result;
    if (!QFile::exists(logPath)) return result;
    // Per file, the changes after its last sync or deletion, oldest first.
    std::map<std::pair<std::string, int64_t>, std::vector<Record>> pending;
    std::vector<Record> records = ReadLog(logPath);
    result.logged = qint64(records.size());
    for (Record& r : records) {
        if (r.kind == 'D')
            std::erase_if(pending, [&](const auto& p) { return p.first.first == r.path; });
        else if (r.kind == 'S')
            pending.erase({r.path, r.ino});
        else
            pending[{r.path, r.ino}].push_back(std::move(r));
    }
    for (const auto& [file, changes] : pending) {
        // A file removed or replaced by other means: that change is durable.
        const int fd = ::open(file.first.c_str(), O_WRONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || int64_t(st.st_ino) != file.second) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        for (auto r = changes.rbegin(); r != changes.rend(); ++r) {
            Undo(*r, fd, logPath);
            result.bytes += qint64(r->bytes.size());
            ++result.writes;
        }
        ::close(fd);
        ++result.files;
    }
    if (!QFile::remove(logPath)) Damaged(logPath, "cannot be removed");
    return result;
}

}  // namespace skyloom
