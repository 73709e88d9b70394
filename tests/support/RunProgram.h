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

}  // namespace skyloom::test
