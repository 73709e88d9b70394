/*
 * Runs a modal countdown whose only count is the text of lblSecond: runCountdown starts the timer
 * and blocks in exec, and each tick lowers the number until a tick finds 0 and accepts. Cancel,
 * Escape and the close box reject instead, which sets cancelled_, the result handed back. Neither
 * the label nor cancelled_ is reset, so each countdown needs a new dialog.
 */
#include "ui/frmReconnect.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "ui/CenterForm.h"
#include "ui/WindowDesign.h"

namespace skyloom {

frmReconnect::frmReconnect(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frmReconnect"));
    setWindowTitle(QStringLiteral("Reconnecting To SkyloomLive Server"));
    setFixedSize(Twips(3795), Twips(1140));
    SetBackground(this, QColor(192, 192, 255));

    QFont bold(QStringLiteral("Arial"), 10);
    bold.setBold(true);
    Label1 = new QLabel(QStringLiteral("Retry To Connect In Seconds"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(Twips(120), Twips(240), Twips(3255), Twips(255));
    Label1->setFont(bold);
    lblSecond = new QLabel(QStringLiteral("10"), this);
    lblSecond->setObjectName(QStringLiteral("lblSecond"));
    lblSecond->setGeometry(Twips(3240), Twips(240), Twips(495), Twips(375));
    lblSecond->setFont(bold);
    lblSecond->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(Twips(840), Twips(720), Twips(2055), Twips(375));
    connect(cmdCancel, &QPushButton::clicked, this, &frmReconnect::cmdCancel_Click);

    // Needs the title set and the controls already placed, since it measures the one and shifts
    // the others; centring comes after it, on the final width.
    widenForTitle();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &frmReconnect::Timer1_Timer);
    // The close box counts as Cancel.
    connect(this, &QDialog::rejected, this, [this] { cancelled_ = true; });
    CenterForm(*this);
}

int frmReconnect::titleWidth() const {
    // The title bar's text, its icon and its close box; window managers draw
    // the title in about the application's font.
    constexpr int kTitleBarExtras = 96;
    return QFontMetrics(QApplication::font()).horizontalAdvance(windowTitle()) + kTitleBarExtras;
}

void frmReconnect::widenForTitle() {
    // The design width cuts the title ("Reconnect...ive Server"): the window
    // grows to hold it, its controls staying centred as designed.
    const int extra = titleWidth() - width();
    if (extra <= 0) return;
    // Direct children only: a nested widget moves with its parent and would otherwise shift twice.
    // With extra 41, each child moves 20 and the window grows by 41.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->move(child->x() + extra / 2, child->y());
    setFixedSize(width() + extra, height());
}

bool frmReconnect::runCountdown() {
    Timer1->start();
    exec();
    Timer1->stop();
    return cancelled_;
}

// From "10", ten ticks bring the label to 0 and the eleventh closes the dialog, so the 0 stays
// visible for one interval.
void frmReconnect::Timer1_Timer() {
    const int remaining = lblSecond->text().toInt();
    if (remaining == 0) {
        accept();
        return;
    }
    lblSecond->setText(QString::number(remaining - 1));
}

void frmReconnect::cmdCancel_Click() {
    cancelled_ = true;
    reject();
}

}  // namespace skyloom
