/*
 * Runs the tray icon and its Restore and Exit menu, and passes the user's choices on as
 * restoreRequested and exitRequested. Icon activations are turned into message codes and go
 * through trayMessage(), which acts on two of them. The flag mbTrayBusy is shared by the menu, the
 * exit question and trayMessage(), and while it is set a tray event is recorded but not acted on.
 */
#include "ui/SystemTray.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace skyloom {

// The window is the QObject parent and deletes this object with itself. menu_ owns the menu;
// mnuSysTraMenu is a plain pointer to it, and setContextMenu() does not take ownership.
SystemTray::SystemTray(QWidget& window)
    : QObject(&window), window_(window), menu_(std::make_unique<QMenu>()) {
    mnuSysTraMenu = menu_.get();
    mnuSysTraMenu->setObjectName(QStringLiteral("mnuSysTraMenu"));
    mnuSysTraMenu->setTitle(QStringLiteral("SysTraMenu"));
    mnuSysTrayRestore = mnuSysTraMenu->addAction(QStringLiteral("Restore"));
    mnuSysTrayRestore->setObjectName(QStringLiteral("mnuSysTrayRestore"));
    mnuSysTrayExit = mnuSysTraMenu->addAction(QStringLiteral("Exit"));
    mnuSysTrayExit->setObjectName(QStringLiteral("mnuSysTrayExit"));

    // While the menu is open, further tray events do nothing.
    connect(mnuSysTraMenu, &QMenu::aboutToShow, this, [this] { mbTrayBusy = true; });
    connect(mnuSysTraMenu, &QMenu::aboutToHide, this, [this] { mbTrayBusy = false; });
    // The chosen item runs after the menu and the icon's handler returned.
    connect(mnuSysTrayRestore, &QAction::triggered, this, &SystemTray::restoreRequested,
            Qt::QueuedConnection);
    connect(mnuSysTrayExit, &QAction::triggered, this, &SystemTray::exitChosen,
            Qt::QueuedConnection);

    // Space on an item chooses it, as Return does (the style may only close
    // the menu).
    mnuSysTraMenu->installEventFilter(this);

    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(mnuSysTraMenu);
    connect(icon_, &QSystemTrayIcon::activated, this, &SystemTray::activated);
}

// Members are destroyed before QObject deletes its children, so an icon left to its parent would
// outlive menu_.
SystemTray::~SystemTray() {
    // The icon refers to the menu: it goes first.
    delete icon_;
}

// A set availableOverride_ wins over what the desktop reports.
bool SystemTray::isAvailable() const {
    return availableOverride_.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void SystemTray::addIcon(const QIcon& icon, const QString& tip) {
    icon_->setIcon(icon);
    icon_->setToolTip(tip);
    icon_->show();
}

// Hiding keeps the icon object with its picture, tip and connections, so addIcon() can show it
// again.
void SystemTray::deleteIcon() {
    icon_->hide();
}

bool SystemTray::hasIcon() const {
    return icon_->isVisible();
}

QString SystemTray::tip() const {
    return icon_->toolTip();
}

bool SystemTray::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mnuSysTraMenu &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            if (event->type() == QEvent::KeyPress) {
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                // The Return passes through this filter too, but is not Space and so reaches the
                // menu without looping. sendEvent() delivers at once, which lets the event live on
                // the stack.
                QCoreApplication::sendEvent(mnuSysTraMenu, &enter);
            }
            // The release of Space is swallowed along with the press, so the menu sees neither
            // half.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void SystemTray::setTip(const QString& tip) {
    icon_->setToolTip(tip);
}

void SystemTray::activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::DoubleClick:
            trayMessage(kLeftDoubleClick);
            break;
        case QSystemTrayIcon::Context:
            trayMessage(kRightButtonUp);
            break;
        case QSystemTrayIcon::Trigger:
            trayMessage(kLeftButtonUp);
            break;
        case QSystemTrayIcon::MiddleClick:
            trayMessage(kMiddleButtonUp);
            break;
        default:
            // Other reasons are recorded as 0 and start nothing.
            trayMessage(0);
            break;
    }
}

void SystemTray::exitChosen() {
    // The window asks whether to exit: tray events while it does do nothing.
    const QPointer<SystemTray> alive(this);
    mbTrayBusy = true;
    emit exitRequested();
    if (alive) mbTrayBusy = false;
}

void SystemTray::trayMessage(qint32 message) {
    // Stored before the busy test, so mlTrayMessage holds the latest event even when it is
    // ignored.
    mlTrayMessage = message;
    if (mbTrayBusy) return;
    mbTrayBusy = true;
    // Restoring is queued and runs from the event loop after the flag is cleared again, whereas a
    // right click activates the window at once. Left and middle single clicks are only recorded.
    if (message == kLeftDoubleClick)
        QMetaObject::invokeMethod(this, &SystemTray::restoreRequested, Qt::QueuedConnection);
    else if (message == kRightButtonUp)
        window_.activateWindow();
    mbTrayBusy = false;
}

}  // namespace skyloom
