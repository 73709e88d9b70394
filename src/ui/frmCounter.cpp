/*
 * Lets the user edit the counter rows in a modal dialog with a grid, three fields for the current
 * row and buttons to add, save, delete and reorder. The record set rscmdCounter is the state they
 * share: the fields write into its current row, and its signals call showCurrentRow, which fills
 * the grid selection and the fields while showing_ stops them from writing back. miEditMode is 0
 * while browsing and 1 while a new row is being added. Record set positions start at 1, with 0 for
 * no row; grid rows start at 0. Closing runs through done, which rebuilds the live list before the
 * data is closed.
 */
#include "ui/frmCounter.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTableView>

#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/KeptFiles.h"
#include "store/ListLive.h"
#include "ui/CenterForm.h"
#include "ui/ChartRowCheck.h"
#include "ui/StockInfoModel.h"
#include "ui/WindowDesign.h"

namespace skyloom {

namespace {

const QColor kBackground(192, 192, 255);
const QColor kMoveButton(192, 255, 192);

// A push button whose caption wraps onto more lines, as "Repair List Live"
// must within its narrow design width.
class WrappingButton : public QPushButton {
  public:
    WrappingButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

  protected:
    // The style draws a caption on one line, so it gets the button with an empty caption for the
    // frame and pressed look, and the text is then drawn over it with word wrap.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QString caption = option.text;
        option.text.clear();
        painter.drawControl(QStyle::CE_PushButton, option);
        const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        painter.setPen(option.palette.color(QPalette::ButtonText));
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, caption);
    }
};

// The move buttons' pictures: a broad arrow pointing up or down.
QPixmap ArrowPicture(bool up) {
    QPixmap picture(24, 32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    arrow.moveTo(12, 2);
    arrow.lineTo(23, 15);
    arrow.lineTo(16, 15);
    arrow.lineTo(16, 30);
    arrow.lineTo(8, 30);
    arrow.lineTo(8, 15);
    arrow.lineTo(1, 15);
    arrow.closeSubpath();
    // The path is the up arrow; for down the painter maps y to 32 - y, so the tip at 2 lands at
    // 30. The transform must be set before drawPath.
    if (!up) {
        p.translate(0, 32);
        p.scale(1, -1);
    }
    p.setPen(QPen(QColor(0, 64, 0), 1));
    p.setBrush(QColor(0, 128, 0));
    p.drawPath(arrow);
    return picture;
}

// The editor's icon: a small ruled list with a highlighted row.
QIcon CounterIcon() {
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setPen(QColor(64, 64, 128));
    p.setBrush(Qt::white);
    p.drawRect(2, 3, 27, 25);
    p.fillRect(3, 11, 26, 5, QColor(128, 128, 255));
    for (int y = 9; y < 28; y += 6) p.drawLine(3, y, 28, y);
    p.drawLine(10, 4, 10, 27);
    return QIcon(picture);
}

}  // namespace

// exec returns only when the dialog has ended, so the editor can live on the stack and host need
// only outlast this call.
void ShowCounterEditor(QWidget* parent, Host& host) {
    frmCounter editor(host, parent);
    editor.exec();
}

