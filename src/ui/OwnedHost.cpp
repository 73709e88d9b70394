/*
 * Shows modal boxes over a given parent widget and lets a window reuse another host with its own
 * boxes on top. The choice between the two ways is made once, in the constructor, and kept in
 * widgets_; the four box methods then either call the free functions with owner_ or forward to
 * inner_. The box functions return only after the user has answered.
 */
#include "ui/OwnedHost.h"

#include <QInputDialog>
#include <QMessageBox>

namespace skyloom {

void ShowMessageBox(QWidget* parent, const QString& title, const QString& text) {
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(QMessageBox::Information, title, shown, QMessageBox::Ok, parent);
    // Without this Qt guesses the format, and text that looks like markup would be rendered
    // instead of shown as written.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// defaultNo only moves the preselected button. Escape or closing the box counts as No, since that
// is the only button with the No role.
bool AskYesNoBox(QWidget* parent, const QString& title, const QString& text, bool defaultNo) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(defaultNo ? QMessageBox::No : QMessageBox::Yes);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> PromptBox(QWidget* parent, const QString& title, const QString& text,
                                 const QString& defaultAnswer) {
    bool ok = false;
    const QString answer =
        QInputDialog::getText(parent, title, text, QLineEdit::Normal, defaultAnswer, &ok);
    // ok tells a cancelled prompt from an empty answer: OK on an empty field returns an empty
    // string, not nullopt.
    if (!ok) return std::nullopt;
    return answer;
}

// Both references must outlive this object. Casting the pointer gives null for another kind of
// host, where casting the reference would throw. An OwnedHost is not a WidgetHost, so wrapping one
// in another forwards to the inner one and its window.
OwnedHost::OwnedHost(Host& inner, QWidget& owner)
    : inner_(inner), owner_(owner), widgets_(dynamic_cast<WidgetHost*>(&inner) != nullptr) {}

void OwnedHost::showMessage(const QString& title, const QString& text) {
    if (widgets_)
        ShowMessageBox(&owner_, title, text);
    else
        inner_.showMessage(title, text);
}

bool OwnedHost::askYesNo(const QString& title, const QString& text) {
    return widgets_ ? AskYesNoBox(&owner_, title, text) : inner_.askYesNo(title, text);
}

bool OwnedHost::askYesNoDefaultNo(const QString& title, const QString& text) {
    return widgets_ ? AskYesNoBox(&owner_, title, text, true)
                    : inner_.askYesNoDefaultNo(title, text);
}

std::optional<QString> OwnedHost::prompt(const QString& title, const QString& text,
                                         const QString& defaultAnswer) {
    return widgets_ ? PromptBox(&owner_, title, text, defaultAnswer)
                    : inner_.prompt(title, text, defaultAnswer);
}

}  // namespace skyloom
