/*
 * Decides which data replies are spoiled and builds some of the spoiled content. The schedule only
 * moves forward, from Pending through Active to Ended: faultThisRequest() counts replies and
 * starts the fault, while end() and endIfTimeIsUp() finish it. Threads waiting for the end are
 * woken by end() or shutDown(). One mutex guards the state and counters, and it is released before
 * the callbacks run, so a callback may call the schedule again.
 */
#include "sim/Fault.h"

#include <array>
#include <random>
#include <utility>

namespace skyloom::sim {

namespace {

// Parsing, naming and the usage text share this table. A mode without an entry cannot be parsed
// and is named "?"; adding one also means raising the array size.
const std::array<std::pair<FaultMode, const char*>, 8> kNames = {{
    {FaultMode::Refuse, "refuse"},
    {FaultMode::Stall, "stall"},
    {FaultMode::Close, "close"},
    {FaultMode::Http500, "http500"},
    {FaultMode::Garbage, "garbage"},
    {FaultMode::LongLine, "longline"},
    {FaultMode::Drip, "drip"},
    {FaultMode::NoBreaks, "nobreaks"},
}};

}  // namespace

std::optional<FaultMode> ParseFaultMode(const std::string& text) {
    for (const auto& [mode, name] : kNames)
        if (text == name) return mode;
    return std::nullopt;
}

std::string FaultModeName(FaultMode mode) {
    for (const auto& [m, name] : kNames)
        if (m == mode) return name;
    return "?";
}

std::string FaultModeNames() {
    std::string names;
    for (const auto& [mode, name] : kNames)
        names += (names.empty() ? "" : ", ") + std::string(name);
    return names;
}

std::string ErrorPage() {
    return "<!DOCTYPE html>\r\n<html><head><title>500 Internal Server Error</title></head>\r\n"
           "<body><h1>Internal Server Error</h1>\r\n"
           "<p>The server encountered an internal error and could not complete your "
           "request.</p></body></html>\r\n";
}

std::string GarbageBytes(unsigned long long n) {
    // The seed depends on n alone, so the n-th garbage reply is the same in each run.
    std::mt19937_64 random(0x5EEDF00Dull + n);
    std::string bytes(kGarbageBytes, '\0');
    for (char& c : bytes) {
        const auto r = random();
        // Mostly any byte at all; now and then a line break or a NUL.
        switch (r % 16) {
            case 0:
                c = '\r';
                break;
            case 1:
                c = '\n';
                break;
            case 2:
                c = '\0';
                break;
            default:
                // The switch looks at the low four bits and the byte comes from bits 8 to 15, so
                // the choice does not skew the byte.
                c = static_cast<char>(r >> 8);
        }
    }
    return bytes;
}

std::string WithoutLineBreaks(const std::string& body) {
    std::string out;
    out.reserve(body.size());
    for (const char c : body)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

FaultSchedule::FaultSchedule(std::optional<FaultMode> mode, unsigned long long after,
                             double seconds)
    : mode_(mode), after_(after), seconds_(seconds) {
    // With no normal replies to wait for, the fault is on from construction. onStart is not called
    // in this case, as it cannot have been set yet.
    if (mode_ && after_ == 0) {
        state_ = State::Active;
        started_ = std::chrono::steady_clock::now();
    }
}

// With after = 2, requests 1 and 2 are answered normally, the second one also switching the fault
// on, and request 3 is the first to be faulted.
bool FaultSchedule::faultThisRequest() {
    bool started = false;
    bool faulted = false;
    {
        std::lock_guard lock(mutex_);
        if (!mode_ || state_ == State::Ended) return false;
        if (state_ == State::Pending) {
            if (normal_ < after_) {
                // The reply that completes the normal run starts the fault,
                // so that a refusal begins right after it.
                if (++normal_ == after_) {
                    state_ = State::Active;
                    started_ = std::chrono::steady_clock::now();
                    started = true;
                }
            }
        } else {
            ++faulted_;
            faulted = true;
        }
    }
    if (started && onStart) onStart();
    return faulted;
}

unsigned long long FaultSchedule::faulted() const {
    std::lock_guard lock(mutex_);
    return faulted_;
}

FaultSchedule::State FaultSchedule::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool FaultSchedule::end() {
    {
        std::lock_guard lock(mutex_);
        if (!mode_ || state_ == State::Ended) return false;
        state_ = State::Ended;
    }
    // The state was changed under the mutex, so a waiter cannot test it and then miss this
    // wake-up.
    changed_.notify_all();
    if (onEnd) onEnd();
    return true;
}

bool FaultSchedule::endIfTimeIsUp() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Active || seconds_ <= 0) return false;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
        if (elapsed.count() < seconds_) return false;
    }
    // The lock must be released first, since end() takes it again. If another thread ends the
    // fault in between, end() returns false and onEnd still runs only once.
    return end();
}

bool FaultSchedule::waitUntilOver() {
    std::unique_lock lock(mutex_);
    // Returns at once when the fault is still pending, not only when it has ended.
    changed_.wait(lock, [this] { return over(); });
    return !stopping_;
}

bool FaultSchedule::waitFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, d, [this] { return over(); });
}

void FaultSchedule::shutDown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

bool FaultSchedule::shuttingDown() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

}  // namespace skyloom::sim
