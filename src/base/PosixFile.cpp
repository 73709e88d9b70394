/*
 * Manages raw file descriptors: gives each one a single owner, carries writes through to the last
 * byte, and turns an errno value into the AppError that fits it.
 */
#include "base/PosixFile.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/AppError.h"

namespace skyloom {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    return std::exchange(fd_, -1);
}

bool UniqueFd::close() {
    // Ownership is given up first, so the destructor cannot close the same number again, even when
    // this close fails.
    return ::close(release()) == 0;
}

bool WriteAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // After a short write the loop goes on with the rest: 4 of 10 bytes taken leaves 6 for the
        // next call.
        data += n;
        size -= n;
    }
    return true;
}

void ThrowFileError(int err, const QString& path, bool beingMade) {
    if (!beingMade && (err == ENOENT || err == ENOTDIR))
        throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found: ") + path);
    if (err == EACCES || err == EPERM || err == EROFS)
        throw AppError(ErrNo::PermissionDenied, QStringLiteral("Permission denied: ") + path);
    throw AppError(ErrNo::PathAccess, QStringLiteral("Path/File access error: ") + path +
                                          QStringLiteral(": ") + qt_error_string(err));
}

}  // namespace skyloom