// The order matters: the controls must exist before the model is set on the grid, and the signals
// must be connected before the record set opens, or its first rows would not reach the fields.
frmCounter::frmCounter(Host& host, QWidget* parent) : QDialog(parent), host_(host, *this) {
    setObjectName(QStringLiteral("frmCounter"));
    setWindowTitle(QStringLiteral("View Counter"));
    setWindowIcon(CounterIcon());
    resize(Twips(7260), Twips(6180));
    setMinimumSize(Twips(7260), Twips(4500));
    SetBackground(this, kBackground);
    setFont(QFont(QStringLiteral("Arial"), 8));
    buildControls();

    model_ = new StockInfoModel(rscmdCounter, this);
    datagCounter->setModel(model_);
    // The header forgets its section sizes when the model resets.
    const auto setColumnWidths = [this] {
        // One width for each field of the record set, in twips; the loop runs to kFieldCount, so a
        // new field needs a width here too.
        const int widths[] = {615, 1740, 1200, 480};
        for (int c = 0; c < StockInfoRecordSet::kFieldCount; ++c)
            datagCounter->setColumnWidth(c, Twips(widths[c]));
    };
    setColumnWidths();
    connect(model_, &QAbstractItemModel::modelReset, this, setColumnWidths);
    connect(datagCounter->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Selecting a row from showCurrentRow also lands here, and showing_ stops it from
                // moving the record set again. A cleared selection has no valid index. Grid row 0
                // is position 1.
                if (showing_ || !current.isValid()) return;
                RunHandler(host_, [&] { rscmdCounter.setPosition(current.row() + 1); });
            });
    connect(&rscmdCounter, &StockInfoRecordSet::rowsReset, this, &frmCounter::showCurrentRow);
    connect(&rscmdCounter, &StockInfoRecordSet::currentChanged, this, &frmCounter::showCurrentRow);

    // Opening.
    CenterForm(*this);
    RunHandler(host_, [&] {
        openRecordSet();
        ShowBrowseMode();
    });
}

frmCounter::~frmCounter() {
    // The grid's model reads the record set, which goes before the children do.
    rscmdCounter.disconnect();
    datagCounter->setModel(nullptr);
    delete model_;
}

// buildGrid comes first because it creates frnCounter, the parent of every other control made
// here; connectControls comes last because it needs them all.
void frmCounter::buildControls() {
    // In the order of the design: the order of Tab.
    buildGrid();
    cmdMoveUp = addMoveButton("cmdMoveUp", true, Design(6240, 960, 495, 735));
    cmdMoveDown = addMoveButton("cmdMoveDown", false, Design(6240, 2040, 495, 735));
    cmdUpdateListLive = new WrappingButton(QStringLiteral("Repair List Live"), frnCounter);
    cmdUpdateListLive->setObjectName(QStringLiteral("cmdUpdateListLive"));
    layout_.add(cmdUpdateListLive, Design(6120, 3480, 855, 495), DesignLayout::Right);
    // This button is not made by addButton, so it has to be kept from answering Enter here.
    cmdUpdateListLive->setAutoDefault(false);
    buildFields();
    cmdAdd = addButton("cmdAdd", QStringLiteral("&Add"), Design(1440, 5640, 855, 375));
    cmdSave = addButton("cmdSave", QStringLiteral("&Save"), Design(2400, 5640, 855, 375));
    cmdDelete = addButton("cmdDelete", QStringLiteral("Delete"), Design(3360, 5640, 855, 375));
    cmdClose = addButton("cmdClose", QStringLiteral("Close"), Design(4560, 5640, 855, 375));
    connectControls();
}

void frmCounter::buildGrid() {
    frnCounter = new QGroupBox(QStringLiteral("Counter"), this);
    frnCounter->setObjectName(QStringLiteral("frnCounter"));
    // The frame grows by as much as the window does. That is why the controls inside it, placed in
    // the frame's own coordinates, can follow its edges by the window's change in size.
    layout_.add(frnCounter, Design(0, 0, 7215, 6135), DesignLayout::Both);
    SetBackground(frnCounter, kBackground);

    datagCounter = new QTableView(frnCounter);
    datagCounter->setObjectName(QStringLiteral("datagCounter"));
    // The grid takes the room; the buttons beside it keep to the right
    // edge, the fields and buttons below it to the bottom.
    layout_.add(datagCounter, Design(120, 240, 5895, 3735), DesignLayout::Both);
    // Tab leaves the grid; the arrow keys move within it.
    datagCounter->setTabKeyNavigation(false);
    QFont gridFont(QStringLiteral("Arial"));
    gridFont.setPointSizeF(8.25);
    datagCounter->setFont(gridFont);
    datagCounter->setSelectionBehavior(QAbstractItemView::SelectRows);
    datagCounter->setSelectionMode(QAbstractItemView::SingleSelection);
    datagCounter->setEditTriggers(QAbstractItemView::NoEditTriggers);
    datagCounter->verticalHeader()->setDefaultSectionSize(Twips(255));
    datagCounter->verticalHeader()->setFixedWidth(Twips(210));
}

