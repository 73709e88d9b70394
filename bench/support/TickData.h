#pragma once

#include <sqlite3.h>

#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

#include "base/DateLib.h"

// Deterministic tick data for the benchmarks: generated in memory, written
// to tick databases with plain SQLite, or spelled as a server reply.
namespace skyloom::bench {

struct BenchTick {
    qint64 serial = 0;  // DateTime::serialSeconds()
    qint32 no = 0;      // 1, 2, ... within one second
    float price = 0;
    qint32 volume = 0;
    char type = 'B';
    qint32 openInt = 0;

    std::string stored() const;  // "YYYY-MM-DD HH:MM:SS"
};

// Trading hours of every generated day: 09:00:00 to 16:59:59.
constexpr int kOpenSecond = 9 * 3600;
constexpr int kTradingSeconds = 8 * 3600;

// count ticks over `days` weekdays from firstDay (a weekday at midnight),
// spread evenly over each day's trading hours. Same seed, same ticks.
std::vector<BenchTick> MakeTicks(std::size_t count, int days, const DateTime& firstDay,
                                 quint64 seed);

// The tick that follows `last` by `seconds` (numbered 1, or on from last
// when in the same second), prices walking on.
BenchTick NextTick(const BenchTick& last, int seconds, quint64 seed);

// A new tick database at path (a copy of the built template) holding the
// ticks, left in WAL mode as the client leaves its files.
void WriteTickFile(const std::string& path, const std::vector<BenchTick>& ticks);

// Binds a tick to an INSERT of (DateTime, No, Price, Volume, Type, OpenInt)
// with `when` as its stored time; SQLite keeps no copy of `when`, which must
// outlive the step.
void BindTick(sqlite3_stmt* insert, const BenchTick& tick, const std::string& when);

// Adds ticks to an existing tick database with one plain insert each.
void AppendTicks(const std::string& path, const std::vector<BenchTick>& ticks);

// The ticks as the data server sends them: one counter section per day.
QString ReplyText(const QString& code, const std::vector<BenchTick>& ticks, std::size_t from,
                  std::size_t to);

// The built database files (templates, main database).
std::string BuiltFile(const std::string& name);

// Byte copy, replacing destination.
void CopyFile(const std::string& source, const std::string& destination);

}  // namespace skyloom::bench
