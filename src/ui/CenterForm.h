#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

#include "ui/WindowDesign.h"

class QWidget;

namespace skyloom {

// Places the window in the middle of the available area (the panels left
// out) of the screen its owner is on, at any scale factor. A resizable
// window larger than that area is made to fit (not below its minimum
// size); one that cannot shrink keeps its title bar and left edge on the
// screen. Never reports.
void CenterForm(QWidget& window);

// Where a client area of that size goes in area with that frame around it:
// the client rectangle, the frame outside it within area where it fits.
[[nodiscard]] QRect PlaceWithin(const QRect& area, const QMargins& frame, const QSize& client,
                                bool resizable, const QSize& minimum);

}  // namespace skyloom
