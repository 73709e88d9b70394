#pragma once

#include <QRect>
#include <QSize>
#include <vector>

class QAbstractButton;
class QColor;
class QKeyEvent;
class QWidget;

// The windows' shared layout and colour helpers.
namespace skyloom {

// Design positions are in twips; 15 twips make one pixel.
[[nodiscard]] constexpr int Twips(int twips) {
    return twips / 15;
}

// A design rectangle in twips, in pixels.
[[nodiscard]] constexpr QRect Design(int left, int top, int width, int height) {
    return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}

// Keeps controls at their design places in a window that is resized: each
// control keeps its design rectangle at the design client size and follows
// the window's right or bottom edge by moving or by growing (or shrinking)
// with it, as it was added.
class DesignLayout {
  public:
    enum Follow {
        Fixed = 0,
        Right = 1,   // moves with the right edge
        Bottom = 2,  // moves with the bottom edge
        Wider = 4,   // its width follows the window's
        Taller = 8,  // its height follows the window's
        Both = Wider | Taller,
    };

    explicit DesignLayout(QSize designClient) : design_(designClient) {}
    void add(QWidget* widget, QRect design, int follow);
    // Places every control for a client area of that size.
    void apply(QSize client) const;
    // Where a control with that design rectangle goes for that client size.
    [[nodiscard]] QRect place(QRect design, int follow, QSize client) const;

  private:
    struct Entry {
        QWidget* widget;
        QRect design;
        int follow;
    };
    QSize design_;
    std::vector<Entry> entries_;
};

// Esc alone does what the button does (a window's Close): true when the key
// was taken.
[[nodiscard]] bool EscapeClicks(QKeyEvent* event, QAbstractButton* button);

// Fills the widget's background with colour.
void SetBackground(QWidget* widget, const QColor& colour);

// The hourglass over one window while it works; the inherited pointer again
// when done.
void SetBusyPointer(QWidget& window, bool busy);

}  // namespace skyloom
