#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace skyloom {

// Folds an error-log line that comes again within a minute of its first
// arrival into that first entry, which then carries a count: a failure that
// repeats on every tick gives one entry a minute, not one a tick. Times are
// milliseconds of a steady clock (MonotonicMs), handed in.
class ErrorRepeats {
  public:
    static constexpr qint64 kWindowMs = 60000;

    struct Added {
        bool repeat = false;  // the same line as an entry begun less than a minute ago
        int repeats = 0;      // how often that entry came again after its first arrival
    };
    struct Summary {
        QString line;
        int repeats = 0;
    };

    [[nodiscard]] Added add(const QString& line, qint64 nowMs);

    // The entries whose minute is over (every entry when `all`): line and
    // count (0 for one that never came again), oldest first. They are
    // forgotten, so the line's next arrival begins a new entry.
    [[nodiscard]] std::vector<Summary> due(qint64 nowMs, bool all = false);

  private:
    struct Open {
        QString line;
        qint64 since = 0;
        int repeats = 0;
    };
    // Few lines repeat at once; beyond this the oldest is closed early.
    static constexpr size_t kMaxOpen = 64;
    std::vector<Open> open_;
    std::vector<Summary> closedEarly_;
};

// The text of an entry that came again: "LINE (repeated N times)".
[[nodiscard]] QString RepeatedText(const QString& line, int repeats);

// Milliseconds of the steady clock, for ErrorRepeats.
[[nodiscard]] qint64 MonotonicMs();

}  // namespace skyloom
