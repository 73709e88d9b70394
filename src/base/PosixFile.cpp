/*
 * Wraps descriptor ownership and complete writes, and turns errno values into the program's
 * errors. WriteAll and UniqueFd::close report failure through errno, which a caller must save
 * before another call changes it and can then pass to ThrowFileError.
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
    // Ownership is given up before the close, so even after a failure the destructor does not
    // close the number again, which may by then belong to another file.
    return ::close(release()) == 0;
}

bool WriteAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        // A write may take only part: of 10 bytes with 4 taken, the next pass sends the other 6.
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

QString FileSystemCause(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("the disk is full");
        case EROFS:
            return QStringLiteral("the file system is read-only");
        case EACCES:
        case EPERM:
            return QStringLiteral("permission denied");
        case EMFILE:
            return QStringLiteral("too many open files: the program's descriptor limit is reached");
        case ENFILE:
            return QStringLiteral("too many open files on the system");
        default:
            return QString();
    }
}

void ThrowFileError(int err, const QString& path, bool beingMade) {
    if (!beingMade && (err == ENOENT || err == ENOTDIR))
        throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found: ") + path);
    if (err == EACCES || err == EPERM)
        throw AppError(ErrNo::PermissionDenied, QStringLiteral("Permission denied: ") + path);
    if (err == EROFS)
        throw AppError(ErrNo::PermissionDenied, QStringLiteral("Permission denied: ") + path +
                                                    QStringLiteral(" (") + FileSystemCause(err) +
                                                    QLatin1Char(')'));
    // Empty for errors without a plain cause; then only the system's text follows the path.
    const QString cause = FileSystemCause(err);
    throw AppError(
        ErrNo::PathAccess,
        QStringLiteral("Path/File access error: ") + path + QStringLiteral(": ") +
            qt_error_string(err) +
            (cause.isEmpty() ? QString() : QStringLiteral(" (") + cause + QLatin1Char(')')));
}

}  // namespace skyloom
