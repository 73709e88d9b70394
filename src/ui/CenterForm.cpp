#include "ui/CenterForm.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace skyloom {

namespace {

// The screen the window goes on: its owner's, else its own.
const QScreen* ScreenFor(const QWidget& window) {
    if (const QWidget* owner = window.parentWidget())
        if (const QScreen* s = owner->window()->screen()) return s;
    if (const QScreen* s = window.screen()) return s;
    return QApplication::primaryScreen();
}

// The window frame's thickness around the client area. Before the window
// was first shown the window manager has not framed it yet: a title bar and
// thin borders are assumed.
QMargins FrameOf(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    if (frame != client)
        return {client.left() - frame.left(), client.top() - frame.top(),
                frame.right() - client.right(), frame.bottom() - client.bottom()};
    const int border = 4;
    const int title = window.style()->pixelMetric(QStyle::PM_TitleBarHeight) + border;
    return {border, title, border, border};
}

}  // namespace

QRect PlaceWithin(const QRect& area, const QMargins& frame, const QSize& client, bool resizable,
                  const QSize& minimum) {
    QSize size = client;
    if (resizable) {
        size = size.boundedTo(area.size().shrunkBy(frame));
        size = size.expandedTo(minimum);
    }
    const QSize outer = size.grownBy(frame);
    int left = area.x() + (area.width() - outer.width()) / 2;
    int top = area.y() + (area.height() - outer.height()) / 2;
    // A window larger than the area keeps its title bar and its left edge
    // on the screen.
    left = std::max(area.left(), std::min(left, area.right() + 1 - outer.width()));
    top = std::max(area.top(), std::min(top, area.bottom() + 1 - outer.height()));
    return {QPoint(left + frame.left(), top + frame.top()), size};
}

void CenterForm(QWidget& window) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (const QScreen* screen = ScreenFor(window)) {
        const bool resizable = window.minimumSize() != window.maximumSize();
        const QRect placed = PlaceWithin(screen->availableGeometry(), FrameOf(window),
                                         window.size(), resizable, window.minimumSize());
        window.resize(placed.size());
        const QMargins frame = FrameOf(window);
        window.move(placed.x() - frame.left(), placed.y() - frame.top());
    }
    QApplication::restoreOverrideCursor();
}

}  // namespace skyloom
