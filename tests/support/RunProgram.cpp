#include "support/RunProgram.h"

#include <QProcess>
#include <QStandardPaths>
#include <csignal>

#include "support/SimStream.h"

namespace skyloom::test {

RunResult RunProgram(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment, int timeoutMs) {
    QProcess p;
    if (!environment.isEmpty()) p.setProcessEnvironment(environment);
    p.start(program, arguments);
    RunResult r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString FindTool(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

RunningSim::RunningSim(const QString& usersFile, const QStringList& extra) {
    address_ = StartSim(process_, usersFile, QStringList{"--history", "0"} + extra);
}

RunningSim::~RunningSim() {
    if (process_.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        process_.waitForFinished(10000);
    }
}

}  // namespace skyloom::test
