// The in-process workloads. Qt's event loop is there because the program's
// pauses pump events, exactly as in the client.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdio>

#include "support/Workspace.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::fprintf(stderr, "work folder: %s\n", skyloom::bench::Workspace::get().root().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
