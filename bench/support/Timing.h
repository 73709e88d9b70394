#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <string>

#include "support/BenchHost.h"

namespace skyloom::bench {

// Times one run of work by the wall clock and hands it to the benchmark as
// the iteration's time (the workloads use manual time: their set-up is
// never timed).
template <typename Work>
double TimeOnce(benchmark::State& state, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    return elapsed.count();
}

// A figure from a run that reported a problem is not a figure.
inline bool RefuseUnclean(benchmark::State& state, const BenchHost& host) {
    if (host.clean()) return false;
    state.SkipWithError(host.firstProblem().c_str());
    return true;
}

// Runs a benchmark body and turns a failure into a skipped benchmark.
template <typename Body>
void Guarded(benchmark::State& state, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    } catch (...) {
        state.SkipWithError("unknown failure");
    }
}

}  // namespace skyloom::bench

// One workload: wall-clock time per run, set-up untimed, repeated; the
// report takes the median of the repetitions.
#define SKYLOOM_WORKLOAD(function, name, repetitions) \
    BENCHMARK(function)                               \
        ->Name(name)                                  \
        ->UseManualTime()                             \
        ->Iterations(1)                               \
        ->Repetitions(repetitions)                    \
        ->Unit(benchmark::kMillisecond)
