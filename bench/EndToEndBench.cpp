// End to end: SkyloomLiveSim feeding ticks at a steady rate and the
// installed SkyloomLive --headless polling it in speed mode 10 with 8
// charts. Measures, for every tick and every chart of its counter, the
// delay from the moment the server makes the tick available to the moment
// the chart file holds a bar containing it; and the client's CPU share and
// peak memory over the measured window.
//
//   skyloom_e2e_bench [--seconds S] [--rate TICKS_PER_S_PER_COUNTER] [--fast 0|1]
//                     [--counters N [--total-rate TICKS_PER_S] [--watch K]]
//                     [--speed MODE] [--name NAME] [--trace SECONDS]
//
// --counters N follows N generated counters instead of the four named ones
// (the scale runs): the delay is sampled on the charts of K of them spread
// over the list, while the stored ticks of all of them are counted at both
// ends of the window against what the server had released, which tells
// whether the client keeps up with the stream. --total-rate spreads a total
// over the counters instead of a rate per counter.
//
// --trace S then counts the client's file syncs, opens and deletions per
// data request for S seconds with strace (after the window: strace's stops
// slow the client). The descriptors it holds and the size of its logs are
// taken at the window's end.
//
// Prints one line of JSON with the figures.
#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/InstalledClient.h"
#include "support/PostgresServer.h"
#include "support/SqliteFile.h"
#include "support/Workspace.h"

namespace {

using Clock = std::chrono::steady_clock;
using skyloom::bench::ChartEntry;
using skyloom::bench::ClientFolder;
using skyloom::bench::CpuSeconds;
using skyloom::bench::Fail;
using skyloom::bench::PeakMegabytes;
using skyloom::bench::SqliteFile;
using skyloom::bench::SqliteStatement;
using skyloom::bench::StoredTicks;
using skyloom::bench::Workspace;

const QStringList kCounters = {"COMPOSITE", "FKLI1", "FKLI2", "FKLI3"};
struct Options {
    double seconds = 60;
    double rate = 12.5;    // per counter: 50 ticks a second over the four
    double totalRate = 0;  // when set: spread over the counters
    int counters = 0;      // 0: the four named counters
    int watch = 8;         // counters whose charts are watched, with --counters
    int speed = 10;        // speed mode: 10 is "No Delay"
    QString name;          // the work folder's name
    bool fast = false;
    bool mirror = false;      // the PostgreSQL mirror on, into a server started for the run
    double grace = 5;         // observing goes on this long after the window
    double traceSeconds = 0;  // then syscalls are counted this long (--trace S)
    double warmUpLimit = 60;  // more with many counters: their files are made first
};

// A tick's place in time order.
struct Key {
    std::string dateTime;
    int no = 0;
    auto operator<=>(const Key&) const = default;
};

// The counter's stream as the server makes it, in order.
std::vector<Key> Stream(const QString& sim, const QString& code, std::size_t count,
                        const QString& origin) {
    QProcess dump;
    dump.start(sim, {"--dump", code, "--count", QString::number(count), "--seed", "7", "--origin",
                     origin});
    if (!dump.waitForFinished(60000) || dump.exitCode() != 0) Fail("the stream dump failed");
    std::vector<Key> keys;
    for (const QByteArray& line : dump.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(',');
        if (f.size() < 6) continue;
        keys.push_back({f[0].toStdString(), f[5].toInt()});
    }
    if (keys.size() != count) Fail("short stream dump");
    return keys;
}

// The latest bar's key, or nothing while the chart is missing or empty.
std::optional<Key> LatestBar(const QString& path) {
    if (!QFile::exists(path)) return std::nullopt;
    try {
        SqliteFile db(path.toStdString(), true);
        SqliteStatement q(
            db, "SELECT DateTime, No FROM Counter ORDER BY DateTime DESC, No DESC LIMIT 1");
        if (!q.step() || sqlite3_column_type(q.get(), 0) == SQLITE_NULL) return std::nullopt;
        return Key{reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)),
                   sqlite3_column_int(q.get(), 1)};
    } catch (const std::exception&) {
        return std::nullopt;  // being created: the next look will see it
    }
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// What strace -c counted of the syscalls asked for ("calls" per name).
std::map<std::string, long long> StraceCounts(const QString& summary) {
    std::map<std::string, long long> calls;
    QFile f(summary);
    if (!f.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> w = line.simplified().split(' ');
        // "% time  seconds  usecs/call  calls  [errors]  syscall"
        if (w.size() < 5 || w[0].startsWith('%') || w[0].startsWith('-')) continue;
        bool ok = false;
        const long long n = w[3].toLongLong(&ok);
        if (ok) calls[w.last().toStdString()] += n;
    }
    return calls;
}

