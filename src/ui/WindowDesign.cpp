/*
 * Gives a widget a plain background colour and switches a window's wait pointer.
 */
#include "ui/WindowDesign.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace skyloom {

void SetBackground(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, colour);
    widget->setPalette(p);
    // A child widget paints its Window colour only with this set.
    widget->setAutoFillBackground(true);
}

void SetBusyPointer(QWidget& window, bool busy) {
    if (busy)
        window.setCursor(Qt::WaitCursor);
    else
        window.unsetCursor();
}

}  // namespace skyloom
