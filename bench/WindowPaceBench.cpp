// The window while it works: SkyloomLiveSim feeding N counters at a steady
// rate, and the main window of this build in this process (offscreen), in
// speed mode 10 with two charts per counter. The connection indicator is
// moved only by its 200 ms timer, so the gap between two of its repaints is
// how long the window left its events waiting; the status line, which work
// repaints directly, is not counted. Measures, over the window after the
// first reply: the longest and the 99th-percentile gap, the data replies
// answered, and the ticks stored against those released.
//
//   skyloom_window_bench [--counters N] [--seconds S] [--rate TICKS_PER_S] [--fast 0|1]
//
// Prints one line of JSON with the figures.
#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "support/InstalledClient.h"
#include "support/Workspace.h"
#include "ui/frmSkyloomLiveClient.h"

namespace {

using skyloom::bench::ClientFolder;
using skyloom::bench::Fail;

struct Options {
    int counters = 1000;
    double seconds = 60;
    double rate = 1;
    bool fast = false;
};

Options ParseArgs(const QStringList& args) {
    Options o;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--counters")
            o.counters = args[i + 1].toInt();
        else if (args[i] == "--seconds")
            o.seconds = args[i + 1].toDouble();
        else if (args[i] == "--rate")
            o.rate = args[i + 1].toDouble();
        else if (args[i] == "--fast")
            o.fast = args[i + 1] == "1";
        else
            Fail("unknown option " + args[i].toStdString());
    }
    if (o.counters < 1 || o.seconds <= 0 || o.rate <= 0) Fail("bad options");
    return o;
}

// Stamps every repaint of one widget, with the status line's text then.
class PaintClock : public QObject {
  public:
    PaintClock(QObject* watched, const QLabel* status) : status_(status) {
        watched->installEventFilter(this);
        clock_.start();
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            stamps_.push_back(now());
            statuses_.push_back(status_->text());
        }
        return false;
    }
    double now() const { return double(clock_.nsecsElapsed()) / 1e6; }
    const std::vector<double>& stamps() const { return stamps_; }
    const std::vector<QString>& statuses() const { return statuses_; }

  private:
    const QLabel* status_;
    QElapsedTimer clock_;
    std::vector<double> stamps_;
    std::vector<QString> statuses_;
};

// A status text fit for JSON: its words, without quotes and backslashes.
QByteArray Plain(const QString& text) {
    QString t = text;
    t.remove(QLatin1Char('"')).remove(QLatin1Char('\\'));
    return t.toUtf8();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        const Options o = ParseArgs(QCoreApplication::arguments());
        const QString build = QStringLiteral(SKYLOOM_BUILD_DIR);
        const QString root = QString::fromStdString(skyloom::bench::Workspace::get().folder(
            (o.fast ? "window-fast-" : "window-default-") + std::to_string(o.counters)));
        const QStringList counters = skyloom::bench::GeneratedCounters(o.counters);
        const ClientFolder folder(build, root, counters);
        folder.copyTemplates();
        const QString origin =
            skyloom::bench::LastTradingDay().toString("yyyy-MM-dd") + " 09:00:00";
        QProcess server;
        const QString address =
            folder.startServer(server, {"--rate", QString::number(o.rate, 'g', 10), "--history",
                                        "0", "--seed", "7", "--origin", origin});
        folder.writeSettings(address, o.fast ? "FastProcessing=1\r\n" : "");

        // The window as main() runs it, on this folder and this user's side.
        const QProcessEnvironment env = folder.environment();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            qputenv(name, env.value(QString::fromLatin1(name)).toLocal8Bit());
        skyloom::SetProgramFolder(folder.program);
        skyloom::giMaxRecord = 100;
        skyloom::frmSkyloomLiveClient window;
        QLabel* indicator = window.findChild<QLabel*>(QStringLiteral("imgConnect"));
        const QLabel* status = window.findChild<QLabel*>(QStringLiteral("lblStatus"));
        if (!indicator || !status) Fail("the window has no connection indicator or status line");
        PaintClock paints(indicator, status);
        if (window.load() == skyloom::MainForm::LoadResult::endProgram)
            Fail("the window did not load");
        window.show();

        // The window starts at the first data reply the server answers.
        long long replies = 0;
        double from = -1;
        QByteArray pending;
        QObject::connect(&server, &QProcess::readyReadStandardOutput, [&] {
            pending += server.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                if (pending.left(end).startsWith("request /GetData.asp")) {
                    if (from < 0) from = paints.now();
                    ++replies;
                }
                pending.remove(0, end + 1);
            }
        });
        QElapsedTimer limit;
        limit.start();
        while (from < 0 || paints.now() - from < o.seconds * 1000) {
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            if (from < 0 && limit.elapsed() > 600000) Fail("no data request within 10 minutes");
        }
        const double until = paints.now();
        // Each gap, and what the status line said as it began and ended.
        std::vector<double> gaps;
        double last = from, longest = -1;
        QString longestFrom, longestTo, before = status->text();
        for (std::size_t i = 0; i < paints.stamps().size(); ++i) {
            const double t = paints.stamps()[i];
            if (t >= from) {
                gaps.push_back(t - last);
                if (t - last > longest) {
                    longest = t - last;
                    longestFrom = before;
                    longestTo = paints.statuses()[i];
                }
                last = t;
            }
            before = paints.statuses()[i];
        }
        gaps.push_back(until - last);
        std::sort(gaps.begin(), gaps.end());
        long long stored = 0;
        for (const QString& code : counters)
            stored += skyloom::bench::StoredTicks(folder.program + "/" + code + ".skr");
        std::printf(
            "{\"pace\": \"%s\", \"counters\": %d, \"seconds\": %.1f, \"repaints\": %zu, "
            "\"longest_gap_ms\": %.1f, \"p99_gap_ms\": %.1f, \"median_gap_ms\": %.1f, "
            "\"data_replies\": %lld, \"ticks_stored\": %lld, \"longest_gap_from\": \"%s\", "
            "\"longest_gap_to\": \"%s\"}\n",
            o.fast ? "fast" : "default", o.counters, (until - from) / 1000, gaps.size() - 1,
            gaps.back(), gaps[std::size_t(double(gaps.size() - 1) * 0.99)], gaps[gaps.size() / 2],
            replies, stored, Plain(longestFrom).constData(), Plain(longestTo).constData());
        std::fflush(stdout);
        server.kill();  // _Exit runs no destructor
        server.waitForFinished(5000);
        std::_Exit(0);  // the window's handlers may still be inside a reply
    } catch (const skyloom::bench::Failure& f) {
        std::fprintf(stderr, "skyloom_window_bench: %s\n", f.what.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skyloom_window_bench: %s\n", e.what());
    }
    return 1;
}
