/*
 * Runs the program on a plain event loop, with termination signals turned into a normal exit. The
 * signal handler writes one byte to a socket pair, and a notifier on the other end reads it inside
 * the loop and asks for the exit. The handlers are installed before the form loads.
 */
#include "startup/HeadlessRun.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

#include "startup/Globals.h"
#include "startup/HeadlessHost.h"
#include "startup/MainForm.h"

namespace skyloom {

namespace {

int g_signalPipe[2] = {-1, -1};

// Does nothing but write(), which is async-signal-safe; Qt calls and allocation are not allowed in
// a signal handler.
void OnTerminationSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Turns SIGTERM/SIGINT into an event-loop quit, so that the program ends
// between handlers and every connection is released on the way out.
void InstallTerminationHandlers() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
    auto* notifier =
        new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        QCoreApplication::exit(0);
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int RunHeadless() {
    InstallTerminationHandlers();
    HeadlessHost host;
    // Takes host, so it is declared after it and destroyed before it.
    MainForm form(host);
    giMaxRecord = 100;
    if (form.Load() == MainForm::LoadResult::EndProgram) return 1;
    return QCoreApplication::exec();
}

}  // namespace skyloom
