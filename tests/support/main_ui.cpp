/*
 * Runs the linked tests with widgets available and the clock pinned beforehand.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "support/PinnedClock.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    skyloom::test::PinClockForEveryTest();
    // A platform already named in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
