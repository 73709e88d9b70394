#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QWidget>
#include <stdexcept>
#include <string>

namespace skyloom::test {

// The control of `form` with that object name and type: one of the form's
// own, not of a window it owns (the main window's error log or editor,
// say). No such control, or more than one, fails the test and throws, so a
// test never goes on with a null control.
template <class W>
W* Control(const QObject* form, const QString& objectName) {
    W* found = nullptr;
    int count = 0;
    for (W* candidate : form->findChildren<W*>(objectName)) {
        bool inAnotherWindow = false;
        for (const QObject* up = candidate->parent(); up && up != form; up = up->parent()) {
            const auto* widget = qobject_cast<const QWidget*>(up);
            if (widget && widget->isWindow()) inAnotherWindow = true;
        }
        const auto* self = qobject_cast<const QWidget*>(candidate);
        if (self && self->isWindow()) inAnotherWindow = true;
        if (inAnotherWindow) continue;
        found = candidate;
        ++count;
    }
    if (count == 1) return found;
    const std::string what = std::string(count == 0 ? "no control named " : "two controls named ") +
                             objectName.toStdString() + " of type " +
                             W::staticMetaObject.className() + " in " +
                             form->objectName().toStdString();
    ADD_FAILURE() << what;
    throw std::logic_error(what);
}

template <class W>
W* Control(const QObject* form, const char* objectName) {
    return Control<W>(form, QString::fromLatin1(objectName));
}

}  // namespace skyloom::test
