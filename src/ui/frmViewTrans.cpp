#include "ui/frmViewTrans.h"

#include <QCloseEvent>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/DateLib.h"
#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/DayTicks.h"
#include "ui/CenterForm.h"
#include "ui/WindowDesign.h"

namespace skyloom {

namespace {

constexpr int kCaptionHeight = 18;

// "dd-mmm-yyyy hh:nn:ss"; a value that is not a stored date-time as it is.
QString DateTimeCell(const QVariant& value) {
    if (value.isNull()) return QString();
    try {
        return ParseStored(value.toString()).dayMonYearTime();
    } catch (const AppError&) {
        return value.toString();
    }
}

// "#,##0.00;(#,##0.00)" and "#,##0;(#,##0)": thousands grouped, negatives in
// brackets; "." and "," whatever the locale, as everywhere in the program.
QString NumberCell(const QVariant& value, int decimals) {
    if (value.isNull()) return QString();
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok) return value.toString();
    QString digits = QString::number(std::abs(v), 'f', decimals);
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    for (qsizetype at = (point < 0 ? digits.size() : point) - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return v < 0 ? QLatin1Char('(') + digits + QLatin1Char(')') : digits;
}

// A null value sorts before every other.
int CompareValues(const QVariant& a, const QVariant& b, bool text) {
    if (a.isNull() || b.isNull()) return int(!a.isNull()) - int(!b.isNull());
    if (text) return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
    const double x = a.toDouble();
    const double y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

QString PriceCell(const QVariant& value) {
    return NumberCell(value, 2);
}
QString VolumeCell(const QVariant& value) {
    return NumberCell(value, 0);
}
QString TextCell(const QVariant& value) {
    return value.toString();
}

// The grid's columns in their order: header, design width, the tick's value
// and its cell text and alignment, the field a header click sorts by and
// whether it sorts as text (else as a number).
struct Column {
    const char* header;
    int width;  // twips
    QVariant DayTick::*value;
    QString (*cell)(const QVariant&);
    Qt::Alignment alignment;
    const char* sortField;
    bool sortsAsText;
};
const Column kColumns[] = {
    {"Date Time", 1740, &DayTick::dateTime, DateTimeCell, Qt::AlignLeft, "[DateTime]", true},
    {"Index", 1500, &DayTick::price, PriceCell, Qt::AlignRight, "Price", false},
    {"Type", 1140, &DayTick::type, TextCell, Qt::AlignLeft, "Type", true},
    {"Volume", 1200, &DayTick::volume, VolumeCell, Qt::AlignRight, "Volume", false},
};
constexpr int kColumnCount = int(std::size(kColumns));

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

    // Created: the connection is named, not opened.
    try {
        cnViewTransString_ = ConnectionStringFor(AppPath() + QStringLiteral("Composite.skr"));
    } catch (...) {
    }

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
    model_ = new QStandardItemModel(0, kColumnCount, this);
    QStringList headers;
    for (const Column& column : kColumns) headers << QString::fromLatin1(column.header);
    model_->setHorizontalHeaderLabels(headers);
    datagViewTrans->setModel(model_);
    for (int c = 0; c < kColumnCount; ++c)
        datagViewTrans->setColumnWidth(c, Twips(kColumns[c].width));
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
            const QString connectionString = ConnectionStringFor(TickDatabasePath(msCounterCode));
            if (cnViewTrans.isOpen()) cnViewTrans.close();
            cnViewTrans = Connection::open(connectionString, FileKind::TickOrChart);

            const DateTime day = ParseDateText(DayText(), DateTextContext::JetLiteral);
            loaded_ = ReadDayTicks(cnViewTrans, day);
            showRows(loaded_);
            SetBusyPointer(*this, false);
            setGridCaption(msCounterCode);
        },
        [&] { SetBusyPointer(*this, false); });
}

void frmViewTrans::showRows(const std::vector<Tick>& rows) {
    model_->removeRows(0, model_->rowCount());
    model_->setRowCount(int(rows.size()));
    const auto cell = [](const QString& text, Qt::Alignment alignment) {
        auto* item = new QStandardItem(text);
        item->setEditable(false);
        item->setTextAlignment(alignment | Qt::AlignVCenter);
        return item;
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        const Tick& t = rows[r];
        const int row = int(r);
        for (int c = 0; c < kColumnCount; ++c) {
            const Column& column = kColumns[c];
            model_->setItem(row, c, cell(column.cell(t.*column.value), column.alignment));
        }
        // Record selectors, not row numbers.
        model_->setVerticalHeaderItem(row, new QStandardItem());
    }
}

void frmViewTrans::datagViewTrans_HeadClick(int column) {
    try {
        if (loaded_.empty()) return;
        if (column < 0 || column >= kColumnCount) return;
        const QString field = QString::fromLatin1(kColumns[column].sortField);
        if (field != msSortField) {
            msSortField = field;
            msSortOrder = QStringLiteral("Asc");
        } else {
            msSortOrder = msSortOrder == QLatin1String("Asc") ? QStringLiteral("Desc")
                                                              : QStringLiteral("Asc");
        }

        // Sorted from the statement's order, so equal values keep it.
        const bool descending = msSortOrder == QLatin1String("Desc");
        QVariant DayTick::*const value = kColumns[column].value;
        const auto key = [value](const Tick& t) -> const QVariant& { return t.*value; };
        const bool text = kColumns[column].sortsAsText;
        std::vector<Tick> sorted = loaded_;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const Tick& a, const Tick& b) {
            const int c = CompareValues(key(a), key(b), text);
            return descending ? c > 0 : c < 0;
        });
        showRows(sorted);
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
