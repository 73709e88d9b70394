/*
 * Brings up a private X server, window manager and tray panel as child processes, and answers
 * questions about the screen by running command-line tools and parsing their text. The server
 * comes first because it settles display_, which environment() then hands to every later process.
 * A step that fails leaves its reason in problem_ and ends the constructor; the destructor stops
 * whatever had started. The queries go through run(), where a failed tool mostly looks like empty
 * text. A WindowWatch instead keeps one xprop running and collects its output as a history.
 */
#include "support/XDesktop.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <csignal>

namespace skyloom::test {

namespace {

constexpr int kFirstDisplay = 171;
constexpr int kLastDisplay = 179;

// A panel at the bottom right that holds only the tray, icons 32 x 32.
constexpr char kPanelConfig[] =
    "panel_items = S\n"
    "panel_position = bottom right horizontal\n"
    "panel_size = 160 40\n"
    "panel_background_id = 0\n"
    "systray_padding = 4 4 8\n"
    "systray_icon_size = 32\n";
// Has to equal systray_icon_size above, because trayIcon() tells an icon from the program's other
// windows by this exact size.
constexpr int kTrayIconSize = 32;

}  // namespace

void SleepMs(int ms) {
    QThread::msleep(static_cast<unsigned long>(ms));
}

XDesktop::XDesktop(QSize screen) {
    for (const char* tool : {"Xvfb", "openbox", "tint2", "xdotool", "xprop", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            problem_ = QStringLiteral("%1 is not installed (scripts/install-deps.sh)")
                           .arg(QString::fromLatin1(tool));
            return;
        }
    }
    for (int n = kFirstDisplay; n <= kLastDisplay && display_ == 0; ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) continue;
        // The server writes its display number to -displayfd once it owns
        // the display and takes connections; one that finds the display taken
        // (another test started it a moment ago) ends without writing it.
        auto x = std::make_unique<QProcess>();
        // Standard output carries the display number, so errors are kept out of it.
        x->setProcessChannelMode(QProcess::SeparateChannels);
        x->setStandardErrorFile(QProcess::nullDevice());
        x->start(QStringLiteral("Xvfb"),
                 {QStringLiteral(":%1").arg(n), QStringLiteral("-displayfd"), QStringLiteral("1"),
                  QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!x->waitForStarted(5000)) continue;
        QByteArray said;
        // The newline shows that the number is complete, as output may arrive in pieces: for
        // display 171 the text looked for is "171\n".
        const QByteArray mine = QByteArray::number(n) + '\n';
        // waitFor counts only its own 100 ms sleeps, so 10000 means up to 100 rounds; with up to
        // 50 ms of reading in each, the wait can last about 15 seconds.
        const bool up = waitFor(
            [&] {
                x->waitForReadyRead(50);  // QProcess reads its pipe only when asked
                said += x->readAllStandardOutput();
                return said.contains(mine) || x->state() != QProcess::Running;
            },
            10000);
        // The wait also ends when the server has exited, so its success alone does not show that
        // the display is ours.
        if (!up || !said.contains(mine) || x->state() != QProcess::Running) {
            x->kill();
            x->waitForFinished(2000);
            continue;
        }
        display_ = n;
        processes_.push_back(std::move(x));
    }
    if (display_ == 0) {
        problem_ = QStringLiteral("no X server could start on the displays :%1 to :%2")
                       .arg(kFirstDisplay)
                       .arg(kLastDisplay);
        return;
    }

    std::unique_ptr<QProcess> wm;
    if (!start(wm, QStringLiteral("openbox"), {})) return;
    processes_.push_back(std::move(wm));

    const QString config = dir_.path() + QStringLiteral("/tint2rc");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(kPanelConfig) < 0) {
        problem_ = QStringLiteral("cannot write the panel's settings");
        return;
    }
    // QFile buffers its writes; closing hands the text over before tint2 reads the file.
    file.close();
    std::unique_ptr<QProcess> panel;
    if (!start(panel, QStringLiteral("tint2"), {QStringLiteral("-c"), config})) return;
    QProcess* tint2 = panel.get();
    processes_.push_back(std::move(panel));
    // The panel takes the tray selection right after its window is up.
    const bool shown = waitFor([&] {
        return tint2->state() != QProcess::Running ||
               !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--classname"), QStringLiteral("tint2")})
                    .trimmed()
                    .isEmpty();
    });
    if (!shown || tint2->state() != QProcess::Running) {
        problem_ =
            QStringLiteral("the tray panel did not start: ") + QString::fromUtf8(tint2->readAll());
        return;
    }
    // The window manager sets the work area once it has read the panel's
    // strut; windows are placed and measured against it, so nothing starts
    // before (on a loaded machine it came late, read as 0x0).
    const bool areaSet = waitFor([&] {
        // Until the panel's strut is taken off, the area may be the full 1024x768, and 768 < 768
        // keeps the wait going; a missing property gives an empty rectangle and does the same.
        const QRect area = workArea();
        return !area.isEmpty() && area.height() < screen.height();
    });
    if (!areaSet) {
        problem_ = QStringLiteral("the window manager set no work area beside the panel");
        return;
    }
    SleepMs(500);
}

