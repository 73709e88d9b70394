#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace skyloom::test {

struct RunResult {
    int status = -1;  // -1: did not start, crashed or timed out
    QByteArray out, err;
};

// Runs a program to its end (at most timeoutMs) with the environment given
// (the process's own when empty).
RunResult RunProgram(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment = QProcessEnvironment(),
                     int timeoutMs = 120000);

// The full path of a tool on the PATH, or "" when it is not installed.
QString FindTool(const QString& name);

// Starts SkyloomLiveSim (the test stream, a free port, users "demo:s3cret"
// from usersFile) and returns "127.0.0.1:PORT", or "" when it did not start.
class RunningSim {
  public:
    explicit RunningSim(const QString& usersFile, const QStringList& extra = {});
    ~RunningSim();
    RunningSim(const RunningSim&) = delete;
    RunningSim& operator=(const RunningSim&) = delete;
    const QString& address() const { return address_; }

  private:
    QProcess process_;
    QString address_;
};

}  // namespace skyloom::test
