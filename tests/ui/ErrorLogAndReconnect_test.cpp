/*
 * Checks the error log window and the reconnect countdown dialog through the controls a user sees.
 * The log tests send lines through the main window's addErrorLog and read the list widget back, so
 * creating, reusing and unloading the log are tested along with its text. Each of them builds a
 * ProgramFolder before the main window, so the folder outlives the window. The dialog tests call
 * runCountdown, which returns only once the dialog is over, so whatever has to happen during the
 * count is armed on a timer beforehand.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "support/Controls.h"
#include "support/ProgramFolder.h"
#include "ui/frmError.h"
#include "ui/frmReconnect.h"
#include "ui/frmSkyloomLiveClient.h"

using namespace skyloom;
using skyloom::test::Control;

namespace {

QStringList Entries(const frmError& log) {
    QStringList out;
    for (int i = 0; i < Control<QListWidget>(&log, "lstvError")->count(); ++i)
        out << Control<QListWidget>(&log, "lstvError")->item(i)->text();
    return out;
}

// "<date> <time>:   <line>"
bool IsEntryFor(const QString& entry, const QString& line) {
    // The colons inside the time are not followed by three spaces, so the first match is the
    // separator. More than 8 characters must stand before it, and at + 4 skips the colon and the
    // three spaces. The rest must match exactly, so a repeat count after the line makes the
    // comparison fail.
    const qsizetype at = entry.indexOf(":   ");
    return at > 8 && entry.mid(at + 4) == line;
}

// Records the types of the events a widget receives.
class EventTypes : public QObject {
  public:
    explicit EventTypes(std::vector<QEvent::Type>& seen) : seen_(seen) {}
    bool eventFilter(QObject*, QEvent* event) override {
        // False lets each event go on to the widget: the filter watches without changing what the
        // log does.
        seen_.push_back(event->type());
        return false;
    }

  private:
    // Belongs to the caller and must outlive the filter, which is why the vector is declared first
    // where this is used.
    std::vector<QEvent::Type>& seen_;
};

}  // namespace

TEST(ErrorLog, LoadedOnFirstEntryHiddenByCloseBoxUnloadedByClose) {
    test::ProgramFolder folder;
    frmSkyloomLiveClient w;
    EXPECT_EQ(w.errorLog(), nullptr);

    w.addErrorLog("[UpdateData]:first");
    ASSERT_NE(w.errorLog(), nullptr);
    frmError* log = w.errorLog();
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(log->windowTitle(), "SkyloomLive Error Event");
    w.addErrorLog("second");
    // An empty line still gets an entry, made of the stamp and the separator alone.
    w.addErrorLog("");
    QStringList entries = Entries(*log);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_TRUE(IsEntryFor(entries[0], "[UpdateData]:first"));
    EXPECT_TRUE(IsEntryFor(entries[1], "second"));
    EXPECT_TRUE(entries[2].endsWith(":   "));

    log->close();  // the close box only hides
    EXPECT_FALSE(log->isVisible());
    w.addErrorLog("third");
    // The same pointer shows that the hidden window was reused, so its three entries are still
    // there and the new one is the fourth.
    EXPECT_EQ(w.errorLog(), log);
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(Entries(*log).size(), 4);

    Control<QPushButton>(log, "cmdClose")->click();  // Close unloads: the entries are gone
    // No event loop runs here, so a deletion put off to the loop has to be delivered by hand
    // before the pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.errorLog(), nullptr);
    w.addErrorLog("fourth");
    ASSERT_NE(w.errorLog(), nullptr);
    entries = Entries(*w.errorLog());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(IsEntryFor(entries[0], "fourth"));
}

TEST(ErrorLog, RepeatsFoldIntoTheirFirstEntryAndTheOldestGoFirst) {
    test::ProgramFolder folder;
    frmSkyloomLiveClient w;
    // The loop gives one entry and 212 repeats. The same line after "other" is repeat 213, which
    // still folds into the first entry although it is no longer the newest.
    for (int i = 0; i < 213; ++i) w.addErrorLog("[UpdateData]:disk I/O error");
    w.addErrorLog("[DoCompress]other");
    w.addErrorLog("[UpdateData]:disk I/O error");
    frmError* log = w.errorLog();
    ASSERT_NE(log, nullptr);
    QStringList entries = Entries(*log);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(IsEntryFor(entries[0], "[UpdateData]:disk I/O error (repeated 213 times)"))
        << entries[0].toStdString();
    EXPECT_TRUE(IsEntryFor(entries[1], "[DoCompress]other"));

    // Bounded: past the limit the oldest entries leave.
    for (int i = 0; i < frmError::kMaxEntries + 5; ++i) w.addErrorLog(QString::number(i));
    // The two entries from above and kMaxEntries + 5 numbers make kMaxEntries + 7, so seven must
    // have left: the two old ones and 0 to 4. That puts "5" first.
    entries = Entries(*log);
    ASSERT_EQ(entries.size(), frmError::kMaxEntries);
    EXPECT_TRUE(IsEntryFor(entries.first(), "5"));
    EXPECT_TRUE(IsEntryFor(entries.last(), QString::number(frmError::kMaxEntries + 4)));
}

TEST(ErrorLog, AnEntryWhileShownDoesNotTakeTheFocus) {
    test::ProgramFolder folder;
    frmSkyloomLiveClient w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    w.addErrorLog("first");  // hidden until now: shown
    frmError* log = w.errorLog();
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(log));
    w.activateWindow();  // the user goes on working in the main window
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    std::vector<QEvent::Type> seen;
    EventTypes watch(seen);
    // Installed only now, so that the log's own first showing and activation are not recorded.
    log->installEventFilter(&watch);
    w.addErrorLog("second");
    QCoreApplication::processEvents();
    EXPECT_TRUE(log->isVisible());
    EXPECT_FALSE(log->isMinimized());
    EXPECT_EQ(Entries(*log).size(), 2);
    EXPECT_EQ(QApplication::activeWindow(), &w);
    // None of these may reach the log: they would mean it was shown again, took the focus or
    // changed its place in the window stack.
    for (QEvent::Type t : {QEvent::Show, QEvent::WindowActivate, QEvent::ZOrderChange})
        EXPECT_EQ(std::count(seen.begin(), seen.end(), t), 0) << t;
}

TEST(ReconnectDialog, CountsDownToZeroThenClosesByItself) {
    frmReconnect dialog;
    EXPECT_EQ(dialog.windowTitle(), "Reconnecting To SkyloomLive Server");
    // Wide enough for its whole title, the controls still inside it.
    EXPECT_GE(dialog.width(), dialog.titleWidth());
    for (QWidget* w : {static_cast<QWidget*>(Control<QLabel>(&dialog, "Label1")),
                       static_cast<QWidget*>(Control<QLabel>(&dialog, "lblSecond")),
                       static_cast<QWidget*>(Control<QPushButton>(&dialog, "cmdCancel"))})
        EXPECT_LE(w->geometry().right(), dialog.width()) << w->objectName().toStdString();
    EXPECT_EQ(Control<QLabel>(&dialog, "lblSecond")->text(), "10");
    QStringList shown;
    QTimer watch;
    // Samples the label and notes a text only when it differs from the last one. A sample can miss
    // a number on a busy machine, so only the first and last texts are checked.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (shown.isEmpty() || shown.last() != Control<QLabel>(&dialog, "lblSecond")->text())
            shown << Control<QLabel>(&dialog, "lblSecond")->text();
    });
    watch.start(1);
    Control<QTimer>(&dialog, "Timer1")->setInterval(20);
    // False means the count ran out; the cancel test below expects true.
    EXPECT_FALSE(dialog.runCountdown());
    EXPECT_EQ(Control<QLabel>(&dialog, "lblSecond")->text(), "0");
    EXPECT_EQ(shown.first(), "10");
    EXPECT_EQ(shown.last(), "0");
}

TEST(ReconnectDialog, CancelAndCloseBoxBothCancel) {
    for (const bool useCloseBox : {false, true}) {
        frmReconnect dialog;
        // Fires inside runCountdown, which has not returned by then; nothing could click after the
        // call.
        QTimer::singleShot(50, &dialog, [&] {
            if (useCloseBox)
                dialog.close();
            else
                Control<QPushButton>(&dialog, "cmdCancel")->click();
        });
        EXPECT_TRUE(dialog.runCountdown()) << useCloseBox;
        // A label that has not reached "0" shows that the dialog ended by the cancel and not by
        // the count.
        EXPECT_NE(Control<QLabel>(&dialog, "lblSecond")->text(), "0");
    }
}
