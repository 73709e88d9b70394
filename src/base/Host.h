#pragma once

#include <QString>
#include <optional>

namespace skyloom {

enum class StatusColour { Green, Red };

// The one way the core reaches the user. The main window implements it with
// widgets, headless mode with lines on standard output, the tests with a
// scripted fake.
class Host {
public:
    virtual ~Host() = default;

    // A message box with an OK button and the information icon; returns when closed.
    virtual void showMessage(const QString& title, const QString& text) = 0;
    // A Yes/No question with the question icon; true for Yes.
    virtual bool askYesNo(const QString& title, const QString& text) = 0;
    // The input prompt; empty optional when cancelled.
    virtual std::optional<QString> prompt(const QString& title, const QString& text,
                                          const QString& defaultAnswer) = 0;
    virtual void beep() = 0;
    // Status line text, shown (repainted) at once.
    virtual void setStatus(const QString& text) = 0;
    virtual void setStatusColour(StatusColour colour) = 0;
    virtual void setCaption(const QString& caption) = 0;
    // Application-wide mouse pointer: hourglass when busy, default otherwise.
    virtual void setBusyCursor(bool busy) = 0;
    // Adds one entry to the error log and brings the log up.
    virtual void addErrorLog(const QString& line) = 0;
    // The reconnect countdown, modal; returns when it ran out (false) or
    // when the user cancelled it (true).
    virtual bool runReconnectDialog() = 0;
    virtual void minimizeWindow() = 0;
};

}  // namespace skyloom
