#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <functional>

namespace skyloom::reliability {

// A small file system for a program folder: a tmpfs of its own when this
// process may mount one, else a file-size limit on the processes that write
// there (the soft RLIMIT_FSIZE, lowered and raised again from outside with
// prlimit). SKYLOOM_RELIABILITY_NO_MOUNT=1 forces the limit.
class SmallDisk {
  public:
    explicit SmallDisk(qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    QString path() const { return path_; }
    bool mounted() const { return mounted_; }
    QString kind() const { return mounted_ ? "tmpfs" : "RLIMIT_FSIZE"; }

    // For a process that will write to the disk: SIGXFSZ ignored, so that a
    // refused write fails (EFBIG) instead of killing it.
    std::function<void()> childSetup() const;

    // Full: at most `leave` bytes free (tmpfs), or files of process pid
    // limited to the largest file's size now plus `leave`.
    bool fill(qint64 pid, qint64 leave = 0);
    // Room again.
    void roomy();

  private:
    qint64 largestFile() const;

    QTemporaryDir dir_;
    QString path_;
    bool mounted_ = false;
    qint64 limited_ = 0;
};

}  // namespace skyloom::reliability
