#include "ui/frmError.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>

#include "base/MdGeneral.h"
#include "ui/CenterForm.h"
#include "ui/WindowDesign.h"

namespace skyloom {

namespace {

// The entries' picture "imgError": a white cross on a red disc.
QIcon ErrorIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 0, 0));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 5), QPointF(11, 11));
    p.drawLine(QPointF(11, 5), QPointF(5, 11));
    return QIcon(pm);
}

}  // namespace

frmError::frmError(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmError"));
    setWindowTitle(QStringLiteral("SkyloomLive Error Event"));
    setWindowIcon(ErrorIcon());
    resize(Twips(8775), Twips(7395));
    setMinimumSize(Twips(3000), Twips(2000));
    // Entries arrive while the user works elsewhere: the log never takes
    // the keyboard when it is shown.
    setAttribute(Qt::WA_ShowWithoutActivating);

    lstvError = new QListWidget(this);
    lstvError->setObjectName(QStringLiteral("lstvError"));
    lstvError->setIconSize(QSize(16, 16));
    // The list fills the window; Close keeps to its bottom right corner.
    layout_.add(lstvError, Design(0, 0, 8775, 6855), DesignLayout::Both);

    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    layout_.add(cmdClose, Design(7680, 6960, 1095, 375),
                DesignLayout::Right | DesignLayout::Bottom);
    connect(cmdClose, &QPushButton::clicked, this, &frmError::unloadRequested);

    CenterForm(*this);
}

void frmError::AddError(const QString& line) {
    const qint64 now = MonotonicMs();
    for (const ErrorRepeats::Summary& s : repeats_.due(now)) openEntries_.remove(s.line);
    const ErrorRepeats::Added added = repeats_.add(line, now);
    if (QListWidgetItem* first = added.repeat ? openEntries_.value(line) : nullptr)
        first->setText(RepeatedText(first->data(Qt::UserRole).toString(), added.repeats));
    else
        addEntry(line);
    // Entries the user has not seen yet: the log is not the window in use.
    if (!isActiveWindow() || isMinimized() || !isVisible()) {
        ++unseen_;
        emit unseenChanged(unseen_);
    }
    // A log already on the screen (or minimised) takes the entry where it
    // is; a hidden one is shown, neither raised nor activated: it never
    // comes over whatever the user is working in.
    if (isVisible()) return;
    show();
}

void frmError::Open() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    markSeen();
}

void frmError::markSeen() {
    if (unseen_ == 0) return;
    unseen_ = 0;
    emit unseenChanged(0);
}

void frmError::keyPressEvent(QKeyEvent* event) {
    if (!EscapeClicks(event, cmdClose)) QWidget::keyPressEvent(event);
}

void frmError::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !isMinimized()) markSeen();
}

void frmError::addEntry(const QString& line) {
    static const QIcon icon = ErrorIcon();
    const QString text = ErrorLogEntry(line);
    auto* item = new QListWidgetItem(icon, text);
    item->setData(Qt::UserRole, text);
    lstvError->addItem(item);
    openEntries_.insert(line, item);
    while (lstvError->count() > kMaxEntries) {
        QListWidgetItem* oldest = lstvError->takeItem(0);
        for (auto it = openEntries_.begin(); it != openEntries_.end();)
            it = it.value() == oldest ? openEntries_.erase(it) : std::next(it);
        delete oldest;
    }
    lstvError->scrollToItem(item);
}

void frmError::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

void frmError::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!isMinimized()) layout_.apply(size());
}

}  // namespace skyloom
