#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include "ChildJobs.h"
#include "support/PinnedClock.h"

// `reliability_tests --child JOB ...` runs one job for a test (ChildJobs.h);
// anything else runs the tests.
int main(int argc, char** argv) {
    if (argc >= 2 && QByteArray(argv[1]) == "--child") {
        QCoreApplication app(argc, argv);
        QStringList args = QCoreApplication::arguments().mid(2);
        return skyloom::reliability::RunChildJob(args);
    }
    ::testing::InitGoogleTest(&argc, argv);
    skyloom::test::PinClockForEveryTest();
    // Widgets for the window checks; the offscreen platform needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