XDesktop::~XDesktop() {
    // The last started goes first, so the programs that draw on the X server end before it does.
    // Each gets up to 5 seconds after SIGTERM and 2 more after SIGKILL.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        QProcess& p = **it;
        // processId() is 0 for a process that is not running, and kill(0, SIGTERM) would signal
        // the test's own process group.
        if (p.state() == QProcess::NotRunning) continue;
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(2000);
        }
    }
}

// True says only that the program was launched, not that it is ready; the constructor waits for
// the panel's window and the work area itself. On failure problem_ is set here, so callers just
// return.
bool XDesktop::start(std::unique_ptr<QProcess>& p, const QString& program,
                     const QStringList& args) {
    p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    p->start(program, args);
    if (!p->waitForStarted(5000)) {
        problem_ = program + QStringLiteral(" did not start");
        return false;
    }
    return true;
}

QProcessEnvironment XDesktop::environment(QProcessEnvironment base) const {
    base.insert(QStringLiteral("DISPLAY"), display());
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    base.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // An inherited HOME is kept; the temporary folder is used only when base has none.
    base.insert(QStringLiteral("HOME"), base.value(QStringLiteral("HOME"), dir_.path()));
    return base;
}

// Neither the exit code nor a failed start is reported. A program that cannot start gives an empty
// string, and one stopped after 10 seconds gives what it had printed, so callers have to take text
// they cannot parse as no answer.
QString XDesktop::run(const QString& program, const QStringList& arguments) const {
    QProcess p;
    p.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    p.start(program, arguments);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString XDesktop::xdotool(const QStringList& arguments) const {
    return run(QStringLiteral("xdotool"), arguments);
}

QStringList XDesktop::visibleWindows(const QString& titlePattern) const {
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), titlePattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::vector<XDesktop::Window> XDesktop::visibleWindowsOf(const QString& className) const {
    std::vector<Window> found;
    const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--classname"), className})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        // "Window N\n  Position: X,Y (screen: 0)\n  Geometry: WxH\n"
        const QString text = xdotool({QStringLiteral("getwindowgeometry"), id});
        const qsizetype at = text.indexOf(QLatin1String("Position: "));
        const qsizetype size = text.indexOf(QLatin1String("Geometry: "));
        // The window may have gone since the search; it is then left out.
        if (at < 0 || size < 0) continue;
        // Both labels are 10 characters long. "Position: 40,60 (screen: 0)" is cut at the first
        // space after the label to "40,60", and "Geometry: 32x32" leaves "32x32".
        const QStringList xy =
            text.mid(at + 10).section(QLatin1Char(' '), 0, 0).split(QLatin1Char(','));
        const QStringList wh =
            text.mid(size + 10).section(QLatin1Char('\n'), 0, 0).trimmed().split(QLatin1Char('x'));
        if (xy.size() != 2 || wh.size() != 2) continue;
        found.push_back({id, xdotool({QStringLiteral("getwindowname"), id}).trimmed(),
                         QRect(xy[0].toInt(), xy[1].toInt(), wh[0].toInt(), wh[1].toInt())});
    }
    return found;
}

QRect XDesktop::trayIcon(const QString& className, const QString& title) const {
    // The panel shows its tray icons at this size; the program's other
    // windows titled alike (menus, boxes) are larger.
    for (const Window& w : visibleWindowsOf(className))
        if (w.title == title && w.rect.size() == QSize(kTrayIconSize, kTrayIconSize)) return w.rect;
    return {};
}

