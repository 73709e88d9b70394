#pragma once

#include <QString>
#include <vector>

#include "mirror/MirrorTick.h"
#include "mirror/PgSession.h"

namespace skyloom {

// The mirror's side of PostgreSQL: its schema and its statements. Every
// value travels as a parameter; the statement texts are fixed (only the
// number of value rows in one insert varies).
class MirrorDatabase {
  public:
    // The most ticks one insert statement carries (seven values each, well
    // inside the protocol's 65 535 parameters).
    static constexpr int kRowsPerInsert = 4000;

    explicit MirrorDatabase(PgSession& session) : pg_(session) {}

    // Creates the tables and the index when missing; several clients may do
    // it at once (an advisory lock orders them).
    void ensureSchema();

    void begin();
    void commit();

    // Inside a transaction. The counter rows first, then the ticks: a tick
    // already there (same counter and same values in every column) is
    // skipped, so a replay or a second client stores nothing twice.
    void addCounters(const std::vector<QString>& codes);
    void insertTicks(const QString& code, const std::vector<MirrorTick>& ticks);
    // This client's progress on a counter (its newest tick mirrored).
    void saveProgress(const QString& client, const QString& code, const TickKey& key);

    // The mirrored ticks of one day of a counter ("YYYY-MM-DD"), and the
    // days holding mirrored ticks from a day on.
    [[nodiscard]] std::vector<MirrorTick> day(const QString& code, const QString& dayText);
    std::vector<QString> daysFrom(const QString& code, const QString& firstDay);
    void deleteDay(const QString& code, const QString& dayText);

  private:
    void setSession();

    PgSession& pg_;
};

}  // namespace skyloom
