#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "support/InstalledProgram.h"
#include "support/SimStream.h"

// What the reliability tests share: the simulated server and the headless
// client as processes, an installed program folder with its Skyloom side,
// the stored ticks against the simulated stream, file checks and the
// figures each test reports.
namespace skyloom::reliability {

using test::DumpedStream;
using test::RowCount;
using test::StoredTicks;
using test::StreamArgs;

// SkyloomLiveSim on a free port of 127.0.0.1.
class SimProcess {
  public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts with --port 0, the given arguments and the stream's; true once
    // it announced its address.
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

// Every row of a chart file (bars and the minute bookmark), in order.
QStringList ChartRows(const QString& path);
// "ok", or what PRAGMA integrity_check (or opening the file) reports.
QString Integrity(const QString& path);
// The database files (.skr, .skd) in a folder, full paths, sorted.
QStringList DatabaseFiles(const QString& folder);

// An installed program folder that is also Skyloom's folder: user "demo"
// with password "s3cret", the stock list in the data folder, and the
// settings file pointed at a server.
class Installation {
  public:
    Installation();
    bool ok() const { return program_.ok(); }
    QString folder() const { return folder_; }  // ends with "/"
    QString data() const { return data_; }      // ends with "/"
    QString root() const;                       // the scratch area holding folder()
    QString usersFile() const { return folder_ + "users.txt"; }
    QProcessEnvironment environment() const { return program_.environment(); }
    QString executable() const { return program_.executable(); }
    // SkyloomLiveClient.ini for a server address, polling without delay and
    // auto-connect, fast processing unless told otherwise (then the pauses
    // that keep a window responsive sleep: 5 ms after each reply line).
    void writeClientSettings(const QString& server, bool fastProcessing = true) const;
    // Points the process's own globals (SetProgramFolder, gsDataPath) here,
    // for in-process checks and rebuilds.
    void useInThisProcess() const;

  private:
    test::InstalledProgram program_;
    QString folder_, data_;
};

// SkyloomLive --headless on an installation.
class ClientProcess {
  public:
    ClientProcess() = default;
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // In the installation's program folder, or in programFolder when given.
    void start(const Installation& installation, const QString& programFolder = {});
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
};

// The current test's figures: printed, and added to reliability-figures.txt
// in the build folder as "Suite.Test: key=value ...", for docs/RELIABILITY.md.
void Figure(const QString& text);

// Another run of this test executable doing one job (see main.cpp), with
// the environment given.
QString SelfPath();

}  // namespace skyloom::reliability
