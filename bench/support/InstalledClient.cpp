/*
 * Lays out a complete client installation under one root folder and runs the simulated server and
 * the client against it as separate processes. The constructor installs the build, writes the
 * login files and fills the database; writeSettings then needs the address that startServer
 * returns, so the server comes up before the settings are written and before startClient. The free
 * functions at the end measure from outside, through the tick databases and /proc. What goes wrong
 * in setting up or starting surfaces as a thrown Failure, which RunReportingFailure turns into an
 * error line and exit status 1.
 */
#include "support/InstalledClient.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sim/ListeningLine.h"
#include "support/SqliteFile.h"

namespace skyloom::bench {

// Failure does not derive from std::exception, so a caller needs a catch clause of its own for it.
void Fail(const std::string& what) {
    throw Failure{what};
}

int RunReportingFailure(const char* name, int argc, char** argv,
                        int (*run)(const QCoreApplication&)) {
    QCoreApplication app(argc, argv);
    try {
        // Locals of run, such as its QProcess objects, are destroyed while the exception unwinds,
        // before the message is printed.
        return run(app);
    } catch (const Failure& f) {
        std::fprintf(stderr, "%s: %s\n", name, f.what.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
    }
    return 1;
}

// Creates missing parent folders first and replaces earlier content, so callers may name files in
// folders that do not exist yet.
void WriteFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        Fail("cannot write " + path.toStdString());
    f.write(content);
}

// The members are initialized in the order the header declares them, and data is built from
// program, so program must stay declared before data.
ClientFolder::ClientFolder(const QString& buildDir, const QString& rootDir,
                           const QStringList& counters)
    : build(buildDir), root(rootDir), program(rootDir + "/program"), data(program + "/Data/") {
    // Nothing from an earlier run survives: old tick files would otherwise be counted as ticks
    // stored by this one.
    QDir(root).removeRecursively();
    QProcess install;
    install.start("cmake", {"--install", build, "--prefix", program});
    if (!install.waitForFinished(120000) || install.exitCode() != 0) Fail("cmake --install failed");
    QDir().mkpath(data);
    WriteFile(program + "/SkyloomLive.Ini", "[Last]\r\n");
    WriteFile(program + "/Skyloom.ini", "[User]\r\nUID=bench\r\nPID=bench\r\n");
    QFile::copy(build + "/data/stckinfo.skd", data + "stckinfo.skd");
    // This path lies under root/config, which environment() passes on as XDG_CONFIG_HOME; the two
    // must change together. The same holds for root/home and HOME.
    WriteFile(root + "/config/Quenmar/Quenmar.ini", "[StartUp]\r\nLocationMap=bench-pw\r\n");
    QFile(root + "/config/Quenmar/Quenmar.ini")
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    WriteFile(root + "/users.txt", "bench:bench-pw\n");
    QDir().mkpath(root + "/home");

    SqliteFile main((program + "/SkyloomLive.skd").toStdString());
    // The installed database may bring rows of its own; the run must follow exactly the counters
    // given.
    main.exec("DELETE FROM Feed");
    main.exec("DELETE FROM StockInfo");
    // One transaction for all inserts: without it SQLite would commit each of the three rows per
    // counter separately, which is slow for thousands of counters.
    main.exec("BEGIN");
    // Numbers the charts across all counters: the first counter gets 1 and 2, the second 3 and 4.
    int list = 1;
    for (const QString& code : counters) {
        main.exec("INSERT INTO Feed (CounterCode) VALUES ('" + code.toStdString() + "')");
        for (const ChartEntry& c : {ChartEntry{code, 5, "M"}, ChartEntry{code, 100, "T"}}) {
            main.exec("INSERT INTO StockInfo (List, CounterCode, No, Type) VALUES (" +
                      std::to_string(list++) + ", '" + code.toStdString() + "', " +
                      std::to_string(c.no) + ", '" + c.type.toStdString() + "')");
            charts.push_back(c);
        }
    }
    main.exec("COMMIT");
}

void ClientFolder::writeSettings(const QString& address, const QByteArray& extra) const {
    // extra stands before the defaults because the first of two equal keys counts:
    // FastProcessing=1 given there wins over the FastProcessing=0 below.
    WriteFile(program + "/SkyloomLiveClient.ini",
              "[Setting]\r\n" + extra + "UseServer=3\r\nServerUserDefine=" + address.toUtf8() +
                  "\r\nSkyloomDataPath=" + data.toUtf8() +
                  "\r\nSystemTray=0\r\nAutoConnect=1\r\nSpeedMode=10\r\nFastProcessing=0"
                  "\r\nDatabasePassword=Kestrelwood\r\nDumpUserID=\r\nDumpUserPrefix=\r\n");
}

QProcessEnvironment ClientFolder::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root + "/home");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

QString ClientFolder::startServer(QProcess& server, const QStringList& options) const {
    // Port 0 leaves the choice of a free port to the system, so the real address has to be read
    // from the server's first output line.
    server.start(simulator(), QStringList{"--port", "0", "--users", root + "/users.txt"} + options);
    if (!server.waitForReadyRead(10000)) Fail("the simulated server did not start");
    const std::string line = server.readLine().toStdString();
    const std::string address = sim::ListeningAddress(line);
    if (address.empty()) Fail("unexpected server line " + line);
    return QString::fromStdString(address);
}

void ClientFolder::startClient(QProcess& client) const {
    client.setProcessEnvironment(environment());
    client.setStandardErrorFile(root + "/client.err");
    client.start(program + "/SkyloomLive", {"--headless", "--program-folder", program});
    if (!client.waitForStarted()) Fail("the client did not start");
}

void ClientFolder::copyTemplates() const {
    for (const ChartEntry& c : charts) {
        const QString ticks = program + "/" + c.code + ".skr";
        // Both charts of a counter share one tick database, so the second finds it already there;
        // each chart has its own file in data.
        if (!QFile::exists(ticks)) QFile::copy(program + "/Template1R.skr", ticks);
        QFile::copy(program + "/Template2R.skr", data + c.file());
    }
}

QDate LastTradingDay() {
    // Qt counts Monday as 1, so 6 and 7 are the weekend. Run on a Monday, this steps from Sunday
    // over Saturday to Friday.
    QDate day = QDate::currentDate().addDays(-1);
    while (day.dayOfWeek() > 5) day = day.addDays(-1);
    return day;
}

QStringList GeneratedCounters(int n) {
    QStringList codes;
    for (int i = 1; i <= n; ++i) codes << QStringLiteral("SC%1").arg(i, 4, 10, QLatin1Char('0'));
    return codes;
}

long long StoredTicks(const QString& path) {
    if (!QFile::exists(path)) return 0;
    try {
        SqliteFile db(path.toStdString(), true);
        // max over an empty table is NULL, which coalesce turns into 0.
        return db.scalar("SELECT coalesce(max(rowid), 0) FROM Counter");
    } catch (const std::exception&) {
        return 0;
    }
}

double CpuSeconds(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted only after the last one. Skipping two characters passes the parenthesis and the
    // space.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) Fail("cannot read the client's CPU time");
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields after the name start at 3 (state); utime is 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    // Both times are in clock ticks: at 100 ticks per second, 250 user and 50 system ticks give
    // 3.0 seconds.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double PeakMegabytes(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The kernel gives the figure in kB, so 204800 becomes 200; stod skips the leading blanks and
    // stops before the unit.
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    Fail("cannot read the client's peak memory");
}

}  // namespace skyloom::bench
