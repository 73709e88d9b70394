#include "base/TerminationSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/MdGeneral.h"

namespace skyloom {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void Install(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaddset(&sa.sa_mask, s);  // one handler at a time
    // Lets many interrupted system calls resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &sa, nullptr);
}

// ---- with an event loop ----

int g_signalPipe[2] = {-1, -1};
// How often a deferred end looks whether the work on the stack has returned.
constexpr int kEndRetryMs = 10;
std::atomic<bool> g_endRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler sets the flag");

void WriteToPipe(int) {
    const int saved = errno;
    g_endRequested.store(true, std::memory_order_relaxed);
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

// ---- without one: the registered scratch paths ----

constexpr int kSlots = 64;
constexpr size_t kPathBytes = 4096;

// Free, being written, or ready for the handler to remove.
enum SlotState : int { kFree, kBusy, kFile, kFolder };

// The path means something only while state is kFile or kFolder.
struct Slot {
    std::atomic<int> state{kFree};
    char path[kPathBytes];
};
std::array<Slot, kSlots> g_slots;
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots");

// Async-signal-safe: unlink, rmdir, memcpy, strlen, signal and raise only.
void UnlinkWithSuffix(const char* path, const char* suffix) {
    char buffer[kPathBytes + 16];
    const size_t n = std::strlen(path);
    const size_t m = std::strlen(suffix);
    if (n + m + 1 > sizeof buffer) return;
    // The suffix's copy brings the terminator.
    std::memcpy(buffer, path, n);  // NOLINT(bugprone-not-null-terminated-result)
    std::memcpy(buffer + n, suffix, m + 1);
    ::unlink(buffer);
}

// The signal is blocked while its handler runs, so the raise at the end stays pending and ends the
// process by the default action once the handler returns.
void RemoveScratchAndEnd(int signal) {
    // Files first, then the folders that held them.
    for (const int kind : {kFile, kFolder}) {
        for (Slot& s : g_slots) {
            if (s.state.load(std::memory_order_acquire) != kind) continue;
            if (kind == kFolder) {
                ::rmdir(s.path);
                continue;
            }
            for (const char* suffix : {"-wal", "-shm", "-journal", ""})
                UnlinkWithSuffix(s.path, suffix);
        }
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool g_requested = false;

}  // namespace

void EndOnTerminationSignals(QObject& owner, std::function<void()> end) {
    if (g_signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
        // A handler must never block: with the pipe full, the byte already
        // waiting there does the job.
        ::fcntl(g_signalPipe[1], F_SETFL, ::fcntl(g_signalPipe[1], F_GETFL) | O_NONBLOCK);
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &owner);
    // The notifier can fire inside work that lets events in (a chart build's
    // pauses). That work sees EndRequested() and returns soon; the end waits
    // until it has, so that the end's own steps never run underneath it.
    auto* later = new QTimer(notifier);
    later->setInterval(kEndRetryMs);
    const auto endOutsideWork = [later, end = std::move(end)] {
        if (InsideWork()) {
            later->start();
            return;
        }
        later->stop();
        end();
    };
    QObject::connect(later, &QTimer::timeout, notifier, endOutsideWork);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [endOutsideWork] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        g_requested = true;
        endOutsideWork();
    });
    Install(WriteToPipe);
}

bool TerminationRequested() {
    return g_requested;
}

bool EndRequested() {
    return g_endRequested.load(std::memory_order_relaxed);
}

void RemoveScratchOnTerminationSignals() {
    Install(RemoveScratchAndEnd);
}

ScratchPath::ScratchPath(const QString& path, bool folder) {
    const QByteArray bytes = QFile::encodeName(path);
    // The path must leave room for its NUL, so 4095 bytes is the limit; an empty or longer one
    // stays unregistered.
    if (bytes.isEmpty() || static_cast<size_t>(bytes.size()) >= kPathBytes) return;
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[static_cast<size_t>(i)];
        int expected = kFree;
        // Claims the slot in one atomic step. While it is kBusy the handler passes over it and
        // never reads a half-copied path.
        if (!s.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) continue;
        std::memcpy(s.path, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
        // Pairs with the handler's acquire load: whoever sees the new state also sees the whole
        // path.
        s.state.store(folder ? kFolder : kFile, std::memory_order_release);
        slot_ = i;
        return;
    }
}

ScratchPath::~ScratchPath() {
    if (slot_ >= 0)
        g_slots[static_cast<size_t>(slot_)].state.store(kFree, std::memory_order_release);
}

}  // namespace skyloom
