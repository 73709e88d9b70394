/*
 * Checks where the main window's controls stand, how they look, and that the settings panel writes
 * each change straight to the client's settings file. It also scans the pixels of the indicator
 * pictures and tests the function that fits windows into the available screen area. The main
 * window tests build their own window, so a test can prepare the settings file first; the file
 * must be ready before load, which carries its values to the widgets. The placement test works on
 * plain rectangles and needs no window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "base/Globals.h"
#include "base/mdIni.h"
#include "support/Controls.h"
#include "support/ProgramFolder.h"
#include "support/SettingsFiles.h"
#include "ui/CenterForm.h"
#include "ui/LabelButton.h"
#include "ui/ProgramImages.h"
#include "ui/frmSkyloomLiveClient.h"

using namespace skyloom;
using skyloom::test::Control;

namespace {

// Holds only the program folder and leaves the window to each test, so that settings can be
// written before it loads.
class MainWindowTest : public ::testing::Test {
  protected:
    QString setting(const QString& key) {
        return ReadIni(folder.clientIni(), "Setting", key, "<missing>");
    }
    test::ProgramFolder folder;
};

QColor Background(const QWidget* w) {
    return w->palette().color(QPalette::Window);
}

}  // namespace

TEST_F(MainWindowTest, ControlsAtTheirDesignPlaces) {
    frmSkyloomLiveClient w;
    ASSERT_EQ(w.load(), MainForm::LoadResult::Continue);
    EXPECT_EQ(w.size(), QSize(393, 201));
    EXPECT_EQ(Background(&w), QColor(192, 192, 255));
    EXPECT_EQ(w.windowTitle(), "SkyloomLive V1.512");
    // The window has a fixed layout, so it can be minimised but not maximised.
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);

    EXPECT_EQ(Control<QFrame>(&w, "Frame2")->geometry(), QRect(0, 0, 393, 61));
    EXPECT_EQ(Background(Control<QFrame>(&w, "Frame2")), QColor(Qt::white));
    // The picture starts 8 rows above the panel, and those rows are cut off; the indicator test
    // below depends on this.
    EXPECT_EQ(Control<QLabel>(&w, "imgConnect")->geometry(), QRect(8, -8, 64, 64));

    // One expected label-button. The row's text also names the row in a failure message.
    struct Button {
        LabelButton* button;
        const char* text;
        QRect rect;
        QColor colour;
    };
    const Button buttons[] = {
        {Control<LabelButton>(&w, "lblConnect"), "Connect", {88, 4, 121, 21}, {128, 255, 128}},
        {Control<LabelButton>(&w, "lblSpeedAdjuster"),
         "Interval = No Delay",
         {88, 32, 121, 21},
         {128, 128, 255}},
        {Control<LabelButton>(&w, "lblViewCounter"),
         "View Counter",
         {216, 4, 121, 21},
         {192, 255, 255}},
        {Control<LabelButton>(&w, "lblViewTrans"),
         "View Transaction",
         {216, 32, 121, 21},
         {255, 192, 255}},
        {Control<LabelButton>(&w, "lblExit"), "Exit", {344, 4, 45, 21}, {255, 0, 0}},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(b.button->parentWidget(), Control<QFrame>(&w, "Frame2"));
        EXPECT_EQ(b.button->text(), b.text);
        EXPECT_EQ(b.button->geometry(), b.rect);
        EXPECT_EQ(Background(b.button), b.colour);
        EXPECT_EQ(b.button->font().family(), "Arial");
        EXPECT_EQ(b.button->font().pointSize(), 9);
        EXPECT_EQ(b.button->alignment(), Qt::AlignCenter);
    }

    EXPECT_EQ(Control<QGroupBox>(&w, "Frame1")->title(), "Setting");
    // The panel above covers rows 0 to 60, so the group shares its first row with it.
    EXPECT_EQ(Control<QGroupBox>(&w, "Frame1")->geometry(), QRect(0, 60, 393, 89));
    // Captions as shown; "&" marks the access key.
    EXPECT_EQ(Control<QRadioButton>(&w, "optserver0")->text(), "Use Server &1");
    EXPECT_EQ(Control<QRadioButton>(&w, "optserver1")->geometry(), QRect(192, 16, 89, 17));
    EXPECT_EQ(Control<QRadioButton>(&w, "optserver2")->text(), "Use &User Defined");
    EXPECT_EQ(Control<QLineEdit>(&w, "txtServer")->geometry(), QRect(120, 36, 177, 19));
    EXPECT_EQ(Control<QCheckBox>(&w, "chkAutoConnectServer")->text(), "&Auto Connect To Server");
    EXPECT_EQ(Control<QCheckBox>(&w, "chkSystemTray")->geometry(), QRect(192, 64, 145, 17));

    // 148 + 53 = 201, so the status line reaches exactly to the bottom edge of the window.
    EXPECT_EQ(Control<QLabel>(&w, "lblStatus")->geometry(), QRect(0, 148, 393, 53));
    EXPECT_EQ(Control<QLabel>(&w, "lblStatus")->text(), "Status");
    // Plain text keeps Qt from reading markup in a status message.
    EXPECT_EQ(Control<QLabel>(&w, "lblStatus")->textFormat(), Qt::PlainText);
    EXPECT_EQ(Background(Control<QLabel>(&w, "lblStatus")), QColor(Qt::black));
    EXPECT_EQ(Control<QLabel>(&w, "lblStatus")->palette().color(QPalette::WindowText),
              QColor(0, 255, 0));
    w.setStatusColour(StatusColour::Red);
    EXPECT_EQ(Control<QLabel>(&w, "lblStatus")->palette().color(QPalette::WindowText),
              QColor(255, 0, 0));

    // Start-up values reach the widgets.
    EXPECT_TRUE(Control<QRadioButton>(&w, "optserver0")->isChecked());
    EXPECT_EQ(Control<QLineEdit>(&w, "txtServer")->text(), "127.0.0.1:8765");
}

TEST_F(MainWindowTest, NoOptionSelectedWhenUseServerIsUnusable) {
    // Has to be in the file before load reads it.
    test::ClientSettings().useServer("x").writeTo(folder.clientIni());
    frmSkyloomLiveClient w;
    // The error box is modal; answer it as soon as it shows.
    QTimer::singleShot(0, [] {
        // load does not return while the box is open, so this runs in the box's own event loop. If
        // no box is up, nothing happens.
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    ASSERT_EQ(w.load(), MainForm::LoadResult::Continue);
    for (const char* name : {"optserver0", "optserver1", "optserver2"})
        EXPECT_FALSE(Control<QRadioButton>(&w, name)->isChecked()) << name;
}

TEST_F(MainWindowTest, SettingsPanelWritesAtOnce) {
    frmSkyloomLiveClient w;
    ASSERT_EQ(w.load(), MainForm::LoadResult::Continue);
    w.show();
    // The field starts with the server address from the settings, so it is emptied first.
    Control<QLineEdit>(&w, "txtServer")->clear();
    QTest::keyClicks(Control<QLineEdit>(&w, "txtServer"), "ab");
    EXPECT_EQ(setting("ServerUserDefine"), "ab");  // after every keystroke
    QTest::mouseClick(Control<QRadioButton>(&w, "optserver2"), Qt::LeftButton);
    // The file counts the options from 1 and the form from 0: the third button is stored as "3"
    // and reported as 2.
    EXPECT_EQ(setting("UseServer"), "3");
    EXPECT_EQ(w.form().optserver(), 2);
    QTest::mouseClick(Control<QCheckBox>(&w, "chkAutoConnectServer"), Qt::LeftButton);
    EXPECT_EQ(setting("AutoConnect"), "1");
    QTest::mouseClick(Control<QCheckBox>(&w, "chkSystemTray"), Qt::LeftButton);
    EXPECT_EQ(setting("SystemTray"), "1");
    // The second click unticks the box, which has to be written as "0" and not left at "1".
    QTest::mouseClick(Control<QCheckBox>(&w, "chkSystemTray"), Qt::LeftButton);
    EXPECT_EQ(setting("SystemTray"), "0");
}

// The picture stands partly above the panel's top edge: every frame keeps
// all it draws (the dot included) inside the part of the panel it covers.
TEST_F(MainWindowTest, IndicatorFramesDrawOnlyWhereThePanelShowsThem) {
    frmSkyloomLiveClient w;
    // In panel coordinates the picture covers x 8 to 71 and y -8 to 55. Cut to the panel, rows 0
    // to 55 are left, so the top 8 rows of each frame must be empty.
    const QRect shown = Control<QLabel>(&w, "imgConnect")
                            ->geometry()
                            .intersected(Control<QFrame>(&w, "Frame2")->rect());
    for (int frame = 0; frame < 8; ++frame) {
        SCOPED_TRACE(frame);
        const QImage image = IndicatorFrame(QStringLiteral("Orvik%1").arg(frame)).toImage();
        int dot = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // A fully transparent pixel draws nothing and may lie anywhere.
                if (c.alpha() == 0) continue;
                // Moves the pixel to panel coordinates: pixel (0, 8) lands on (8, 0), the first
                // row that shows, while (0, 7) would fall outside.
                const QPoint inPanel =
                    Control<QLabel>(&w, "imgConnect")->geometry().topLeft() + QPoint(x, y);
                EXPECT_TRUE(shown.contains(inPanel)) << x << "," << y;
                // Counts only opaque, clearly green pixels, so blended ones at the edge of the dot
                // are left out.
                if (c.green() > 150 && c.red() < 60 && c.blue() < 60 && c.alpha() == 255) ++dot;
            }
        EXPECT_GT(dot, 40);  // the whole dot, not a sliver of it
    }
}

// The windows' places on 1366 x 768 with a 40-pixel panel, at scale 1 and
// 2 (683 x 364 device-independent pixels left): inside the area, the
// resizable ones shrunk to fit, never below their minimum.
TEST(WindowPlacement, InsideTheAvailableAreaAtEveryScale) {
    // Left, top, right and bottom: the title bar takes 22 pixels and the other borders 4 each.
    const QMargins frame(4, 22, 4, 4);
    // Sizes without the frame, so each window needs 8 more pixels across and 26 more down.
    const struct {
        const char* window;
        QSize client;
        bool resizable;
    } windows[] = {
        {"main window", QSize(393, 201), false}, {"speed dialog", QSize(419, 114), false},
        {"error log", QSize(585, 493), true},    {"counter editor", QSize(484, 412), true},
        {"viewer", QSize(419, 594), true},
    };
    for (const QRect area :
         {QRect(0, 0, 1366, 728), QRect(0, 0, 683, 364), QRect(100, 50, 683, 364)})
        for (const auto& w : windows) {
            SCOPED_TRACE(std::string(w.window) + " in " + std::to_string(area.width()) + "x" +
                         std::to_string(area.height()));
            // The error log needs 493 + 26 = 519 rows with its frame. In an area of 364 it has to
            // shrink to 338 or less, while in 728 it keeps its size. The area that starts at (100,
            // 50) catches places worked out from the screen's origin.
            const QRect client = PlaceWithin(area, frame, w.client, w.resizable, QSize(200, 133));
            EXPECT_TRUE(area.contains(client.marginsAdded(frame)));
            // Only the 728-row area passes this test. Even the tallest window, 594 + 26 = 620,
            // fits there, so none may shrink.
            if (area.height() > 700) {
                EXPECT_EQ(client.size(), w.client);  // room enough
            }
            EXPECT_GE(client.width(), 200);
        }
    // A window that cannot shrink keeps its title bar on the screen.
    const QRect big = PlaceWithin(QRect(0, 0, 300, 200), frame, QSize(393, 201), false, {});
    // With its frame the window needs 401 x 227 and has only 300 x 200. The frame starts at (0,
    // 0), which puts the client area at (4, 22), and what does not fit runs off to the right and
    // below.
    EXPECT_EQ(big.topLeft(), QPoint(4, 22));
}
