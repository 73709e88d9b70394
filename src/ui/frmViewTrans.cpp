#include "ui/frmViewTrans.h"

#include <QCloseEvent>
#include <QDateEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>

#include "base/DateLib.h"
#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/DayTicks.h"
#include "store/KeptFiles.h"
#include "ui/CenterForm.h"
#include "ui/TransactionModel.h"
#include "ui/TypedDateEdit.h"
#include "ui/WindowDesign.h"

namespace skyloom {

namespace {

// In pixels, unlike the design units that go through Twips or Design.
constexpr int kCaptionHeight = 18;

}  // namespace

// The caller's QPointer is what makes the window single: it turns null when the viewer is
// destroyed. A minimized window still counts as visible in Qt, so it is reused and not replaced.
frmViewTrans& ShowTransactionViewer(QPointer<frmViewTrans>& viewer, QWidget* parent, Host& host) {
    // A viewer closed but not yet destroyed is gone for the user.
    if (!viewer || !viewer->isVisible()) {
        viewer = new frmViewTrans(host, parent);
        // The window deletes itself after closing, so a viewer replaced above needs no delete
        // here.
        viewer->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Clears only the minimized bit, so a maximized window comes back maximized.
    viewer->setWindowState(viewer->windowState() & ~Qt::WindowMinimized);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return *viewer;
}

frmViewTrans::frmViewTrans(Host& host, QWidget* parent)
    : QWidget(parent, Qt::Window), host_(host, *this) {
    setObjectName(QStringLiteral("frmViewTrans"));
    setWindowTitle(QStringLiteral("View Transaction"));
    resize(Twips(6285), Twips(8910));
    setMinimumSize(Twips(6285), Twips(3000));
    setFont(QFont(QStringLiteral("Arial"), 8));
    buildControls();

    // Loaded.
    CenterForm(*this);
    RunHandler(host_, [&] {
        const DateTime today = Now();
        dtpView->setDate(QDate(today.year(), today.month(), today.day()));
    });
}

frmViewTrans::~frmViewTrans() = default;

void frmViewTrans::buildControls() {
    // The buttons keep to the top, Close to the top right corner; the grid
    // takes the rest of the window.
    const auto makeButton = [this](const char* name, const QString& text, const QRect& rect,
                                   int follow = DesignLayout::Fixed) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        layout_.add(b, rect, follow);
        return b;
    };
    cmdCI = makeButton("cmdCI", QStringLiteral("COMPOSITE INDEX"), Design(60, 60, 1695, 315));
    cmdFKLI1 = makeButton("cmdFKLI1", QStringLiteral("FKLI1"), Design(1920, 60, 735, 315));
    cmdFKLI2 = makeButton("cmdFKLI2", QStringLiteral("FKLI2"), Design(2700, 60, 735, 315));

    dtpView = new TypedDateEdit(this);
    dtpView->setObjectName(QStringLiteral("dtpView"));
    layout_.add(dtpView, Design(3540, 60, 1455, 315), DesignLayout::Fixed);
    // English month abbreviations whatever the user's locale.
    dtpView->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    dtpView->setDisplayFormat(QStringLiteral("dd-MMM-yyyy"));
    dtpView->setCalendarPopup(true);

    cmdClose = makeButton("cmdClose", QStringLiteral("&Close"), Design(5520, 60, 735, 315),
                          DesignLayout::Right);

    gridCaption_ = new QLabel(this);
    gridCaption_->setObjectName(QStringLiteral("gridCaption"));
    gridCaption_->setTextFormat(Qt::PlainText);
    gridCaption_->setAlignment(Qt::AlignCenter);
    gridCaption_->setFrameStyle(QFrame::Box | QFrame::Plain);
    gridCaption_->setAutoFillBackground(true);
    gridCaption_->setBackgroundRole(QPalette::Button);
    gridCaption_->hide();

    datagViewTrans = new QTableView(this);
    datagViewTrans->setObjectName(QStringLiteral("datagViewTrans"));
    // Arial in the size at which a date and time fit the design width of
    // their column within the cell margins of this grid.
    QFont gridFont(QStringLiteral("Arial"));
    gridFont.setPointSizeF(7.5);
    datagViewTrans->setFont(gridFont);
    datagViewTrans->setEditTriggers(QAbstractItemView::NoEditTriggers);
    datagViewTrans->setSelectionBehavior(QAbstractItemView::SelectRows);
    datagViewTrans->verticalHeader()->setDefaultSectionSize(Twips(255));
    datagViewTrans->verticalHeader()->setFixedWidth(Twips(210));
    // One line per cell: a wrapped date would lose its time below the row.
    datagViewTrans->setWordWrap(false);
    // Tab leaves the grid; the arrow keys move within it.
    datagViewTrans->setTabKeyNavigation(false);
    model_ = new TransactionModel(this);
    datagViewTrans->setModel(model_);
    for (int c = 0; c < TransactionModel::kColumnCount; ++c)
        datagViewTrans->setColumnWidth(c, Twips(TransactionModel::designWidth(c)));
    datagViewTrans->horizontalHeader()->setSectionsClickable(true);
    setGridCaption(QString());

    connect(cmdCI, &QPushButton::clicked, this,
            [this] { showCounter(QStringLiteral("COMPOSITE")); });
    connect(cmdFKLI1, &QPushButton::clicked, this,
            [this] { showCounter(QStringLiteral("FKLI1")); });
    connect(cmdFKLI2, &QPushButton::clicked, this,
            [this] { showCounter(QStringLiteral("FKLI2")); });
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    connect(datagViewTrans->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &frmViewTrans::datagViewTrans_HeadClick);
    // Ctrl+1 to Ctrl+4 click the headers from the keyboard.
    for (int c = 0; c < TransactionModel::kColumnCount; ++c) {
        auto* sort = new QShortcut(
            QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key(Qt::Key_1 + c))), this);
        connect(sort, &QShortcut::activated, this, [this, c] { datagViewTrans_HeadClick(c); });
    }
}

