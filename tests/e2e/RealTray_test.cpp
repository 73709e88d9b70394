#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>

#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/DesktopClient.h"
#include "support/SimProcess.h"
#include "support/SimStream.h"
#include "support/XDesktop.h"

using namespace skyloom;
using skyloom::test::RowCount;
using skyloom::test::XDesktop;

namespace {

const QString kMainWindow = QStringLiteral("^SkyloomLive V");

// The installed program in window mode on a real desktop with a tray,
// against the simulated server, with "Minimize To System Tray" and
// auto-connect on: after the login it sits in the tray.
class RealTray : public ::testing::Test, protected test::DesktopClient {
  protected:
    RealTray() : DesktopClient(QSize(1024, 768), "tray") {}
    void SetUp() override {
        if (!desktop.problem().isEmpty())
            GTEST_SKIP() << "no desktop with a tray: " << desktop.problem().toStdString();
        ASSERT_NO_FATAL_FAILURE(prepare(chartWithoutTicks));
        inst.writeClientSettings(inst.clientSettings(sim.address()).set("SystemTray", "1"));
        ASSERT_NO_FATAL_FAILURE(launch(desktop.environment(inst.environment())));
        ASSERT_TRUE(waitForTray()) << output();
        shot("1-in-tray");
    }
    // In the tray: the icon is in the panel and the main window is hidden.
    bool inTray() { return !icon().isEmpty() && desktop.visibleWindows(kMainWindow).isEmpty(); }
    bool waitForTray() {
        return XDesktop::waitFor([this] { return !running() || inTray(); }) && running();
    }
    // Out of the tray: the main window is shown and the icon is gone.
    bool waitForWindow(int ms = 15000) {
        return XDesktop::waitFor(
                   [this] {
                       return !running() ||
                              (desktop.visibleWindows(kMainWindow).size() == 1 && icon().isEmpty());
                   },
                   ms) &&
               running();
    }
    QRect icon() { return desktop.trayIcon("SkyloomLive", "SkyloomLive"); }
    void pointAtIcon() {
        const QRect at = icon();
        ASSERT_FALSE(at.isEmpty());
        desktop.xdotool({"mousemove", "--sync", QString::number(at.center().x()),
                         QString::number(at.center().y())});
    }
    // The windows titled like the program: the tray icon, its menu and the
    // question box, the larger one.
    QRect question() {
        for (const auto& w : desktop.visibleWindowsOf("SkyloomLive"))
            if (w.title == "SkyloomLive" && w.rect.width() >= 200) return w.rect;
        return {};
    }
    QRect menu() {
        const QRect tray = icon();
        for (const auto& w : desktop.visibleWindowsOf("SkyloomLive"))
            if (w.title == "SkyloomLive" && w.rect.width() < 200 && w.rect != tray) return w.rect;
        return {};
    }
    // Keys typed into the open menu. Should the menu not have had the
    // keyboard yet, it is still open after them: it is closed then, and the
    // caller opens it anew (typing again could pick another item).
    bool chooseFromMenu(const QStringList& keys) {
        desktop.xdotool(QStringList{"key"} + keys);
        if (XDesktop::waitFor([&] { return menu().isEmpty(); }, 3000)) return true;
        desktop.xdotool({"key", "Escape"});
        XDesktop::waitFor([&] { return menu().isEmpty(); }, 3000);
        return false;
    }
    // A click on the menu's item (0 Restore, 1 Exit: each half of the menu).
    void clickMenuItem(int item) {
        const QRect items = menu();
        ASSERT_FALSE(items.isEmpty());
        desktop.xdotool({"mousemove", "--sync", QString::number(items.center().x()),
                         QString::number(items.top() + items.height() * (1 + 2 * item) / 4)});
        desktop.xdotool({"click", "1"});
    }
    // Restore chosen from the menu with the keyboard (Down, then Return or
    // Space). A window that comes up meanwhile (the error log, at its first
    // entry) may take the focus and close the menu before the keys arrive:
    // then the menu is opened again. A menu that took the keys must have
    // restored the window, the first time.
    bool restoreByMenu(const QString& key = "Return") {
        for (int attempt = 0; attempt < 3; ++attempt) {
            openMenu();
            if (attempt == 0) shot("2-menu-open");
            if (!chooseFromMenu({"Down", key})) continue;
            return waitForWindow(5000);
        }
        return false;
    }
    // Two clicks close enough together to be a double click; on a loaded
    // machine the pair may arrive too far apart, so it is tried again while
    // the program runs and stays in the tray.
    bool restoreByDoubleClick() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            pointAtIcon();
            desktop.xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
            if (waitForWindow(5000)) return true;
            if (!running()) return false;
        }
        return false;
    }
    // Right click on the icon; the menu opens.
    void openMenu() {
        pointAtIcon();
        desktop.xdotool({"click", "3"});
        ASSERT_TRUE(XDesktop::waitFor([&] { return !menu().isEmpty(); })) << output();
        test::SleepMs(300);  // the menu has taken the keyboard
    }
    void minimise() {
        const QStringList windows = desktop.visibleWindows(kMainWindow);
        ASSERT_EQ(windows.size(), 1);
        desktop.xdotool({"windowminimize", windows.front()});
        ASSERT_TRUE(waitForTray()) << output();
    }
    // Ticks stored so far, all counters.
    // Requests go on: more ticks arrive within a few seconds.
    bool requestsGoOn() {
        const qsizetype before = storedTicks();
        return XDesktop::waitFor([&] { return storedTicks() > before + 20; }, 20000);
    }

    bool chartWithoutTicks = false;
};

