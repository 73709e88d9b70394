#pragma once

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>

namespace skyloom::test {

// Answers the modal dialogs and pop-up menus that come up while the code
// under test waits in their event loops: each step handles one, in order.
// A dialog or menu that comes up with no step left is closed and recorded,
// so an unexpected question fails the test instead of hanging it.
class DialogResponder : public QObject {
  public:
    using Step = std::function<void(QWidget*)>;

    DialogResponder() {
        connect(&timer_, &QTimer::timeout, this, &DialogResponder::poll);
        timer_.start(5);
    }

    DialogResponder& then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    bool allAnswered() const { return steps_.empty(); }

    // Steps for the common dialogs. Each records what it saw in `seen`.
    DialogResponder& answerBox(QMessageBox::StandardButton button) {
        return then([this, button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) return fail(w);
            seen << box->windowTitle() + ": " + box->text();
            QTest::mouseClick(box->button(button), Qt::LeftButton);
        });
    }
    // Records "title: label: default answer", types the answer and presses
    // Return; nullptr presses Escape (Cancel).
    DialogResponder& answerPrompt(const char* answer) {
        return then([this, answer](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            auto* edit = w->findChild<QLineEdit*>();
            if (!dialog || !edit) return fail(w);
            seen << dialog->windowTitle() + ": " + dialog->labelText() + ": " + edit->text();
            if (!answer) {
                QTest::keyClick(w, Qt::Key_Escape);
                return;
            }
            QTest::keyClicks(edit, answer);
            QTest::keyClick(edit, Qt::Key_Return);
        });
    }
    // Clicks the menu item with this text; nullptr dismisses the menu.
    DialogResponder& chooseMenuItem(const char* text) {
        return then([this, text](QWidget* w) {
            auto* menu = qobject_cast<QMenu*>(w);
            if (!menu) return fail(w);
            seen << "menu";
            if (!text) {
                QTest::keyClick(menu, Qt::Key_Escape);
                return;
            }
            for (QAction* a : menu->actions())
                if (a->text() == text) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                    return;
                }
            fail(w);
        });
    }

    QStringList seen;        // what the steps saw, in order
    QStringList unexpected;  // windows nobody expected (or of the wrong kind)

  private:
    void fail(QWidget* w) {
        unexpected << w->metaObject()->className() + QStringLiteral(": ") + w->windowTitle();
        w->close();
    }

    void poll() {
        QWidget* w = QApplication::activePopupWidget();
        if (!w) w = QApplication::activeModalWidget();
        if (!w || w == handled_) return;
        handled_ = w;
        if (steps_.empty()) {
            fail(w);
            return;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        // Run outside this timer's slot: a step that opens the next dialog
        // blocks in its event loop, where this timer must keep firing.
        QPointer<QWidget> target = w;
        QMetaObject::invokeMethod(
            this,
            [step = std::move(step), target] {
                if (target) step(target);
            },
            Qt::QueuedConnection);
    }

    QTimer timer_;
    std::deque<Step> steps_;
    QPointer<QWidget> handled_;
};

}  // namespace skyloom::test
