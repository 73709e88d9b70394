/*
 * Places controls by their design rectangles as a window changes size, and holds small helpers for
 * the Esc key, background and pointer.
 */
#include "ui/WindowDesign.h"

#include <QAbstractButton>
#include <QColor>
#include <QKeyEvent>
#include <QPalette>
#include <QWidget>

namespace skyloom {

void DesignLayout::add(QWidget* widget, QRect design, int follow) {
    entries_.push_back({widget, design, follow});
    widget->setGeometry(design);
}

QRect DesignLayout::place(QRect design, int follow, QSize client) const {
    // With a design client 400 wide and a window of 450, dx is 50: a Right control at 300 moves to
    // 350, a Wider one of width 100 grows to 150. Starting from the design rectangle each time
    // keeps repeated resizes from adding up.
    const int dx = client.width() - design_.width();
    const int dy = client.height() - design_.height();
    QRect r = design;
    if (follow & Right) r.translate(dx, 0);
    if (follow & Bottom) r.translate(0, dy);
    // A window far below its design size still leaves one pixel, never a negative width.
    if (follow & Wider) r.setWidth(std::max(1, r.width() + dx));
    if (follow & Taller) r.setHeight(std::max(1, r.height() + dy));
    return r;
}

void DesignLayout::apply(QSize client) const {
    for (const Entry& e : entries_) e.widget->setGeometry(place(e.design, e.follow, client));
}

bool EscapeClicks(QKeyEvent* event, QAbstractButton* button) {
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) return false;
    event->accept();
    button->click();
    return true;
}

void SetBackground(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, colour);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

void SetBusyPointer(QWidget& window, bool busy) {
    if (busy)
        window.setCursor(Qt::WaitCursor);
    else
        window.unsetCursor();
}

}  // namespace skyloom
