/*
 * Drives the counter editor through its real widgets and compares the grid, the StockInfo table in
 * the main database and the ListLive table in stckinfo.skd. The fixture points the global data
 * path at a test folder, so the editor and the helpers work on the same databases. A typical test
 * seeds the charts, opens an editor on a FakeHost that collects messages and supplies answers,
 * clicks buttons, then compares rows as text. Seeding comes before the editor opens, since the
 * grid is expected to show the seeded rows. The last test carries a saved chart on into MainForm's
 * compression run.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "app/MainForm.h"
#include "base/DateLib.h"
#include "base/Globals.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/Controls.h"
#include "support/FakeHost.h"
#include "support/ListRows.h"
#include "support/ProgramFolder.h"
#include "ui/frmCounter.h"

using namespace skyloom;
using skyloom::test::Control;
using skyloom::test::FakeHost;

namespace {

// One StockInfo row to seed: {2, "FKLI2", 5, "M"} is stored as List 2, code FKLI2, No 5, Type M
// and reads back as "2 FKLI2 5 M".
struct Chart {
    int list;
    const char* code;
    int no;
    const char* type;
};

// Each test gets a fresh fixture, but gsDataPath is a global, so the constructor has to set it
// before any database helper is used.
class CounterEditorTest : public ::testing::Test {
  protected:
    CounterEditorTest() {
        gsDataPath = folder.root() + "/Skyloom/Data/";
        test::ProgramFolder::copyBuiltFile("stckinfo.skd", gsDataPath + "stckinfo.skd");
        // A marker row that no chart produces. If it is still there, ListLive has not been
        // rebuilt; if it is gone, the rebuild replaced the old contents.
        StockList().execute("INSERT INTO ListLive VALUES ('STALE', 'stale', 'stale entry')");
    }

    static Connection Main() { return Connection::open(ConnectionStringFor(MainDatabasePath())); }
    static Connection StockList() {
        return Connection::open(ConnectionStringFor(gsDataPath + "stckinfo.skd"));
    }

    // Replaces the whole table, so an empty list leaves no charts. List values are stored as
    // given, which lets a test seed gaps such as 1, 3, 7 or rows out of order.
    static void SetCharts(std::initializer_list<Chart> charts) {
        Connection db = Main();
        db.execute("DELETE FROM StockInfo");
        for (const Chart& c : charts)
            db.execute(
                "INSERT INTO StockInfo (List, CounterCode, \"No\", Type) "
                "VALUES (?1, ?2, ?3, ?4)",
                {c.list, QString::fromUtf8(c.code), c.no, QString::fromUtf8(c.type)});
    }

    // "List Code No Type" per stored row, in List order.
    static QStringList Stored() { return test::StockInfoRows(); }
    // "Code | Name | FullName" per ListLive row, in the order written.
    static QStringList ListLive() { return test::ListLiveRows(); }

    // Reads the view's model rather than the database, so it also shows changes that are not
    // committed yet. Cells are joined with one space, so an empty List cell leaves a leading
    // space, as in " FKLI1 5 M".
    static QStringList Grid(const frmCounter& editor) {
        QStringList out;
        const QAbstractItemModel* m = Control<QTableView>(&editor, "datagCounter")->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c) cells << m->index(r, c).data().toString();
            out << cells.join(' ');
        }
        return out;
    }

    // Counts from 1 to match recordSet().position(). With no current cell Qt gives row -1, so the
    // result is 0.
    static int CurrentGridRow(const frmCounter& editor) {
        return Control<QTableView>(&editor, "datagCounter")->currentIndex().row() + 1;
    }

    // Takes a position counted from 1, so position 2 becomes model row 1. Setting the current
    // index on the view is what makes the editor's fields follow.
    static void SelectRow(frmCounter& editor, int position) {
        Control<QTableView>(&editor, "datagCounter")
            ->setCurrentIndex(
                Control<QTableView>(&editor, "datagCounter")->model()->index(position - 1, 1));
    }

    // Call it only after Add, when the fields are enabled. Code and number are typed key by key,
    // so they pass through the widgets' own input handling; both are cleared first because typing
    // would otherwise add to the text already there.
    static void FillNewRow(frmCounter& editor, const QString& code, const QString& no,
                           const QString& type) {
        Control<QComboBox>(&editor, "datacbCounterCode")->lineEdit()->clear();
        QTest::keyClicks(Control<QComboBox>(&editor, "datacbCounterCode")->lineEdit(), code);
        Control<QLineEdit>(&editor, "txtNo")->clear();
        QTest::keyClicks(Control<QLineEdit>(&editor, "txtNo"), no);
        // A type that is not in the list makes findText return -1, which leaves the combo box
        // without a choice.
        Control<QComboBox>(&editor, "datacbType")
            ->setCurrentIndex(Control<QComboBox>(&editor, "datacbType")->findText(type));
    }

    // Checks the mode number together with what the user sees, so a mode change that forgets a
    // button or field is caught. The Add button's caption is part of the state, because the same
    // button serves as Cancel.
    static bool Browsing(const frmCounter& editor) {
        return editor.editMode() == 0 &&
               Control<QPushButton>(&editor, "cmdAdd")->text() == "&Add" &&
               !Control<QPushButton>(&editor, "cmdSave")->isEnabled() &&
               !Control<QComboBox>(&editor, "datacbCounterCode")->isEnabled() &&
               !Control<QLineEdit>(&editor, "txtNo")->isEnabled() &&
               !Control<QComboBox>(&editor, "datacbType")->isEnabled();
    }

    // The counterpart of Browsing: Save and all three fields are open, and the Add button now
    // reads Cancel. A refused save has to leave the editor in this state.
    static bool Adding(const frmCounter& editor) {
        return editor.editMode() == 1 &&
               Control<QPushButton>(&editor, "cmdAdd")->text() == "&Cancel" &&
               Control<QPushButton>(&editor, "cmdSave")->isEnabled() &&
               Control<QComboBox>(&editor, "datacbCounterCode")->isEnabled() &&
               Control<QLineEdit>(&editor, "txtNo")->isEnabled() &&
               Control<QComboBox>(&editor, "datacbType")->isEnabled();
    }

    // Used after work that ends in a rebuild or a move, to check that no busy pointer is left on
    // the editor.
    static bool PointerNormal(const frmCounter& editor) {
        return editor.cursor().shape() == Qt::ArrowCursor;
    }

    test::ProgramFolder folder;
    // Shared by the whole test, so its messages add up over every editor opened on it. Loops that
    // count messages per case create their own host instead.
    FakeHost host;
};

// Expected ListLive rows, built from a chart's code, number and type: FKLI1, 5, M gives the code
// "FKLI15M", the name "FKLI1 5M" and a full name ending in "5 Minutes". Type T is written out as
// "Ticks".
const QString kFkli15M = "FKLI15M | FKLI1 5M | FKLI Spot Month 5 Minutes";
const QString kComposite1T = "COMPOSITE1T | COMPOSITE 1T | KLCI 1 Ticks";
const QString kFkli25M = "FKLI25M | FKLI2 5M | FKLI Next Month 5 Minutes";
const QString kFkli2100T = "FKLI2100T | FKLI2 100T | FKLI Next Month 100 Ticks";

}  // namespace

TEST_F(CounterEditorTest, LayoutAndOpeningInBrowseMode) {
    // Inserted in reverse, so the grid check further down proves that rows are ordered by List and
    // not by insertion.
    SetCharts({{2, "FKLI2", 5, "M"}, {1, "COMPOSITE", 1, "T"}});
    frmCounter editor(host);
    EXPECT_EQ(editor.windowTitle(), "View Counter");
    EXPECT_EQ(editor.size(), QSize(484, 412));
    EXPECT_EQ(editor.palette().color(QPalette::Window), QColor(192, 192, 255));
    EXPECT_FALSE(editor.windowIcon().isNull());
    EXPECT_EQ(Control<QGroupBox>(&editor, "frnCounter")->title(), "Counter");
    EXPECT_EQ(Control<QGroupBox>(&editor, "frnCounter")->geometry(), Design(0, 0, 7215, 6135));

    // Positions are relative to the frame, so the loop also checks that each widget is a direct
    // child of it. With another parent the same numbers would mean another place on screen.
    const std::pair<QWidget*, QRect> placed[] = {
        {Control<QTableView>(&editor, "datagCounter"), Design(120, 240, 5895, 3735)},
        {Control<QPushButton>(&editor, "cmdMoveUp"), Design(6240, 960, 495, 735)},
        {Control<QPushButton>(&editor, "cmdMoveDown"), Design(6240, 2040, 495, 735)},
        {Control<QPushButton>(&editor, "cmdUpdateListLive"), Design(6120, 3480, 855, 495)},
        {Control<QLabel>(&editor, "Label1"), Design(120, 4080, 1335, 315)},
        {Control<QComboBox>(&editor, "datacbCounterCode"), Design(1440, 4080, 1815, 315)},
        {Control<QLabel>(&editor, "Label2"), Design(120, 4440, 1335, 375)},
        {Control<QLineEdit>(&editor, "txtNo"), Design(1440, 4440, 1815, 375)},
        {Control<QLabel>(&editor, "Label3"), Design(120, 4850, 1335, 315)},
        {Control<QComboBox>(&editor, "datacbType"), Design(1440, 4850, 1815, 315)},
        {Control<QPushButton>(&editor, "cmdAdd"), Design(1440, 5640, 855, 375)},
        {Control<QPushButton>(&editor, "cmdSave"), Design(2400, 5640, 855, 375)},
        {Control<QPushButton>(&editor, "cmdDelete"), Design(3360, 5640, 855, 375)},
        {Control<QPushButton>(&editor, "cmdClose"), Design(4560, 5640, 855, 375)},
    };
    for (const auto& [widget, rect] : placed) {
        EXPECT_EQ(widget->geometry(), rect) << widget->objectName().toStdString();
        EXPECT_EQ(widget->parentWidget(), Control<QGroupBox>(&editor, "frnCounter"));
    }
    // Lower than designed (a small screen, scale 2): the grid gives up the
    // room, the fields and buttons below it stay whole.
    editor.show();
    // The window loses 412 - 320 = 92 pixels. The grid is expected to shrink by exactly that much
    // and the buttons below it to move up by 92 with their size unchanged.
    editor.resize(484, 320);
    // Lets pending layout work run before the geometry is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(Control<QTableView>(&editor, "datagCounter")->height(),
              Design(120, 240, 5895, 3735).height() - 92);
    EXPECT_EQ(Control<QPushButton>(&editor, "cmdClose")->geometry(),
              Design(4560, 5640, 855, 375).translated(0, -92));
    // Back to the designed height, so the remaining checks run on the normal layout.
    editor.resize(484, 412);
    QCoreApplication::processEvents();
    EXPECT_EQ(Control<QPushButton>(&editor, "cmdUpdateListLive")->text(), "Repair List Live");
    EXPECT_EQ(Control<QLabel>(&editor, "Label1")->text(), "Counter Code");
    EXPECT_EQ(Control<QLabel>(&editor, "Label2")->text(), "Compression");
    EXPECT_EQ(Control<QLabel>(&editor, "Label3")->text(), "Type");
    EXPECT_EQ(Control<QPushButton>(&editor, "cmdSave")->text(), "&Save");
    EXPECT_EQ(Control<QPushButton>(&editor, "cmdDelete")->text(), "Delete");
    EXPECT_EQ(Control<QPushButton>(&editor, "cmdClose")->text(), "Close");
    EXPECT_EQ(Control<QPushButton>(&editor, "cmdMoveUp")->palette().color(QPalette::Button),
              QColor(192, 255, 192));
    EXPECT_TRUE(Control<QComboBox>(&editor, "datacbCounterCode")->isEditable());
    EXPECT_FALSE(Control<QComboBox>(&editor, "datacbType")->isEditable());

    const QAbstractItemModel* m = Control<QTableView>(&editor, "datagCounter")->model();
    const char* const captions[] = {"List", "Counter Code", "Compression", "Type"};
    // Given in design units, 15 to a pixel: 615 becomes 41 pixels and 1740 becomes 116.
    const int widths[] = {615, 1740, 1200, 480};
    // Stops the test on a wrong column count, because the loop below indexes two arrays of four.
    ASSERT_EQ(m->columnCount(), 4);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), captions[c]);
        EXPECT_EQ(Control<QTableView>(&editor, "datagCounter")->columnWidth(c), widths[c] / 15);
    }
    EXPECT_EQ(Control<QTableView>(&editor, "datagCounter")->font().family(), "Arial");
    EXPECT_DOUBLE_EQ(Control<QTableView>(&editor, "datagCounter")->font().pointSizeF(), 8.25);

    // The choices come from Feed and Type.
    QStringList codes, types;
    for (int i = 0; i < Control<QComboBox>(&editor, "datacbCounterCode")->count(); ++i)
        codes << Control<QComboBox>(&editor, "datacbCounterCode")->itemText(i);
    for (int i = 0; i < Control<QComboBox>(&editor, "datacbType")->count(); ++i)
        types << Control<QComboBox>(&editor, "datacbType")->itemText(i);
    EXPECT_EQ(codes, (QStringList{"COMPOSITE", "FKLI1", "FKLI2"}));
    EXPECT_EQ(types, (QStringList{"M", "T"}));

    // The editor opens on the first row in List order, so the fields must show COMPOSITE, 1 and T
    // although that row was inserted second.
    EXPECT_TRUE(Browsing(editor));
    EXPECT_TRUE(Control<QPushButton>(&editor, "cmdDelete")->isEnabled());
    EXPECT_EQ(Grid(editor), (QStringList{"1 COMPOSITE 1 T", "2 FKLI2 5 M"}));
    EXPECT_EQ(CurrentGridRow(editor), 1);
    EXPECT_EQ(Control<QComboBox>(&editor, "datacbCounterCode")->currentText(), "COMPOSITE");
    EXPECT_EQ(Control<QLineEdit>(&editor, "txtNo")->text(), "1");
    EXPECT_EQ(Control<QComboBox>(&editor, "datacbType")->currentText(), "T");
    SelectRow(editor, 2);  // the fields follow the grid
    EXPECT_EQ(Control<QComboBox>(&editor, "datacbCounterCode")->currentText(), "FKLI2");
    EXPECT_EQ(Control<QLineEdit>(&editor, "txtNo")->text(), "5");
    EXPECT_EQ(Control<QComboBox>(&editor, "datacbType")->currentText(), "M");
    // Opening, resizing and selecting must not raise any message box.
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(CounterEditorTest, AddSaveCloseAppendsTheChartAndListsIt) {
    SetCharts({{1, "COMPOSITE", 1, "T"}, {2, "FKLI2", 5, "M"}});
    frmCounter editor(host);
    editor.show();
    Control<QPushButton>(&editor, "cmdAdd")->click();
    EXPECT_TRUE(Adding(editor));
    // Add puts the blank row into the grid at once, before anything is typed: two stored rows
    // become three, and the new one is current.
    EXPECT_EQ(Grid(editor).size(), 3);
    EXPECT_EQ(CurrentGridRow(editor), 3);
    EXPECT_EQ(Control<QComboBox>(&editor, "datacbCounterCode")->currentText(), "");
    EXPECT_EQ(Control<QLineEdit>(&editor, "txtNo")->text(), "");
    EXPECT_EQ(Control<QComboBox>(&editor, "datacbType")->currentIndex(), -1);

    // Picks the code from the drop-down list, whereas FillNewRow types it; both ways have to reach
    // the new row.
    Control<QComboBox>(&editor, "datacbCounterCode")
        ->setCurrentIndex(Control<QComboBox>(&editor, "datacbCounterCode")->findText("FKLI1"));
    QTest::keyClicks(Control<QLineEdit>(&editor, "txtNo"), "5");
    Control<QComboBox>(&editor, "datacbType")
        ->setCurrentIndex(Control<QComboBox>(&editor, "datacbType")->findText("M"));
    // The List cell is still empty here, hence the leading space. The number 3 appears only after
    // the save.
    EXPECT_EQ(Grid(editor).last(), " FKLI1 5 M");  // the grid shows the row being typed
    Control<QPushButton>(&editor, "cmdSave")->click();

    EXPECT_TRUE(Browsing(editor));
    // After a save the editor goes back to the first row instead of staying on the one just added.
    EXPECT_EQ(CurrentGridRow(editor), 1);
    // The new chart takes the next List number, 3, after the stored 1 and 2.
    EXPECT_EQ(Stored(), (QStringList{"1 COMPOSITE 1 T", "2 FKLI2 5 M", "3 FKLI1 5 M"}));
    EXPECT_EQ(Grid(editor).last(), "3 FKLI1 5 M");
    EXPECT_EQ(Control<QTableView>(&editor, "datagCounter")->columnWidth(1),
              1740 / 15);                                               // kept through the reloads
    EXPECT_EQ(ListLive(), QStringList{"STALE | stale | stale entry"});  // not before closing

    // Closing is the step that rewrites ListLive. The result follows List order, so FKLI2 (2)
    // comes before FKLI1 (3).
    Control<QPushButton>(&editor, "cmdClose")->click();
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(ListLive(), (QStringList{kComposite1T, kFkli25M, kFkli15M}));
    EXPECT_TRUE(PointerNormal(editor));
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(CounterEditorTest, CancelDiscardsTheNewRowAndEarlierChanges) {
    // The gaps in 1, 3, 7 make a renumbering visible: once repaired, the same rows read 1, 2, 3.
    SetCharts({{1, "COMPOSITE", 1, "T"}, {3, "FKLI1", 5, "M"}, {7, "FKLI2", 5, "M"}});
    frmCounter editor(host);
    editor.show();
    // Renumbers the rows in the grid, but the change is still pending, so the Cancel below can
    // undo it.
    Control<QPushButton>(&editor, "cmdUpdateListLive")->click();
    EXPECT_EQ(Grid(editor), (QStringList{"1 COMPOSITE 1 T", "2 FKLI1 5 M", "3 FKLI2 5 M"}));
    Control<QPushButton>(&editor, "cmdAdd")->click();
    FillNewRow(editor, "FKLI1", "15", "T");
    Control<QPushButton>(&editor, "cmdAdd")->click();  // "&Cancel"

    EXPECT_TRUE(Browsing(editor));
    // Cancel removes the typed row and also the pending renumbering, so the grid is back to 1, 3,
    // 7.
    EXPECT_EQ(Grid(editor), (QStringList{"1 COMPOSITE 1 T", "3 FKLI1 5 M", "7 FKLI2 5 M"}));
    EXPECT_EQ(CurrentGridRow(editor), 1);
    EXPECT_EQ(Control<QLineEdit>(&editor, "txtNo")->text(), "1");
    Control<QPushButton>(&editor, "cmdClose")->click();
    // Closing must not commit the cancelled changes either, though it still rebuilds ListLive from
    // the stored rows.
    EXPECT_EQ(Stored(), (QStringList{"1 COMPOSITE 1 T", "3 FKLI1 5 M", "7 FKLI2 5 M"}));
    EXPECT_EQ(ListLive(), (QStringList{kComposite1T, kFkli15M, kFkli25M}));
}

// Whatever could select, move or delete another row is disabled while a new row is open, and
// Cancel enables it again.
TEST_F(CounterEditorTest, WhileAddingTheNewRowStaysCurrent) {
    SetCharts({{1, "COMPOSITE", 1, "T"}, {2, "FKLI2", 5, "M"}});
    frmCounter editor(host);
    editor.show();
    Control<QPushButton>(&editor, "cmdAdd")->click();
    EXPECT_FALSE(Control<QTableView>(&editor, "datagCounter")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(&editor, "cmdMoveUp")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(&editor, "cmdMoveDown")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(&editor, "cmdDelete")->isEnabled());
    Control<QPushButton>(&editor, "cmdAdd")->click();
    EXPECT_TRUE(Control<QTableView>(&editor, "datagCounter")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(&editor, "cmdMoveUp")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(&editor, "cmdMoveDown")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(&editor, "cmdDelete")->isEnabled());
}

// Rows that could never build a chart: one box naming the field, nothing
// stored, still adding with the fields open for the correction.
TEST_F(CounterEditorTest, RowsThatCannotBuildAreRefusedNamingTheField) {
    // The code cases cover empty text, a slash, wildcards, a leading dot and a template's name.
    // The number cases cover empty, zero, negative, fractional and mixed text, and values above
    // the limit for their type.
    const struct {
        const char* code;
        const char* no;
        const char* type;  // "" for no type chosen
        const char* field;
    } rows[] = {
        {"", "5", "M", "Counter Code"},
        {"FK/LI1", "5", "M", "Counter Code"},
        {"FKLI*", "5", "M", "Counter Code"},
        {"FK?", "5", "T", "Counter Code"},
        {".FKLI1", "5", "T", "Counter Code"},
        {"template1r", "5", "T", "Counter Code"},  // a template's name
        {"FKLI1", "", "M", "Compression"},
        {"FKLI1", "0", "M", "Compression"},
        {"FKLI1", "-5", "M", "Compression"},
        {"FKLI1", "2.5", "M", "Compression"},
        {"FKLI1", "5x", "T", "Compression"},
        {"FKLI1", "99999", "T", "Compression"},
        {"FKLI1", "1441", "M", "Compression"},  // more than a day of minutes
        {"FKLI1", "5", "", "Type"},
    };
    for (const auto& row : rows) {
        // Names the failing row in the test output, because the checks below are the same for
        // every row.
        SCOPED_TRACE(std::string(row.code) + " | " + row.no + " | " + row.type);
        SetCharts({{1, "COMPOSITE", 1, "T"}});
        // A new host per row, so the count of one message belongs to this row alone.
        FakeHost reporter;
        frmCounter editor(reporter);
        editor.show();
        Control<QPushButton>(&editor, "cmdAdd")->click();
        FillNewRow(editor, row.code, row.no, row.type);
        // An empty type stands for no choice at all, which must be refused as well.
        if (!*row.type) Control<QComboBox>(&editor, "datacbType")->setCurrentIndex(-1);
        Control<QPushButton>(&editor, "cmdSave")->click();

        // Stops here on a wrong count, because the next check reads messages[0].
        ASSERT_EQ(reporter.messages.size(), 1u);
        // The message has to begin with the caption of the field at fault, for example
        // "Compression:" for 1441 minutes.
        EXPECT_TRUE(reporter.messages[0].text.startsWith(QString(row.field) + ":"))
            << reporter.messages[0].text.toStdString();
        EXPECT_TRUE(Adding(editor));
        EXPECT_EQ(Stored(), QStringList{"1 COMPOSITE 1 T"});
    }
    // The longest bars that still build.
    for (const auto& [no, type] : {std::pair{"1440", "M"}, std::pair{"32767", "T"}}) {
        // Starts from an empty table, so the saved row must receive List 1.
        SetCharts({});
        FakeHost reporter;
        frmCounter editor(reporter);
        editor.show();
        Control<QPushButton>(&editor, "cmdAdd")->click();
        FillNewRow(editor, "FKLI1", no, type);
        Control<QPushButton>(&editor, "cmdSave")->click();
        EXPECT_TRUE(reporter.messages.empty());
        EXPECT_EQ(Stored(), QStringList{QStringLiteral("1 FKLI1 %1 %2").arg(no, type)});
    }
}

// Follows a refused save through to its correction: the user stays on the same new row, fixes one
// field and saves again.
TEST_F(CounterEditorTest, RefusedSaveIsReportedAndStaysInAdding) {
    for (const char* no : {"", "abc", "99999"}) {
        SCOPED_TRACE(no);
        SetCharts({{1, "COMPOSITE", 1, "T"}});
        FakeHost reporter;
        frmCounter editor(reporter);
        editor.show();
        Control<QPushButton>(&editor, "cmdAdd")->click();
        FillNewRow(editor, "FKLI1", no, "M");
        Control<QPushButton>(&editor, "cmdSave")->click();

        ASSERT_EQ(reporter.messages.size(), 1u);
        EXPECT_TRUE(reporter.messages[0].text.startsWith("Compression:"))
            << reporter.messages[0].text.toStdString();
        EXPECT_TRUE(Adding(editor));
        EXPECT_EQ(Stored(), QStringList{"1 COMPOSITE 1 T"});
        // One chart is stored, so the unsaved row is the second and must remain current.
        EXPECT_EQ(CurrentGridRow(editor), 2);

        // Only the number is typed again. The stored result "2 FKLI1 10 M" shows that the code and
        // the type survived the refusal.
        Control<QLineEdit>(&editor, "txtNo")->clear();
        QTest::keyClicks(Control<QLineEdit>(&editor, "txtNo"), "10");  // corrected, saved again
        Control<QPushButton>(&editor, "cmdSave")->click();
        EXPECT_TRUE(Browsing(editor));
        EXPECT_EQ(Stored(), (QStringList{"1 COMPOSITE 1 T", "2 FKLI1 10 M"}));
        // Still one message, so the second save added none.
        EXPECT_EQ(reporter.messages.size(), 1u);
    }
}

// The question decides only whether the row is deleted. Renumbering the rows and rebuilding
// ListLive happen after either answer.
TEST_F(CounterEditorTest, DeleteRenumbersAndRebuildsWhateverTheAnswer) {
    struct Case {
        bool yes;
        QStringList stored;
        QStringList listLive;
        int selectedAfter;  // No keeps the user's row; Yes shows the first
    };
    // Seeded as 2, 5, 9. After No the three rows read 1, 2, 3; after Yes the middle one is gone
    // and the other two read 1 and 2.
    const Case cases[] = {
        {false,
         {"1 COMPOSITE 1 T", "2 FKLI1 5 M", "3 FKLI2 100 T"},
         {kComposite1T, kFkli15M, kFkli2100T},
         2},
        {true, {"1 COMPOSITE 1 T", "2 FKLI2 100 T"}, {kComposite1T, kFkli2100T}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yes ? "Yes" : "No");
        SetCharts({{2, "COMPOSITE", 1, "T"}, {5, "FKLI1", 5, "M"}, {9, "FKLI2", 100, "T"}});
        // A rebuild in an earlier pass has removed the marker, so it is put back to make this pass
        // prove its own rebuild.
        StockList().execute("INSERT INTO ListLive VALUES ('STALE', 'stale', 'stale entry')");
        FakeHost asked;
        // The answer must be queued before the click, because Delete asks its question while the
        // click is being handled.
        asked.answers = {c.yes};
        frmCounter editor(asked);
        editor.show();
        SelectRow(editor, 2);
        Control<QPushButton>(&editor, "cmdDelete")->click();

        // Each recorded question reads "title: text -> answer", so this also proves that exactly
        // one was asked.
        EXPECT_EQ(asked.questions(), QStringList{"SkyloomLive: Are You Sure To Delete This "
                                                 "Counter? -> " +
                                                 QString(c.yes ? "Yes" : "No")});
        EXPECT_EQ(Stored(), c.stored);
        EXPECT_EQ(ListLive(), c.listLive);
        EXPECT_EQ(Grid(editor), c.stored);
        EXPECT_EQ(CurrentGridRow(editor), c.selectedAfter);
        // The record set and the grid keep separate positions, and they must agree, or the next
        // action would work on another row than the one highlighted.
        EXPECT_EQ(editor.recordSet().position(), c.selectedAfter);
        EXPECT_TRUE(Browsing(editor));
        EXPECT_TRUE(PointerNormal(editor));
        EXPECT_TRUE(asked.messages.empty());
    }
}

TEST_F(CounterEditorTest, DeletingTheOnlyRowEmptiesEverything) {
    SetCharts({{1, "FKLI1", 5, "M"}});
    frmCounter editor(host);
    editor.show();
    // No answer is queued, so the test relies on FakeHost saying yes by default.
    Control<QPushButton>(&editor, "cmdDelete")->click();
    EXPECT_TRUE(Stored().isEmpty());
    EXPECT_TRUE(Grid(editor).isEmpty());
    EXPECT_FALSE(Control<QPushButton>(&editor, "cmdDelete")->isEnabled());
    // The rebuild also removes the marker row, so ListLive becomes empty instead of keeping old
    // entries.
    EXPECT_TRUE(ListLive().isEmpty());
    EXPECT_EQ(Control<QLineEdit>(&editor, "txtNo")->text(), "");
    // With no row, the buttons that work on rows do nothing.
    Control<QPushButton>(&editor, "cmdMoveUp")->click();
    Control<QPushButton>(&editor, "cmdMoveDown")->click();
    Control<QPushButton>(&editor, "cmdUpdateListLive")->click();
    Control<QPushButton>(&editor, "cmdClose")->click();
    EXPECT_TRUE(ListLive().isEmpty());
    EXPECT_TRUE(host.messages.empty());
}

// A move swaps the chart with its neighbour while the List numbers stay with the places. At either
// end of the list it changes nothing.
TEST_F(CounterEditorTest, MoveUpAndDown) {
    struct Case {
        const char* name;
        int from;
        bool down;
        QStringList stored;
        int current;
    };
    // Each chart's No equals its starting place, so a row like "2 C 3 T" shows that C came from
    // place 3.
    const QStringList unchanged = {"1 A 1 T", "2 B 2 T", "3 C 3 T", "4 D 4 T"};
    const Case cases[] = {
        {"up on the first row", 1, false, unchanged, 1},
        {"down on the last row", 4, true, unchanged, 4},
        {"down on row 2 of 4", 2, true, {"1 A 1 T", "2 C 3 T", "3 B 2 T", "4 D 4 T"}, 3},
        {"up on row 3 of 4", 3, false, {"1 A 1 T", "2 C 3 T", "3 B 2 T", "4 D 4 T"}, 2},
        {"down on row 1 of 4", 1, true, {"1 B 2 T", "2 A 1 T", "3 C 3 T", "4 D 4 T"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded again for every case, because a move changes the stored order.
        SetCharts({{1, "A", 1, "T"}, {2, "B", 2, "T"}, {3, "C", 3, "T"}, {4, "D", 4, "T"}});
        frmCounter editor(host);
        editor.show();
        SelectRow(editor, c.from);
        // Remembers which chart was selected, to check later that the selection follows the chart
        // and not the place.
        const QString moved = Control<QComboBox>(&editor, "datacbCounterCode")->currentText();
        (c.down ? Control<QPushButton>(&editor, "cmdMoveDown")
                : Control<QPushButton>(&editor, "cmdMoveUp"))
            ->click();
        // Read while the editor is still open, so a move has to be stored at once, without Save or
        // Close.
        EXPECT_EQ(Stored(), c.stored);
        EXPECT_EQ(Grid(editor), c.stored);
        EXPECT_EQ(CurrentGridRow(editor), c.current);
        EXPECT_EQ(editor.recordSet().position(), c.current);
        // Moving B down from 2 leaves position 3 current, and the code field must still show B.
        if (c.stored != unchanged) {
            EXPECT_EQ(Control<QComboBox>(&editor, "datacbCounterCode")->currentText(), moved);
        }
        EXPECT_TRUE(PointerNormal(editor));
    }
    EXPECT_TRUE(host.messages.empty());
}

// Repair alone changes only what the editor shows. The new numbers are stored when a later action
// in the same editor commits, here the save of a new row.
TEST_F(CounterEditorTest, RepairListLiveReachesTheDatabaseOnlyWithTheNextCommit) {
    SetCharts({{1, "COMPOSITE", 1, "T"}, {3, "FKLI1", 5, "M"}, {7, "FKLI2", 5, "M"}});
    {
        // The block ends the editor's life before the table is read, so a commit made while it is
        // being destroyed would show up too.
        frmCounter editor(host);
        editor.show();
        Control<QPushButton>(&editor, "cmdUpdateListLive")->click();
        EXPECT_EQ(Grid(editor), (QStringList{"1 COMPOSITE 1 T", "2 FKLI1 5 M", "3 FKLI2 5 M"}));
        Control<QPushButton>(&editor, "cmdClose")->click();
    }
    // Close did not commit the repair: the stored numbers are still 1, 3, 7.
    EXPECT_EQ(Stored(), (QStringList{"1 COMPOSITE 1 T", "3 FKLI1 5 M", "7 FKLI2 5 M"}));
    {
        frmCounter editor(host);
        editor.show();
        Control<QPushButton>(&editor, "cmdUpdateListLive")->click();
        // Save commits the pending repair together with the new row. That row gets 4, the next
        // number after the repaired 1, 2, 3, and not 8 after the old 7.
        Control<QPushButton>(&editor, "cmdAdd")->click();
        FillNewRow(editor, "FKLI2", "100", "T");
        Control<QPushButton>(&editor, "cmdSave")->click();
        Control<QPushButton>(&editor, "cmdClose")->click();
    }
    EXPECT_EQ(Stored(),
              (QStringList{"1 COMPOSITE 1 T", "2 FKLI1 5 M", "3 FKLI2 5 M", "4 FKLI2 100 T"}));
    EXPECT_EQ(ListLive(), (QStringList{kComposite1T, kFkli15M, kFkli25M, kFkli2100T}));
    EXPECT_TRUE(host.messages.empty());
}

// Both kinds of quote must pass through the save and the ListLive rebuild unchanged, which would
// fail if the text were pasted unescaped into SQL.
TEST_F(CounterEditorTest, ATypedCodeWithAQuoteIsStoredAsTyped) {
    SetCharts({});
    frmCounter editor(host);
    editor.show();
    // With no rows there is nothing to delete, so the button starts disabled.
    EXPECT_FALSE(Control<QPushButton>(&editor, "cmdDelete")->isEnabled());
    Control<QPushButton>(&editor, "cmdAdd")->click();
    FillNewRow(editor, "O'Reilly \"x\"", "3", "T");
    Control<QPushButton>(&editor, "cmdSave")->click();
    Control<QPushButton>(&editor, "cmdClose")->click();
    EXPECT_EQ(Stored(), QStringList{"1 O'Reilly \"x\" 3 T"});
    // This code is not among the offered choices, so the full name uses the code itself where a
    // known counter has its description.
    EXPECT_EQ(ListLive(),
              QStringList{"O'Reilly \"x\"3T | O'Reilly \"x\" 3T | O'Reilly \"x\" 3 Ticks"});
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(CounterEditorTest, ClosingAlwaysRebuildsAndLeavesOutAnUnsavedRow) {
    SetCharts({{1, "FKLI1", 5, "M"}});
    // The window's close box and the Close button must have the same effect. The charts are seeded
    // once, outside the loop, since neither pass may change them.
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Close button");
        // The first pass rebuilds ListLive and removes the marker, so the second needs a new one.
        StockList().execute("INSERT INTO ListLive VALUES ('STALE', 'stale', 'stale entry')");
        frmCounter editor(host);
        editor.show();
        Control<QPushButton>(&editor, "cmdAdd")->click();
        FillNewRow(editor, "FKLI2", "5", "M");
        if (closeBox)
            editor.close();
        else
            Control<QPushButton>(&editor, "cmdClose")->click();
        EXPECT_FALSE(editor.isVisible());
        // The unsaved FKLI2 row must appear in neither table: closing drops it first and builds
        // the list from stored charts alone.
        EXPECT_EQ(ListLive(), QStringList{kFkli15M});
        EXPECT_EQ(Stored(), QStringList{"1 FKLI1 5 M"});
        EXPECT_TRUE(PointerNormal(editor));
    }
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(CounterEditorTest, StockListWithoutListLiveClosesWithoutError) {
    // Delete, even when answered No, and Close both rebuild ListLive, so both meet the missing
    // table and neither may report it.
    StockList().execute("DROP TABLE ListLive");
    frmCounter editor(host);
    editor.show();
    SelectRow(editor, 1);
    host.answers = {false};
    Control<QPushButton>(&editor, "cmdDelete")->click();
    Control<QPushButton>(&editor, "cmdClose")->click();
    EXPECT_TRUE(host.messages.empty());
    EXPECT_FALSE(editor.isVisible());
}

TEST_F(CounterEditorTest, MissingStockListIsReportedAndTheEditorStillCloses) {
    // Removed before the editor opens. Exactly one message is expected over the editor's whole
    // life.
    QFile::remove(gsDataPath + "stckinfo.skd");
    frmCounter editor(host);
    editor.show();
    Control<QPushButton>(&editor, "cmdClose")->click();
    // Stops here if nothing was reported, because the next check reads messages[0].
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_TRUE(host.messages[0].text.startsWith("Application error ,code = 53"))
        << host.messages[0].text.toStdString();
    // The failed rebuild must not keep the window open or leave a busy pointer behind.
    EXPECT_FALSE(editor.isVisible());
    EXPECT_TRUE(PointerNormal(editor));
}

// Runs the whole path: ticks in a file, a chart saved in the editor, then a compression run that
// creates the chart file.
TEST_F(CounterEditorTest, ANewChartIsBuiltByTheNextCompressionRun) {
    fastProcessingEnabled = true;
    folder.useEmptyLiveIni();
    SetCharts({});
    // Creates the tick database by copying the template, so the Counter table exists before the
    // inserts below.
    CopyTemplate(TickTemplatePath(), TickDatabasePath("FKLI1"));
    {
        Connection ticks =
            Connection::open(ConnectionStringFor(TickDatabasePath("FKLI1")), FileKind::TickOrChart);
        // Twelve ticks, one a minute from 09:00 to 09:11, a span longer than two 5-minute bars.
        // The minute is padded to two digits, so i = 3 gives 09:03:00 with No 4.
        for (int i = 0; i < 12; ++i)
            ticks.execute(
                "INSERT INTO Counter (DateTime, \"No\", Price, Volume, Type, OpenInt) "
                "VALUES (?1, ?2, 100, 1, 'B', 0)",
                {QStringLiteral("2003-01-15 09:%1:00").arg(i, 2, 10, QLatin1Char('0')), i + 1});
    }
    {
        frmCounter editor(host);
        editor.show();
        Control<QPushButton>(&editor, "cmdAdd")->click();
        FillNewRow(editor, "FKLI1", "5", "M");
        Control<QPushButton>(&editor, "cmdSave")->click();
        Control<QPushButton>(&editor, "cmdClose")->click();
    }
    const QString chart = ChartFilePath("FKLI1", 5, "M");
    // Saving only records the chart. The file must not exist yet, or the check after the run would
    // prove nothing.
    EXPECT_FALSE(QFile::exists(chart));
    MainForm form(host);
    form.DoCompress(false);
    // Stops the test if the run made no file, since the next step opens it.
    ASSERT_TRUE(QFile::exists(chart));
    Connection built = Connection::open(ConnectionStringFor(chart), FileKind::TickOrChart);
    Statement bars = built.prepare("SELECT COUNT(*) FROM Counter");
    // COUNT(*) returns a row even for an empty table, so the count itself has to be checked to
    // show that bars were written.
    ASSERT_TRUE(bars.next());
    EXPECT_GT(bars.value(0).toInt(), 0);
    EXPECT_TRUE(host.messages.empty());
}
