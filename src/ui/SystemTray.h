#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QWidget;

namespace skyloom {

// The main window's tray icon and its menu "SysTraMenu". The platform's
// double click and context request arrive as the two tray messages the
// window acts on; every other message does nothing.
//
// The menu is the icon's own context menu, popped up by the platform, and
// every action that hides the icon (Restore, Exit) is queued: on some
// platforms hiding the icon destroys the object whose event handler is
// still on the stack when the tray message arrives.
class SystemTray : public QObject {
    Q_OBJECT

  public:
    // Mouse message numbers of the events on the icon.
    static constexpr qint32 kLeftButtonUp = 0x202;
    static constexpr qint32 kLeftDoubleClick = 0x203;
    static constexpr qint32 kRightButtonUp = 0x205;
    static constexpr qint32 kMiddleButtonUp = 0x208;

    // window is brought to the foreground when the menu opens.
    explicit SystemTray(QWidget& window);
    ~SystemTray() override;

    // Whether the platform offers a tray; tests may decide it instead.
    [[nodiscard]] bool isAvailable() const;
    void setAvailableForTesting(std::optional<bool> available) { availableOverride_ = available; }

    void addIcon(const QIcon& icon, const QString& tip);
    void deleteIcon();
    [[nodiscard]] bool hasIcon() const;
    [[nodiscard]] QString tip() const;
    void setTip(const QString& tip);

    // The tray message last decoded.
    [[nodiscard]] qint32 lastTrayMessage() const { return mlTrayMessage; }
    // Events that arrive while one is handled (the menu open, or the exit
    // the menu asked for with its question) do nothing.
    [[nodiscard]] bool busy() const { return mbTrayBusy; }
    [[nodiscard]] QMenu* menu() const { return mnuSysTraMenu; }

  public slots:
    // From the tray icon: a double click is the left double click, the
    // context request the right button release, a click the left release.
    void activated(QSystemTrayIcon::ActivationReason reason);
    // One tray message: a restore (queued) on a left double click; on a
    // right button release the window comes to the foreground while the
    // platform opens the menu.
    void trayMessage(qint32 message);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  signals:
    // Emitted once the tray event that asked for it has been handled. The
    // tray stays busy until the window has handled the exit.
    void restoreRequested();
    void exitRequested();

  private:
    void exitChosen();

    qint32 mlTrayMessage = 0;
    bool mbTrayBusy = false;
    QMenu* mnuSysTraMenu = nullptr;
    QAction* mnuSysTrayRestore = nullptr;
    QAction* mnuSysTrayExit = nullptr;
    QWidget& window_;
    QSystemTrayIcon* icon_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::optional<bool> availableOverride_;
};

}  // namespace skyloom
