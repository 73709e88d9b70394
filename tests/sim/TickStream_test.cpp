/*
 * Checks the generator of simulated ticks and the trading calendar it follows. A stream is built
 * from a seed, a code, an origin and the end of its history; first() returns ticks from the start
 * whether or not they are released, while after() resumes behind a key and is held to the history
 * plus a released count. Most tests therefore use first() as the reference and compare the output
 * of after() with it. Ticks are ordered by second and then by their number within that second,
 * which starts again at 1 in each new second.
 */
#include "sim/TickStream.h"

#include <gtest/gtest.h>

#include <set>

#include "sim/TradingCalendar.h"

namespace skyloom::sim {
namespace {

DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return DateTime::fromParts(y, mo, d, h, mi, s);
}

const DateTime kMonday = At(2008, 3, 24, 9, 0, 0);

// Turns ticks into text so that whole streams can be compared at once and a mismatch prints
// readable lines.
std::vector<std::string> DumpLines(const std::vector<Tick>& ticks) {
    std::vector<std::string> lines;
    for (const Tick& t : ticks) lines.push_back(DumpLine(t));
    return lines;
}

// The code counts as well as the seed, and its letter case matters: "COMPOSITE" and "composite"
// are two different streams.
TEST(TickStream, SameSeedAndCodeGiveTheSameStreamOtherwiseItDiffers) {
    const auto stream = [](quint64 seed, const std::string& code) {
        return DumpLines(TickStream(seed, code, kMonday, kMonday).first(500));
    };
    const std::vector<std::string> base = stream(7, "FKLI1");
    EXPECT_EQ(base, stream(7, "FKLI1"));
    EXPECT_NE(base, stream(7, "FKLI2"));
    EXPECT_NE(base, stream(8, "FKLI1"));
    EXPECT_NE(stream(7, "COMPOSITE"), stream(7, "composite"));
}

TEST(TickStream, GeneratingInPiecesGivesTheSameTicksAsAtOnce) {
    TickStream pieces(7, "FKLI1", kMonday, kMonday);
    std::vector<Tick> seen = pieces.first(10);
    while (seen.size() < 300) {
        // Origin and history end are equal, so there is no history and the 1000 released ticks are
        // what makes these available. Pieces of 37 after the first 10 reach 306 ticks in eight
        // rounds, which is why the list is cut to 300 below.
        const std::vector<Tick> more = pieces.after(seen.back().key(), 37, 1000);
        // Has to stop the test: with an empty piece the list would not grow and the loop would not
        // end.
        ASSERT_FALSE(more.empty());
        seen.insert(seen.end(), more.begin(), more.end());
    }
    seen.resize(300);
    EXPECT_EQ(DumpLines(seen), DumpLines(TickStream(7, "FKLI1", kMonday, kMonday).first(300)));
}

// Two weeks of ticks from a Thursday afternoon: crosses closes and a weekend.
TEST(TickStream, TicksKeepTheStreamRules) {
    // The history end lies before the origin here, which does not matter because first() ignores
    // availability.
    const std::vector<Tick> ticks =
        TickStream(11, "FKLI1", At(2008, 3, 27, 15, 0, 0), kMonday).first(300000);
    std::set<int> weekdays;
    int maxNo = 0;
    int closes = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const Tick& t = ticks[i];
        const DateTime time = t.time();
        ASSERT_LT(Weekday(t.serial), 5) << DumpLine(t);
        ASSERT_GE(time.hour(), 9) << DumpLine(t);
        // Hour 16 is the last one allowed, so 16:59:59 is the latest possible time and 17:00:00
        // already counts as closed.
        ASSERT_LE(time.hour(), 16) << DumpLine(t);
        ASSERT_GE(t.priceCents, 100) << DumpLine(t);
        // Prices are in cents, so these bounds are 900.00 and 1100.00, ten percent either side of
        // 1000.
        ASSERT_GT(t.priceCents, 90000) << "drifted far from 1000: " << DumpLine(t);
        ASSERT_LT(t.priceCents, 110000) << "drifted far from 1000: " << DumpLine(t);
        ASSERT_GE(t.volume, 1) << DumpLine(t);
        ASSERT_LE(t.volume, 50) << DumpLine(t);
        ASSERT_TRUE(t.type == 'B' || t.type == 'S') << DumpLine(t);
        ASSERT_GE(t.openInt, 0) << DumpLine(t);
        weekdays.insert(Weekday(t.serial));
        maxNo = std::max(maxNo, t.no);
        if (i == 0) {
            ASSERT_EQ(t.no, 1) << DumpLine(t);
            continue;
        }
        const Tick& prev = ticks[i - 1];
        const qint64 step = t.serial - prev.serial;
        if (step == 0) {
            ASSERT_EQ(t.no, prev.no + 1) << DumpLine(t);
            continue;
        }
        ASSERT_EQ(t.no, 1) << DumpLine(t);
        // Within a day neighbouring ticks are at most 2 seconds apart, so a larger step has to be
        // a close.
        if (step > 2) {
            // Only the close skips time: the previous tick was in the last
            // two seconds, this one opens the next weekday.
            ++closes;
            const DateTime prevTime = prev.time();
            // 17 * 3600 - 2 is 61198 seconds after midnight, or 16:59:58. From 16:59:57 a step of
            // 2 would still land inside trading hours, so an earlier tick cannot be the last of
            // its day.
            ASSERT_GE(prevTime.serialSeconds() - prevTime.dateOnly().serialSeconds(), 17 * 3600 - 2)
                << DumpLine(prev);
            // The search starts at midnight after the previous tick's day. After Friday 28 March
            // it starts on Saturday at 00:00 and gives Monday 31 March at 09:00, so each day must
            // open with a tick in its very first second.
            ASSERT_EQ(t.serial, NextTradingSecond(prevTime.dateOnly().addDays(1).serialSeconds()))
                << DumpLine(t);
        }
    }
    EXPECT_EQ(weekdays.size(), 5u);
    // Starting on a Thursday, four closes reach Wednesday and the fifth leads back to Thursday, so
    // a weekend is always included.
    EXPECT_GE(closes, 5);
    EXPECT_GE(maxNo, 3) << "ticks should share seconds now and then";
}

