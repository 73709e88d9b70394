/*
 * Runs the linked tests under a QCoreApplication, without widgets, with the clock pinned
 * beforehand.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/PinnedClock.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    skyloom::test::PinClockForEveryTest();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
