/*
 * Drives the speed dialog in two ways: built directly over a fake host, to check its layout and
 * the text for each slider position, and opened by a click on the main window's label, to check
 * what Apply and Close leave behind. The speed mode exists both as the global giSpeedMode and as
 * the SpeedMode key in the Setting section of the client ini file. The dialog opens at the global,
 * Apply writes the slider position to both, and Close brings the global back to the stored value.
 * In the main window tests a scripted answer has to be queued before the click that opens the
 * dialog.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "DialogResponder.h"
#include "base/Globals.h"
#include "base/mdIni.h"
#include "support/Controls.h"
#include "support/FakeHost.h"
#include "support/ProgramFolder.h"
#include "ui/LabelButton.h"
#include "ui/frmSkyloomLiveClient.h"
#include "ui/frmSpeed.h"

using namespace skyloom;
using skyloom::test::Control;

namespace {

// The mode and the ini path are globals that outlive a test, so the fixture sets both again for
// each one.
class SpeedDialogTest : public ::testing::Test {
  protected:
    // Members are constructed before this body runs, so the folder already exists when its ini
    // path is taken. Mode 4 is the "1 Minute" position.
    SpeedDialogTest() {
        gsClientIniPath = folder.clientIni();
        giSpeedMode = 4;
    }
    // Reads the file again on each call. The default text tells a key that was never written from
    // one holding some value.
    QString storedMode() {
        return ReadIni(folder.clientIni(), "Setting", "SpeedMode", "<missing>");
    }

    test::ProgramFolder folder;
    test::FakeHost host;
};

}  // namespace

TEST_F(SpeedDialogTest, LayoutOfTheDialog) {
    frmSpeed d(host);
    EXPECT_EQ(d.windowTitle(), "Speed Adjuster");
    EXPECT_EQ(d.size(), QSize(419, 114));
    EXPECT_EQ(d.windowType(), Qt::Tool);  // no taskbar button
    EXPECT_FALSE(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    EXPECT_EQ(Control<QSlider>(&d, "sldSpeed")->geometry(), QRect(0, 8, 417, 33));
    EXPECT_EQ(Control<QSlider>(&d, "sldSpeed")->orientation(), Qt::Horizontal);
    EXPECT_EQ(Control<QSlider>(&d, "sldSpeed")->minimum(), 0);
    EXPECT_EQ(Control<QSlider>(&d, "sldSpeed")->maximum(), 10);
    EXPECT_EQ(Control<QSlider>(&d, "sldSpeed")->singleStep(), 1);
    EXPECT_NE(Control<QSlider>(&d, "sldSpeed")->tickPosition(), QSlider::NoTicks);
    EXPECT_EQ(Control<QSlider>(&d, "sldSpeed")->tickInterval(), 1);

    // Entry i belongs to Label1_i and to slider position i. The lefts step by 40 pixels except
    // from 2M to 1M, which is 32 (120 to 152), so they can't be computed from the index.
    const struct {
        const char* text;
        int left;
        int width;
    } ticks[] = {{"5M", 0, 25},    {"4M", 40, 25},   {"3M", 80, 25},   {"2M", 120, 25},
                 {"1M", 152, 25},  {"30S", 192, 33}, {"20S", 232, 33}, {"15S", 272, 33},
                 {"10S", 312, 33}, {"5S", 352, 33},  {"0S", 392, 33}};
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(ticks[i].text);
        const QLabel* l = Control<QLabel>(&d, QStringLiteral("Label1_%1").arg(i));
        EXPECT_EQ(l->text(), ticks[i].text);
        EXPECT_EQ(l->geometry(), QRect(ticks[i].left, 40, ticks[i].width, 17));
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        EXPECT_EQ(l->font().pointSize(), 12);
        // Tests the horizontal bit alone; the vertical alignment is left open.
        EXPECT_TRUE(l->alignment() & Qt::AlignHCenter);
    }
    EXPECT_EQ(Control<QLabel>(&d, "Label2")->text(), "Selected Speed Mode = ");
    EXPECT_EQ(Control<QLabel>(&d, "Label2")->geometry(), QRect(8, 64, 153, 25));
    EXPECT_EQ(Control<QLabel>(&d, "lblSpeedMode")->geometry(), QRect(160, 64, 65, 17));
    EXPECT_EQ(Control<QPushButton>(&d, "cmdApply")->text(), "Apply");
    EXPECT_EQ(Control<QPushButton>(&d, "cmdApply")->geometry(), QRect(296, 88, 57, 25));
    EXPECT_EQ(Control<QPushButton>(&d, "cmdClose")->text(), "Close");
    EXPECT_EQ(Control<QPushButton>(&d, "cmdClose")->geometry(), QRect(360, 88, 57, 25));
}

TEST_F(SpeedDialogTest, OpensAtTheCurrentModeAndNamesEachPosition) {
    frmSpeed d(host);
    EXPECT_EQ(Control<QSlider>(&d, "sldSpeed")->value(), 4);
    EXPECT_EQ(Control<QLabel>(&d, "lblSpeedMode")->text(), "1 Minute");
    const char* const names[] = {"5 Minute",  "4 Minute",  "3 Minute",  "2 Minute",
                                 "1 Minute",  "30 Second", "20 Second", "15 Second",
                                 "10 Second", "5 Second",  "No Delay"};
    // Home puts the slider at 0, then each pass checks one position before Right moves it on by
    // one. The last Right is pressed at the maximum of 10 and nothing is checked after it.
    QTest::keyClick(Control<QSlider>(&d, "sldSpeed"), Qt::Key_Home);
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(Control<QSlider>(&d, "sldSpeed")->value(), i);
        EXPECT_EQ(Control<QLabel>(&d, "lblSpeedMode")->text(), names[i]);
        QTest::keyClick(Control<QSlider>(&d, "sldSpeed"), Qt::Key_Right);
    }
}

TEST_F(SpeedDialogTest, AModeTheSliderCannotShowIsReported) {
    // The slider ends at 10, so 15 has no position. The message must come from the constructor, as
    // nothing else is called on the dialog.
    giSpeedMode = 15;
    frmSpeed d(host);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_TRUE(host.messages[0].text.contains("Invalid procedure call or argument"));
}

TEST_F(SpeedDialogTest, ApplyFromTheMainWindowStoresAndAppliesTheMode) {
    frmSkyloomLiveClient w;
    ASSERT_EQ(w.load(), MainForm::LoadResult::Continue);
    w.form().stopPolling();
    w.show();
    // Poll ticks follow the interval in seconds, 5 minutes giving 300, but No Delay gives 1 and
    // not 0.
    const struct {
        Qt::Key key;
        const char* stored;
        const char* label;
        qint16 pollTicks;
    } cases[] = {
        {Qt::Key_End, "10", "Interval = No Delay", 1},
        {Qt::Key_Home, "0", "Interval = 5 Minute", 300},
    };
    test::DialogResponder dialogs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Neither case expects 4, so a value left unchanged by the dialog fails the check.
        giSpeedMode = 4;
        // Queued first because the dialog opens and is answered while the mouse click below is
        // still running. A failed ASSERT in here leaves just the lambda, not the test.
        dialogs.then([&c](QWidget* dialog) {
            auto* speed = qobject_cast<frmSpeed*>(dialog);
            ASSERT_NE(speed, nullptr);
            QTest::keyClick(Control<QSlider>(speed, "sldSpeed"), c.key);
            QTest::mouseClick(Control<QPushButton>(speed, "cmdApply"), Qt::LeftButton);
        });
        QTest::mouseClick(Control<LabelButton>(&w, "lblSpeedAdjuster"), Qt::LeftButton);
        EXPECT_TRUE(dialogs.allAnswered());
        EXPECT_EQ(storedMode(), c.stored);
        EXPECT_EQ(giSpeedMode, QString(c.stored).toInt());
        EXPECT_EQ(Control<LabelButton>(&w, "lblSpeedAdjuster")->text(), c.label);
        EXPECT_EQ(giPollTicks, c.pollTicks);
    }
    EXPECT_TRUE(dialogs.unexpected.isEmpty()) << dialogs.unexpected.join('\n').toStdString();
}

TEST_F(SpeedDialogTest, CloseStoresNothingAndReappliesTheStoredMode) {
    // Three different values keep the sources apart: 4 is stored, 7 is the running mode, and the
    // slider is moved to 9 before closing.
    ASSERT_TRUE(WriteIni(folder.clientIni(), "Setting", "SpeedMode", "4"));
    frmSkyloomLiveClient w;
    ASSERT_EQ(w.load(), MainForm::LoadResult::Continue);
    w.form().stopPolling();
    w.show();
    test::DialogResponder dialogs;
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Close");
        giSpeedMode = 7;
        w.form().SetSpeedMode(7);
        // No slider position is -1, so the check below also fails if the answer never ran.
        int openedAt = -1;
        dialogs.then([&](QWidget* dialog) {
            auto* speed = qobject_cast<frmSpeed*>(dialog);
            ASSERT_NE(speed, nullptr);
            openedAt = Control<QSlider>(speed, "sldSpeed")->value();
            for (int i = 0; i < 2; ++i)
                QTest::keyClick(Control<QSlider>(speed, "sldSpeed"), Qt::Key_Right);
            if (closeBox)
                speed->close();
            else
                QTest::mouseClick(Control<QPushButton>(speed, "cmdClose"), Qt::LeftButton);
        });
        QTest::mouseClick(Control<LabelButton>(&w, "lblSpeedAdjuster"), Qt::LeftButton);
        EXPECT_TRUE(dialogs.allAnswered());
        EXPECT_EQ(openedAt, 7);
        EXPECT_EQ(storedMode(), "4");
        // Ending at 4 shows that the mode was read back from the file: keeping the running mode
        // would leave 7, and taking the slider would give 9.
        EXPECT_EQ(giSpeedMode, 4);
        EXPECT_EQ(Control<LabelButton>(&w, "lblSpeedAdjuster")->text(), "Interval = 1 Minute");
        EXPECT_EQ(giPollTicks, 60);
    }
    EXPECT_TRUE(dialogs.unexpected.isEmpty()) << dialogs.unexpected.join('\n').toStdString();
}