QPushButton* frmCounter::addButton(const char* name, const QString& text, const QRect& rect,
                                   int follow) {
    auto* b = new QPushButton(text, frnCounter);
    b->setObjectName(QString::fromLatin1(name));
    layout_.add(b, rect, follow);
    // Enter in a field must not press a button.
    b->setAutoDefault(false);
    return b;
}

QPushButton* frmCounter::addMoveButton(const char* name, bool up, const QRect& rect) {
    QPushButton* b = addButton(name, QString(), rect, DesignLayout::Right);
    b->setIcon(QIcon(ArrowPicture(up)));
    b->setIconSize(QSize(24, 32));
    QPalette p = b->palette();
    p.setColor(QPalette::Button, kMoveButton);
    b->setPalette(p);
    return b;
}

void frmCounter::buildFields() {
    const auto makeLabel = [this](const char* name, const QString& text, const QRect& rect) {
        auto* l = new QLabel(text, frnCounter);
        l->setObjectName(QString::fromLatin1(name));
        layout_.add(l, rect, DesignLayout::Bottom);
        l->setFrameStyle(QFrame::Box | QFrame::Plain);
        return l;
    };
    Label1 = makeLabel("Label1", QStringLiteral("Counter Code"), Design(120, 4080, 1335, 315));
    Label2 = makeLabel("Label2", QStringLiteral("Compression"), Design(120, 4440, 1335, 375));
    Label3 = makeLabel("Label3", QStringLiteral("Type"), Design(120, 4850, 1335, 315));

    datacbCounterCode = new QComboBox(frnCounter);
    datacbCounterCode->setObjectName(QStringLiteral("datacbCounterCode"));
    layout_.add(datacbCounterCode, Design(1440, 4080, 1815, 315), DesignLayout::Bottom);
    datacbCounterCode->setEditable(true);
    // Typed codes are not added to the choices.
    datacbCounterCode->setInsertPolicy(QComboBox::NoInsert);

    txtNo = new QLineEdit(frnCounter);
    txtNo->setObjectName(QStringLiteral("txtNo"));
    layout_.add(txtNo, Design(1440, 4440, 1815, 375), DesignLayout::Bottom);

    // Not editable, unlike the code box: a type can only be picked from the list, and one that is
    // not in the list shows as no choice.
    datacbType = new QComboBox(frnCounter);
    datacbType->setObjectName(QStringLiteral("datacbType"));
    layout_.add(datacbType, Design(1440, 4850, 1815, 315), DesignLayout::Bottom);
}

void frmCounter::connectControls() {
    connect(cmdMoveUp, &QPushButton::clicked, this, &frmCounter::cmdMoveUp_Click);
    connect(cmdMoveDown, &QPushButton::clicked, this, &frmCounter::cmdMoveDown_Click);
    connect(cmdUpdateListLive, &QPushButton::clicked, this, &frmCounter::cmdUpdateListLive_Click);
    connect(cmdAdd, &QPushButton::clicked, this, &frmCounter::cmdAdd_Click);
    connect(cmdSave, &QPushButton::clicked, this, &frmCounter::cmdSave_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &frmCounter::cmdDelete_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmCounter::cmdClose_Click);

    // The three fields write into the current row as they change.
    const auto writeField = [this](StockInfoRecordSet::Field field, const QVariant& value) {
        // Filling the fields from a row fires the same signals as typing does; showing_ tells the
        // two apart. At position 0 there is no row to write to.
        if (showing_ || rscmdCounter.position() == 0) return;
        RunHandler(host_, [&] { rscmdCounter.setValue(field, value); });
    };
    connect(
        datacbCounterCode, &QComboBox::editTextChanged, this,
        [writeField](const QString& text) { writeField(StockInfoRecordSet::CounterCode, text); });
    connect(txtNo, &QLineEdit::textChanged, this,
            [writeField](const QString& text) { writeField(StockInfoRecordSet::No, text); });
    connect(datacbType, &QComboBox::currentIndexChanged, this, [this, writeField](int index) {
        // Index -1 means no choice and is stored as a null, not as an empty text.
        writeField(StockInfoRecordSet::Type,
                   index < 0 ? QVariant() : QVariant(datacbType->itemText(index)));
    });
}

