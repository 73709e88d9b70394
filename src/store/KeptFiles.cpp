#include "store/KeptFiles.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSet>
#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/MdGeneral.h"
#include "store/DataFiles.h"

namespace skyloom {

namespace {

// A log longer than this is checkpointed at the end of a cycle (kept
// files), or at the close of a file that is not kept: reopening a file
// reads its whole log, so a log must never be left to grow.
constexpr int kLogPagesBeforeCheckpoint = 32;
// A log that a large write made long is cut back to this when it starts
// again, so the logs on disk stay near what a cycle writes.
constexpr int kLogBytesKept = 256 * 1024;
// A kept connection's page cache, in KiB: updates touch a few pages.
constexpr int kCacheKiB = 64;
// Kept connections to files removed or replaced meanwhile are looked for
// every so many cycles.
constexpr qint64 kSweepEveryCycles = 16;
// A file in WAL mode holds three descriptors: the file, its log, its index.
constexpr rlim_t kDescriptorsPerFile = 3;
// Left for everything else: sockets, the main database, the settings.
constexpr rlim_t kDescriptorsSpared = 256;
// Measured with bench/ (docs/PERFORMANCE.md), rounded up; a kept file
// may take an eighth of the memory.
constexpr qint64 kBytesPerKeptFile = qint64{160} * 1024;
constexpr qint64 kMemoryShare = 8;

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};
struct FileIdHash {
    size_t operator()(const FileId& id) const {
        return std::hash<quint64>()(quint64(id.ino) * 1000003u ^ quint64(id.dev));
    }
};

// What is known of one open file; lives as long as its connection.
struct FileState {
    QString path;
    FileId id;
    int logPages = 0;         // frames in its log after the last commit
    bool closeClean = false;  // closed with SQLite's own checkpoint
};

struct Entry {
    std::shared_ptr<FileState> state;
    std::weak_ptr<sqlite3> handle;
    std::shared_ptr<sqlite3> kept;  // set for the files kept between uses
};

struct Keeper {
    bool on = false;
    int limit = 0;
    int keptCount = 0;
    std::unordered_map<FileId, Entry, FileIdHash> entries;  // every file open now
    QSet<QString> logsLeft;  // closed without a checkpoint: cleaned at the end
    qint64 cycles = 0;
    qint64 checkpoints = 0;
};

// Never destroyed: a connection may close during the program's exit.
Keeper& K() {
    static Keeper* keeper = new Keeper;
    return *keeper;
}

[[nodiscard]] bool IdOf(const QString& path, FileId& id) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    id = FileId{st.st_dev, st.st_ino};
    return true;
}

// A use is under way on the connection: a transaction or a statement part
// way through its rows (a handler run inside long work may want the file).
bool Busy(sqlite3* db) {
    if (sqlite3_get_autocommit(db) == 0) return true;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
        if (sqlite3_stmt_busy(s)) return true;
    return false;
}

int OnCommit(void* state, sqlite3*, const char*, int pages) {
    static_cast<FileState*>(state)->logPages = pages;
    return SQLITE_OK;
}

[[nodiscard]] bool Checkpoint(sqlite3* db, int mode) {
    int log = 0, done = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db, "main", mode, &log, &done);
    ++K().checkpoints;
    return rc == SQLITE_OK && log == done;
}

// The last share of a file's connection is gone.
void Closing(FileState& state, sqlite3* db) noexcept {
    sqlite3_wal_hook(db, nullptr, nullptr);
    // A use that failed half way never leaves its write open on the file.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    Keeper& k = K();
    const auto it = k.entries.find(state.id);
    if (it != k.entries.end() && it->second.state.get() == &state) k.entries.erase(it);
    if (state.closeClean) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        k.logsLeft.remove(state.path);
        return;
    }
    if (state.logPages >= kLogPagesBeforeCheckpoint && Checkpoint(db, SQLITE_CHECKPOINT_TRUNCATE))
        state.logPages = 0;
    k.logsLeft.insert(state.path);
}

Connection OpenShared(const QString& path, const FileId& id) {
    Keeper& k = K();
    Connection opened = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    sqlite3* db = opened.handle();
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    opened.execute(QStringLiteral("PRAGMA cache_size=-%1").arg(kCacheKiB));
    opened.execute(QStringLiteral("PRAGMA journal_size_limit=%1").arg(kLogBytesKept));
    auto state = std::make_shared<FileState>();
    state->path = path;
    state->id = id;
    // Replaces SQLite's automatic checkpoint: none inside a cycle.
    sqlite3_wal_hook(db, &OnCommit, state.get());
    std::shared_ptr<sqlite3> inner = opened.sharedHandle();
    opened.close();
    std::shared_ptr<sqlite3> outer(db, [state, inner](sqlite3* raw) mutable {
        Closing(*state, raw);
        inner.reset();
    });
    Entry entry{state, outer, nullptr};
    if (k.keptCount < k.limit) {
        entry.kept = outer;
        ++k.keptCount;
    }
    k.entries[id] = std::move(entry);
    return Connection(outer);
}

// Takes the entries out first: their connections' closes look the map up.
void Release(const std::vector<std::unordered_map<FileId, Entry, FileIdHash>::iterator>& which) {
    Keeper& k = K();
    std::vector<std::shared_ptr<sqlite3>> dropped;
    for (auto it : which) {
        it->second.state->closeClean = true;
        if (it->second.kept) {
            dropped.push_back(std::move(it->second.kept));
            --k.keptCount;
        }
    }
    for (auto it : which) k.entries.erase(it);
    dropped.clear();
}

}  // namespace

