#include "ui/frmViewTrans.h"

#include <QCloseEvent>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "base/DateLib.h"
#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/DayTicks.h"
#include "store/KeptFiles.h"
#include "ui/CenterForm.h"
#include "ui/TransactionModel.h"
#include "ui/WindowDesign.h"

namespace skyloom {

namespace {

constexpr int kCaptionHeight = 18;

}  // namespace

frmViewTrans& ShowTransactionViewer(QPointer<frmViewTrans>& viewer, QWidget* parent, Host& host) {
    // A viewer closed but not yet destroyed is gone for the user.
    if (!viewer || !viewer->isVisible()) {
        viewer = new frmViewTrans(host, parent);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
    }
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
    const auto makeButton = [this](const char* name, const QString& text, const QRect& rect) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(rect);
        return b;
    };
    cmdCI = makeButton("cmdCI", QStringLiteral("COMPOSITE INDEX"), Design(60, 60, 1695, 315));
    cmdFKLI1 = makeButton("cmdFKLI1", QStringLiteral("FKLI1"), Design(1920, 60, 735, 315));
    cmdFKLI2 = makeButton("cmdFKLI2", QStringLiteral("FKLI2"), Design(2700, 60, 735, 315));

    dtpView = new QDateEdit(this);
    dtpView->setObjectName(QStringLiteral("dtpView"));
    dtpView->setGeometry(Design(3540, 60, 1455, 315));
    // English month abbreviations whatever the user's locale.
    dtpView->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    dtpView->setDisplayFormat(QStringLiteral("dd-MMM-yyyy"));
    dtpView->setCalendarPopup(true);

    cmdClose = makeButton("cmdClose", QStringLiteral("&Close"), Design(5520, 60, 735, 315));

    lblGridCaption = new QLabel(this);
    lblGridCaption->setObjectName(QStringLiteral("lblGridCaption"));
    lblGridCaption->setTextFormat(Qt::PlainText);
    lblGridCaption->setAlignment(Qt::AlignCenter);
    lblGridCaption->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblGridCaption->setAutoFillBackground(true);
    lblGridCaption->setBackgroundRole(QPalette::Button);
    lblGridCaption->hide();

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
}

void frmViewTrans::showCounter(const QString& code) {
    msCounterCode = code;
    LoadTransactions();
}

QString frmViewTrans::DayText() const {
    const QDate d = dtpView->date();
    return QString::number(d.day()) + QLatin1Char('-') + MonthAbbrev(d.month()) + QLatin1Char('-') +
           QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
}

QString frmViewTrans::gridCaption() const {
    return lblGridCaption->text();
}

void frmViewTrans::LoadTransactions() {
    SetBusyPointer(*this, true);
    RunHandler(
        host_,
        [&] {
            if (cnViewTrans.isOpen()) cnViewTrans.close();
            // The feed's own connection while it keeps the file open.
            cnViewTrans = UseFile(TickDatabasePath(msCounterCode));

            const DateTime day = ParseDateText(DayText(), DateTextContext::JetLiteral);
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
        showRows(TransactionModel::Sorted(loaded_, column, descending));
    } catch (...) {
        // A failed sort leaves the grid as it was.
    }
}

void frmViewTrans::setGridCaption(const QString& caption) {
    const QRect grid = Design(0, 420, 6255, 8295);
    lblGridCaption->setText(caption);
    if (caption.isEmpty()) {
        lblGridCaption->hide();
        datagViewTrans->setGeometry(grid);
        return;
    }
    lblGridCaption->setGeometry(grid.x(), grid.y(), grid.width(), kCaptionHeight);
    lblGridCaption->show();
    datagViewTrans->setGeometry(grid.adjusted(0, kCaptionHeight, 0, 0));
}

void frmViewTrans::closeEvent(QCloseEvent* event) {
    try {
        if (cnViewTrans.isOpen()) cnViewTrans.close();
        loaded_.clear();
    } catch (...) {
    }
    event->accept();
}

}  // namespace skyloom
