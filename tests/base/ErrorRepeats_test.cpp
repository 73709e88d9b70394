#include "base/ErrorRepeats.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

using namespace skyloom;

TEST(ErrorRepeats, TheSameLineWithinAMinuteIsCountedOnItsFirstEntry) {
    ErrorRepeats r;
    const qint64 t0 = 1000000;
    EXPECT_FALSE(r.add("[UpdateData]:disk I/O error", t0).repeat);
    EXPECT_FALSE(r.add("[DoCompress]other", t0 + 10).repeat);
    for (int i = 1; i <= 212; ++i) {
        const ErrorRepeats::Added a = r.add("[UpdateData]:disk I/O error", t0 + 100 * i);
        EXPECT_TRUE(a.repeat);
        EXPECT_EQ(a.repeats, i);
    }
    EXPECT_TRUE(r.due(t0 + 59999).empty());

    // The minute over: both entries are due, the count with the repeated one.
    const auto due = r.due(t0 + 10 + ErrorRepeats::kWindowMs);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].line, "[UpdateData]:disk I/O error");
    EXPECT_EQ(due[0].repeats, 212);
    EXPECT_EQ(due[1].repeats, 0);
    EXPECT_EQ(RepeatedText(due[0].line, due[0].repeats),
              "[UpdateData]:disk I/O error (repeated 212 times)");
    EXPECT_EQ(RepeatedText("x", 1), "x (repeated 1 time)");

    // Afterwards the line begins a new entry; one a minute after its first
    // arrival too, even without a due() in between.
    EXPECT_FALSE(r.add("[UpdateData]:disk I/O error", t0 + 70000).repeat);
    EXPECT_FALSE(r.add("[UpdateData]:disk I/O error", t0 + 130000).repeat);
    const auto last = r.due(0, true);
    ASSERT_EQ(last.size(), 2u);  // the entry closed by the new one, and the new one
    EXPECT_EQ(last[0].repeats, 0);
}

TEST(ErrorRepeats, ManyDifferentLinesCloseTheOldestEarlyWithTheirCount) {
    ErrorRepeats r;
    (void)r.add("first", 0);
    (void)r.add("first", 1);
    for (int i = 0; i < 200; ++i) (void)r.add(QString::number(i), 2);
    const auto due = r.due(3);  // nothing's minute is over, but "first" was closed early
    ASSERT_FALSE(due.empty());
    EXPECT_EQ(due[0].line, "first");
    EXPECT_EQ(due[0].repeats, 1);
    EXPECT_FALSE(r.add("first", 4).repeat);
}
