#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace skyloom {

// How the program ends on SIGTERM, SIGINT and SIGHUP.
//
// With an event loop (the window, headless mode) the signal only sets the
// end flag and writes a byte to a pipe; `end` runs on the UI thread between
// handlers, so it ends the program as its own exit does and every connection
// is released. A signal noticed inside work that lets events in (InsideWork)
// waits for that work to return first: `end` never runs underneath a reply,
// a chart build or the purge. `end` is called while owner lives. Needs a
// QCoreApplication.
void EndOnTerminationSignals(QObject& owner, std::function<void()> end);
// A signal arrived and `end` ran: an exit asked for before the event loop
// started, which the loop would not see.
[[nodiscard]] bool TerminationRequested();
// A termination signal arrived, set by the handler itself: long work (a
// reply, the server's orders, the builders) looks at it between steps and
// returns early, so that the end is not held up by work still queued.
[[nodiscard]] bool EndRequested();

// Without an event loop (the sub-commands) the handler itself removes the
// scratch paths registered with ScratchPath, then ends the process by the
// same signal, so its parent sees that it was interrupted.
void RemoveScratchOnTerminationSignals();

// A file or folder that the program removes when a termination signal
// interrupts it (for a database file also its -wal, -shm and -journal).
// Registered from construction to destruction; the owner removes it itself
// on every ordinary path. Register before creating the file, and create a
// folder's files after the folder: they are removed in reverse order.
class ScratchPath {
  public:
    explicit ScratchPath(const QString& path, bool folder = false);
    ~ScratchPath();
    ScratchPath(const ScratchPath&) = delete;
    ScratchPath& operator=(const ScratchPath&) = delete;

  private:
    int slot_ = -1;  // -1: every slot taken, not registered
};

}  // namespace skyloom
