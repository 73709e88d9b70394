#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

// The end-to-end workloads' common ground: a program folder installed from
// this build with a Skyloom side as a user has it, the simulated server and
// the headless client as separate processes, and what /proc says of them.
namespace skyloom::bench {

// Thrown to main, so that the processes started are stopped on the way
// (a QProcess ends its process when destroyed).
struct Failure {
    std::string what;
};
[[noreturn]] void Fail(const std::string& what);
// main of a workload: runs it in a QCoreApplication; a failure is one line
// on standard error and status 1.
int RunReportingFailure(const char* name, int argc, char** argv,
                        int (*run)(const QCoreApplication&));

void WriteFile(const QString& path, const QByteArray& content);

// One row of StockInfo.
struct ChartEntry {
    QString code;
    int no;
    QString type;
    QString file() const { return code + QString::number(no) + type + ".skd"; }
};

// `cmake --install` of the build into root/program, the Skyloom side (login
// files, stock list, data folder) and the counters in Feed, each with a
// 5-minute and a 100-tick chart. The user is "bench" with password
// "bench-pw" (root/users.txt for the server).
struct ClientFolder {
    QString build, root, program, data;
    std::vector<ChartEntry> charts;

    ClientFolder(const QString& buildDir, const QString& rootDir, const QStringList& counters);
    // SkyloomLiveClient.ini for the server at address: speed mode 10 unless
    // extra says otherwise (later keys of the same name are not read).
    void writeSettings(const QString& address, const QByteArray& extra) const;
    // HOME, XDG_CONFIG_HOME and the offscreen platform for the client.
    QProcessEnvironment environment() const;
    QString simulator() const { return build + "/SkyloomLiveSim"; }
    // Starts SkyloomLiveSim with the users file and the given options;
    // returns the address it listens on.
    QString startServer(QProcess& server, const QStringList& options) const;
    // Starts SkyloomLive --headless; its standard error goes to root/client.err.
    void startClient(QProcess& client) const;
    // A desk that follows many counters has their files from earlier days:
    // each tick database and chart file starts as the template the program
    // would copy, so that a run measures the polling, not the making of
    // thousands of files.
    void copyTemplates() const;
};

// The last weekday before today: the simulated stream's day. The client
// refuses ticks dated a day or more ahead of its clock, and the simulator
// moves a weekend origin on to the Monday.
QDate LastTradingDay();

// n generated counter codes of one length (so that no two chart file names
// meet): SC0001, SC0002, ...
QStringList GeneratedCounters(int n);

// Ticks in a tick database (a counter's .skr); 0 while it is missing or
// being made. The client only appends ticks during a run (its purge keeps
// three months), so the greatest rowid is the count, read without a scan:
// cheap enough to look at hundreds of files several times a second.
long long StoredTicks(const QString& path);

// User plus system CPU seconds of a process.
double CpuSeconds(qint64 pid);
// Peak resident memory in MB (VmHWM).
double PeakMegabytes(qint64 pid);

}  // namespace skyloom::bench
