/*
 * Generates a repeatable random walk of ticks and turns it into a SQLite tick database or the text
 * of a server reply. Each tick is derived from the one before it, so the vector's order is both
 * time order and the order in which random numbers are drawn. Both writers of database files share
 * one insert routine and differ in how they prepare the file and the connection.
 */
#include "support/TickData.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "support/SqliteFile.h"

namespace skyloom::bench {

namespace {

// splitmix64: small, fast and the same everywhere.
quint64 Mix(quint64& state) {
    // Advances the caller's state as well as returning a number, so one call more or less shifts
    // all later draws.
    quint64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string DateText(qint64 serial) {
    return DateTime::fromSerialSeconds(serial).dateOnly().stored().left(10).toStdString();
}

std::string TimeText(qint64 serial) {
    // The second modulo keeps a negative serial within the day: -1 gives -1, then 86399, which
    // prints as 23:59:59.
    const qint64 s = ((serial % 86400) + 86400) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60),
                  int(s % 60));
    return text;
}

void WalkPrices(BenchTick& tick, const BenchTick* previous, quint64& rng) {
    // One draw serves all the fields through different bits, so a tick costs exactly one step of
    // the generator.
    const quint64 r = Mix(rng);
    if (!previous) {
        tick.price = 1000.0f;
        tick.openInt = 5000;
    } else {
        // Half-point steps keep every price exact in a float.
        const int step = int(r % 5) - 2;
        tick.price = previous->price + 0.5f * float(step);
        // The floor keeps a long walk from reaching zero or negative prices.
        if (tick.price < 10.0f) tick.price = 10.0f;
        tick.openInt = previous->openInt + int((r >> 8) % 7) - 3;
    }
    tick.volume = 1 + int((r >> 16) % 100);
    tick.type = ((r >> 24) & 1) ? 'B' : 'S';
}

}  // namespace

std::string BenchTick::stored() const {
    return DateText(serial) + " " + TimeText(serial);
}

std::vector<BenchTick> MakeTicks(std::size_t count, int days, const DateTime& firstDay,
                                 quint64 seed) {
    std::vector<BenchTick> ticks;
    ticks.reserve(count);
    quint64 rng = seed;
    // The weekday test below takes a day number divisible by 7 as Saturday: 0 gives (0 + 5) % 7 =
    // 5, 1 gives 6 for Sunday, and 2 gives 0 for Monday.
    DateTime day = firstDay.dateOnly();
    for (int d = 0; d < days; ++d) {
        while ((day.serialSeconds() / 86400 + 5) % 7 >= 5) day = day.addDays(1);  // Sat, Sun
        // The remainder goes to the first days, one tick each, so that the total is exact: 1000
        // ticks over 60 days are 17 on each of the first 40 and 16 on the other 20.
        const std::size_t n =
            count / std::size_t(days) + (std::size_t(d) < count % std::size_t(days) ? 1 : 0);
        for (std::size_t j = 0; j < n; ++j) {
            BenchTick t;
            // j stays below n, so the last tick falls before closing time. With n = 17 the second
            // tick is at 28800 / 17 = 1694 whole seconds, or 09:28:14.
            t.serial =
                day.serialSeconds() + kOpenSecond + qint64(double(j) * kTradingSeconds / double(n));
            // More ticks than seconds in a day put several on one second; counting on keeps the
            // pair of time and number unique.
            t.no = (!ticks.empty() && ticks.back().serial == t.serial) ? ticks.back().no + 1 : 1;
            WalkPrices(t, ticks.empty() ? nullptr : &ticks.back(), rng);
            ticks.push_back(t);
        }
        day = day.addDays(1);
    }
    return ticks;
}

BenchTick NextTick(const BenchTick& last, int seconds, quint64 seed) {
    BenchTick t;
    t.serial = last.serial + seconds;
    t.no = seconds == 0 ? last.no + 1 : 1;
    // Nothing is kept between calls: the same last tick, seconds and seed give the same next tick.
    quint64 rng = seed ^ quint64(last.serial);
    WalkPrices(t, &last, rng);
    return t;
}

