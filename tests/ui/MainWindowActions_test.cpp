/*
 * Drives the loaded main window with simulated mouse, keyboard and tray events and checks the
 * outcome in widgets, settings files and globals. The fixture counts requests to end the program
 * instead of letting them end it, so a test can go on after an exit. Many actions open a modal box
 * or a menu and do not return until it is answered, so the answers are scripted in the dialog
 * responder before the action is triggered. Tray changes are partly queued, so the tests deliver
 * posted events before they look at the window. Lists of unexpected dialogs are checked at the end
 * of many tests to catch questions nobody scripted.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <chrono>

#include "DialogResponder.h"
#include "base/Globals.h"
#include "base/mdIni.h"
#include "support/Controls.h"
#include "support/ProgramFolder.h"
#include "support/TestHttpServer.h"
#include "ui/LabelButton.h"
#include "ui/SystemTray.h"
#include "ui/frmError.h"
#include "ui/frmSkyloomLiveClient.h"
#include "ui/frmViewTrans.h"

using namespace skyloom;
using skyloom::test::Control;

namespace {

// The background a label-button takes while it is lit.
const QColor kHover(255, 255, 192);

QColor Background(const QWidget* w) {
    return w->palette().color(QPalette::Window);
}

// Gives each test a loaded and exposed main window with polling stopped, so that nothing but the
// test's own actions changes its state.
class MainWindowActions : public ::testing::Test {
  protected:
    MainWindowActions() {
        // Set before load, so that a request to end the program is counted from the start.
        w.setEndProgram([this] { ++ends; });
        EXPECT_EQ(w.load(), MainForm::LoadResult::Continue);
        w.form().stopPolling();  // no polling ticks in between
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        // A global outlives the fixture, so the value left by an earlier test has to be
        // overwritten.
        giMaxRecord = 100;
    }
    // Runs before the members are destroyed, while the window and its form are still whole.
    ~MainWindowActions() override { w.form().stopIndicator(); }

    QString setting(const QString& key) {
        // The default tells a key that is not in the file from one with an empty value.
        return ReadIni(folder.clientIni(), "Setting", key, "<missing>");
    }
    QList<LabelButton*> buttons() const {
        // The five fixed label-buttons. The "newErrors" one is left out, as it is hidden until
        // entries go unseen.
        return {Control<LabelButton>(&w, "lblConnect"),
                Control<LabelButton>(&w, "lblSpeedAdjuster"),
                Control<LabelButton>(&w, "lblViewCounter"),
                Control<LabelButton>(&w, "lblViewTrans"), Control<LabelButton>(&w, "lblExit")};
    }
    // Sends a mouse move with modifier keys, as the window system delivers it.
    static void moveWith(QWidget* target, Qt::KeyboardModifiers modifiers) {
        // The event is built by hand because QTest::mouseMove takes no modifier keys. sendEvent
        // delivers it at once, so its effect can be checked right after the call.
        const QPoint at = target->rect().center();
        QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         modifiers);
        QApplication::sendEvent(target, &move);
    }
    // A request that the server never answers.
    void startStalledRequest() {
        // The handler holds the request until the server stops, or for 30 seconds at the longest,
        // so the transfer is still running when the test acts on it.
        server.on("/GetData.asp", [this](const httplib::Request&, httplib::Response&) {
            server.waitForStop(std::chrono::seconds(30));
        });
        w.form().transfer().execute(QString::fromStdString(server.baseUrl()) + "/GetData.asp",
                                    "POST",
                                    "Feed=", "Content-Type: application/x-www-form-urlencoded\r\n");
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(w.form().transfer().stillExecuting());
    }
    void goToTray() {
        // Both the tray's availability and the tick must be in place before minimising: ticking
        // the box on a window already minimised does not send it to the tray.
        w.tray().setAvailableForTesting(true);
        // A click toggles the box, so it is clicked only when it is not ticked yet; otherwise a
        // second call would untick it.
        if (!Control<QCheckBox>(&w, "chkSystemTray")->isChecked())
            QTest::mouseClick(Control<QCheckBox>(&w, "chkSystemTray"), Qt::LeftButton);
        w.showMinimized();
        // Delivers what minimising has queued, since the window need not be in the tray when
        // showMinimized returns.
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(w.inTray());
    }

    // What the platform does on a right click on the icon: it pops up the
    // icon's menu, then reports the context request; the chosen item runs
    // once both have returned.
    void rightClickTray() {
        // popup returns at once and leaves the menu open, so the context event arrives while it is
        // up. The scripted choice is made later, in the event loop that settle runs.
        w.tray().menu()->popup(QCursor::pos());
        w.tray().activated(QSystemTrayIcon::Context);
        settle();
    }
    // Runs the event loop until every scripted dialog and menu was answered
    // and closed, then runs what was queued meanwhile.
    void settle() {
        // An answer alone is not enough: the box or menu must also be gone, or the test would go
        // on with a modal window still in place. After ten seconds the wait fails the test instead
        // of hanging it.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return dialogs.allAnswered() && !QApplication::activePopupWidget() &&
                       !QApplication::activeModalWidget();
            },
            10000));
        QCoreApplication::sendPostedEvents();
    }

    // The order of these members matters: the folder and the server exist before the window is
    // built and are destroyed after it, and the responder goes before the window does.
    test::ProgramFolder folder;
    test::TestHttpServer server;
    frmSkyloomLiveClient w;
    // Works through its answers in the order they were scripted. The tests compare seen with the
    // dialogs they expect, and clear it between rounds because it keeps growing.
    test::DialogResponder dialogs;
    // Number of times the program was asked to end. The window stays usable after each one.
    int ends = 0;
};

}  // namespace

TEST_F(MainWindowActions, AFreshSetUpIsNamedInOneNoticeThatWaitsForNothing) {
    auto* notice = qobject_cast<QMessageBox*>(w.setupNotice());
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(notice->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Only fragments are looked for, so the text around them may differ from one program folder to
    // another.
    for (const char* piece : {"Skyloom's folder is not found", "the user id is not set",
                              "no password: LocationMap in [StartUp] of ", "the data folder "})
        EXPECT_TRUE(notice->text().contains(piece)) << notice->text().toStdString();
    // Shown again, the same notice takes the new text; nothing left to show closes it.
    w.showSetupNotice({"the user id is not set"});
    // The pointer is compared to show that the open notice was updated and not replaced by a
    // second one.
    EXPECT_EQ(w.setupNotice(), notice);
    w.showSetupNotice({});
    // The notice may go only after the call has returned, so the test gives it up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.setupNotice() == nullptr; }, 5000));
}

TEST_F(MainWindowActions, HoverHighlightsUntilThePointerIsOverThePanel) {
    QTest::mouseMove(Control<LabelButton>(&w, "lblConnect"));
    EXPECT_EQ(Background(Control<LabelButton>(&w, "lblConnect")), kHover);
    QTest::mouseMove(
        Control<LabelButton>(&w, "lblExit"));  // straight from label to label: both stay lit
    EXPECT_EQ(Background(Control<LabelButton>(&w, "lblConnect")), kHover);
    EXPECT_EQ(Background(Control<LabelButton>(&w, "lblExit")), kHover);
    EXPECT_EQ(Background(Control<LabelButton>(&w, "lblViewTrans")),
              Control<LabelButton>(&w, "lblViewTrans")->normalBackground());

    // The left column of label-buttons covers x 88 to 208 and the right one starts at 216, so x =
    // 212 hits the panel itself. That move is what puts out every label still lit.
    QTest::mouseMove(Control<QFrame>(&w, "Frame2"),
                     QPoint(212, 10));  // the gap between the two columns
    for (LabelButton* b : buttons()) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_EQ(Background(b), b->normalBackground());
    }
}

TEST_F(MainWindowActions, DoubleClickOnThePanelOnlyOpensTheErrorLog) {
    // An empty point means the centre of the target. The picture ends at row 55 and the panel at
    // row 60, so (40, 58) lies on the panel just below the picture.
    const struct {
        const char* name;
        QWidget* target;
        QPoint at;
        bool opens;
    } cases[] = {
        {"gap between the columns", Control<QFrame>(&w, "Frame2"), {212, 10}, true},
        {"below the picture", Control<QFrame>(&w, "Frame2"), {40, 58}, true},
        {"label-button", Control<LabelButton>(&w, "lblViewCounter"), {}, false},
        {"picture", Control<QLabel>(&w, "imgConnect"), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log outlasts the case that opened it, so it is hidden first; if it is visible
        // afterwards, this case's double click did it.
        if (w.errorLog()) w.errorLog()->hide();
        QTest::mouseDClick(c.target, Qt::LeftButton, {}, c.at);
        // A log that was never created counts as not open.
        EXPECT_EQ(w.errorLog() && w.errorLog()->isVisible(), c.opens);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // not modal
    }
}

TEST_F(MainWindowActions, ShiftAloneOverTheStatusLineShowsTheSettingsPath) {
    gsSkyloomLiveIniPath = "/home/u/Skyloom/SkyloomLive.Ini";
    // Neither move may change the text: one has no modifier, the other has Ctrl as well as Shift.
    // Only Shift by itself counts.
    moveWith(Control<QLabel>(&w, "lblStatus"), Qt::NoModifier);
    moveWith(Control<QLabel>(&w, "lblStatus"), Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(Control<QLabel>(&w, "lblStatus")->text(), "Status");
    moveWith(Control<QLabel>(&w, "lblStatus"), Qt::ShiftModifier);
    EXPECT_EQ(Control<QLabel>(&w, "lblStatus")->text(),
              "gsSkyloomLiveIniPath=/home/u/Skyloom/SkyloomLive.Ini");
}

TEST_F(MainWindowActions, ShiftRightOnThePictureAsksForMaxRecord) {
    // Traced from a limit of 100: "250" is taken, "2.5" becomes 2, and "-5" and Cancel change
    // nothing. "40000" is above 32767, the largest qint16, so it is reported as an overflow and
    // the limit stays at 100.
    const struct {
        const char* answer;  // nullptr: Cancel
        qint16 maxRecord;
        bool reported;
    } cases[] = {
        {"250", 250, false},   {"2.5", 2, false},    {"-5", 100, false},
        {nullptr, 100, false}, {"40000", 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "<cancel>");
        // Reset for every row, so that an unchanged limit shows as 100 and not as the previous
        // row's result.
        giMaxRecord = 100;
        dialogs.seen.clear();
        dialogs.answerPrompt(c.answer);
        if (c.reported) dialogs.answerBox(QMessageBox::Ok);
        // The prompt opens inside this call, which returns only when the prompt is answered. The
        // answers must therefore be scripted above it.
        QTest::mousePress(Control<QLabel>(&w, "imgConnect"), Qt::RightButton, Qt::ShiftModifier);
        QTest::mouseRelease(Control<QLabel>(&w, "imgConnect"), Qt::RightButton, Qt::ShiftModifier);
        EXPECT_TRUE(dialogs.allAnswered());
        EXPECT_EQ(giMaxRecord, c.maxRecord);
        ASSERT_EQ(dialogs.seen.size(), c.reported ? 2 : 1);
        EXPECT_EQ(dialogs.seen[0], "SkyloomLive: Please specify the MaxRecord: ");  // empty default
        if (c.reported) {
            EXPECT_TRUE(dialogs.seen[1].contains("Overflow"));
        }
    }
    EXPECT_TRUE(dialogs.unexpected.isEmpty()) << dialogs.unexpected.join('\n').toStdString();
}

TEST_F(MainWindowActions, ShiftLeftOnThePictureAsksBeforeCompressing) {
    // Both globals point into the test's own folder, so the compression reads and writes there.
    gsSkyloomLiveIniPath = folder.programFolder() + "/SkyloomLive.Ini";
    gsDataPath = folder.root() + "/data/";
    const QString first = "SkyloomLive: Are You Sure To Do The Compression Now?";
    const QString second = "SkyloomLive: Delete All The Old Data And Do Compression Again?";

    dialogs.answerBox(QMessageBox::No);
    QTest::mousePress(Control<QLabel>(&w, "imgConnect"), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(dialogs.seen, QStringList{first});
    // NONE means that no compression run has stamped this key yet.
    EXPECT_EQ(ReadIni(gsSkyloomLiveIniPath, "Last", "DownloadNow"), "NONE");  // nothing ran

    dialogs.seen.clear();
    // No to the second question spares the old data but does not call off the compression.
    dialogs.answerBox(QMessageBox::Yes).answerBox(QMessageBox::No);
    QTest::mousePress(Control<QLabel>(&w, "imgConnect"), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(dialogs.seen, (QStringList{first, second}));
    // The stamp differs from run to run, so only its length is checked: 14 characters against the
    // four of NONE.
    EXPECT_EQ(ReadIni(gsSkyloomLiveIniPath, "Last", "DownloadNow").size(), 14);  // it ran
    EXPECT_TRUE(dialogs.unexpected.isEmpty()) << dialogs.unexpected.join('\n').toStdString();
}

TEST_F(MainWindowActions, PictureWithoutShiftAloneDoesNothing) {
    // Shift with Ctrl is included to show that the picture compares the modifiers exactly and does
    // not merely test for Shift.
    for (const Qt::KeyboardModifiers m :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::ShiftModifier | Qt::ControlModifier}) {
        for (const Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton})
            QTest::mousePress(Control<QLabel>(&w, "imgConnect"), b, m);
    }
    // A prompt or question opened by one of the four presses would have been listed here, as none
    // was scripted.
    EXPECT_TRUE(dialogs.unexpected.isEmpty()) << dialogs.unexpected.join('\n').toStdString();
    EXPECT_EQ(giMaxRecord, 100);
}

TEST_F(MainWindowActions, ExitLabelEndsAtOnceEvenWhileARequestRuns) {
    // With a request that gets no answer, waiting for it would block the exit. The exit has to
    // break it off, which the check on the transfer shows.
    startStalledRequest();
    QTest::mouseClick(Control<LabelButton>(&w, "lblExit"), Qt::LeftButton);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(w.form().transfer().stillExecuting());
    EXPECT_TRUE(w.isVisible());  // no closing actions
    EXPECT_TRUE(dialogs.unexpected.isEmpty()) << dialogs.unexpected.join('\n').toStdString();
}

TEST_F(MainWindowActions, DoubleClickOnALabelButtonIsOneClick) {
    // Spells out the events of a double click: press, release, double-click, release. A count of
    // two would mean that the second half was taken as another click.
    QTest::mousePress(Control<LabelButton>(&w, "lblExit"), Qt::LeftButton);
    QTest::mouseRelease(Control<LabelButton>(&w, "lblExit"), Qt::LeftButton);
    QTest::mouseDClick(Control<LabelButton>(&w, "lblExit"), Qt::LeftButton);
    QTest::mouseRelease(Control<LabelButton>(&w, "lblExit"), Qt::LeftButton);
    EXPECT_EQ(ends, 1);
    QTest::mouseClick(Control<LabelButton>(&w, "lblExit"),
                      Qt::LeftButton);  // the next single click counts again
    EXPECT_EQ(ends, 2);
}

TEST_F(MainWindowActions, CloseBoxEndsWithoutAQuestion) {
    w.close();
    EXPECT_EQ(ends, 1);
    // The icon must go as well, or it would stay in the tray for a window that has closed.
    EXPECT_FALSE(w.tray().hasIcon());
    EXPECT_TRUE(dialogs.unexpected.isEmpty()) << dialogs.unexpected.join('\n').toStdString();
}

TEST_F(MainWindowActions, MinimisingGoesToTheTrayOnlyWhenTickedAndAvailable) {
    const struct {
        const char* name;
        bool available;
        bool ticked;
        bool tray;
    } cases[] = {
        {"ticked, tray available", true, true, true},
        {"not ticked", true, false, false},
        {"no tray on this desktop", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous row, which left the window in the tray or minimised.
        w.restore();
        w.tray().setAvailableForTesting(c.available);
        if (Control<QCheckBox>(&w, "chkSystemTray")->isChecked() != c.ticked)
            QTest::mouseClick(Control<QCheckBox>(&w, "chkSystemTray"), Qt::LeftButton);
        w.showMinimized();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(w.inTray(), c.tray);
        EXPECT_EQ(w.tray().hasIcon(), c.tray);
        // Qt still counts a minimised window as visible, so this tells a window hidden for the
        // tray from one that is only minimised.
        EXPECT_EQ(w.isVisible(), !c.tray);  // never hidden without a way back
        if (c.tray) {
            EXPECT_EQ(w.tray().tip(), w.windowTitle());
        } else {
            EXPECT_TRUE(w.isMinimized());
        }
    }
}

TEST_F(MainWindowActions, InTheTrayTheTipFollowsTheTitle) {
    goToTray();
    // The compression run writes the newest tick into the title.
    w.setCaption("SkyloomLive V1.512 - FKLI1 1592.50 10:31:07");
    EXPECT_EQ(w.tray().tip(), "SkyloomLive V1.512 - FKLI1 1592.50 10:31:07");
    w.restore();
    // The title set while the window was hidden is still there once it is back.
    EXPECT_EQ(w.windowTitle(), "SkyloomLive V1.512 - FKLI1 1592.50 10:31:07");
}

TEST_F(MainWindowActions, TickingWhileMinimisedWaitsForTheNextMinimise) {
    w.tray().setAvailableForTesting(true);
    w.showMinimized();
    // The tick is saved at once but does not move a window that is already minimised; the posted
    // events are delivered before the check, so that a delayed move would show.
    QTest::mouseClick(Control<QCheckBox>(&w, "chkSystemTray"), Qt::LeftButton);
    EXPECT_EQ(setting("SystemTray"), "1");
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(w.inTray());
    // Minimising again works only from a normal window; without this step the state would not
    // change.
    w.showNormal();
    w.showMinimized();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(w.inTray());
}

TEST_F(MainWindowActions, AutoConnectLoginSendsTheWindowToTheTray) {
    // Written after the window has loaded, so the test relies on the login reading the setting
    // from the file.
    ASSERT_TRUE(WriteIni(folder.clientIni(), "Setting", "AutoConnect", "1"));
    w.tray().setAvailableForTesting(true);
    QTest::mouseClick(Control<QCheckBox>(&w, "chkSystemTray"), Qt::LeftButton);
    // The login is called directly, without a server. With AutoConnect at 1 and the tray box
    // ticked, it hides the window without anyone minimising it.
    w.form().LoginOK();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(w.inTray());
    w.form().LoginOK();  // a later login leaves it there
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(w.inTray());
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowActions, TrayDoubleClickOrMenuRestoreBringsTheWindowBack) {
    // A row with a menu item goes through the whole right click; the other one sends its reason
    // straight to the tray.
    const struct {
        const char* name;
        QSystemTrayIcon::ActivationReason reason;
        const char* menuItem;
    } cases[] = {
        {"double click", QSystemTrayIcon::DoubleClick, nullptr},
        {"menu Restore", QSystemTrayIcon::Context, "Restore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        goToTray();
        if (c.menuItem) {
            dialogs.chooseMenuItem(c.menuItem);
            rightClickTray();
        } else {
            w.tray().activated(c.reason);
            // Not inside the icon's own handler: hiding the icon may destroy it.
            EXPECT_TRUE(w.inTray());
            // The return to the screen is queued, so it takes effect only here.
            settle();
        }
        EXPECT_TRUE(dialogs.allAnswered());
        EXPECT_FALSE(w.tray().hasIcon());
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.isMinimized());
    }
    EXPECT_TRUE(dialogs.unexpected.isEmpty()) << dialogs.unexpected.join('\n').toStdString();
}

TEST_F(MainWindowActions, OtherTrayEventsAndADismissedMenuLeaveItInTheTray) {
    goToTray();
    w.tray().activated(QSystemTrayIcon::Trigger);
    w.tray().activated(QSystemTrayIcon::MiddleClick);
    EXPECT_TRUE(w.inTray());

    // nullptr closes the menu without choosing an item.
    dialogs.chooseMenuItem(nullptr);
    rightClickTray();
    EXPECT_EQ(dialogs.seen, QStringList{"menu"});
    EXPECT_TRUE(w.inTray());
    // The busy state has to end even when nothing was chosen from the menu.
    EXPECT_FALSE(w.tray().busy());
    EXPECT_TRUE(dialogs.unexpected.isEmpty()) << dialogs.unexpected.join('\n').toStdString();
}

TEST_F(MainWindowActions, TrayEventsWhileTheMenuIsOpenDoNothing) {
    goToTray();
    // Filled in while the menu is open and checked after it has closed.
    bool stillInTray = false;
    qint32 decoded = 0;
    dialogs.then([&](QWidget* menu) {
        w.tray().activated(QSystemTrayIcon::DoubleClick);  // re-entered: ignored
        stillInTray = w.inTray();
        // Shows that the double click was recognised and then ignored, so the window did not stay
        // in the tray merely because the event was lost.
        decoded = w.tray().lastTrayMessage();
        // Closes the menu; otherwise settle would wait for it until its time ran out.
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    rightClickTray();
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_TRUE(stillInTray);
    EXPECT_EQ(decoded, SystemTray::kLeftDoubleClick);
    EXPECT_TRUE(w.inTray());
    EXPECT_FALSE(w.tray().busy());
}

TEST_F(MainWindowActions, TrayExitAsksFirst) {
    goToTray();
    const QString question = "SkyloomLive: Are You Sure To Exit From SkyloomLive?";

    dialogs.chooseMenuItem("Exit").then([this](QWidget* box) {
        // Tray events while the question is open do nothing.
        w.tray().activated(QSystemTrayIcon::DoubleClick);
        // Delivers posted events so that a restore queued by the double click would show up in the
        // next check.
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(w.inTray());
        // A step given with then adds nothing to seen by itself, so the callback adds the question
        // in the same "title: text" form that answerBox leaves.
        dialogs.seen << box->windowTitle() + ": " + qobject_cast<QMessageBox*>(box)->text();
        QTest::mouseClick(qobject_cast<QMessageBox*>(box)->button(QMessageBox::No), Qt::LeftButton);
    });
    rightClickTray();
    EXPECT_EQ(dialogs.seen, (QStringList{"menu", question}));
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(w.inTray());

    // The second round answers Yes while a request is running, so the exit also has to break off
    // the transfer.
    startStalledRequest();
    dialogs.seen.clear();
    dialogs.chooseMenuItem("Exit").answerBox(QMessageBox::Yes);
    rightClickTray();
    EXPECT_EQ(dialogs.seen, (QStringList{"menu", question}));
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(w.tray().hasIcon());
    EXPECT_FALSE(w.form().transfer().stillExecuting());
    EXPECT_TRUE(dialogs.unexpected.isEmpty()) << dialogs.unexpected.join('\n').toStdString();
}

TEST_F(MainWindowActions, ViewCounterStopsPollingAroundTheEditorThenBuildsCharts) {
    gsSkyloomLiveIniPath = folder.programFolder() + "/SkyloomLive.Ini";
    w.form().startPolling();
    // Starts as true, so the check below fails if the editor never opens and the callback never
    // runs.
    bool pollingDuringEditor = true;
    // The two steps follow the order of the dialogs: first the editor, then the box that comes
    // once the editor has closed.
    dialogs.then([&](QWidget* editor) {
        pollingDuringEditor = w.form().pollingActive();
        EXPECT_EQ(editor->windowTitle(), "View Counter");
        editor->close();
    });
    dialogs.then([](QWidget* box) { box->close(); });  // stock list missing without a data folder
    // Returns only after both dialogs are closed, so polling should be running again by the next
    // lines.
    QTest::mouseClick(Control<LabelButton>(&w, "lblViewCounter"), Qt::LeftButton);
    EXPECT_FALSE(pollingDuringEditor);
    EXPECT_TRUE(w.form().pollingActive());
    // The compression run after the editor stamped Skyloom's settings file.
    EXPECT_NE(ReadIni(gsSkyloomLiveIniPath, "Last", "DownloadNow"), "NONE");
}

TEST_F(MainWindowActions, ViewTransactionTwiceKeepsOneViewerAndItsBoxesOverIt) {
    QTest::mouseClick(Control<LabelButton>(&w, "lblViewTrans"), Qt::LeftButton);
    QTest::mouseClick(Control<LabelButton>(&w, "lblViewTrans"), Qt::LeftButton);
    // viewer() can name only one window, so a second viewer would be missed there. All top-level
    // windows are searched by title instead.
    QList<QWidget*> viewers;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle() == "View Transaction") viewers << top;
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers.front(), w.viewer());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // not modal

    // No COMPOSITE tick database here: the error box belongs to the viewer.
    QWidget* owner = nullptr;
    dialogs.then([&](QWidget* box) {
        // Read while the box is open, as it may be gone once it is closed.
        owner = box->parentWidget();
        box->close();
    });
    Control<QPushButton>(w.viewer(), "cmdCI")->click();
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_EQ(owner, w.viewer());
    w.viewer()->close();
}

TEST_F(MainWindowActions, TheEditorsQuestionIsOverTheEditor) {
    QWidget* editorSeen = nullptr;
    QWidget* owner = nullptr;
    dialogs.then([&](QWidget* editor) {
        editorSeen = editor;
        // The question opens inside this click, so the next scripted step runs while this callback
        // is still waiting for it.
        editor->findChild<QPushButton*>("cmdDelete")->click();
    });
    dialogs.then([&](QWidget* box) {
        owner = box->parentWidget();
        // Enter answers No: a deletion is not what the question defaults to.
        auto* question = qobject_cast<QMessageBox*>(box);
        EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::No));
        QTest::keyClick(question, Qt::Key_Return);
        // Queued, because the question's own event loop is still running: the editor should close
        // after the question has ended, not underneath it.
        QMetaObject::invokeMethod(editorSeen, &QWidget::close, Qt::QueuedConnection);
    });
    dialogs.then([](QWidget* box) { box->close(); });  // stock list missing without a data folder
    QTest::mouseClick(Control<LabelButton>(&w, "lblViewCounter"), Qt::LeftButton);
    EXPECT_TRUE(dialogs.allAnswered());
    ASSERT_NE(editorSeen, nullptr);
    EXPECT_EQ(owner, editorSeen);
}

// The main window without a mouse: Tab through every control in a sensible
// order, Alt with a distinct access key on each label-button, Space or
// Enter on the one with the focus, Alt+E for the error log.
TEST_F(MainWindowActions, EveryActionByKeyboard) {
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    Control<LabelButton>(&w, "lblConnect")->setFocus();
    QStringList visited;
    // Each round notes the widget with the focus and then tabs on, so nine rounds cover the five
    // label-buttons, one radio button, the server field and the two check boxes.
    for (int i = 0; i < 9; ++i) {
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // One option of the group takes the focus; the arrows move within it.
    const QString option =
        Control<QRadioButton>(&w,
                              QStringLiteral("optserver%1").arg(std::max(0, w.form().optserver())))
            ->objectName();
    // A negative optserver, for no option chosen, is raised to 0 above, so the first radio button
    // is then the one expected to take the focus.
    EXPECT_EQ(visited, (QStringList{"lblConnect", "lblSpeedAdjuster", "lblViewCounter",
                                    "lblViewTrans", "lblExit", option, "txtServer",
                                    "chkAutoConnectServer", "chkSystemTray"}));

    QSet<QChar> keys;
    for (LabelButton* b : buttons()) {
        EXPECT_FALSE(b->accessKey().isNull()) << b->objectName().toStdString();
        EXPECT_TRUE(b->text().isEmpty() || b->text().contains(b->accessKey(), Qt::CaseInsensitive))
            << b->objectName().toStdString();
        // Stored in upper case, so that two keys differing only in case would count as one and
        // make the size check fail.
        keys << b->accessKey().toUpper();
    }
    EXPECT_EQ(keys.size(), buttons().size());  // no two alike
    EXPECT_FALSE(keys.contains('E'));          // Alt+E is the error log's

    // The key goes to the window and not to the label, as it must work wherever the focus is. The
    // program is not really ended, so the count can go on to 2 for Space and 3 for Enter.
    QTest::keyClick(&w, Qt::Key_X, Qt::AltModifier);
    EXPECT_EQ(ends, 1);
    Control<LabelButton>(&w, "lblExit")->setFocus();
    QTest::keyClick(Control<LabelButton>(&w, "lblExit"), Qt::Key_Space);
    EXPECT_EQ(ends, 2);
    QTest::keyClick(Control<LabelButton>(&w, "lblExit"), Qt::Key_Return);
    EXPECT_EQ(ends, 3);

    QTest::keyClick(&w, Qt::Key_E, Qt::AltModifier);
    ASSERT_NE(w.errorLog(), nullptr);
    EXPECT_TRUE(w.errorLog()->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.errorLog()));
    // Esc closes it as Close does.
    QTest::keyClick(w.errorLog(), Qt::Key_Escape);
    // Delivers the put-off deletion, without which the log could still be found.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.errorLog(), nullptr);
}

// Entries that come while the user works elsewhere are counted in the main
// window until the log is opened; the log never takes the focus for them.
TEST_F(MainWindowActions, UnseenErrorsAreCountedUntilTheLogIsOpened) {
    EXPECT_TRUE(Control<LabelButton>(&w, "newErrors")->isHidden());
    w.addErrorLog("first");
    frmError* log = w.errorLog();
    ASSERT_NE(log, nullptr);
    log->showMinimized();  // out of the way: entries go on arriving
    QCoreApplication::processEvents();
    // Whether the first entry counts as unseen depends on how the log was shown, so the test
    // starts from the current number. From 0, the three entries below give "3 new errors".
    const int before = log->unseenCount();
    w.addErrorLog("second");
    w.addErrorLog("third");
    w.addErrorLog("fourth");
    EXPECT_TRUE(log->isMinimized());  // left where the user put it
    EXPECT_FALSE(Control<LabelButton>(&w, "newErrors")->isHidden());
    EXPECT_EQ(Control<LabelButton>(&w, "newErrors")->text(),
              QString("%1 new errors").arg(before + 3));

    QTest::mouseClick(Control<LabelButton>(&w, "newErrors"), Qt::LeftButton);  // opens the log
    EXPECT_FALSE(log->isMinimized());
    EXPECT_TRUE(Control<LabelButton>(&w, "newErrors")->isHidden());
    EXPECT_EQ(log->unseenCount(), 0);
}
