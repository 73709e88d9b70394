#pragma once

#include <QColor>
#include <QLabel>

namespace skyloom {

// A label used as a button: single-line border, centred Arial 9 pt text,
// acts on a single click, on Space or Enter while it has the keyboard, and
// on Alt with its access key (underlined in its text).
class LabelButton : public QLabel {
    Q_OBJECT

  public:
    LabelButton(const QString& text, const QColor& normalBackground, QWidget* parent);

    [[nodiscard]] const QColor& normalBackground() const { return normal_; }
    void setBackground(const QColor& colour);
    // Alt+key clicks it while its window is active; the first letter key of
    // the text (any case) is underlined.
    // Without a shortcut the letter is only shown: the window owns the key.
    void setAccessKey(QChar key, bool withShortcut = true);
    [[nodiscard]] QChar accessKey() const { return accessKey_; }

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    [[nodiscard]] QString shownText() const;

    QColor normal_;
    QChar accessKey_;
};

}  // namespace skyloom
