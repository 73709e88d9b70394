#include "store/FileStamp.h"

#include <sys/stat.h>

#include <QFile>
#include <ctime>

namespace skyloom {

namespace {

// Well beyond the coarseness of a local file system's times (a clock tick,
// a few milliseconds), and of the clock steps of a running system.
constexpr qint64 kSettleNs = 1'000'000'000;
qint64 gSettleNs = kSettleNs;

qint64 Nanoseconds(const timespec& t) {
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp::Part PartOf(const QByteArray& path) {
    FileStamp::Part p;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return p;
    p.exists = true;
    p.device = st.st_dev;
    p.inode = st.st_ino;
    p.size = st.st_size;
    p.modifiedNs = Nanoseconds(st.st_mtim);
    p.changedNs = Nanoseconds(st.st_ctim);
    return p;
}

}  // namespace

FileStamp StampOf(const QString& databasePath) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const QByteArray path = QFile::encodeName(databasePath);
    FileStamp s;
    s.file = PartOf(path);
    s.wal = PartOf(path + "-wal");
    // An empty log holds nothing: a reader that could not remove it leaves
    // a new one behind, and the content is the file's alone either way.
    if (s.wal.exists && s.wal.size == 0) s.wal = FileStamp::Part();
    const qint64 settledBefore = Nanoseconds(now) - gSettleNs;
    const auto old = [settledBefore](const FileStamp::Part& p) {
        return !p.exists || (p.modifiedNs < settledBefore && p.changedNs < settledBefore);
    };
    s.settled = old(s.file) && old(s.wal);
    return s;
}

void SetStampSettleForTesting(qint64 nanoseconds) {
    gSettleNs = nanoseconds;
}

void ClearStampSettleForTesting() {
    gSettleNs = kSettleNs;
}

}  // namespace skyloom
