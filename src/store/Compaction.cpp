#include "store/Compaction.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/AppError.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/PosixFile.h"
#include "base/TerminationSignals.h"
#include "store/DataFiles.h"
#include "store/InterruptOnEnd.h"
#include "store/KeptFiles.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

// How long a reader's open transaction is waited for before the file is
// left for the next month.
constexpr auto kReaderWait = std::chrono::milliseconds(1000);
constexpr auto kReaderPoll = std::chrono::milliseconds(20);

// The WAL read-mark locks in the shared-memory index: slots 3 to 7. A
// connection holds one of them, shared, for exactly as long as it has a read
// transaction open.
constexpr int kFirstReadLock = 3;
constexpr int kReadLocks = 5;

// Moves the WAL's content into the file and empties the WAL. False when a
// reader kept it from completing.
[[nodiscard]] bool Checkpoint(Connection& db) {
    Statement s = db.prepare(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return !s.next() || s.value(0).toLongLong() == 0;
}

// True while any other connection, in this process or another, has a read
// transaction open on the file. A reader that began while the WAL was empty
// reads the file itself and does not stop the first checkpoint; VACUUM would
// then run and its result stay in the WAL behind that reader, instead of the
// file being left as it was. Only the reader's read-mark lock shows it.
bool ReaderHoldsFile(Connection& db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmLock)
        return false;
    const int rc = file->pMethods->xShmLock(file, kFirstReadLock, kReadLocks,
                                            SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE);
    if (rc == SQLITE_OK)
        file->pMethods->xShmLock(file, kFirstReadLock, kReadLocks,
                                 SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
    // Without a shared-memory index (not in WAL mode) nobody reads through one.
    return rc == SQLITE_BUSY;
}

// A reader in the middle of a short read is given a moment to finish,
// unless the program is ending.
bool InUseByReader(Connection& db) {
    const auto until = std::chrono::steady_clock::now() + kReaderWait;
    while (ReaderHoldsFile(db)) {
        if (std::chrono::steady_clock::now() >= until || EndRequested()) return true;
        std::this_thread::sleep_for(kReaderPoll);
    }
    return false;
}

// Puts the copy's content back into the file without replacing the file:
// page by page through the backup API, or byte for byte when the copy does
// not open as a database. Failures here are not reported again: the
// compaction's failure has been, and a VACUUM that failed changed nothing.
void RestoreFromCopy(Connection& db, const QString& path, const QString& copy) {
    try {
        Connection source = Connection::open(ConnectionStringFor(copy));
        if (!db.isOpen()) db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
        sqlite3_backup* backup = sqlite3_backup_init(db.handle(), "main", source.handle(), "main");
        if (!backup) throw SqliteError(db.handle(), sqlite3_errcode(db.handle()));
        const int rc = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) throw SqliteError(nullptr, rc);
        // A reader keeps the restored pages in the WAL for a while: still sound.
        (void)Checkpoint(db);
        return;
    } catch (...) {
        // Not reported (above); the byte copy below is the way left.
    }
    try {
        // The last connection's close empties the WAL, so that no frame of
        // the failed run is laid over the restored bytes.
        db.close();
        CopyFileContent(copy, path);
    } catch (...) {
        // Not reported (above); the copy stays beside the file, whole, for
        // whoever looks after the failure the box showed.
    }
}

}  // namespace

void CopyFileContent(const QString& source, const QString& destination) {
    UniqueFd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) ThrowFileError(errno, source);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) ThrowFileError(errno, source);
    if (!S_ISREG(st.st_mode))
        throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found: ") + source);

    // Opened without O_TRUNC and cut to length at the end: the same file,
    // never an empty one in between.
    UniqueFd out(
        ::open(QFile::encodeName(destination).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (out.get() < 0) ThrowFileError(errno, destination);
    char buffer[65536];
    off_t length = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowFileError(errno, source);
        }
        if (!WriteAll(out.get(), buffer, n)) ThrowFileError(errno, destination);
        length += n;
    }
    if (::ftruncate(out.get(), length) != 0) ThrowFileError(errno, destination);
    if (::fsync(out.get()) != 0) ThrowFileError(errno, destination);
    if (!out.close()) ThrowFileError(errno, destination);
}

bool CompactDB(Host& host, const QString& path, [[maybe_unused]] const QString& connect,
               std::optional<AppError>* failure) {
    const QString copy = CompactionCopyPath(path);
    bool copied = false;
    Connection db;
    std::optional<InterruptOnEnd> stop;
    try {
        ReleaseFile(path);  // the copy and VACUUM need the file alone
        db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
        // A program that is ending leaves the file as it is, for the next run.
        if (!Checkpoint(db) || InUseByReader(db) || EndRequested()) return true;
        // The WAL is empty now and this program is the only writer, so the
        // file alone is a consistent copy.
        try {
            CopyFileContent(path, copy);
        } catch (...) {
            // A half copy is of no use, and on a full disk it holds the
            // little room that was left.
            QFile::remove(copy);
            throw;
        }
        copied = true;
        if (EndRequested()) return true;
        stop.emplace(db);
        db.execute(QStringLiteral("VACUUM"));
        stop.reset();
        // A reader that came in meanwhile keeps the result in the WAL until
        // it leaves; that is a sound state, not a failure.
        (void)Checkpoint(db);
        return true;
    } catch (...) {
        // A VACUUM stopped by the end was rolled back: the file is as it
        // was, and its copy is that state too.
        if (stop && stop->interrupted()) return true;
        const AppError error = AppError::fromCurrentException();
        if (failure != nullptr) {
            *failure = error;
        } else {
            gsActivity = QStringLiteral("Error while compacting database, filename = ") + path;
            gsErrCaption = QStringLiteral("Error Compacting Database");
            ShowErrorBox(host, error);
        }
        if (copied) RestoreFromCopy(db, path, copy);
        return false;
    }
}

}  // namespace skyloom
