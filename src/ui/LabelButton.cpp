/*
 * A QLabel that acts as a push button: it shows its colour through the palette and emits clicked
 * when the left button is released inside it.
 */
#include "ui/LabelButton.h"

#include <QMouseEvent>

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
    setBackground(normal_);
}

void LabelButton::setBackground(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    // Setting the role without a group covers all three, so the text keeps its active colour even
    // when the label is disabled.
    p.setColor(QPalette::WindowText, palette().color(QPalette::Active, QPalette::WindowText));
    setPalette(p);
}

void LabelButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

}  // namespace skyloom
