// Catching up: SkyloomLiveSim holding a day of history per counter (one
// tick a second on average, some 28 800 ticks) and releasing further ticks
// at a rate, and the installed SkyloomLive --headless logging in and
// fetching it all, with a 5-minute and a 100-tick chart per counter.
// Measures the ticks stored per counter per second while the backlog lasts
// and the time until every counter holds the whole stream.
//
//   skyloom_catchup_bench [--counters N] [--fast 0|1] [--catch-up 0|1]
//                         [--rate R] [--history DAYS] [--speed-mode M]
//                         [--limit S] [--seconds W]
//
// With --seconds W it watches instead how far behind the server the client
// stays over a window of W seconds (no history: the ticks come at the rate
// only), for a slow speed mode with a busy counter.
//
// Prints one line of JSON with the figures.
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "connection/SpeedModes.h"
#include "support/InstalledClient.h"
#include "support/Workspace.h"

namespace {

using Clock = std::chrono::steady_clock;
using skyloom::bench::ClientFolder;
using skyloom::bench::CpuSeconds;
using skyloom::bench::Fail;
using skyloom::bench::PeakMegabytes;
using skyloom::bench::StoredTicks;
using skyloom::bench::Workspace;

struct Options {
    int counters = 4;
    bool fast = false;
    bool catchUp = true;
    double rate = 1;
    int historyDays = 1;
    int speedMode = 10;
    double limit = 300;  // gives up on the backlog after this long
    double seconds = 0;  // > 0: watch the lag for this long instead
};

Options ParseArgs(const QStringList& args) {
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& name = args[i];
        const QString& value = args[i + 1];
        if (name == "--counters")
            o.counters = value.toInt();
        else if (name == "--fast")
            o.fast = value == "1";
        else if (name == "--catch-up")
            o.catchUp = value != "0";
        else if (name == "--rate")
            o.rate = value.toDouble();
        else if (name == "--history")
            o.historyDays = value.toInt();
        else if (name == "--speed-mode")
            o.speedMode = value.toInt();
        else if (name == "--limit")
            o.limit = value.toDouble();
        else if (name == "--seconds")
            o.seconds = value.toDouble();
        else
            Fail("unknown option " + name.toStdString());
    }
    if (o.counters < 1) Fail("--counters must be at least 1");
    return o;
}

QStringList Codes(int n) {
    if (n == 4) return {"COMPOSITE", "FKLI1", "FKLI2", "FKLI3"};
    QStringList codes;
    for (int i = 1; i <= n; ++i) codes << QStringLiteral("S%1").arg(i, 3, 10, QLatin1Char('0'));
    return codes;
}

// The server's default: 09:00 of the last weekday before today, so that
// the history is one whole trading day.
QDate HistoryDay() {
    return skyloom::bench::LastTradingDay();
}

// Ticks of a code's stream before the end of the history.
long long HistoryCount(const QString& sim, const QString& code, const QString& origin,
                       const QString& historyEnd) {
    QProcess dump;
    dump.start(sim, {"--dump", code, "--count", "40000", "--origin", origin});
    if (!dump.waitForFinished(60000) || dump.exitCode() != 0) Fail("the stream dump failed");
    long long n = 0;
    const QByteArray end = historyEnd.toUtf8();
    for (const QByteArray& line : dump.readAllStandardOutput().split('\n'))
        if (!line.isEmpty() && line.left(19) < end) ++n;
    if (n >= 40000) Fail("a day of history holds more than 40 000 ticks");
    return n;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Seconds between requests in a speed mode, as the client has them.
int PollSeconds(int mode) {
    const auto m = skyloom::SpeedModeFor(mode);
    return m ? m->pollTicks : 1;
}

}  // namespace

int Run(const QCoreApplication& app);

int main(int argc, char** argv) {
    return skyloom::bench::RunReportingFailure("skyloom_catchup_bench", argc, argv, Run);
}

