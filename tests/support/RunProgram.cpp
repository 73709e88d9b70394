/*
 * Runs a program to its end, within a time limit, and collects its status and both output streams.
 */
#include "support/RunProgram.h"

#include <QProcess>
#include <QStandardPaths>

namespace skyloom::test {

RunResult RunProgram(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment, int timeoutMs) {
    QProcess p;
    if (!environment.isEmpty()) p.setProcessEnvironment(environment);
    p.start(program, arguments);
    RunResult r;
    // Also false when the program never started. Either way status keeps its initial -1, and what
    // was printed before the kill is still returned.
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

}  // namespace skyloom::test
