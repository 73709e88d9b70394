// The peer: the same 5-minute bars built from the same tick file by a short
// pandas script (bench/peer_minute_bars.py), one run of it per repetition,
// interleaved with our own rebuild so that both see the same machine. The
// script times its own work; the interpreter's start and the imports are
// left out, in pandas's favour.
#include <benchmark/benchmark.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <filesystem>

#include "support/Timing.h"
#include "support/Workspace.h"

namespace skyloom::bench {

namespace {

void BM_PeerPandas(benchmark::State& state) {
    Guarded(state, [&] {
        const QByteArray python = qgetenv("SKYLOOM_BENCH_PYTHON");
        const QByteArray script = qgetenv("SKYLOOM_BENCH_PEER");
        if (python.isEmpty() || script.isEmpty()) {
            state.SkipWithError("the pandas peer runs from scripts/bench.sh");
            return;
        }
        Workspace& ws = Workspace::get();
        const std::string ticks = ws.bigTicks();
        const std::string ours = ws.folder("files") + "/built-5M.skd";
        int compared = 0, matched = 0;
        for (auto _ : state) {
            QStringList args{QString::fromUtf8(script),
                             QString::fromStdString(ticks),
                             QString::fromStdString(BuiltFile("Template2R.skr")),
                             QString::fromStdString(ws.folder("peer")),
                             "--repetitions",
                             "1"};
            if (std::filesystem::exists(ours)) args << "--compare" << QString::fromStdString(ours);
            QProcess peer;
            peer.start(QString::fromUtf8(python), args);
            if (!peer.waitForFinished(600000) || peer.exitCode() != 0) {
                state.SkipWithError(
                    ("the pandas script failed: " + peer.readAllStandardError().toStdString())
                        .c_str());
                break;
            }
            const QJsonObject result =
                QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
            if (!result.contains("median_s")) {
                state.SkipWithError("the pandas script gave no time");
                break;
            }
            state.SetIterationTime(result.value("median_s").toDouble());
            if (result.contains("matches_ours")) {
                ++compared;
                if (result.value("matches_ours").toBool()) ++matched;
            }
        }
        // Whether the pandas bars equal ours, row for row (-1: not compared).
        state.counters["bars_match"] = compared == 0 ? -1 : (matched == compared ? 1 : 0);
        state.SetItemsProcessed(state.iterations() *
                                static_cast<long long>(ws.bigTickList().size()));
    });
}

}  // namespace

SKYLOOM_WORKLOAD(BM_PeerPandas, "peer/pandas", 5);

}  // namespace skyloom::bench
