/*
 * Drives the simulator as a child process: start() launches it and takes the address from its
 * first output line, and signals end a fault or the process itself. Text read from the pipe
 * gathers in out_, which start() clears.
 */
#include "support/SimProcess.h"

#include <QElapsedTimer>
#include <csignal>

#include "sim/ListeningLine.h"
#include "support/SimStream.h"

namespace skyloom::test {

namespace {

void Signal(const QProcess& p, int signal) {
    // processId() is 0 once the process has ended, and kill() with 0 would signal the test's own
    // process group.
    if (p.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(p.processId()), signal);
}

}  // namespace

SimProcess::~SimProcess() {
    stop();
}

bool SimProcess::start(const QStringList& args) {
    out_.clear();
    address_.clear();
    p_.setProcessChannelMode(QProcess::SeparateChannels);
    p_.start(SimExecutable(), QStringList{"--port", "0"} + args + StreamArgs());
    if (!p_.waitForStarted(10000)) return false;
    QElapsedTimer t;
    t.start();
    // The line may arrive in pieces, so reading goes on until its newline or for 10 s.
    while (!out_.contains('\n') && t.elapsed() < 10000) {
        p_.waitForReadyRead(100);
        out_ += p_.readAllStandardOutput();
    }
    address_ =
        QString::fromStdString(sim::ListeningAddress(out_.left(out_.indexOf('\n')).toStdString()));
    return !address_.isEmpty();
}

void SimProcess::endFault() {
    Signal(p_, SIGUSR1);
}

void SimProcess::stop() {
    if (p_.state() == QProcess::NotRunning) return;
    Signal(p_, SIGTERM);
    if (!p_.waitForFinished(10000)) {
        Signal(p_, SIGKILL);
        p_.waitForFinished(5000);
    }
    // Keeps what was printed while shutting down, so output() still has it.
    out_ += p_.readAllStandardOutput();
}

const QByteArray& SimProcess::output() {
    // Pulls what the pipe holds without an event loop running.
    if (p_.state() == QProcess::Running) p_.waitForReadyRead(0);
    out_ += p_.readAllStandardOutput();
    return out_;
}

}  // namespace skyloom::test
