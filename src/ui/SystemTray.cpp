#include "ui/SystemTray.h"

#include <QCursor>
#include <QMenu>
#include <QWidget>

namespace skyloom {

SystemTray::SystemTray(QWidget& window)
    : QObject(&window), window_(window), menu_(std::make_unique<QMenu>()) {
    mnuSysTraMenu = menu_.get();
    mnuSysTraMenu->setObjectName(QStringLiteral("mnuSysTraMenu"));
    mnuSysTraMenu->setTitle(QStringLiteral("SysTraMenu"));
    mnuSysTrayRestore = mnuSysTraMenu->addAction(QStringLiteral("Restore"));
    mnuSysTrayRestore->setObjectName(QStringLiteral("mnuSysTrayRestore"));
    mnuSysTrayExit = mnuSysTraMenu->addAction(QStringLiteral("Exit"));
    mnuSysTrayExit->setObjectName(QStringLiteral("mnuSysTrayExit"));

    // No context menu is set on the icon: the menu is popped up by the
    // context request itself, so the busy guard covers it.
    icon_ = new QSystemTrayIcon(this);
    connect(icon_, &QSystemTrayIcon::activated, this, &SystemTray::activated);
}

SystemTray::~SystemTray() = default;

bool SystemTray::isAvailable() const {
    return availableOverride_.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void SystemTray::addIcon(const QIcon& icon, const QString& tip) {
    icon_->setIcon(icon);
    icon_->setToolTip(tip);
    icon_->show();
}

void SystemTray::deleteIcon() {
    icon_->hide();
}

bool SystemTray::hasIcon() const {
    return icon_->isVisible();
}

QString SystemTray::tip() const {
    return icon_->toolTip();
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
            trayMessage(0);
            break;
    }
}

void SystemTray::trayMessage(qint32 message) {
    mlTrayMessage = message;
    if (mbTrayBusy) return;
    mbTrayBusy = true;
    if (message == kLeftDoubleClick) {
        emit restoreRequested();
    } else if (message == kRightButtonUp) {
        window_.activateWindow();
        // A chosen item runs its action before exec returns.
        mnuSysTraMenu->exec(QCursor::pos());
    }
    mbTrayBusy = false;
}

}  // namespace skyloom