// Open descriptors of a process, and the size of the logs beside a folder's
// databases in MB.
long long OpenDescriptors(qint64 pid) {
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
        .entryList(QDir::Files | QDir::System)
        .size();
}
double LogMegabytes(const QStringList& folders) {
    qint64 bytes = 0;
    for (const QString& folder : folders)
        for (const QFileInfo& f : QDir(folder).entryInfoList({"*-wal"}, QDir::Files))
            bytes += f.size();
    return double(bytes) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double rank = p * double(v.size() - 1);
    const std::size_t lo = std::size_t(rank);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (rank - double(lo));
}

Options ParseArgs(const QStringList& args) {
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            o.seconds = args[i + 1].toDouble();
        else if (args[i] == "--rate")
            o.rate = args[i + 1].toDouble();
        else if (args[i] == "--fast")
            o.fast = args[i + 1] == "1";
        else if (args[i] == "--counters")
            o.counters = args[i + 1].toInt();
        else if (args[i] == "--trace")
            o.traceSeconds = args[i + 1].toDouble();
        else if (args[i] == "--total-rate")
            o.totalRate = args[i + 1].toDouble();
        else if (args[i] == "--watch")
            o.watch = args[i + 1].toInt();
        else if (args[i] == "--speed")
            o.speed = args[i + 1].toInt();
        else if (args[i] == "--name")
            o.name = args[i + 1];
        else if (args[i] == "--mirror")
            o.mirror = args[i + 1] == "1";
        else
            Fail("unknown option " + args[i].toStdString());
    }
    if (o.counters > 0 && o.totalRate > 0) o.rate = o.totalRate / o.counters;
    if (o.counters > 0) o.watch = std::clamp(o.watch, 1, o.counters);
    o.warmUpLimit = std::max(o.warmUpLimit, 0.1 * o.counters);
    return o;
}

// The followed counters: the four named ones, or n generated codes.
QStringList Counters(int n) {
    return n <= 0 ? kCounters : skyloom::bench::GeneratedCounters(n);
}

}  // namespace

int Run(const QCoreApplication& app);

int main(int argc, char** argv) {
    return skyloom::bench::RunReportingFailure("skyloom_e2e_bench", argc, argv, Run);
}