void frmCounter::openRecordSet() {
    // A connection that is already open is kept. The choices are filled before the rows are opened
    // because showCurrentRow looks up a row's type among them.
    if (!Connection1.isOpen())
        Connection1 = Connection::open(ConnectionStringFor(MainDatabasePath()));
    fillChoices();
    rscmdCounter.open(Connection1);
}

void frmCounter::fillChoices() {
    // Clearing and filling the boxes changes their text and index, which would otherwise be
    // written into the current row.
    const QScopedValueRollback<bool> guard(showing_, true);
    QStringList codes;
    Statement feed = Connection1.prepare(QStringLiteral("SELECT CounterCode FROM [Feed]"));
    while (feed.next()) codes << feed.value(0).toString();
    QStringList types;
    Statement type = Connection1.prepare(QStringLiteral("SELECT * FROM Type ORDER BY type"));
    while (type.next()) types << type.value(0).toString();
    datacbCounterCode->clear();
    datacbCounterCode->addItems(codes);
    datacbType->clear();
    datacbType->addItems(types);
}

void frmCounter::showCurrentRow() {
    // The guard puts back the value showing_ had before, not simply false, so a call made while
    // another guard holds does not lift it early.
    const QScopedValueRollback<bool> guard(showing_, true);
    const int position = rscmdCounter.position();
    if (position > 0) {
        const QModelIndex index = model_->index(position - 1, 0);
        // Both the current index and the selection are set, so that the arrow keys go on from the
        // highlighted row.
        datagCounter->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        datagCounter->scrollTo(index);
    } else {
        datagCounter->selectionModel()->clear();
    }
    datacbCounterCode->setEditText(rscmdCounter.value(StockInfoRecordSet::CounterCode).toString());
    txtNo->setText(rscmdCounter.value(StockInfoRecordSet::No).toString());
    // The whole text must match, case included. When nothing matches, findText gives -1 and the
    // box shows no choice, so the previous row's type does not linger.
    datacbType->setCurrentIndex(
        datacbType->findText(rscmdCounter.value(StockInfoRecordSet::Type).toString(),
                             Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

// Besides locking the fields this undoes all that cmdAdd_Click changed for a new row, and it moves
// to the first row. A caller that wants another row current must set it afterwards.
void frmCounter::ShowBrowseMode() {
    cmdAdd->setText(QStringLiteral("&Add"));
    cmdSave->setEnabled(false);
    datacbCounterCode->setEnabled(false);
    txtNo->setEnabled(false);
    datacbType->setEnabled(false);
    // Locked while adding so that the fields stay on the new row.
    datagCounter->setEnabled(true);
    cmdMoveUp->setEnabled(true);
    cmdMoveDown->setEnabled(true);
    miEditMode = 0;
    if (rscmdCounter.rowCount() > 0) {
        cmdDelete->setEnabled(true);
        rscmdCounter.moveFirst();
    } else {
        cmdDelete->setEnabled(false);
    }
}

// Only opens the fields and Save. Locking the grid and the other buttons and setting miEditMode
// are left to cmdAdd_Click.
void frmCounter::ShowEditMode() {
    cmdSave->setEnabled(true);
    datacbCounterCode->setEnabled(true);
    txtNo->setEnabled(true);
    datacbType->setEnabled(true);
}

// One button serves as Add and as Cancel; miEditMode, not the caption, decides which.
void frmCounter::cmdAdd_Click() {
    RunHandler(host_, [&] {
        if (miEditMode == 0) {
            rscmdCounter.addNew();
            ShowEditMode();
            // Until Save or Cancel the new row stays current: neither the grid
            // nor a move or delete may take the fields to another row.
            datagCounter->setEnabled(false);
            cmdMoveUp->setEnabled(false);
            cmdMoveDown->setEnabled(false);
            cmdDelete->setEnabled(false);
            cmdAdd->setText(QStringLiteral("&Cancel"));
            miEditMode = 1;
            datacbCounterCode->setFocus();
        } else {
            // The new row is dropped before ShowBrowseMode runs, since that counts the rows to
            // decide whether Delete is enabled.
            rscmdCounter.discardAll();
            miEditMode = 0;
            ShowBrowseMode();
        }
    });
}

void frmCounter::cmdSave_Click() {
    RunHandler(host_, [&] {
        // A row that could never build a chart is not stored: the user is
        // told which field to correct and stays on it.
        if (const auto problem =
                CheckChartRow(rscmdCounter.value(StockInfoRecordSet::CounterCode).toString(),
                              rscmdCounter.value(StockInfoRecordSet::No).toString(),
                              rscmdCounter.value(StockInfoRecordSet::Type).toString())) {
            host_.showMessage(QStringLiteral("SkyloomLive"), problem->message);
            // The cast gives the inner choice the type QWidget*, to which both kinds of box
            // convert; a line edit and a combo box have no common type of their own.
            QWidget* field = problem->field == ChartRowProblem::CounterCode ? datacbCounterCode
                             : problem->field == ChartRowProblem::Compression
                                 ? static_cast<QWidget*>(txtNo)
                                 : datacbType;
            field->setFocus();
            return;
        }
        // The number is set only after the check has passed, so a refused row is left as the user
        // typed it. The commit comes before ShowBrowseMode, which moves off the row.
        rscmdCounter.setValue(StockInfoRecordSet::List, rscmdCounter.rowCount());
        rscmdCounter.commitAll();
        ShowBrowseMode();
    });
}

void frmCounter::cmdDelete_Click() {
    RunHandler(host_, [&] {
        // Taken before anything else, because the renumbering and RebuildListLive below both move
        // the current row.
        const int selected = rscmdCounter.position();
        const bool yes = host_.askYesNoDefaultNo(
            QStringLiteral("SkyloomLive"), QStringLiteral("Are You Sure To Delete This Counter?"));
        if (yes) {
            rscmdCounter.deleteCurrent();
            rscmdCounter.commitAll();
            ShowBrowseMode();
        }
        // Whatever the answer, the numbering is made dense again.
        if (rscmdCounter.rowCount() > 0) {
            rscmdCounter.moveFirst();
            // Each row gets its position as its number: rows numbered 1, 3, 4 after a delete
            // become 1, 2, 3. moveCurrent relies on this, as it treats a row's position as its
            // number.
            for (int p = 1; p <= rscmdCounter.rowCount(); ++p) {
                rscmdCounter.setPosition(p);
                rscmdCounter.setValue(StockInfoRecordSet::List, p);
                rscmdCounter.commitAll();
            }
        }
        // Comes after the renumbering, so that the list is built from the new numbers, and before
        // the selection is put back, because it moves to the first row.
        RebuildListLive();
        // Answered No, the user's row stays selected: a move to the first
        // row would make the next Delete remove a row nobody chose.
        if (!yes && selected >= 1 && selected <= rscmdCounter.rowCount())
            rscmdCounter.setPosition(selected);
        showCurrentRow();
    });
}

void frmCounter::cmdMoveUp_Click() {
    moveCurrent(-1);
}

void frmCounter::cmdMoveDown_Click() {
    moveCurrent(+1);
}

// Swaps the current row with its neighbour by exchanging their List numbers. Moving row 3 up (p 3,
// step -1) stores 2 in it, goes to position 2, reads that row's 2 and stores 2 + 1 = 3 there. This
// is an exchange only while numbers and positions agree.
void frmCounter::moveCurrent(int step) {
    SetBusyPointer(*this, true);
    RunHandler(
        host_,
        [&] {
            const int p = rscmdCounter.position();
            const int n = rscmdCounter.rowCount();
            // An empty record set counts as an edge both ways: p and n are 0, so p >= n and p <= 1
            // both hold.
            const bool atEdge = step > 0 ? p >= n : p <= 1;
            if (!atEdge) {
                rscmdCounter.setValue(StockInfoRecordSet::List, p + step);
                rscmdCounter.commitCurrent();
                rscmdCounter.setPosition(p + step);
                bool ok = false;
                const qlonglong other =
                    rscmdCounter.value(StockInfoRecordSet::List).toLongLong(&ok);
                // A null or unreadable number converts to 0 with ok false; going on would number
                // the neighbour from that 0.
                if (!ok) throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch"));
                rscmdCounter.setValue(StockInfoRecordSet::List, other - step);
                rscmdCounter.commitCurrent();
                // The rows are read again after both numbers are stored, and the current row is
                // then set to p + step, the place the moved row was given, so that pressing the
                // button again moves the same row further.
                rscmdCounter.requery();
                rscmdCounter.setPosition(p + step);
                showCurrentRow();
            }
        },
        [&] { SetBusyPointer(*this, false); });
    SetBusyPointer(*this, false);
}

// Writes by row number instead of moving through the rows as cmdDelete_Click does, so the user's
// current row stays where it is.
void frmCounter::cmdUpdateListLive_Click() {
    RunHandler(host_, [&] {
        // Numbers only: they reach the database with the next commit of all rows.
        for (int p = 1; p <= rscmdCounter.rowCount(); ++p)
            rscmdCounter.setValue(p, StockInfoRecordSet::List, p);
    });
}

// The wait pointer stays on while close leads through done to unload, which rebuilds the list and
// takes the pointer off at its end.
void frmCounter::cmdClose_Click() {
    SetBusyPointer(*this, true);
    close();
}

void frmCounter::RebuildListLive() {
    SetBusyPointer(*this, true);
    RunHandler(
        host_,
        [&] {
            rscmdCounter.moveFirst();
            // The qualified name is needed: inside the class the plain name finds this method,
            // which takes no arguments, and hides the free function.
            skyloom::RebuildListLive(ListLiveEntriesOf(rscmdCounter));
        },
        [&] { SetBusyPointer(*this, false); });
    // The pointer is reset here as well as in the handler's last argument; doing it twice changes
    // nothing.
    SetBusyPointer(*this, false);
}

void frmCounter::resizeEvent(QResizeEvent* event) {
    // layout_ places the frame and all controls in it from their design rectangles, so every
    // resize starts from the design and not from the last size.
    QDialog::resizeEvent(event);
    layout_.apply(size());
}

void frmCounter::done(int result) {
    // Close button, Esc and the window's own close all end here. The flag is set before unload
    // runs, so a second call while the first is still working does not unload again.
    if (!unloaded_) {
        unloaded_ = true;
        unload();
    }
    QDialog::done(result);
}

void frmCounter::unload() {
    RunHandler(host_, [&] {
        // The list is built from the rows, so this must precede closing the record set, and the
        // record set is closed before the connection it was opened on.
        RebuildListLive();
        rscmdCounter.close();
        Connection1.close();
        // The files followed may have changed: the kept set is chosen anew.
        ReleaseAllFiles();
    });
    unsetCursor();
}

}  // namespace skyloom