int Run(const QCoreApplication& app) {
    const Options o = ParseArgs(app.arguments());
    const bool lagMode = o.seconds > 0;
    const QString build = QStringLiteral(SKYLOOM_BUILD_DIR);
    const QString root =
        QString::fromStdString(Workspace::get().folder("catchup-" + std::to_string(o.counters)));
    const QStringList codes = Codes(o.counters);
    const ClientFolder folder(build, root, codes);

    const int historyDays = lagMode ? 0 : o.historyDays;
    const QDate day = lagMode ? QDate::currentDate() : HistoryDay();
    const QString origin = day.toString("yyyy-MM-dd") + " 09:00:00";
    const QString historyEnd = day.addDays(historyDays).toString("yyyy-MM-dd") + " 09:00:00";
    std::vector<long long> history(std::size_t(codes.size()), 0);
    if (historyDays > 0)
        for (qsizetype c = 0; c < codes.size(); ++c)
            history[std::size_t(c)] =
                HistoryCount(folder.simulator(), codes[c], origin, historyEnd);

    QProcess server;
    const QString address =
        folder.startServer(server, {"--rate", QString::number(o.rate), "--history",
                                    QString::number(historyDays), "--origin", origin});
    const Clock::time_point released0 = Clock::now();
    const auto sinceServer = [&] { return Seconds(Clock::now() - released0); };
    const auto released = [&](double at) {
        return static_cast<long long>(std::floor(o.rate * std::max(0.0, at)));
    };

    QByteArray extra = "SpeedMode=" + QByteArray::number(o.speedMode) + "\r\n";
    if (o.fast) extra += "FastProcessing=1\r\n";
    if (!o.catchUp) extra += "CatchUp=0\r\n";
    folder.writeSettings(address, extra);
    QProcess client;
    folder.startClient(client);
    const qint64 pid = client.processId();
    const double clientStart = sinceServer();
    const double cpu0 = CpuSeconds(pid);

    QFile clientLog(root + "/client.log");
    clientLog.open(QIODevice::WriteOnly);
    long long problems = 0, requests = 0, catchUpLines = 0;
    bool counting = false;  // once the first ticks are stored
    QByteArray pending;
    auto drain = [&] {
        QCoreApplication::processEvents();
        pending += client.readAllStandardOutput();
        const QByteArray stamp = QByteArray::number(sinceServer(), 'f', 3);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end + 1);
            pending.remove(0, end + 1);
            clientLog.write(stamp + ' ' + line);
            // (Before the first reply the charts' tick databases are missing:
            // the README's first-run entries, one per chart.)
            problems += counting && (line.startsWith("error-log:") || line.startsWith("message:"));
            catchUpLines += line.startsWith("status: Catching Up");
        }
        for (QByteArray line = server.readLine(); !line.isEmpty(); line = server.readLine())
            requests += line.startsWith("request /GetData.asp");
    };

    const std::size_t n = std::size_t(codes.size());
    std::vector<double> firstAt(n, -1), doneAt(n, -1);
    std::vector<long long> stored(n, 0), storedAtFirst(n, 0);
    const int lookMs = o.counters > 10 ? 500 : 100;
    double maxLagTicks = 0, lastLook = 0;
    bool all = false;
    const double end = clientStart + (lagMode ? o.seconds + 20 : o.limit);
    while (sinceServer() < end && client.state() != QProcess::NotRunning) {
        drain();
        const double now = sinceServer();
        lastLook = now;
        all = true;
        for (std::size_t c = 0; c < n; ++c) {
            stored[c] = StoredTicks(folder.program + "/" + codes[qsizetype(c)] + ".skr");
            if (firstAt[c] < 0 && stored[c] > 0) {
                counting = true;
                firstAt[c] = now;
                storedAtFirst[c] = stored[c];
            }
            // The whole stream: the history and what came until two seconds
            // ago (at "No Delay" a request goes out every second or so).
            if (doneAt[c] < 0 && stored[c] > 0 && stored[c] >= history[c] + released(now - 2.0))
                doneAt[c] = now;
            all = all && doneAt[c] >= 0;
            // The lag after the first reply landed (the log-in aside).
            if (lagMode && firstAt[c] >= 0 && now > clientStart + 20)
                maxLagTicks = std::max(maxLagTicks, double(released(now) - stored[c]));
        }
        if (!lagMode && all) break;
        QThread::msleep(static_cast<unsigned long>(lookMs));
    }
    drain();
    const double cpu1 = CpuSeconds(pid);
    const double peak = PeakMegabytes(pid);
    ::kill(pid_t(pid), SIGTERM);
    // At the shipped pace a large reply is stored to its end first.
    const bool clientEnded = client.waitForFinished(120000);
    ::kill(pid_t(server.processId()), SIGTERM);
    server.waitForFinished(10000);

    // Per counter: the backlog (history) over the time from its first stored
    // tick to holding the whole stream; without the end, the rate so far.
    double rateSum = 0, rateMin = -1, firstTick = -1, caughtUp = -1;
    for (std::size_t c = 0; c < n; ++c) {
        const double from = firstAt[c];
        if (from < 0) continue;
        if (firstTick < 0 || from < firstTick) firstTick = from;
        const double until = doneAt[c] >= 0 ? doneAt[c] : lastLook;
        const double ticks =
            doneAt[c] >= 0 ? double(history[c]) : double(stored[c] - storedAtFirst[c]);
        const double r = until > from ? ticks / (until - from) : 0;
        rateSum += r;
        rateMin = rateMin < 0 ? r : std::min(rateMin, r);
        if (doneAt[c] >= 0) caughtUp = std::max(caughtUp, doneAt[c] - clientStart);
    }
    long long historySum = 0;
    for (long long h : history) historySum += h;
    const double meanRate = rateSum / double(n);
    const double wall = lastLook - clientStart;
    std::printf(
        "{\"counters\": %d, \"pace\": \"%s\", \"catch_up\": %s, \"speed_mode\": %d, "
        "\"rate_per_counter\": %.2f, \"history_ticks_per_counter\": %.0f, "
        "\"caught_up\": %s, \"caught_up_s\": %.2f, \"first_tick_s\": %.2f, "
        "\"backlog_ticks_per_counter_per_s\": %.1f, \"slowest_counter_ticks_per_s\": %.1f, "
        "\"estimated_caught_up_s\": %.1f, \"data_requests\": %lld, \"catch_up_status_lines\": "
        "%lld, \"lag_window_s\": %.1f, \"max_lag_ticks\": %.0f, \"max_lag_s\": %.2f, "
        "\"interval_s\": %d, \"cpu_percent\": %.1f, \"peak_rss_mb\": %.1f, "
        "\"client_problems\": %lld, \"clean_exit\": %s}\n",
        o.counters, o.fast ? "fast" : "default", o.catchUp ? "true" : "false", o.speedMode, o.rate,
        double(historySum) / double(n), all ? "true" : "false", caughtUp,
        firstTick < 0 ? -1.0 : firstTick - clientStart, meanRate, rateMin,
        all ? caughtUp
            : (meanRate > 0 ? (firstTick - clientStart) + double(historySum) / double(n) / meanRate
                            : -1.0),
        requests, catchUpLines, lagMode ? o.seconds : 0.0, maxLagTicks,
        o.rate > 0 ? maxLagTicks / o.rate : 0.0, PollSeconds(o.speedMode),
        wall > 0 ? 100.0 * (cpu1 - cpu0) / wall : 0.0, peak, problems,
        clientEnded && client.exitCode() == 0 ? "true" : "false");
    return 0;
}
