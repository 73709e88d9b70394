#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// Server faults for the reliability tests: the ways a real data server or
// the network between goes wrong, switched on and off while the client runs.
namespace skyloom::sim {

enum class FaultMode {
    Refuse,    // nothing listens: connections are refused
    Stall,     // the request is read and never answered (until the fault ends)
    Close,     // the reply is cut off half way and the connection closed
    Http500,   // HTTP 500 with an HTML error page
    Garbage,   // 4 KB of random bytes, line breaks and NULs among them
    LongLine,  // a 20 MB line before the usual reply
    Drip,      // the usual reply, one byte every 100 ms
    NoBreaks,  // the usual reply with every line break taken out
};

// "refuse", "stall", "close", "http500", "garbage", "longline", "drip",
// "nobreaks"; nullopt for another text.
std::optional<FaultMode> ParseFaultMode(const std::string& text);
std::string FaultModeName(FaultMode mode);
// The names, comma separated, for the usage text.
std::string FaultModeNames();

// What the fault does to one data reply; see FaultMode.
inline constexpr std::size_t kLongLineBytes = std::size_t{20} * 1024 * 1024;
inline constexpr std::size_t kGarbageBytes = 4096;
inline constexpr auto kDripInterval = std::chrono::milliseconds(100);

// The 500 page.
std::string ErrorPage();
// kGarbageBytes of deterministic noise for the n-th faulted reply.
std::string GarbageBytes(unsigned long long n);
// The usual body with every '\r' and '\n' removed.
std::string WithoutLineBreaks(const std::string& body);

// When the fault is on. It starts after a number of data replies answered
// normally and ends on end() (SIGUSR1 in the executable), after a number of
// seconds when one is set, or when the server stops. Thread-safe.
class FaultSchedule {
  public:
    enum class State { Pending, Active, Ended };

    // No mode: never on. after: data replies answered normally first;
    // seconds: how long it lasts once on (0: until end()).
    FaultSchedule(std::optional<FaultMode> mode, unsigned long long after, double seconds);
    FaultSchedule(const FaultSchedule&) = delete;
    FaultSchedule& operator=(const FaultSchedule&) = delete;

    bool enabled() const { return mode_.has_value(); }
    FaultMode mode() const { return *mode_; }

    // Called on every data request: true when this one is to be faulted.
    // A request that is not counts as one normal reply.
    bool faultThisRequest();
    // The faulted requests so far.
    unsigned long long faulted() const;

    State state() const;
    // Ends an active or pending fault; false when it had ended already.
    bool end();
    // Ends the fault when its time is up; true when this call ended it.
    bool endIfTimeIsUp();
    // Waits while the fault is active and the server runs; true when the
    // fault ended, false when the server is stopping.
    bool waitUntilOver();
    // Waits for up to d; true when the fault is no longer active or the
    // server is stopping.
    bool waitFor(std::chrono::milliseconds d);
    // Wakes every waiter for good: the server is stopping.
    void shutDown();
    bool shuttingDown() const;

    // Called (outside the lock) when the fault starts and when it ends.
    std::function<void()> onStart;
    std::function<void()> onEnd;

  private:
    bool over() const { return state_ != State::Active || stopping_; }

    std::optional<FaultMode> mode_;
    unsigned long long after_ = 0;
    double seconds_ = 0;  // 0: until end()
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Pending;
    bool stopping_ = false;
    unsigned long long normal_ = 0;
    unsigned long long faulted_ = 0;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace skyloom::sim
