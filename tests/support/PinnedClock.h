#pragma once

#include <QProcessEnvironment>
#include <optional>

#include "base/DateLib.h"

namespace skyloom::test {

// Pins Now() to one date-time for the life of the guard, and puts back the
// clock as the guard found it (so guards nest: a test's own pin ends on the
// suite's). set() moves the pin within the scope.
//
//   PinnedClock clock(DateTime::fromParts(2008, 4, 1, 9, 0, 0));
//   ...
//   clock.set(DateTime::fromParts(2008, 4, 2, 9, 0, 0));
class PinnedClock {
  public:
    explicit PinnedClock(const DateTime& now);
    ~PinnedClock();
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;

    void set(const DateTime& now);

  private:
    std::optional<DateTime> before_;
};

// The date-time every test starts on: a plain weekday in the middle of a
// month, far from a month's first day, a leap day or a year's end.
DateTime SuiteClock();

// Runs every test of the executable on PinnedClock(SuiteClock()), and fails a
// test that ends with another clock set than the one it started on.
void PinClockForEveryTest();

// Adds to a child's environment what starts its clock at this process's
// Now() and lets it run on from there (libfaketime; the file times it sees
// move with it, the monotonic clock stays real): the program started by a test sees the same
// day as the test.
void PinChildClock(QProcessEnvironment& env);

}  // namespace skyloom::test
