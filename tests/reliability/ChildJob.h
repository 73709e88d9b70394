#pragma once

#include <signal.h>

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include "Harness.h"

namespace skyloom::reliability {

// One run of this executable doing a job of ChildJobs.h in a child process,
// so that a test can kill it at any moment; killed when it goes out of scope.
class Job {
  public:
    explicit Job(const QStringList& args) {
        p_.setProcessChannelMode(QProcess::MergedChannels);
        p_.start(SelfPath(), QStringList{"--child"} + args);
        p_.waitForStarted(10000);
    }
    ~Job() {
        if (p_.state() != QProcess::NotRunning) kill();
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // Waits up to ms; true when the job ended by itself, successfully.
    bool finish(int ms) {
        if (!p_.waitForFinished(ms)) return false;
        return p_.exitStatus() == QProcess::NormalExit && p_.exitCode() == 0;
    }
    bool running() const { return p_.state() != QProcess::NotRunning; }
    void kill() {
        ::kill(static_cast<pid_t>(p_.processId()), SIGKILL);
        p_.waitForFinished(10000);
    }
    QByteArray output() { return p_.readAll(); }

  private:
    QProcess p_;
};

}  // namespace skyloom::reliability