QList<qulonglong> XDesktop::stackingOrder() const {
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x40000a, 0x600006"
    const QString text =
        run(QStringLiteral("xprop"),
            {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QList<qulonglong> order;
    const qsizetype at = text.indexOf(QLatin1Char('#'));
    if (at < 0) return order;
    // xprop prints ids in hexadecimal and xdotool in decimal; as numbers the two can be compared.
    for (const QString& id : text.mid(at + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        order << id.trimmed().toULongLong(nullptr, 16);
    return order;
}

namespace {

// The numbers of a property as xprop prints it: "NAME(CARDINAL) = 0, 0, 1366, 728".
QList<int> Cardinals(const QString& text) {
    QList<int> numbers;
    const qsizetype at = text.indexOf(QLatin1Char('='));
    // A property that is not set is printed without "=" and gives an empty list.
    if (at < 0) return numbers;
    for (const QString& n : text.mid(at + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        numbers << n.trimmed().toInt();
    return numbers;
}

}  // namespace

QRect XDesktop::workArea() const {
    const QList<int> n = Cardinals(
        run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}));
    // The property holds four numbers for each virtual desktop, so a longer list is normal and the
    // first desktop's area is used. "0, 0, 1024, 728" becomes a 1024x728 rectangle at the origin.
    return n.size() >= 4 ? QRect(n[0], n[1], n[2], n[3]) : QRect();
}

QMargins XDesktop::frameExtents(const QString& windowId) const {
    // left, right, top, bottom
    const QList<int> n =
        Cardinals(run(QStringLiteral("xprop"),
                      {QStringLiteral("-id"), windowId, QStringLiteral("_NET_FRAME_EXTENTS")}));
    // QMargins takes left, top, right, bottom, hence the swapped middle: "1, 2, 20, 5" gives left
    // 1, top 20, right 2, bottom 5. Without the property the margins are zero, the same as for a
    // window with no frame.
    return n.size() == 4 ? QMargins(n[0], n[2], n[1], n[3]) : QMargins();
}

qulonglong XDesktop::activeWindow() const {
    return xdotool({QStringLiteral("getactivewindow")}).trimmed().toULongLong();
}

bool XDesktop::screenshot(const QString& path) const {
    QProcess p;
    p.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    p.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return p.waitForFinished(20000) && p.exitCode() == 0;
}

WindowWatch::WindowWatch(const XDesktop& desktop, const QString& windowId) {
    spy_.setProcessEnvironment(desktop.environment(QProcessEnvironment::systemEnvironment()));
    spy_.setProcessChannelMode(QProcess::MergedChannels);
    // The window manager keeps WM_STATE on the windows it shows; the spy
    // reports its value first, then every change, and ends when the window
    // is destroyed.
    spy_.start(QStringLiteral("xprop"), {QStringLiteral("-spy"), QStringLiteral("-id"), windowId,
                                         QStringLiteral("WM_STATE")});
    if (!spy_.waitForStarted(5000)) return;
    XDesktop::waitFor(
        [&] {
            spy_.waitForReadyRead(50);
            said_ += spy_.readAll();
            // "icon window:" comes after the state in what xprop prints for WM_STATE, so once it
            // is there the state can be read whole.
            return said_.contains("icon window:") || spy_.state() != QProcess::Running;
        },
        5000);
    // A window that is minimised or has no state at the start is not watched, and hasLeft() then
    // answers false throughout.
    watching_ = spy_.state() == QProcess::Running && said_.contains("window state: Normal");
}

WindowWatch::~WindowWatch() {
    if (spy_.state() == QProcess::NotRunning) return;
    spy_.kill();
    spy_.waitForFinished(2000);
}

// said_ is never cleared, so a departure seen once keeps the answer true even after the window
// returns. News of a change can take longer than the 10 ms read below, so a test that expects one
// should ask repeatedly, for instance through waitFor. Minimising does not count, as an Iconic
// state is not looked for. Check watching() first, since false also means that nothing is being
// watched.
bool WindowWatch::hasLeft() {
    if (!watching_) return false;
    spy_.waitForReadyRead(10);
    said_ += spy_.readAll();
    // Hidden: the window manager dropped (or withdrew) its state.
    return spy_.state() != QProcess::Running || said_.contains("WM_STATE:  not found.") ||
           said_.contains("window state: Withdrawn");
}

}  // namespace skyloom::test