// An origin inside trading hours is kept to the second; one outside moves forward to the next
// opening, never back. The cases at 16:59:59 and 17:00:00 pin down both sides of the close.
TEST(TickStream, FirstTickIsAtTheOriginMovedIntoTradingHours) {
    const struct {
        DateTime origin;
        DateTime first;
    } cases[] = {
        {At(2008, 3, 26, 10, 11, 12), At(2008, 3, 26, 10, 11, 12)},  // Wednesday, open
        {At(2008, 3, 26, 9, 0, 0), At(2008, 3, 26, 9, 0, 0)},
        {At(2008, 3, 26, 16, 59, 59), At(2008, 3, 26, 16, 59, 59)},
        {At(2008, 3, 26, 7, 30, 0), At(2008, 3, 26, 9, 0, 0)},  // before the open
        {At(2008, 3, 26, 17, 0, 0), At(2008, 3, 27, 9, 0, 0)},  // after the close
        {At(2008, 3, 28, 18, 0, 0), At(2008, 3, 31, 9, 0, 0)},  // Friday evening
        {At(2008, 3, 29, 12, 0, 0), At(2008, 3, 31, 9, 0, 0)},  // Saturday
        {At(2008, 3, 30, 8, 0, 0), At(2008, 3, 31, 9, 0, 0)},   // Sunday
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.stored().toStdString());
        const Tick first = TickStream(1, "X", c.origin, c.origin).first(1).at(0);
        EXPECT_EQ(first.time(), c.first);
        EXPECT_EQ(first.no, 1);
    }
}

// Days are counted on the calendar, weekends included, and a result on a weekend moves back to
// Friday, unlike a stream's origin, which moves forward. Ten days before Wednesday the 26th is
// Sunday the 16th, hence Friday the 14th. The time of day of "now" is dropped, so 08:00 with 0
// days gives 09:00 that same day, later than "now".
TEST(TradingCalendar, DefaultOriginIsNineOClockOfTheWeekdayDaysBack) {
    const struct {
        DateTime now;
        int days;
        DateTime origin;
    } cases[] = {
        {At(2008, 3, 26, 14, 0, 0), 1, At(2008, 3, 25, 9, 0, 0)},  // Wednesday -> Tuesday
        {At(2008, 3, 26, 8, 0, 0), 0, At(2008, 3, 26, 9, 0, 0)},
        {At(2008, 3, 24, 14, 0, 0), 1, At(2008, 3, 21, 9, 0, 0)},   // Monday -> Sunday -> Friday
        {At(2008, 3, 30, 14, 0, 0), 0, At(2008, 3, 28, 9, 0, 0)},   // Sunday -> Friday
        {At(2008, 3, 26, 14, 0, 0), 10, At(2008, 3, 14, 9, 0, 0)},  // Sunday the 16th -> Friday
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now.stored().toStdString() + " days " + std::to_string(c.days));
        EXPECT_EQ(DefaultOrigin(c.now, c.days), c.origin);
    }
}

// A tick that shares its second with the next one, and a tick starting a second.
struct ResumePoints {
    std::size_t shared = 0;    // ticks[shared] and ticks[shared + 1] share a second, no >= 2
    std::size_t gapAfter = 0;  // ticks[gapAfter + 1] lies 2 seconds after ticks[gapAfter]
};

