#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>

#include "base/MdGeneral.h"
#include "base/mdIni.h"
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

// The installed program on a 1366 x 768 desktop with a panel at the bottom,
// driven with the keyboard only, against the simulated server. The user
// connects with Alt+C (no auto-connect, no tray).
class RealDesktop : public ::testing::Test, protected test::DesktopClient {
  protected:
    RealDesktop() : DesktopClient(QSize(1366, 768), "desktop") {}
    void start(int scale, bool chartWithoutTicks = false) {
        if (!desktop.problem().isEmpty())
            GTEST_SKIP() << "no desktop: " << desktop.problem().toStdString();
        ASSERT_NO_FATAL_FAILURE(prepare(chartWithoutTicks));
        // Connecting is the user's: no auto-connect.
        inst.writeClientSettings(inst.clientSettings(sim.address()).autoConnect(false));

        QProcessEnvironment env = desktop.environment(inst.environment());
        env.insert("QT_SCALE_FACTOR", QString::number(scale));
        ASSERT_NO_FATAL_FAILURE(launch(env));
        ASSERT_TRUE(XDesktop::waitFor([&] { return !running() || !window(kMainWindow).isEmpty(); }))
            << output();
        main = desktop.visibleWindows(kMainWindow).front();
        desktop.xdotool({"windowactivate", "--sync", main});
    }
    // The program's visible window with a title matching the pattern (its
    // client area on the screen), empty while there is none.
    QRect window(const QString& title) {
        const QRegularExpression pattern(title);
        for (const auto& w : desktop.visibleWindowsOf("SkyloomLive"))
            if (pattern.match(w.title).hasMatch() && w.rect.width() > 64) return w.rect;
        return {};
    }
    QString windowId(const QString& title) {
        const QStringList ids = desktop.visibleWindows(title);
        return ids.isEmpty() ? QString() : ids.front();
    }
    // The whole window, its frame included, lies in the screen's area left
    // by the panel.
    void expectWhole(const QString& title) {
        const QRect inside = window(title);
        ASSERT_FALSE(inside.isEmpty()) << title.toStdString() << output();
        const QRect whole = inside.marginsAdded(desktop.frameExtents(windowId(title)));
        const QRect area = desktop.workArea();
        EXPECT_TRUE(area.contains(whole))
            << title.toStdString() << ": " << whole.x() << "," << whole.y() << " " << whole.width()
            << "x" << whole.height() << " outside " << area.width() << "x" << area.height();
    }
    // Keys to the window that has the keyboard, as the user types them.
    void keys(const QStringList& names) {
        desktop.xdotool(QStringList{"key", "--delay", "80"} + names);
    }
    bool waitForWindow(const QString& title) {
        return XDesktop::waitFor([&] { return !running() || !window(title).isEmpty(); }) &&
               running();
    }
    bool waitForNoWindow(const QString& title) {
        return XDesktop::waitFor([&] { return !running() || window(title).isEmpty(); }) &&
               running();
    }
    QString setting(const char* key) {
        return ReadIni(f + "SkyloomLiveClient.ini", "Setting", key, "<missing>");
    }

    QString main;  // the main window's id
};

class RealDesktopAtScale : public RealDesktop, public ::testing::WithParamInterface<int> {};

}  // namespace

// A day without a mouse, at scale 1 and 2: connect, the speed dialog, the
// counter editor, the viewer and the error log each opened by its key,
// whole on the screen, closed with Esc; then Exit.
TEST_P(RealDesktopAtScale, EveryWindowWholeOnTheScreenByKeyboard) {
    const int scale = GetParam();
    start(scale);
    if (HasFatalFailure() || IsSkipped()) return;
    const QString at = QStringLiteral("scale%1-").arg(scale);
    expectWhole(kMainWindow);

    keys({"alt+c"});  // Connect
    ASSERT_TRUE(XDesktop::waitFor([&] { return storedTicks() > 20; }, 30000)) << output();
    shot(at + "1-main");

    const struct {
        const char* key;
        const char* title;
        const char* picture;
    } windows[] = {
        {"alt+i", "^Speed Adjuster$", "2-speed"},
        {"alt+v", "^View Counter$", "3-counter"},
        {"alt+t", "^View Transaction$", "4-viewer"},
        {"alt+e", "^SkyloomLive Error Event$", "5-error-log"},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.title);
        desktop.xdotool({"windowactivate", "--sync", main});
        keys({w.key});
        ASSERT_TRUE(waitForWindow(w.title)) << output();
        test::SleepMs(500);  // placed and painted
        expectWhole(w.title);
        if (QString(w.title).contains("Transaction")) {
            keys({"space"});  // COMPOSITE INDEX, which has the focus: today's ticks
            test::SleepMs(800);
        }
        shot(at + w.picture);
        keys({"Escape"});
        ASSERT_TRUE(waitForNoWindow(w.title)) << output();
    }

    desktop.xdotool({"windowactivate", "--sync", main});
    keys({"alt+x"});  // Exit
    ASSERT_TRUE(client.waitForFinished(20000)) << output();
    EXPECT_EQ(client.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(RealDesktop, RealDesktopAtScale, ::testing::Values(1, 2));

// With a chart that fails every run, entries keep coming while the user
// types into the main window: the keys all arrive there, the log never takes
// the keyboard, also after it was closed and comes back with new entries.
TEST_F(RealDesktop, TheErrorLogNeverTakesTheKeyboardFromTyping) {
    start(1, true);
    if (HasFatalFailure() || IsSkipped()) return;
    const QString logTitle = "^SkyloomLive Error Event$";
    keys({"alt+c"});
    ASSERT_TRUE(waitForWindow(logTitle)) << output();

    const qulonglong mainId = main.toULongLong();
    const auto typeIntoServerBox = [&](const QString& text) {
        desktop.xdotool({"windowactivate", "--sync", main});
        keys({"alt+u", "Tab", "ctrl+a"});  // the user-defined server's box
        desktop.xdotool({"type", "--delay", "120", text});
        EXPECT_EQ(desktop.activeWindow(), mainId);
        EXPECT_TRUE(XDesktop::waitFor([&] { return setting("ServerUserDefine") == text; }, 3000))
            << setting("ServerUserDefine").toStdString();
    };
    typeIntoServerBox("typed-while-errors-come");

    // Closed, the log comes back with the next entries, without the focus.
    // The next entry may show it again before a look could find it gone:
    // its window is watched instead.
    const QString logWindow = windowId(logTitle);
    test::WindowWatch closed(desktop, logWindow);
    ASSERT_TRUE(closed.watching()) << output();
    desktop.xdotool({"windowactivate", "--sync", logWindow});
    keys({"Escape"});
    ASSERT_TRUE(XDesktop::waitFor([&] { return !running() || closed.hasLeft(); }) && running())
        << output();
    typeIntoServerBox("and-after-the-log-was-closed");
    ASSERT_TRUE(waitForWindow(logTitle)) << output();
    for (int i = 0; i < 15; ++i) {
        test::SleepMs(100);
        EXPECT_EQ(desktop.activeWindow(), mainId);
    }
}
