#pragma once

#include <QString>
#include <QtGlobal>

// Small helpers for the places that work on file descriptors directly
// (atomic rewrites, byte copies in place).
namespace skyloom {

// Owns one file descriptor; closes it on every path out.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    int release();
    // Closes now so that a failing close is seen; false with errno set.
    [[nodiscard]] bool close();

  private:
    int fd_;
};

// Writes every byte, retrying interrupted writes; false with errno set.
[[nodiscard]] bool WriteAll(int fd, const char* data, qint64 size);

// The cause of a failed file operation as a user names it, for the errors
// that are the machine's state rather than the file's: a full disk, a
// read-only file system, refused access, the descriptor limit; "" for
// other errors.
[[nodiscard]] QString FileSystemCause(int err);

// The program's error for a failed file operation: 53 for a missing file or
// folder (unless the file is one being made, whose missing folder is 75),
// 70 for refused access, 75 for anything else.
[[noreturn]] void ThrowFileError(int err, const QString& path, bool beingMade = false);

}  // namespace skyloom