class RealTrayWithAFailingChart : public RealTray {
  protected:
    RealTrayWithAFailingChart() { chartWithoutTicks = true; }
};

}  // namespace

TEST_F(RealTray, RestoreByMenuByDoubleClickThenExitNoAndYes) {
    // Restore from the menu, chosen with the keyboard: the first Restore
    // after starting straight into the tray brings the window back.
    ASSERT_TRUE(restoreByMenu()) << output();
    shot("3-restored");
    EXPECT_TRUE(requestsGoOn());

    // Again with Space on the item.
    minimise();
    ASSERT_TRUE(restoreByMenu("space")) << output();

    // Restore from the menu, chosen with the mouse.
    minimise();
    openMenu();
    clickMenuItem(0);
    ASSERT_TRUE(waitForWindow()) << output();

    // Restore by a double click on the icon.
    minimise();
    ASSERT_TRUE(restoreByDoubleClick()) << output();
    EXPECT_TRUE(requestsGoOn());

    // Exit, answered No: still in the tray, still downloading.
    minimise();
    openMenu();
    clickMenuItem(1);
    ASSERT_TRUE(XDesktop::waitFor([&] { return !question().isEmpty(); })) << output();
    shot("4-exit-question");
    desktop.xdotool({"key", "alt+n"});
    EXPECT_TRUE(XDesktop::waitFor([&] { return question().isEmpty(); }));
    EXPECT_TRUE(running());
    EXPECT_TRUE(inTray());
    EXPECT_TRUE(requestsGoOn());

    // Exit, answered Yes: the program ends with status 0 and lets go of its folder.
    openMenu();
    clickMenuItem(1);
    ASSERT_TRUE(XDesktop::waitFor([&] { return !question().isEmpty(); })) << output();
    desktop.xdotool({"key", "alt+y"});
    ASSERT_TRUE(client.waitForFinished(20000)) << output();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << output();
    EXPECT_EQ(client.exitCode(), 0) << output();
    EXPECT_FALSE(QFile::exists(f + "SkyloomLive.lock"));
}

// The log comes up with the first failure; the entries after it, about one a
// second, leave the window the user works in at the front and in focus.
TEST_F(RealTrayWithAFailingChart, ErrorEntriesDoNotRaiseTheLogOverTheWindowInUse) {
    const QString logTitle = "^SkyloomLive Error Event$";
    ASSERT_TRUE(XDesktop::waitFor([&] { return !desktop.visibleWindows(logTitle).isEmpty(); }))
        << output();
    ASSERT_TRUE(restoreByMenu()) << output();
    const QString window = desktop.visibleWindows(kMainWindow).front();
    const qulonglong main = window.toULongLong();
    const qulonglong logWindow = desktop.visibleWindows(logTitle).front().toULongLong();
    desktop.xdotool({"windowactivate", "--sync", window});

    const qsizetype before = storedTicks();
    for (int i = 0; i < 25; ++i) {  // replies go on meanwhile, each run logs
        test::SleepMs(200);
        const QList<qulonglong> order = desktop.stackingOrder();
        ASSERT_TRUE(order.contains(main) && order.contains(logWindow));
        EXPECT_GT(order.indexOf(main), order.indexOf(logWindow)) << "the log came to the front";
        EXPECT_EQ(desktop.activeWindow(), main);
    }
    EXPECT_GT(storedTicks(), before + 20);
}
