/*
 * Answers logins and data requests from decoded form fields, each with a reply body and a log
 * line. A data request passes the user check, then the feed list check, and only then gets orders,
 * ticks and the error text, in that order. How many live ticks may be sent depends on the time
 * since construction, not on earlier requests.
 */
#include "sim/SimService.h"

#include <charconv>
#include <cmath>

#include "sim/FeedList.h"
#include "sim/Reply.h"

namespace skyloom::sim {

namespace {

constexpr std::size_t kDefaultMaxRecord = 100;

}  // namespace

// Keeps a log entry on one line by replacing control characters. Without the cast, bytes from 0x80
// up would be negative where char is signed, and be replaced too.
std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

std::size_t ParseMaxRecord(const std::string& text) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // "", "0", "12x" and numbers too large all fall back to the default.
    if (text.empty() || ec != std::errc() || ptr != end || value == 0) return kDefaultMaxRecord;
    return value;
}

SimService::SimService(SimConfig config)
    : config_(std::move(config)),
      streams_(config_.seed, config_.origin, config_.origin.addDays(config_.historyDays)),
      started_(std::chrono::steady_clock::now()) {}

quint64 SimService::released() const {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
    // With a backlog of 10 and a rate of 5, 2.5 seconds give 10 + 12 = 22 ticks.
    return config_.backlog + static_cast<quint64>(std::floor(config_.rate * elapsed.count()));
}

SimService::Answer SimService::authenticate(const FormFields& fields) {
    const std::string user = Field(fields, "UID");
    const auto it = config_.users.find(user);
    const bool ok = it != config_.users.end() && it->second == Field(fields, "PWD");
    return {LoginReply(ok),
            "request /Authenticate.asp user=" + Printable(user) + (ok ? " SUCCESS" : " refused")};
}

SimService::Answer SimService::getData(const FormFields& fields) {
    const std::string user = Field(fields, "UserID");
    const std::string logHead = "request /GetData.asp user=" + Printable(user);
    if (!config_.users.contains(user)) return {InvalidUserReply(), logHead + " unknown-user"};

    FeedList feed;
    try {
        feed = ParseFeedList(Field(fields, "Feed"));
    } catch (const FeedListError& e) {
        return {ErrorSection("Bad feed list"), logHead + " bad-feed: " + Printable(e.what())};
    }

    Answer answer;
    std::string counts;
    // exchange tests and sets the flag in one step, so of two simultaneous requests only one
    // carries the orders. Refused requests have returned before this and don't use them up.
    if (!config_.orders.empty() && !ordersSent_.exchange(true)) {
        // Orders first, so that they run before the ticks of the same reply land.
        answer.body += MainSection(config_.orders);
        counts = " orders=" + std::to_string(config_.orders.size());
    }
    const std::size_t maxRecord = ParseMaxRecord(Field(fields, "MaxRecord"));
    // Read once, so that every counter in this reply has the same limit.
    const quint64 released = this->released();
    std::size_t tickCount = 0;
    for (const FeedEntry& entry : feed.counters) {
        const std::vector<Tick> ticks =
            streams_.stream(entry.code).after(entry.after, maxRecord, released);
        tickCount += ticks.size();
        answer.body += CounterSections(entry.code, ticks);
    }
    if (config_.errorText) answer.body += ErrorSection(*config_.errorText);
    answer.log = logHead + " counters=" + std::to_string(feed.counters.size()) +
                 " ticks=" + std::to_string(tickCount) + counts;
    return answer;
}

}  // namespace skyloom::sim
