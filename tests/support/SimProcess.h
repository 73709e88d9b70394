#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace skyloom::test {

// SkyloomLiveSim with the test stream on a free port of 127.0.0.1; ended
// (SIGTERM, then SIGKILL) when destroyed.
class SimProcess {
  public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts with --port 0, the given arguments and the stream's; true once
    // it announced its address. Once stopped, it may be started again.
    bool start(const QStringList& args);
    QString address() const { return address_; }
    // SIGUSR1: the fault ends.
    void endFault();
    void stop();
    bool running() const { return p_.state() != QProcess::NotRunning; }
    // Everything printed so far.
    const QByteArray& output();
    int count(const QByteArray& needle) { return int(output().count(needle)); }

  private:
    QProcess p_;
    QString address_;
    QByteArray out_;
};

}  // namespace skyloom::test
