// SkyloomLiveSim: the simulated data server of the demo, the tests and the
// benchmarks. See UsageText() for the command line.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "sim/ConfigFiles.h"
#include "sim/ListeningLine.h"
#include "sim/SimOptions.h"
#include "sim/SimServer.h"
#include "sim/TickStream.h"
#include "sim/TradingCalendar.h"

namespace {

using namespace skyloom;
using namespace skyloom::sim;

constexpr int kBadArguments = 2;

// Keeps the text, line end and flush of one line together when several threads print.
std::mutex gOutputMutex;

// One line on stdout, flushed at once: scripts read it while we run.
void PrintLine(const std::string& line) {
    std::lock_guard lock(gOutputMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints the first dumpCount ticks without starting a server. The origin also fills the historyEnd
// argument, which has no effect here because first() ignores availability.
int Dump(const SimOptions& options, const DateTime& origin) {
    TickStream stream(options.seed, options.dumpCode, origin, origin);
    for (const Tick& tick : stream.first(options.dumpCount)) std::puts(DumpLine(tick).c_str());
    std::fflush(stdout);
    return 0;
}

int Serve(const SimOptions& options, const DateTime& origin) {
    SimConfig config;
    config.seed = options.seed;
    config.origin = origin;
    config.historyDays = options.historyDays;
    config.rate = options.rate;
    config.backlog = options.backlog;
    config.errorText = options.errorText;
    config.fault = options.fault;
    config.faultAfter = options.faultAfter;
    config.faultSeconds = options.faultSeconds;
    // Both files are read before the port is bound, so a ConfigError ends the run with exit code 2
    // and no listening line.
    try {
        if (!options.usersFile.empty()) config.users = ParseUsers(ReadTextFile(options.usersFile));
        if (!options.ordersFile.empty())
            config.orders = ParseOrders(ReadTextFile(options.ordersFile));
    } catch (const ConfigError& e) {
        std::fprintf(stderr, "SkyloomLiveSim: %s\n", e.what());
        return kBadArguments;
    }

    // Block the signals before any thread exists, so every thread inherits
    // the mask and only the wait below ever takes them. SIGUSR1 ends the fault.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGUSR1);
    // A blocked signal stays pending, so one that arrives during startup is still picked up by the
    // first sigtimedwait below.
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);

    SimServer server(std::move(config), PrintLine);
    try {
        const int port = server.bind(options.port);
        // Printed only once bind() has returned a port; a failure there goes to stderr with exit
        // code 1 instead.
        PrintLine(sim::ListeningLine(port));
        server.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "SkyloomLiveSim: %s\n", e.what());
        return 1;
    }
    const timespec step{0, 100'000'000};
    for (;;) {
        // Gives the signal number, or -1 after 100 ms without one. Either way, unless the loop
        // ends, checkFaultTime() runs next, so a timed fault is looked at about ten times a second
        // even when no signal comes.
        const int signal = sigtimedwait(&handled, nullptr, &step);
        if (signal == SIGTERM || signal == SIGINT) break;
        if (signal == SIGUSR1 && !server.endFault()) PrintLine("no fault to end");
        server.checkFaultTime();
    }
    server.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        // The usage text is built from fresh options, so it shows defaults and nothing from the
        // rejected command line.
        std::fprintf(stderr, "SkyloomLiveSim: %s\n%s", e.what(), UsageText(SimOptions()).c_str());
        return kBadArguments;
    }
    if (options.mode == SimOptions::Mode::Help) {
        std::fputs(UsageText(options).c_str(), stdout);
        return 0;
    }
    // A given origin wins. The fallback depends on today's date, so the same seed and code repeat
    // their ticks on another day only when the origin is the same.
    const DateTime origin =
        options.origin ? *options.origin : DefaultOrigin(Now(), options.historyDays);
    return options.mode == SimOptions::Mode::Dump ? Dump(options, origin) : Serve(options, origin);
}
