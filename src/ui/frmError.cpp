#include "ui/frmError.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>

#include "base/MdGeneral.h"
#include "ui/CenterForm.h"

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

    lstvError = new QListWidget(this);
    lstvError->setObjectName(QStringLiteral("lstvError"));
    lstvError->setGeometry(0, 0, Twips(8775), Twips(6855));
    lstvError->setIconSize(QSize(16, 16));

    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setGeometry(Twips(7680), Twips(6960), Twips(1095), Twips(375));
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
    // A log already on the screen takes the entry where it is: raising it
    // at every entry would put it over whatever the user is working in.
    if (isVisible()) return;
    show();
    raise();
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
    if (!isMinimized())
        lstvError->resize(frameGeometry().width() - Twips(100), lstvError->height());
}

}  // namespace skyloom