// Finds the first place of each kind; 0 means none was found.
ResumePoints FindResumePoints(const std::vector<Tick>& ticks) {
    ResumePoints p;
    // Starts at 1 so that index 0 stays free to mean "not found".
    for (std::size_t i = 1; i + 1 < ticks.size(); ++i) {
        if (!p.shared && ticks[i].no >= 2 && ticks[i + 1].serial == ticks[i].serial) p.shared = i;
        if (!p.gapAfter && ticks[i + 1].serial - ticks[i].serial == 2) p.gapAfter = i;
    }
    return p;
}

TEST(TickStream, ResumesRightAfterTheGivenTickInTickOrder) {
    // The history covers the whole of Monday, so the calls to after() below need no released
    // ticks.
    TickStream stream(7, "FKLI1", kMonday, kMonday.addDays(1));
    const std::vector<Tick> ticks = stream.first(400);
    const ResumePoints p = FindResumePoints(ticks);
    ASSERT_GT(p.shared, 0u);
    ASSERT_GT(p.gapAfter, 0u);

    // Becomes the first tick of a later second. Number 99 sorts behind the ticks of the shared
    // second, so resuming from it must land here.
    std::size_t nextSecond = p.shared;
    while (ticks[nextSecond].serial == ticks[p.shared].serial) ++nextSecond;
    // Its second follows one without ticks. Both a key in that empty second and number 0 of this
    // tick's own second sort just before it, so both must resume at this index.
    const std::size_t secondStart = p.gapAfter + 1;  // a tick numbered 1

    const struct {
        const char* what;
        std::optional<TickKey> after;
        std::size_t firstIndex;
    } cases[] = {
        {"empty database", std::nullopt, 0},
        {"the first tick", ticks[0].key(), 1},
        {"inside a shared second", ticks[p.shared].key(), p.shared + 1},
        {"a number its second does not have", TickKey{ticks[p.shared].serial, 99}, nextSecond},
        {"a second without ticks", TickKey{ticks[p.gapAfter].serial + 1, 1}, p.gapAfter + 1},
        {"number 0 of a tick's second", TickKey{ticks[secondStart].serial, 0}, secondStart},
        {"before the stream", TickKey{ticks[0].serial - 3600, 5}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Tick> got = stream.after(c.after, 5, 0);
        // Stops here on a short result, since a loop over fewer ticks would pass without checking
        // the rest.
        ASSERT_EQ(got.size(), 5u);
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(DumpLine(got[k]), DumpLine(ticks[c.firstIndex + k])) << k;
    }
}

TEST(TickStream, OnlyHistoryAndReleasedTicksAreAvailable) {
    // Tuesday 09:00. The market is closed from Monday 17:00 until then, so no other day's ticks
    // get in.
    const DateTime historyEnd = kMonday.addDays(1);  // all of Monday
    TickStream stream(7, "FKLI1", kMonday, historyEnd);
    const std::size_t history = stream.historyCount();
    const std::vector<Tick> all = stream.first(history + 10);
    // Also guards the index history - 1 below, which would wrap around if the history were empty.
    ASSERT_GT(history, 10000u);
    EXPECT_LT(all[history - 1].serial, historyEnd.serialSeconds());
    // The history end itself is excluded: a tick at exactly that second has to be released first.
    EXPECT_GE(all[history].serial, historyEnd.serialSeconds());

    // The cap is far above the history size, so availability alone decides the count. The third
    // argument adds to the history; it does not replace it.
    EXPECT_EQ(stream.after(std::nullopt, 1000000, 0).size(), history);
    EXPECT_EQ(stream.after(std::nullopt, 1000000, 7).size(), history + 7);
    EXPECT_EQ(stream.after(std::nullopt, 25, 7).size(), 25u);  // the per-request cap

    // Holding the last available tick: nothing new until more is released.
    EXPECT_TRUE(stream.after(all[history - 1].key(), 100, 0).empty());
    // Released ticks are counted from the end of the history: with 3 released, the indexes history
    // to history + 2 come back.
    const std::vector<Tick> next = stream.after(all[history - 1].key(), 100, 3);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(DumpLine(next[2]), DumpLine(all[history + 2]));

    // A client ahead of the stream gets nothing, and the stream stays bounded.
    const TickKey future{At(2030, 1, 1, 10, 0, 0).serialSeconds(), 1};
    EXPECT_TRUE(stream.after(future, 100, 5).empty());
}

// The first tick falls exactly on the origin, which is also the history end. As that end is
// excluded, even this tick has to wait for release.
TEST(TickStream, NoHistoryMeansNothingUntilReleased) {
    TickStream stream(7, "FKLI1", kMonday, kMonday);
    EXPECT_EQ(stream.historyCount(), 0u);
    EXPECT_TRUE(stream.after(std::nullopt, 100, 0).empty());
    EXPECT_EQ(stream.after(std::nullopt, 100, 4).size(), 4u);
}

}  // namespace
}  // namespace skyloom::sim
