#pragma once

#include <QColor>
#include <QLabel>

namespace skyloom {

// A label used as a button: single-line border, centred Arial 9 pt text,
// acts on a single click.
class LabelButton : public QLabel {
    Q_OBJECT

  public:
    LabelButton(const QString& text, const QColor& normalBackground, QWidget* parent);

    const QColor& normalBackground() const { return normal_; }
    void setBackground(const QColor& colour);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QColor normal_;
};

}  // namespace skyloom
