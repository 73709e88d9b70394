#pragma once

#include <QMargins>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace skyloom::test {

// A real X desktop for window tests: Xvfb on one of the displays :171 to
// :179 (the first that starts), the openbox window manager and a tint2
// panel holding a system tray. Driven with xdotool, pictured with import.
class XDesktop {
  public:
    explicit XDesktop(QSize screen = QSize(1024, 768));
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // Empty when the desktop is up; otherwise why it is not (for a skip).
    const QString& problem() const { return problem_; }
    QString display() const { return QStringLiteral(":%1").arg(display_); }
    // The environment of a program shown on this desktop: the xcb platform,
    // and no session bus, so that the icon goes into the panel's tray.
    QProcessEnvironment environment(QProcessEnvironment base) const;

    // Runs xdotool with these arguments; its standard output.
    QString xdotool(const QStringList& arguments) const;
    // Visible top-level windows whose title matches the pattern (xdotool
    // search), as window ids.
    QStringList visibleWindows(const QString& titlePattern) const;
    // Visible windows of a program (by its class name), with their titles
    // and places on the screen; pop-up menus and tray icons included.
    struct Window {
        QString id, title;
        QRect rect;
    };
    std::vector<Window> visibleWindowsOf(const QString& className) const;
    // The place of the program's tray icon with this title in the panel;
    // empty while there is none.
    QRect trayIcon(const QString& className, const QString& title) const;
    // The window manager's stacking order of its windows, bottom first.
    QList<qulonglong> stackingOrder() const;
    // The window that has the focus.
    qulonglong activeWindow() const;
    // The screen's area that the panel leaves to windows.
    QRect workArea() const;
    // The window manager's frame around a window's client area.
    QMargins frameExtents(const QString& windowId) const;
    // Waits up to ms for the condition; true when it held.
    template <typename Condition>
    static bool waitFor(Condition condition, int ms = 15000);
    // The whole screen as a PNG file.
    bool screenshot(const QString& path) const;

  private:
    QString run(const QString& program, const QStringList& arguments) const;
    bool start(std::unique_ptr<QProcess>& p, const QString& program, const QStringList& args);

    QTemporaryDir dir_;
    int display_ = 0;
    QString problem_;
    std::vector<std::unique_ptr<QProcess>> processes_;  // started in order, ended in reverse
};

// Watches one window of a desktop from the moment it is made (xprop -spy):
// tells whether the window has left the screen since, hidden or destroyed,
// also when it (or a new window) came back before a look could see it gone.
class WindowWatch {
  public:
    WindowWatch(const XDesktop& desktop, const QString& windowId);
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    // False when the watch did not begin (no such window on the screen).
    bool watching() const { return watching_; }
    bool hasLeft();

  private:
    QProcess spy_;
    QByteArray said_;
    bool watching_ = false;
};

void SleepMs(int ms);

template <typename Condition>
bool XDesktop::waitFor(Condition condition, int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (condition()) return true;
        SleepMs(100);
    }
    return condition();
}

}  // namespace skyloom::test
