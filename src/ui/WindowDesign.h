#pragma once

#include <QRect>

class QColor;
class QWidget;

// The windows' shared layout and colour helpers.
namespace skyloom {

// Design positions are in twips; 15 twips make one pixel.
constexpr int Twips(int twips) {
    return twips / 15;
}

// A design rectangle in twips, in pixels.
constexpr QRect Design(int left, int top, int width, int height) {
    return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}

// Fills the widget's background with colour.
void SetBackground(QWidget* widget, const QColor& colour);

// The hourglass over one window while it works; the inherited pointer again
// when done.
void SetBusyPointer(QWidget& window, bool busy);

}  // namespace skyloom
