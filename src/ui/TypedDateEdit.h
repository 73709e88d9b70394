#pragma once

#include <QDate>
#include <QDateEdit>

namespace skyloom {

// A date box that also takes a whole date typed over its selected text
// ("15-Mar-2026", "15-mar-2026", "15/03/2026" or "2026-03-15"). Typing over
// the whole text switches it from its field-by-field editing to free text
// until Enter, Esc or leaving the box: a valid date in range becomes its
// date, anything else puts back the date it had before the typing.
class TypedDateEdit : public QDateEdit {
  public:
    explicit TypedDateEdit(QWidget* parent = nullptr);

    // The date a typed text names, invalid when it names none.
    [[nodiscard]] static QDate parseTyped(const QString& text);

  protected:
    [[nodiscard]] QValidator::State validate(QString& input, int& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    // Ends the free typing: the typed date, or the date before it.
    void commitTyped();
    void endTyping();

    bool typing_ = false;
    QDate before_;
};

}  // namespace skyloom
