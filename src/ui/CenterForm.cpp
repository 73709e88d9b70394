/*
 * Moves a window so that its frame, not just its contents, is centred on its screen's whole
 * geometry, showing a wait cursor meanwhile; without any screen the window stays put.
 */
#include "ui/CenterForm.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

namespace skyloom {

void CenterForm(QWidget& window) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (const QScreen* screen = window.screen() ? window.screen() : QApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        const QSize outer = window.frameGeometry().size();
        window.move(area.x() + (area.width() - outer.width()) / 2,
                    area.y() + (area.height() - outer.height()) / 2);
    }
    QApplication::restoreOverrideCursor();
}

}  // namespace skyloom
