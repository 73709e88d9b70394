#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "mirror/MirrorTick.h"
#include "store/mdDb.h"

namespace skyloom {

// Reads one tick database for the mirror: opened read-only and kept only
// for one look, so the feed's own connection and the file's maintenance are
// never held up by it. Every read of one reader sees the same state of the
// file (one read transaction from the first read to the end).
class TickReader {
  public:
    // Missing file: 53; any other failure as the SQLite layer reports it.
    explicit TickReader(const QString& tickDatabasePath);

    // The ticks after the key (from the first one without a key), in order:
    // at least `limit` of them unless fewer are left, and never a batch that
    // ends inside a run of ticks sharing one key, so that the last one's key
    // is a sound place to go on from.
    [[nodiscard]] std::vector<MirrorTick> after(const std::optional<TickKey>& from, int limit);
    qint64 countAfter(const std::optional<TickKey>& from);
    [[nodiscard]] std::optional<TickKey> newest();

    // The days ("YYYY-MM-DD") that hold ticks, from the given day on.
    [[nodiscard]] std::vector<QString> daysFrom(const QString& firstDay);
    // The ticks of one day, in order.
    [[nodiscard]] std::vector<MirrorTick> day(const QString& dayText);

  private:
    void beginOnce();
    [[nodiscard]] static MirrorTick rowOf(const Statement& row);

    Connection db_;
    bool reading_ = false;
};

// The day after a "YYYY-MM-DD" day, in the same form.
[[nodiscard]] QString NextDay(const QString& dayText);

}  // namespace skyloom