Connection UseFile(const QString& path, bool readOnly) {
    Keeper& k = K();
    if (!k.on) return Connection::open(ConnectionStringFor(path, readOnly), FileKind::TickOrChart);
    FileId id;
    // A missing file fails as its open does.
    if (!IdOf(path, id)) return Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    // A file held open keeps its inode number: a match is the same file.
    const auto it = k.entries.find(id);
    if (it != k.entries.end()) {
        if (std::shared_ptr<sqlite3> handle = it->second.handle.lock()) {
            // A use nested in another one's write or read gets a connection
            // of its own, so neither joins the other's transaction or sees
            // rows change under a statement.
            if (Busy(handle.get()))
                return Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
            return Connection(std::move(handle));
        }
    }
    return OpenShared(path, id);
}

void KeepFilesOpen(int limit) {
    Keeper& k = K();
    if (k.on) StopKeepingFiles();
    k.on = true;
    k.limit = std::max(0, limit);
    k.cycles = 0;
    k.checkpoints = 0;
}

void StopKeepingFiles() {
    Keeper& k = K();
    if (!k.on) return;
    for (auto& item : k.entries) {
        sqlite3* db = item.second.kept.get();
        if (!db) continue;
        // A reader of the charting program is not waited for long.
        sqlite3_busy_timeout(db, 100);
        // One that does not complete is finished by the last close below.
        (void)Checkpoint(db, SQLITE_CHECKPOINT_TRUNCATE);
    }
    ReleaseAllFiles();
    // Each file closed without a checkpoint: its last connection checkpoints
    // and removes the log and its index.
    const QSet<QString> left = std::exchange(k.logsLeft, {});
    for (const QString& path : left) {
        try {
            Connection last = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
        } catch (...) {
            // Removed meanwhile, or not ours to clean now.
        }
    }
    k.on = false;
    k.limit = 0;
}

void ReleaseFile(const QString& path) {
    Keeper& k = K();
    if (k.entries.empty()) return;
    FileId id;
    auto it = IdOf(path, id) ? k.entries.find(id) : k.entries.end();
    if (it == k.entries.end())
        it = std::find_if(k.entries.begin(), k.entries.end(),
                          [&path](const auto& e) { return e.second.state->path == path; });
    if (it != k.entries.end()) Release({it});
}

void ReleaseAllFiles() {
    Keeper& k = K();
    std::vector<std::unordered_map<FileId, Entry, FileIdHash>::iterator> all;
    for (auto it = k.entries.begin(); it != k.entries.end(); ++it) all.push_back(it);
    Release(all);
}

void EndFileCycle() {
    Keeper& k = K();
    if (!k.on) return;
    ++k.cycles;
    std::vector<Entry*> due;
    std::vector<std::unordered_map<FileId, Entry, FileIdHash>::iterator> gone;
    const bool sweep = k.cycles % kSweepEveryCycles == 0;
    for (auto it = k.entries.begin(); it != k.entries.end(); ++it) {
        Entry& entry = it->second;
        // Only a file no use holds now (the keeper's share alone).
        if (!entry.kept || entry.kept.use_count() != 1) continue;
        if (sweep) {
            FileId now;
            if (!IdOf(entry.state->path, now) || !(now == it->first)) {
                gone.push_back(it);
                continue;
            }
        }
        if (entry.state->logPages >= kLogPagesBeforeCheckpoint) due.push_back(&entry);
    }
    // The longest logs first, a few a cycle: as many as the files whose log
    // reaches the size in a cycle, when each grows by a few pages a cycle.
    const size_t budget = 8 + static_cast<size_t>(k.keptCount) / 8;
    if (due.size() > budget) {
        std::partial_sort(
            due.begin(), due.begin() + std::ptrdiff_t(budget), due.end(),
            [](const Entry* a, const Entry* b) { return a->state->logPages > b->state->logPages; });
        due.resize(budget);
    }
    std::vector<FileId> dueIds;
    dueIds.reserve(due.size());
    for (const Entry* entry : due) dueIds.push_back(entry->state->id);
    if (!gone.empty()) Release(gone);
    // Each checkpoint syncs the log and the file: on a busy disk a few
    // hundred of them take seconds, so waiting events run between them, as
    // between the bars of a chart run. What they run may release, reopen or
    // begin to use files, so each file is looked up again first. A
    // checkpoint that copied the whole log lets the next commit start the
    // log again from its beginning.
    for (const FileId& id : dueIds) {
        const auto it = k.entries.find(id);
        if (it == k.entries.end() || !it->second.kept || it->second.kept.use_count() != 1) continue;
        if (Checkpoint(it->second.kept.get(), SQLITE_CHECKPOINT_PASSIVE))
            it->second.state->logPages = 0;
        KeepResponsive();
    }
}

int KeptFileLimit(int asked) {
    rlimit fds{};
    if (::getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur < fds.rlim_max) {
        rlimit raised = fds;
        raised.rlim_cur = fds.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) fds = raised;
    }
    const rlim_t soft = std::min<rlim_t>(fds.rlim_cur, rlim_t(1) << 24);
    const qint64 byDescriptors =
        soft > kDescriptorsSpared ? qint64((soft - kDescriptorsSpared) / kDescriptorsPerFile) : 0;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const qint64 memory = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : qint64(1) << 30;
    const qint64 wanted = asked >= 0 ? asked : memory / kMemoryShare / kBytesPerKeptFile;
    return int(std::min<qint64>({byDescriptors, wanted, std::numeric_limits<int>::max()}));
}

KeptFilesCounts KeptFilesNow() {
    const Keeper& k = K();
    KeptFilesCounts counts;
    counts.kept = k.keptCount;
    for (const auto& item : k.entries)
        if (!item.second.handle.expired()) ++counts.open;
    counts.logsLeft = int(k.logsLeft.size());
    counts.cycles = k.cycles;
    counts.checkpoints = k.checkpoints;
    return counts;
}

}  // namespace skyloom
