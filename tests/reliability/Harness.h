#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "support/Installation.h"
#include "support/SimProcess.h"
#include "support/SimStream.h"

// What the reliability tests share: the simulated server and the headless
// client as processes, an installed program folder with its Skyloom side,
// the stored ticks against the simulated stream, file checks and the
// figures each test reports.
namespace skyloom::reliability {

using test::DumpedStream;
using test::Installation;
using test::RowCount;
using test::SimProcess;
using test::StoredTicks;
using test::StreamArgs;

// Every row of a chart file (bars and the minute bookmark), in order.
QStringList ChartRows(const QString& path);
// "ok", or what PRAGMA integrity_check (or opening the file) reports.
QString Integrity(const QString& path);
// The database files (.skr, .skd) in a folder, full paths, sorted.
QStringList DatabaseFiles(const QString& folder);

// SkyloomLive --headless on an installation.
class ClientProcess {
  public:
    ClientProcess() = default;
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // In the installation's program folder, or in programFolder when given.
    void start(const Installation& installation, const QString& programFolder = {});
    // Variables added to the installation's environment by the next starts.
    void setEnvironment(const QProcessEnvironment& extra) { extra_ = extra; }
    // Runs in the child just before the program starts (limits, for example).
    void setChildSetup(std::function<void()> setup) { setup_ = std::move(setup); }
    // Runs until the condition holds on the output so far or the time is up.
    bool waitFor(const std::function<bool(const QByteArray& output)>& done, int maxMs);
    bool waitForLine(const QByteArray& text, int maxMs) {
        return waitFor([&](const QByteArray& out) { return out.contains(text); }, maxMs);
    }
    void kill();      // SIGKILL, then reaped
    int terminate();  // SIGTERM; the exit status, or -1 when it did not end in time
    bool running() const { return p_.state() != QProcess::NotRunning; }
    qint64 pid() const { return p_.processId(); }
    const QByteArray& output();  // everything since start()

  private:
    QProcess p_;
    QByteArray out_;
    std::function<void()> setup_;
    QProcessEnvironment extra_;
};

// The current test's figures: printed, and added to reliability-figures.txt
// in the build folder as "Suite.Test: key=value ...", for docs/RELIABILITY.md.
void Figure(const QString& text);

// Another run of this test executable doing one job (see main.cpp), with
// the environment given.
QString SelfPath();

}  // namespace skyloom::reliability
