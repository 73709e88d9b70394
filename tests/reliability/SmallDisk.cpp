/*
 * Makes writes below path_ fail for lack of room and lets them succeed again. The constructor
 * settles once, in mounted_, which way is used, and fill and roomy follow it: on a tmpfs a ballast
 * file takes up the space, otherwise the soft file-size limit of one process is lowered and later
 * raised.
 */
#include "SmallDisk.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <csignal>

namespace skyloom::reliability {

SmallDisk::SmallDisk(qint64 bytes) : path_(dir_.path() + "/disk") {
    QDir().mkpath(path_);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    mounted_ = !qEnvironmentVariableIsSet("SKYLOOM_RELIABILITY_NO_MOUNT") &&
               ::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", 0,
                       options.constData()) == 0;
}

SmallDisk::~SmallDisk() {
    roomy();
    // Runs before dir_ is destroyed, so the folder is no longer a mount point when QTemporaryDir
    // removes it; MNT_DETACH works even with files still open.
    if (mounted_) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
}

std::function<void()> SmallDisk::childSetup() const {
    // An ignored signal stays ignored across exec, so this reaches the program the child becomes.
    return [] { ::signal(SIGXFSZ, SIG_IGN); };
}

bool SmallDisk::fill(qint64 pid, qint64 leave) {
    if (mounted_) {
        QFile ballast(path_ + "/ballast");
        if (!ballast.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        // Page by page until nothing more fits, then `leave` given back.
        const QByteArray block(4096, 'b');
        while (ballast.write(block) == block.size()) {
        }
        ballast.close();
        return leave <= 0 || ballast.resize(qMax<qint64>(0, ballast.size() - leave));
    }
    // Only the soft limit: raising a hard limit again takes a privilege.
    rlimit limit{};
    if (::prlimit(pid_t(pid), RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
    // The limit holds for each file, not for their sum: with a largest file of 10000 bytes and
    // leave 500, a file may grow to 10500.
    limit.rlim_cur = rlim_t(largestFile() + leave);
    if (::prlimit(pid_t(pid), RLIMIT_FSIZE, &limit, nullptr) != 0) return false;
    limited_ = pid;
    return true;
}

void SmallDisk::roomy() {
    if (mounted_) {
        QFile::remove(path_ + "/ballast");
        return;
    }
    rlimit limit{};
    if (limited_ > 0 && ::prlimit(pid_t(limited_), RLIMIT_FSIZE, nullptr, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::prlimit(pid_t(limited_), RLIMIT_FSIZE, &limit, nullptr);
    }
    limited_ = 0;
}

qint64 SmallDisk::largestFile() const {
    qint64 largest = 0;
    QDirIterator it(path_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) largest = qMax(largest, QFileInfo(it.next()).size());
    return largest;
}

}  // namespace skyloom::reliability
