#include "support/PinnedClock.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

namespace skyloom::test {

PinnedClock::PinnedClock(const DateTime& now) : before_(ClockForTesting()) {
    SetClockForTesting(now);
}

PinnedClock::~PinnedClock() {
    if (before_)
        SetClockForTesting(*before_);
    else
        ClearClockForTesting();
}

void PinnedClock::set(const DateTime& now) {
    SetClockForTesting(now);
}

DateTime SuiteClock() {
    return DateTime::fromParts(2026, 6, 16, 10, 0, 0);
}

namespace {

class ClockPerTest : public testing::EmptyTestEventListener {
    // The fixture is built after OnTestStart and gone before OnTestEnd.
    void OnTestStart(const testing::TestInfo&) override { pin_.emplace(SuiteClock()); }
    void OnTestEnd(const testing::TestInfo&) override {
        const std::optional<DateTime> left = ClockForTesting();
        pin_.reset();
        if (left != SuiteClock())
            ADD_FAILURE() << "the test ends on the clock "
                          << (left ? left->stored().toStdString() : std::string("unpinned"))
                          << ": pin a clock through test::PinnedClock";
    }

    std::optional<PinnedClock> pin_;
};

}  // namespace

void PinClockForEveryTest() {
    // Appended last, so it hears of a test's end before the printer does.
    testing::UnitTest::GetInstance()->listeners().Append(new ClockPerTest);
}

void PinChildClock(QProcessEnvironment& env) {
    const QString library = QStringLiteral(SKYLOOM_FAKETIME_LIBRARY);
    // One clock library only: a run of the whole suite under faketime has
    // preloaded its own.
    QStringList preload;
    for (const QString& p :
         env.value(QStringLiteral("LD_PRELOAD"))
             .split(QRegularExpression(QStringLiteral("[ :]")), Qt::SkipEmptyParts))
        if (!p.contains(QLatin1String("faketime"))) preload << p;
    preload.prepend(library);
    env.insert(QStringLiteral("LD_PRELOAD"), preload.join(QLatin1Char(':')));
    env.insert(QStringLiteral("FAKETIME"), QLatin1Char('@') + Now().stored());
    env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    // File times move with the clock (as libfaketime shows them), so that the
    // program compares like with like.
    env.remove(QStringLiteral("NO_FAKE_STAT"));
    // A sanitized program wants its runtime first among the preloaded
    // libraries; the clock library comes before it.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + ':') +
                                                   QStringLiteral("verify_asan_link_order=0"));
}

}  // namespace skyloom::test