void frmViewTrans::keyPressEvent(QKeyEvent* event) {
    if (!EscapeClicks(event, cmdClose)) QWidget::keyPressEvent(event);
}

void frmViewTrans::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layout_.apply(size());
    placeGrid();
}

// The code changes before the load and is not put back if the load fails, while the caption
// changes only at the end. After a failure counterCode() can therefore differ from gridCaption().
void frmViewTrans::showCounter(const QString& code) {
    msCounterCode = code;
    LoadTransactions();
}

QString frmViewTrans::dayText() const {
    const QDate d = dtpView->date();
    return QString::number(d.day()) + QLatin1Char('-') + MonthAbbrev(d.month()) + QLatin1Char('-') +
           QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
}

QString frmViewTrans::gridCaption() const {
    return gridCaption_->text();
}

void frmViewTrans::LoadTransactions() {
    SetBusyPointer(*this, true);
    RunHandler(
        host_,
        [&] {
            if (cnViewTrans.isOpen()) cnViewTrans.close();
            // The feed's own connection while it keeps the file open.
            cnViewTrans = UseFile(TickDatabasePath(msCounterCode));

            const DateTime day = ParseDateText(dayText(), DateTextContext::JetLiteral);
            loaded_ = ReadDayTicks(cnViewTrans, day);
            showRows(loaded_);
            SetBusyPointer(*this, false);
            setGridCaption(msCounterCode);
        },
        [&] { SetBusyPointer(*this, false); });
}

void frmViewTrans::showRows(const std::vector<Tick>& rows) {
    model_->setRows(rows);
}

void frmViewTrans::datagViewTrans_HeadClick(int column) {
    try {
        if (loaded_.empty()) return;
        if (column < 0 || column >= TransactionModel::kColumnCount) return;
        const QString field = TransactionModel::sortField(column);
        if (field != msSortField) {
            msSortField = field;
            msSortOrder = QStringLiteral("Asc");
        } else {
            msSortOrder = msSortOrder == QLatin1String("Asc") ? QStringLiteral("Desc")
                                                              : QStringLiteral("Asc");
        }

        // Sorted from the statement's order, so equal values keep it.
        const bool descending = msSortOrder == QLatin1String("Desc");
        showRows(TransactionModel::sorted(loaded_, column, descending));
    } catch (...) {
        // Sorting the rows in memory fails only for want of memory; the grid
        // then keeps the rows and order it shows, which are still right.
    }
}

void frmViewTrans::setGridCaption(const QString& caption) {
    gridCaption_->setText(caption);
    placeGrid();
}

void frmViewTrans::placeGrid() {
    const QRect grid = layout_.place(Design(0, 420, 6255, 8295), DesignLayout::Both, size());
    if (gridCaption_->text().isEmpty()) {
        gridCaption_->hide();
        datagViewTrans->setGeometry(grid);
        return;
    }
    gridCaption_->setGeometry(grid.x(), grid.y(), grid.width(), kCaptionHeight);
    gridCaption_->show();
    datagViewTrans->setGeometry(grid.adjusted(0, kCaptionHeight, 0, 0));
}

void frmViewTrans::closeEvent(QCloseEvent* event) {
    try {
        // Released here because the deletion that follows a close comes later.
        if (cnViewTrans.isOpen()) cnViewTrans.close();
        loaded_.clear();
    } catch (...) {
        // A read-only connection has nothing to lose at its close, and a
        // window that is closing has no place left to report it.
    }
    // Outside the try block, so the window closes even if releasing the connection failed.
    event->accept();
}

}  // namespace skyloom