int Run(const QCoreApplication& app) {
    const Options o = ParseArgs(app.arguments());
    const QString build = QStringLiteral(SKYLOOM_BUILD_DIR);
    const QString sim = build + "/SkyloomLiveSim";
    const QString root = QString::fromStdString(Workspace::get().folder(
        (o.name.isEmpty() ? (o.fast ? "e2e-fast" : "e2e-default") : o.name).toStdString()));
    const QStringList counters = Counters(o.counters);
    // The counters whose charts are watched: all four named ones, or K
    // spread evenly over the generated list.
    QStringList watched;
    if (o.counters <= 0) {
        watched = counters;
    } else {
        for (int k = 0; k < o.watch; ++k)
            watched << counters[int(static_cast<long long>(k) * o.counters / o.watch)];
    }
    // Two charts per counter: a 5-minute and a 100-tick chart.
    const ClientFolder folder(build, root, counters);
    const QString& program = folder.program;
    const QString& data = folder.data;
    std::vector<ChartEntry> charts;
    for (const ChartEntry& c : folder.charts)
        if (watched.contains(c.code)) charts.push_back(c);
    if (o.counters > 0) folder.copyTemplates();

    // The last trading day's ticks from the opening bell.
    const QString origin = skyloom::bench::LastTradingDay().toString("yyyy-MM-dd") + " 09:00:00";
    const std::size_t streamLength =
        std::size_t(o.rate * (o.seconds + o.grace + o.warmUpLimit + 30)) + 100;
    std::map<QString, std::vector<Key>> streams;
    for (const QString& code : watched) streams[code] = Stream(sim, code, streamLength, origin);

    QProcess server;
    QStringList serverArgs = {
        "--rate", QString::number(o.rate, 'g', 10), "--history", "0", "--seed", "7", "--origin",
        origin};
    if (o.counters <= 0) serverArgs << "--counters" << counters.join(',');
    const QString address = folder.startServer(server, serverArgs);
    // The server counts its releases from just before its first line.
    const Clock::time_point released0 = Clock::now();

    folder.writeSettings(address, "SpeedMode=" + QByteArray::number(o.speed) + "\r\n" +
                                      (o.fast ? "FastProcessing=1\r\n" : ""));
    std::unique_ptr<skyloom::test::PostgresServer> mirrorServer;
    if (o.mirror) {
        mirrorServer = std::make_unique<skyloom::test::PostgresServer>(true);
        if (!mirrorServer->ok()) Fail(mirrorServer->why().toStdString());
        QFile settings(program + "/SkyloomLiveClient.ini");
        settings.open(QIODevice::Append);
        settings.write("[Mirror]\r\nUrl=" + mirrorServer->url().toUtf8() + "\r\n");
        settings.close();
        skyloom::bench::WriteFile(root + "/config/SkyloomLive/SkyloomLive.ini",
                                  QByteArray("[Mirror]\r\nPassword=") +
                                      skyloom::test::PostgresServer::kPassword + "\r\n");
    }
    QProcess client;
    folder.startClient(client);
    const qint64 pid = client.processId();

    // For each chart, when each tick of its counter was first seen in it.
    std::vector<std::vector<double>> seenAt(charts.size());  // seconds since released0
    std::vector<std::size_t> covered(charts.size(), 0);
    // The client's lines and the server's request log, each line stamped
    // with the seconds since the server's start.
    QFile clientLog(root + "/client.log"), serverLog(root + "/sim.log");
    clientLog.open(QIODevice::WriteOnly);
    serverLog.open(QIODevice::WriteOnly);
    QByteArray clientPending, serverPending;
    qsizetype problems = 0;  // error-log and message lines inside the window
    bool counting = false, tracing = false;
    // Data requests the server answered inside the window, and the most
    // ticks one reply carried (a reply of T ticks over C counters holding
    // ticks has T + 3 C lines, more when a counter's ticks span days).
    long long requests = 0, mostReplyTicks = 0, tracedRequests = 0;
    auto drain = [&](QProcess& p, QByteArray& pending, QFile& log, bool isClient) {
        pending += p.readAllStandardOutput();
        const QByteArray stamp = QByteArray::number(Seconds(Clock::now() - released0), 'f', 3);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end + 1);
            pending.remove(0, end + 1);
            log.write(stamp + ' ' + line);
            if (isClient && counting &&
                (line.startsWith("error-log:") || line.startsWith("message:")))
                ++problems;
            if (!isClient && tracing && line.startsWith("request /GetData.asp")) ++tracedRequests;
            if (!isClient && counting && line.startsWith("request /GetData.asp")) {
                ++requests;
                const qsizetype at = line.indexOf(" ticks=");
                if (at >= 0)
                    mostReplyTicks = std::max(
                        mostReplyTicks, line.mid(at + 7).split(' ')[0].trimmed().toLongLong());
            }
        }
    };
    auto look = [&] {
        QCoreApplication::processEvents();  // QProcess reads its pipes here
        drain(client, clientPending, clientLog, true);
        drain(server, serverPending, serverLog, false);
        bool all = true;
        for (std::size_t c = 0; c < charts.size(); ++c) {
            const std::optional<Key> latest = LatestBar(data + charts[c].file());
            const double now = Seconds(Clock::now() - released0);
            if (!latest) {
                all = false;
                continue;
            }
            const std::vector<Key>& keys = streams[charts[c].code];
            const std::size_t upTo =
                std::size_t(std::upper_bound(keys.begin(), keys.end(), *latest) - keys.begin());
            while (covered[c] < upTo) {
                seenAt[c].push_back(now);
                ++covered[c];
            }
        }
        return all;
    };

    // Warm-up: log-in and the first bars of every chart.
    const Clock::time_point startLimit =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmUpLimit));
    while (!look()) {
        if (Clock::now() > startLimit || client.state() == QProcess::NotRunning)
            Fail("the charts did not appear; see " + root.toStdString() + "/client.log");
        QThread::msleep(20);
    }

    // Ticks stored against ticks released, over every counter: the backlog.
    const auto backlog = [&](long long& stored) {
        stored = 0;
        for (const QString& code : counters) stored += StoredTicks(program + "/" + code + ".skr");
        const double released = std::floor(o.rate * Seconds(Clock::now() - released0));
        return static_cast<long long>(released * double(counters.size())) - stored;
    };
    // The CPU is taken from just before the first count to just before the
    // second, so that it covers as long a stretch as the ticks counted.
    long long stored0 = 0, stored1 = 0;
    const Clock::time_point cpuStart = Clock::now();
    const double cpu0 = CpuSeconds(pid);
    const long long backlog0 = backlog(stored0);

    const Clock::time_point windowStart = Clock::now();
    counting = true;
    const auto window =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    while (Clock::now() < windowStart + window) {
        look();
        QThread::msleep(20);
    }
    const Clock::time_point windowEnd = Clock::now();
    counting = false;
    const double cpu1 = CpuSeconds(pid);
    const double cpuWall = Seconds(Clock::now() - cpuStart);
    const double peak = PeakMegabytes(pid);
    const long long descriptors = OpenDescriptors(pid);
    const double logMb = LogMegabytes({program, data});
    const long long backlog1 = backlog(stored1);
    const auto grace =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.grace));
    while (Clock::now() < windowEnd + grace) {
        look();
        QThread::msleep(20);
    }
    const double observedUntil = Seconds(Clock::now() - released0);

    // File syncs, opens and deletions per data request: strace attached for
    // a stretch after the window (its stops slow the client, so the window's
    // figures are taken without it), long enough for a few requests.
    std::map<std::string, long long> calls;
    if (o.traceSeconds > 0 && QFile::exists("/usr/bin/strace")) {
        QProcess strace;
        const QString summary = root + "/strace.txt";
        strace.start("/usr/bin/strace",
                     {"-f", "-c", "-o", summary, "-e", "trace=fsync,fdatasync,openat,unlink", "-p",
                      QString::number(pid)});
        if (strace.waitForStarted()) {
            QThread::msleep(500);  // attached to every thread
            tracing = true;
            const Clock::time_point until =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(o.traceSeconds));
            while (Clock::now() < until) {
                look();
                QThread::msleep(20);
            }
            tracing = false;
            ::kill(pid_t(strace.processId()), SIGINT);
            strace.waitForFinished(20000);
            calls = StraceCounts(summary);
        }
    }
    const auto perRequest = [&](std::initializer_list<const char*> names) {
        if (calls.empty() || tracedRequests == 0) return -1.0;
        long long n = 0;
        for (const char* name : names) n += calls.count(name) ? calls.at(name) : 0;
        return double(n) / double(tracedRequests);
    };

    ::kill(pid_t(pid), SIGTERM);
    const bool clientEnded = client.waitForFinished(20000);
    ::kill(pid_t(server.processId()), SIGTERM);
    server.waitForFinished(10000);

    // Ticks released inside the window: tick k is available once the
    // server's count reaches k + 1.
    const double from = Seconds(windowStart - released0);
    const double to = Seconds(windowEnd - released0);
    std::vector<double> delays;
    std::size_t unseen = 0;
    for (std::size_t c = 0; c < charts.size(); ++c) {
        for (std::size_t k = 0;; ++k) {
            const double release = double(k + 1) / o.rate;
            if (release > to) break;
            if (release < from) continue;
            if (k < seenAt[c].size()) {
                delays.push_back(std::max(0.0, seenAt[c][k] - release));
            } else {
                delays.push_back(observedUntil - release);  // at least this long
                ++unseen;
            }
        }
    }

    drain(client, clientPending, clientLog, true);
    drain(server, serverPending, serverLog, false);

    const double wall = Seconds(windowEnd - windowStart);
    // The stored ticks taken between the two counts (each count itself
    // takes a moment; the window is the CPU's).
    const long long taken = stored1 - stored0;
    long long mirrored = -1;
    if (mirrorServer) {
        try {
            mirrored = mirrorServer->count("SELECT count(*) FROM tick");
        } catch (const std::exception&) {
            mirrored = 0;
        }
    }
    std::printf(
        "{\"pace\": \"%s\", \"mirrored\": %lld, \"seconds\": %.1f, \"rate_per_counter\": %.4f, "
        "\"counters\": %lld, "
        "\"charts\": %zu, \"charts_watched\": %zu, \"samples\": %zu, \"unseen\": %zu, "
        "\"delay_median_s\": %.3f, \"delay_p99_s\": %.3f, \"delay_max_s\": %.3f, "
        "\"cpu_percent\": %.2f, \"peak_rss_mb\": %.1f, \"client_problems\": %lld, "
        "\"ticks_stored\": %lld, \"cpu_s_per_1000_ticks\": %.4f, \"requests_per_s\": %.3f, "
        "\"most_reply_ticks\": %lld, \"backlog_start\": %lld, \"backlog_end\": %lld, "
        "\"open_descriptors\": %lld, \"log_mb\": %.1f, \"syncs_per_request\": %.0f, "
        "\"opens_per_request\": %.0f, \"unlinks_per_request\": %.0f, \"traced_requests\": %lld, "
        "\"clean_exit\": %s}\n",
        o.fast ? "fast" : "default", mirrored, wall, o.rate,
        static_cast<long long>(counters.size()), std::size_t(counters.size()) * 2, charts.size(),
        delays.size(), unseen, Percentile(delays, 0.5), Percentile(delays, 0.99),
        delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end()),
        100.0 * (cpu1 - cpu0) / cpuWall, peak, static_cast<long long>(problems), taken,
        taken > 0 ? 1000.0 * (cpu1 - cpu0) / double(taken) : 0.0, double(requests) / wall,
        mostReplyTicks, backlog0, backlog1, descriptors, logMb, perRequest({"fsync", "fdatasync"}),
        perRequest({"openat"}), perRequest({"unlink"}), tracedRequests,
        clientEnded && client.exitCode() == 0 ? "true" : "false");
    return 0;
}
