/*
 * Makes a label act as a button: a left release inside it, an unmodified Space or Enter, and the
 * optional Alt shortcut all end in the clicked() signal. Painting is taken over from QLabel so
 * that the access letter can be underlined, while text() keeps the plain wording without any
 * marker.
 */
#include "ui/LabelButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyle>

namespace skyloom {

LabelButton::LabelButton(const QString& text, const QColor& normalBackground, QWidget* parent)
    : QLabel(text, parent), normal_(normalBackground) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFont(QFont(QStringLiteral("Arial"), 9));
    setAutoFillBackground(true);
    setMouseTracking(true);
    // Reached by Tab and clicks alike; Space or Enter acts.
    setFocusPolicy(Qt::StrongFocus);
    setBackground(normal_);
}

// Leaves normal_ alone, so normalBackground() still gives the constructor's colour afterwards. The
// active text colour is written to all colour groups, so the palette's text colour stays the same
// when the window is inactive.
void LabelButton::setBackground(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::WindowText, palette().color(QPalette::Active, QPalette::WindowText));
    setPalette(p);
}

void LabelButton::setAccessKey(QChar key, bool withShortcut) {
    accessKey_ = key;
    update();
    if (!withShortcut) return;
    // Qt's key codes for the letters A to Z equal their upper-case characters, hence toUpper():
    // 'r' becomes Alt+R. The button is the shortcut's parent and deletes it.
    auto* shortcut = new QShortcut(
        QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(key.toUpper().unicode()))), this);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (isVisible() && isEnabled()) emit clicked();
    });
}

// Literal ampersands are doubled before the marker goes in, or the marker would be doubled too.
// "R&D" with key 'd' becomes "R&&D", then "R&&&D", which is drawn as R&D with the D underlined. A
// key that does not occur in the text underlines nothing.
QString LabelButton::shownText() const {
    QString shown = text();
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (accessKey_.isNull()) return shown;
    const qsizetype at = shown.indexOf(accessKey_, 0, Qt::CaseInsensitive);
    if (at >= 0) shown.insert(at, QLatin1Char('&'));
    return shown;
}

void LabelButton::paintEvent(QPaintEvent* event) {
    // Background and border only: the text is drawn below, in place of
    // QLabel's own.
    QFrame::paintEvent(event);  // NOLINT(bugprone-parent-virtual-call)
    QPainter painter(this);
    const QRect area = contentsRect();
    style()->drawItemText(&painter, area, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), shownText(), QPalette::WindowText);
    if (hasFocus()) {
        // A dotted line inside the border shows where the keyboard is.
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        // drawRect() paints one pixel beyond the given width and height, so -2 leaves a one-pixel
        // gap on the far sides as well: in an area 100 wide the line runs from column 1 to 98.
        painter.drawRect(area.adjusted(1, 1, -2, -2));
    }
}

void LabelButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter on the numeric keypad arrives with KeypadModifier set; with other modifiers
            // the key goes on to QLabel.
            if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
                event->accept();
                emit clicked();
                return;
            }
            break;
        default:
            break;
    }
    QLabel::keyPressEvent(event);
}

void LabelButton::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget where the press began, even if the pointer has left it,
    // so dragging off the button before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

}  // namespace skyloom