std::string BuiltFile(const std::string& name) {
    return std::string(SKYLOOM_DATA_DIR "/") + name;
}

void CopyFile(const std::string& source, const std::string& destination) {
    std::filesystem::copy_file(source, destination,
                               std::filesystem::copy_options::overwrite_existing);
}

void BindTick(sqlite3_stmt* insert, const BenchTick& tick, const std::string& when) {
    const char type[2] = {tick.type, 0};
    sqlite3_bind_text(insert, 1, when.c_str(), int(when.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, tick.no);
    sqlite3_bind_double(insert, 3, double(tick.price));
    sqlite3_bind_int(insert, 4, tick.volume);
    // The type text is a local array that is gone before the statement is stepped, so SQLite must
    // take its own copy.
    sqlite3_bind_text(insert, 5, type, 1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 6, tick.openInt);
}

namespace {

void InsertTicks(SqliteFile& db, const std::vector<BenchTick>& ticks) {
    // A single transaction spares a commit for each row.
    db.exec("BEGIN");
    SqliteStatement insert(db,
                           "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const BenchTick& t : ticks) {
        const std::string when = t.stored();
        BindTick(insert.get(), t, when);
        insert.step();
        // A stepped statement must be reset before new values can be bound; the next round
        // replaces the pointer to this round's time text.
        sqlite3_reset(insert.get());
    }
    db.exec("COMMIT");
}

}  // namespace

void WriteTickFile(const std::string& path, const std::vector<BenchTick>& ticks) {
    // A log left by an earlier database at this path must not be applied to the fresh copy.
    // Removing a file that is not there is no error.
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    CopyFile(BuiltFile("Template1R.skr"), path);
    SqliteFile db(path);
    // Laid out fast: nothing here needs to survive a crash.
    db.exec("PRAGMA journal_mode=OFF");
    db.exec("PRAGMA synchronous=OFF");
    InsertTicks(db, ticks);
    // WAL mode is recorded in the file and outlasts this connection, whereas the synchronous
    // setting ends with it.
    db.exec("PRAGMA journal_mode=WAL");
}

void AppendTicks(const std::string& path, const std::vector<BenchTick>& ticks) {
    SqliteFile db(path);
    db.exec("PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL syncs at checkpoints rather than at each commit.
    db.exec("PRAGMA synchronous=NORMAL");
    InsertTicks(db, ticks);
}

QString ReplyText(const QString& code, const std::vector<BenchTick>& ticks, std::size_t from,
                  std::size_t to) {
    std::string reply;
    // An estimate of 40 bytes a line that only saves reallocations. from must not exceed to, since
    // the unsigned difference would wrap.
    reply.reserve((to - from) * 40 + 64);
    qint64 sectionDay = -1;
    char line[96];
    for (std::size_t i = from; i < to; ++i) {
        const BenchTick& t = ticks[i];
        const qint64 day = t.serial / 86400;
        // A section ends where the day number changes, so the ticks must be grouped by day. An
        // empty range opens no section and gives an empty text.
        if (day != sectionDay) {
            if (sectionDay >= 0) reply += "--CounterEnd\r\n";
            reply += "--CounterBegin\r\n" + DateText(t.serial) + "|" + code.toStdString() + "\r\n";
            sectionDay = day;
        }
        // A first generated tick might read "09:00:00,1000.0,5,B,5000,1". One decimal is enough
        // for prices that move in half points.
        std::snprintf(line, sizeof line, "%s,%.1f,%d,%c,%d,%d\r\n", TimeText(t.serial).c_str(),
                      double(t.price), t.volume, t.type, t.openInt, t.no);
        reply += line;
    }
    if (sectionDay >= 0) reply += "--CounterEnd\r\n";
    return QString::fromStdString(reply);
}

}  // namespace skyloom::bench
