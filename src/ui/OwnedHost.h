#pragma once

#include <QString>
#include <optional>

#include "base/Host.h"

class QWidget;

namespace skyloom {

// The program's message boxes, question and input prompt, owned by parent
// (they come up over it and keep it behind them).
void ShowMessageBox(QWidget* parent, const QString& title, const QString& text);
[[nodiscard]] bool AskYesNoBox(QWidget* parent, const QString& title, const QString& text,
                               bool defaultNo = false);
[[nodiscard]] std::optional<QString> PromptBox(QWidget* parent, const QString& title,
                                               const QString& text, const QString& defaultAnswer);

// A Host whose boxes are widgets: the main window.
class WidgetHost : public Host {};

// The Host a window hands on for its own actions: over a WidgetHost its
// boxes, questions and prompts come up over that window instead of the
// main window; everything else, and every call on any other host (the
// tests' fake), goes to the host behind it.
class OwnedHost : public Host {
  public:
    OwnedHost(Host& inner, QWidget& owner);

    void showMessage(const QString& title, const QString& text) override;
    [[nodiscard]] bool askYesNo(const QString& title, const QString& text) override;
    bool askYesNoDefaultNo(const QString& title, const QString& text) override;
    [[nodiscard]] std::optional<QString> prompt(const QString& title, const QString& text,
                                                const QString& defaultAnswer) override;
    void beep() override { inner_.beep(); }
    void setStatus(const QString& text) override { inner_.setStatus(text); }
    void setStatusColour(StatusColour colour) override { inner_.setStatusColour(colour); }
    void setCaption(const QString& caption) override { inner_.setCaption(caption); }
    void setBusyCursor(bool busy) override { inner_.setBusyCursor(busy); }
    void addErrorLog(const QString& line) override { inner_.addErrorLog(line); }
    [[nodiscard]] bool runReconnectDialog() override { return inner_.runReconnectDialog(); }
    void minimizeWindow() override { inner_.minimizeWindow(); }

  private:
    Host& inner_;
    QWidget& owner_;
    bool widgets_;
};

}  // namespace skyloom
