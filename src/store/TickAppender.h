#pragma once

#include <QString>
#include <optional>

#include "base/DateLib.h"
#include "store/mdDb.h"

namespace skyloom {

// One tick as stored in a tick database's table Counter.
struct Tick {
    DateTime dateTime;
    qint32 no = 0;
    float price = 0;
    qint32 volume = 0;
    QString type;
    qint32 openInt = 0;
};

// Appends ticks to one counter's tick database. The rows of one appender
// are committed together when it is committed or destroyed, so a crash
// loses at most the ticks of the reply being stored (which the next feed
// list asks for again), never part of a row.
class TickAppender {
  public:
    // Opens the tick database of the code (53 when it is missing, 75 for a
    // code that names no file) and starts the write.
    explicit TickAppender(const QString& counterCode);
    ~TickAppender();
    TickAppender(const TickAppender&) = delete;
    TickAppender& operator=(const TickAppender&) = delete;

    // Stores the tick as it is.
    void append(const Tick& tick);

    // What appendFromServer did with a tick of a reply.
    enum class Outcome {
        Stored,
        // The very row (date-time, No, price, volume, type, open interest)
        // is already stored: a reply that repeats itself stores nothing twice.
        Repeated,
        // Before the resume point (the newest tick stored when the appender
        // opened, which is what the feed list asked the server to follow):
        // the server had it to send before, and a chart, which resumes from
        // its latest bar, would never take it in. Not stored.
        Older,
        // Dated more than kFutureSlackSeconds after both the computer's
        // date-time and the counter's newest stored tick: one such tick
        // would be every chart's latest bar and hide every later tick. Not
        // stored. (A computer whose clock is behind still stores a history
        // that runs on from what it holds.)
        Future,
    };
    static constexpr qint64 kFutureSlackSeconds = 86400;

    // A server's tick: stored unless it repeats a stored row, lies before
    // the resume point or too far in the future.
    [[nodiscard]] Outcome appendFromServer(const Tick& tick);
    // Whether a tick stored lies after the resume point: the counter's
    // history moved forward.
    [[nodiscard]] bool advanced() const { return advanced_; }
    // Commits the rows appended so far and releases the file.
    void commit();

  private:
    // A tick's place in time order: date-time, then No.
    struct Place {
        DateTime dateTime;
        qint32 no = 0;
        bool operator<(const Place& o) const {
            return dateTime < o.dateTime || (dateTime == o.dateTime && no < o.no);
        }
    };

    Connection db_;
    Statement insert_;
    Statement stored_;             // the very row, when it is stored
    std::optional<Place> resume_;  // the newest tick stored when opened
    std::optional<Place> newest_;  // the newest tick stored now
    bool advanced_ = false;
    QString path_;
    // The earliest tick appended, for the listener of TickChanges.
    DateTime firstDateTime_;
    qint32 firstNo_ = 0;
};

}  // namespace skyloom
