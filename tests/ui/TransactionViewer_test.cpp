/*
 * Runs the transaction viewer against real tick databases made in a temporary program folder, with
 * the clock pinned to 5 March 2008. A test usually writes ticks first, then builds the viewer,
 * sets the date box, presses a counter button and reads the grid back through its model as display
 * text. Header clicks then sort the rows already loaded, while a button press runs the load again.
 * The later tests cover the life of the single viewer window and whole dates typed over the date
 * box.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "base/DateLib.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/Controls.h"
#include "support/FakeHost.h"
#include "support/PinnedClock.h"
#include "support/ProgramFolder.h"
#include "ui/frmViewTrans.h"

using namespace skyloom;
using skyloom::test::Control;
using skyloom::test::FakeHost;

namespace {

// One row of the Counter table. Ticks of the same second are told apart by their number, which
// decides their order in the grid.
struct Tick {
    const char* dateTime;
    int no;
    double price;
    int volume;
    const char* type;
};

class TransactionViewerTest : public ::testing::Test {
  protected:
    // Has to be pinned before a viewer is built, because the date box starts at the clock's day.
    test::PinnedClock clock{DateTime::fromParts(2008, 3, 5, 10, 30, 0)};

    // Copies the template only when the counter has no database yet, so a second call for the same
    // code would add to the first. The connection is local and is gone before a viewer reads the
    // file.
    static void AddTicks(const QString& code, std::initializer_list<Tick> ticks) {
        const QString path = TickDatabasePath(code);
        if (!QFile::exists(path)) CopyTemplate(TickTemplatePath(), path);
        Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
        // The column name No is quoted because it is also an SQL keyword. Open interest is not
        // part of these tests and is stored as 0.
        for (const Tick& t : ticks)
            db.execute(
                "INSERT INTO Counter (DateTime, \"No\", Price, Volume, Type, OpenInt) "
                "VALUES (?1, ?2, ?3, ?4, ?5, 0)",
                {QString::fromLatin1(t.dateTime), t.no, t.price, t.volume,
                 QString::fromLatin1(t.type)});
    }

    // The grid's rows, cells joined by " | ".
    static QStringList Grid(const frmViewTrans& viewer) {
        QStringList out;
        const QAbstractItemModel* m = Control<QTableView>(&viewer, "datagViewTrans")->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c) cells << m->index(r, c).data().toString();
            out << cells.join(" | ");
        }
        return out;
    }

    // Display text of one column from top to bottom, in the order the grid currently shows.
    static QStringList Column(const frmViewTrans& viewer, int column) {
        QStringList out;
        const QAbstractItemModel* m = Control<QTableView>(&viewer, "datagViewTrans")->model();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, column).data().toString();
        return out;
    }

    test::ProgramFolder folder;
    FakeHost host;
};

}  // namespace

TEST_F(TransactionViewerTest, LayoutAndTodaysDate) {
    frmViewTrans viewer(host);
    EXPECT_EQ(viewer.windowTitle(), "View Transaction");
    // A screen too low for it shrinks it; at the design size every control
    // is at its design place.
    viewer.show();
    // Design sizes are in units of 15 to the pixel, which makes the window 419 by 594.
    viewer.resize(QSize(6285 / 15, 8910 / 15));
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer.size(), QSize(6285 / 15, 8910 / 15));
    const std::tuple<QWidget*, QRect, QString> placed[] = {
        {Control<QPushButton>(&viewer, "cmdCI"), Design(60, 60, 1695, 315), "COMPOSITE INDEX"},
        {Control<QPushButton>(&viewer, "cmdFKLI1"), Design(1920, 60, 735, 315), "FKLI1"},
        {Control<QPushButton>(&viewer, "cmdFKLI2"), Design(2700, 60, 735, 315), "FKLI2"},
        {Control<QDateEdit>(&viewer, "dtpView"), Design(3540, 60, 1455, 315), ""},
        {Control<QPushButton>(&viewer, "cmdClose"), Design(5520, 60, 735, 315), "&Close"},
        {Control<QTableView>(&viewer, "datagViewTrans"), Design(0, 420, 6255, 8295), ""},
    };
    for (const auto& [widget, rect, text] : placed) {
        EXPECT_EQ(widget->geometry(), rect) << widget->objectName().toStdString();
        // Texts are compared for buttons only; the empty strings of the date box and the grid are
        // never looked at.
        if (auto* b = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(b->text(), text);
        }
    }
    EXPECT_EQ(Control<QDateEdit>(&viewer, "dtpView")->displayFormat(), "dd-MMM-yyyy");
    EXPECT_EQ(Control<QDateEdit>(&viewer, "dtpView")->date(), QDate(2008, 3, 5));
    EXPECT_EQ(Control<QDateEdit>(&viewer, "dtpView")->text(), "05-Mar-2008");
    // The box pads the day to two digits, but dayText does not.
    EXPECT_EQ(viewer.dayText(), "5-Mar-2008");
    EXPECT_EQ(Control<QTableView>(&viewer, "datagViewTrans")->font().family(), "Arial");

    const QAbstractItemModel* m = Control<QTableView>(&viewer, "datagViewTrans")->model();
    const char* const captions[] = {"Date Time", "Index", "Type", "Volume"};
    const int widths[] = {1740, 1500, 1140, 1200};
    ASSERT_EQ(m->columnCount(), 4);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), captions[c]);
        EXPECT_EQ(Control<QTableView>(&viewer, "datagViewTrans")->columnWidth(c), widths[c] / 15);
    }
    EXPECT_EQ(m->rowCount(), 0);  // nothing until a counter is picked
    EXPECT_EQ(viewer.gridCaption(), "");
    EXPECT_TRUE(viewer.counterCode().isEmpty());

    // Resized, the grid takes the room and Close keeps to the right edge.
    for (const QSize size : {QSize(600, 300), QSize(419, 250)}) {
        viewer.resize(size);
        QCoreApplication::processEvents();
        // QRect's bottom is the last row inside, hence the extra 1. At height 300 it is 286,
        // leaving rows 287 to 299, which is 13 pixels. That is the design margin: (8910 - 420 -
        // 8295) / 15.
        EXPECT_EQ(Control<QTableView>(&viewer, "datagViewTrans")->geometry().bottom(),
                  viewer.height() - 1 - 13);
        // The same for the right edge: the design leaves (6285 - 5520 - 735) / 15 = 2 pixels
        // beside Close.
        EXPECT_EQ(Control<QPushButton>(&viewer, "cmdClose")->geometry().right(),
                  viewer.width() - 1 - 2);
        EXPECT_EQ(Control<QPushButton>(&viewer, "cmdCI")->geometry(), Design(60, 60, 1695, 315));
    }
}

TEST_F(TransactionViewerTest, HeaderClickBeforeAnyLoadDoesNothing) {
    frmViewTrans viewer(host);
    // Emits the header's signal directly, which runs the connected handler without needing a mouse
    // position. With no rows loaded, no sort field may be recorded.
    for (int c = 0; c < 4; ++c)
        Control<QTableView>(&viewer, "datagViewTrans")->horizontalHeader()->sectionClicked(c);
    EXPECT_TRUE(viewer.sortField().isEmpty());
    EXPECT_TRUE(viewer.sortOrder().isEmpty());
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(TransactionViewerTest, DayTextHasNoLeadingZero) {
    frmViewTrans viewer(host);
    const std::pair<QDate, const char*> cases[] = {{QDate(2008, 1, 1), "1-Jan-2008"},
                                                   {QDate(2008, 3, 5), "5-Mar-2008"},
                                                   {QDate(2007, 12, 25), "25-Dec-2007"}};
    for (const auto& [date, text] : cases) {
        // No counter button is pressed: the text follows the date box by itself.
        Control<QDateEdit>(&viewer, "dtpView")->setDate(date);
        EXPECT_EQ(viewer.dayText(), text);
    }
}

TEST_F(TransactionViewerTest, OneDayNewestFirstInTheGridFormats) {
    // The first and last ticks lie one second outside 1 January 2008 and must be left out, while
    // those at 00:00:00 and 23:59:59 belong to the day. Three ticks share 09:15:07 and were
    // inserted as 3, 9, 4, so neither insertion order nor its reverse gives the expected 9, 4, 3.
    AddTicks("FKLI1", {{"2007-12-31 23:59:59", 1, 1.0, 1, "X"},
                       {"2008-01-01 00:00:00", 1, 1234.5, 1200, "B"},
                       {"2008-01-01 09:15:07", 3, -12.25, 7, "S"},
                       {"2008-01-01 09:15:07", 9, 1234567.25, 1234567, "B"},
                       {"2008-01-01 09:15:07", 4, 0.004, 0, "S"},
                       {"2008-01-01 23:59:59", 2, 1000, -2500, "B"},
                       {"2008-01-02 00:00:00", 1, 2.0, 2, "X"}});
    frmViewTrans viewer(host);
    Control<QDateEdit>(&viewer, "dtpView")->setDate(QDate(2008, 1, 1));
    Control<QPushButton>(&viewer, "cmdFKLI1")->click();
    EXPECT_EQ(viewer.counterCode(), "FKLI1");
    EXPECT_EQ(viewer.gridCaption(), "FKLI1");
    // Besides the order this fixes the number formats: 0.004 rounds to 0.00, and negative prices
    // and volumes both go in parentheses.
    EXPECT_EQ(Grid(viewer), (QStringList{
                                "01-Jan-2008 23:59:59 | 1,000.00 | B | (2,500)",
                                "01-Jan-2008 09:15:07 | 1,234,567.25 | B | 1,234,567",
                                "01-Jan-2008 09:15:07 | 0.00 | S | 0",
                                "01-Jan-2008 09:15:07 | (12.25) | S | 7",
                                "01-Jan-2008 00:00:00 | 1,234.50 | B | 1,200",
                            }));
    // The pointer must be back to normal once the load is over.
    EXPECT_EQ(viewer.cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(TransactionViewerTest, HeaderClicksSortAndToggle) {
    // Two ticks have volume 100 and two have types that differ only in case, so ties occur in both
    // columns.
    AddTicks("COMPOSITE", {{"2008-03-05 09:00:01", 1, 10, 300, "b"},
                           {"2008-03-05 09:00:02", 1, 30, 100, "A"},
                           {"2008-03-05 09:00:03", 1, 20, 200, "C"},
                           {"2008-03-05 09:00:04", 1, 40, 100, "a"}});
    frmViewTrans viewer(host);
    Control<QPushButton>(&viewer, "cmdCI")->click();
    EXPECT_EQ(viewer.gridCaption(), "COMPOSITE");
    EXPECT_EQ(Column(viewer, 3), (QStringList{"100", "200", "100", "300"}));

    // The steps run on one viewer and build on each other. A click on the column sorted last turns
    // the order round, and a click on another column starts at Asc, even when the previous one
    // ended at Desc.
    struct Step {
        int column;
        const char* field;
        const char* order;
        QStringList column3;  // Volume after the click
    };
    // Equal values keep the statement's order (newest first).
    const Step steps[] = {
        {3, "Volume", "Asc", {"100", "100", "200", "300"}},
        {3, "Volume", "Desc", {"300", "200", "100", "100"}},
        {3, "Volume", "Asc", {"100", "100", "200", "300"}},
        {2, "Type", "Asc", {"100", "100", "300", "200"}},  // a, A, b, C
        {2, "Type", "Desc", {"200", "300", "100", "100"}},
        {1, "Price", "Asc", {"300", "200", "100", "100"}},
        {0, "[DateTime]", "Asc", {"300", "100", "200", "100"}},
        {0, "[DateTime]", "Desc", {"100", "200", "100", "300"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.field) + " " + s.order);
        Control<QTableView>(&viewer, "datagViewTrans")
            ->horizontalHeader()
            ->sectionClicked(s.column);
        EXPECT_EQ(viewer.sortField(), s.field);
        EXPECT_EQ(viewer.sortOrder(), s.order);
        EXPECT_EQ(Column(viewer, 3), s.column3);
    }
    // The volumes can't tell the two ticks of 100 apart, but their types can: "a" is the newer one
    // and comes first again.
    EXPECT_EQ(Column(viewer, 2), (QStringList{"a", "C", "A", "b"}));
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(TransactionViewerTest, AReloadComesInTheStatementOrderAndKeepsTheToggle) {
    AddTicks("FKLI2",
             {{"2008-03-05 09:00:01", 1, 10, 1, "B"}, {"2008-03-05 09:00:02", 1, 10, 2, "B"}});
    frmViewTrans viewer(host);
    Control<QPushButton>(&viewer, "cmdFKLI2")->click();
    // Sorts ascending by volume, the opposite of the newest-first order, so the reload below makes
    // a visible difference.
    viewer.datagViewTrans_HeadClick(3);
    EXPECT_EQ(Column(viewer, 3), (QStringList{"1", "2"}));
    Control<QPushButton>(&viewer, "cmdFKLI2")->click();
    // The load ignores the sort and brings the rows back newest first.
    EXPECT_EQ(Column(viewer, 3), (QStringList{"2", "1"}));
    // Field and order outlive the reload, so this second click on Volume gives Desc although the
    // rows were not shown sorted.
    viewer.datagViewTrans_HeadClick(3);
    EXPECT_EQ(viewer.sortOrder(), "Desc");

    Control<QDateEdit>(&viewer, "dtpView")->setDate(QDate(2008, 3, 4));  // a day without ticks
    Control<QPushButton>(&viewer, "cmdFKLI2")->click();
    // A day without ticks is no error: the grid is emptied and no message appears.
    EXPECT_EQ(Grid(viewer), QStringList{});
    viewer.datagViewTrans_HeadClick(2);
    EXPECT_EQ(viewer.sortField(), "Volume");  // a click on an empty grid does nothing
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(TransactionViewerTest, MissingTickDatabaseIsReportedAndTheGridKeepsItsRows) {
    AddTicks("FKLI1", {{"2008-03-05 09:00:01", 1, 10, 1, "B"}});
    frmViewTrans viewer(host);
    Control<QPushButton>(&viewer, "cmdFKLI1")->click();
    // Kept to show that a failed load doesn't clear or replace the rows of the last good one.
    const QStringList before = Grid(viewer);
    ASSERT_EQ(before.size(), 1);

    Control<QPushButton>(&viewer, "cmdFKLI2")->click();  // no FKLI2.skr
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_TRUE(host.messages[0].text.startsWith("Application error ,code = 53"))
        << host.messages[0].text.toStdString();
    EXPECT_EQ(Grid(viewer), before);
    // The caption goes on naming the counter whose rows are shown, not the one that failed.
    EXPECT_EQ(viewer.gridCaption(), "FKLI1");
    EXPECT_EQ(viewer.cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(QFile::exists(TickDatabasePath("FKLI2")));  // never created by the viewer
    viewer.datagViewTrans_HeadClick(3);                      // the rows still sort
    EXPECT_EQ(viewer.sortField(), "Volume");
}

TEST_F(TransactionViewerTest, OneViewerCreatedOnFirstOpeningDestroyedWhenClosed) {
    // Owns the viewers as their Qt parent, so the one still open at the end is deleted with it.
    QWidget parent;
    // The caller's handle to the open viewer. It decides whether the next call reuses a window or
    // builds one, and being a QPointer it turns null when the window is destroyed.
    QPointer<frmViewTrans> open;
    frmViewTrans& first = ShowTransactionViewer(open, &parent, host);
    EXPECT_EQ(open.data(), &first);
    EXPECT_TRUE(first.isVisible());
    EXPECT_FALSE(first.isModal());
    // The counter code marks this window: it must still be there after the second opening and be
    // gone in the window built after closing. Messages from this load don't matter here and are
    // dropped.
    Control<QPushButton>(&first, "cmdFKLI1")->click();  // some state of this opening
    host.messages.clear();

    // Opened again while open (and minimised meanwhile): the same window comes forward.
    first.showMinimized();
    frmViewTrans& again = ShowTransactionViewer(open, &parent, host);
    EXPECT_EQ(&again, &first);
    // Counting the parent's children shows that no second viewer was built behind the first.
    EXPECT_EQ(parent.findChildren<frmViewTrans*>().size(), 1);
    EXPECT_FALSE(first.isMinimized());
    EXPECT_TRUE(first.isVisible());
    EXPECT_EQ(first.counterCode(), "FKLI1");

    // Closed: destroyed; the next opening is a new window with empty state.
    QPointer<frmViewTrans> closed = &first;
    Control<QPushButton>(&first, "cmdClose")->click();
    // The closed window still exists at this point, so reuse can't depend on the object being
    // alive; a new one has to be made.
    frmViewTrans& next = ShowTransactionViewer(open, &parent, host);  // before the deletion ran
    // Deferred deletions are not run by a plain processEvents call, so they are sent here by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    // Deleting the old window must not clear the handle, which by now belongs to the new one.
    EXPECT_EQ(open.data(), &next);
    EXPECT_EQ(parent.findChildren<frmViewTrans*>().size(), 1);
    EXPECT_EQ(next.counterCode(), "");
    EXPECT_EQ(next.gridCaption(), "");
}

TEST_F(TransactionViewerTest, AWholeDateTypedOverTheDateBox) {
    // Each volume equals the day of the month, so the volume in the grid tells which day was
    // loaded.
    AddTicks("FKLI1", {{"2008-03-05 09:00:01", 1, 10, 5, "B"},
                       {"2026-03-15 09:00:01", 1, 20, 15, "B"},
                       {"2026-03-16 09:00:01", 1, 30, 16, "S"}});
    struct Case {
        const char* typed;
        QDate date;          // the box's date after Enter
        const char* volume;  // the one FKLI1 tick of that day
    };
    const QDate before(2008, 3, 5);
    // Month names are taken in any case and the two numeric forms are also understood. Anything
    // that isn't exactly one real date leaves the box unchanged, including an unfinished date and
    // a date typed twice. Refused characters are dropped while typing, so 1#5-Mar-2026! arrives as
    // 15-Mar-2026.
    const Case cases[] = {
        {"15-Mar-2026", QDate(2026, 3, 15), "15"},
        {"15-mar-2026", QDate(2026, 3, 15), "15"},
        {"16-MAR-2026", QDate(2026, 3, 16), "16"},
        {"5-Mar-2008", before, "5"},
        {"15/03/2026", QDate(2026, 3, 15), "15"},
        {"2026-03-16", QDate(2026, 3, 16), "16"},
        {"31-Feb-2026", before, "5"},  // no such day: the date stays
        {"31/02/2026", before, "5"},
        {"15-Mrz-2026", before, "5"},
        {"garbage", before, "5"},
        {"15-Mar-", before, "5"},
        {"1#5-Mar-2026!", QDate(2026, 3, 15), "15"},  // the box refuses # and ! as typed
        {"15-Mar-2026-15-Mar-2026", before, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new viewer for each case, so a date accepted earlier can't pass for the unchanged one.
        frmViewTrans viewer(host);
        viewer.show();
        Control<QDateEdit>(&viewer, "dtpView")->setFocus();
        QCoreApplication::processEvents();
        ASSERT_EQ(Control<QDateEdit>(&viewer, "dtpView")->date(), before);

        // Selects the whole text, so that the keys replace the full date and not just the section
        // under the cursor.
        QTest::keyClick(Control<QDateEdit>(&viewer, "dtpView"), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Control<QDateEdit>(&viewer, "dtpView"), QString::fromLatin1(c.typed));
        QTest::keyClick(Control<QDateEdit>(&viewer, "dtpView"), Qt::Key_Return);
        EXPECT_EQ(Control<QDateEdit>(&viewer, "dtpView")->date(), c.date);
        // Whatever form was typed, the box shows its own again: 15/03/2026 becomes 15-Mar-2026.
        EXPECT_EQ(Control<QDateEdit>(&viewer, "dtpView")->text(), c.date.toString("dd-MMM-yyyy"));
        EXPECT_EQ(Control<QDateEdit>(&viewer, "dtpView")->displayFormat(), "dd-MMM-yyyy");

        // Loads through the button to show that the query uses the date the box settled on, not
        // the typed text.
        QTest::keyClick(Control<QPushButton>(&viewer, "cmdFKLI1"), Qt::Key_Space);
        EXPECT_EQ(Column(viewer, 3), QStringList{c.volume});
        EXPECT_TRUE(host.messages.empty());
    }
}

TEST_F(TransactionViewerTest, TypingOverTheDateBoxEndsWithEscOrLeavingIt) {
    frmViewTrans viewer(host);
    viewer.show();
    // Keyboard focus within a window takes effect only while that window is active.
    viewer.activateWindow();
    Control<QDateEdit>(&viewer, "dtpView")->setFocus();
    QCoreApplication::processEvents();

    // Esc gives the typing up and leaves the window open.
    QTest::keyClick(Control<QDateEdit>(&viewer, "dtpView"), Qt::Key_A, Qt::ControlModifier);
    // Unfinished on purpose: Esc has to bring back both the old date and its text.
    QTest::keyClicks(Control<QDateEdit>(&viewer, "dtpView"), "15-Mar-20");
    QTest::keyClick(Control<QDateEdit>(&viewer, "dtpView"), Qt::Key_Escape);
    EXPECT_EQ(Control<QDateEdit>(&viewer, "dtpView")->date(), QDate(2008, 3, 5));
    EXPECT_EQ(Control<QDateEdit>(&viewer, "dtpView")->text(), "05-Mar-2008");
    EXPECT_TRUE(viewer.isVisible());

    // Tab away takes the typed date.
    QTest::keyClick(Control<QDateEdit>(&viewer, "dtpView"), Qt::Key_A, Qt::ControlModifier);
    // One-digit day and lower-case month, to be shown as 02-Jan-2009 once accepted.
    QTest::keyClicks(Control<QDateEdit>(&viewer, "dtpView"), "2-jan-2009");
    QTest::keyClick(Control<QDateEdit>(&viewer, "dtpView"), Qt::Key_Tab);
    EXPECT_EQ(Control<QDateEdit>(&viewer, "dtpView")->date(), QDate(2009, 1, 2));
    EXPECT_EQ(Control<QDateEdit>(&viewer, "dtpView")->text(), "02-Jan-2009");

    // Field by field editing still works once the typing is over.
    Control<QDateEdit>(&viewer, "dtpView")->setFocus();
    Control<QDateEdit>(&viewer, "dtpView")->setSelectedSection(QDateTimeEdit::DaySection);
    // Up steps the selected section alone, taking the day from 2 to 3.
    QTest::keyClick(Control<QDateEdit>(&viewer, "dtpView"), Qt::Key_Up);
    EXPECT_EQ(Control<QDateEdit>(&viewer, "dtpView")->date(), QDate(2009, 1, 3));
}
