#include "ui/TypedDateEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>

namespace skyloom {

namespace {

// The longest typed form, "15-Sep-2026" with spaces around it, and a bit.
constexpr int kMaxTypedLength = 16;

bool IsTypedChar(QChar c) {
    return c.isDigit() || (c.isLetter() && c.unicode() < 0x80) || c == QLatin1Char('-') ||
           c == QLatin1Char('/') || c == QLatin1Char('.') || c == QLatin1Char(' ');
}

}  // namespace

TypedDateEdit::TypedDateEdit(QWidget* parent) : QDateEdit(parent) {}

QDate TypedDateEdit::parseTyped(const QString& text) {
    static const QRegularExpression dayMonthName(
        QStringLiteral("^(\\d{1,2})[-/. ]([A-Za-z]{3})[-/. ](\\d{4})$"));
    static const QRegularExpression dayMonthYear(
        QStringLiteral("^(\\d{1,2})[-/.](\\d{1,2})[-/.](\\d{4})$"));
    static const QRegularExpression yearMonthDay(
        QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    const QString t = text.trimmed();

    if (const auto m = dayMonthName.match(t); m.hasMatch()) {
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QString name = m.captured(2).toLower();
        for (int month = 1; month <= 12; ++month)
            if (english.monthName(month, QLocale::ShortFormat).toLower() == name)
                return QDate(m.captured(3).toInt(), month, m.captured(1).toInt());
        return {};
    }
    if (const auto m = dayMonthYear.match(t); m.hasMatch())
        return QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    if (const auto m = yearMonthDay.match(t); m.hasMatch())
        return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    return {};
}

QValidator::State TypedDateEdit::validate(QString& input, int& pos) const {
    if (!typing_) return QDateEdit::validate(input, pos);
    // While typing, any text of date characters may stand; the date is read
    // from it when the typing ends.
    if (input.size() > kMaxTypedLength) return QValidator::Invalid;
    for (const QChar c : input)
        if (!IsTypedChar(c)) return QValidator::Invalid;
    return QValidator::Intermediate;
}

void TypedDateEdit::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == 0;
    const QString text = event->text();
    if (!typing_ && plain && text.size() == 1 && IsTypedChar(text.at(0)) &&
        text.at(0) != QLatin1Char(' ') && lineEdit()->hasSelectedText() &&
        lineEdit()->selectedText() == lineEdit()->text()) {
        typing_ = true;
        before_ = date();
        // The date box reads its text back field by field on every edit and
        // cursor move, which would put the old date back after the first
        // key: the line edit keeps its signals to itself until the typing ends.
        lineEdit()->blockSignals(true);
    }
    if (!typing_) {
        QDateEdit::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Escape:
            // Esc gives up the typing; the next Esc goes to the window.
            endTyping();
            setDate(before_);
            selectAll();
            event->accept();
            return;
        case Qt::Key_Enter:
        case Qt::Key_Return:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            commitTyped();
            QDateEdit::keyPressEvent(event);
            return;
        default:
            // Plain line editing, past the field-by-field keys of the date box.
            QAbstractSpinBox::keyPressEvent(event);  // NOLINT(bugprone-parent-virtual-call)
            return;
    }
}

void TypedDateEdit::focusOutEvent(QFocusEvent* event) {
    if (typing_) commitTyped();
    QDateEdit::focusOutEvent(event);
}

void TypedDateEdit::endTyping() {
    typing_ = false;
    lineEdit()->blockSignals(false);
}

void TypedDateEdit::commitTyped() {
    endTyping();
    const QDate typed = parseTyped(lineEdit()->text());
    const bool inRange = typed.isValid() && typed >= minimumDate() && typed <= maximumDate();
    const QDate chosen = inRange ? typed : before_;
    // setDate leaves the typed text standing when the date stays the same.
    lineEdit()->setText(textFromDateTime(chosen.startOfDay()));
    setDate(chosen);
}

}  // namespace skyloom
