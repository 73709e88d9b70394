#pragma once

#include <QString>
#include <QStringList>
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
    [[nodiscard]] virtual bool askYesNo(const QString& title, const QString& text) = 0;
    // The same question with No as the answer Enter gives: for a step that
    // cannot be undone.
    [[nodiscard]] virtual bool askYesNoDefaultNo(const QString& title, const QString& text) {
        return askYesNo(title, text);
    }
    // The input prompt; empty optional when cancelled.
    [[nodiscard]] virtual std::optional<QString> prompt(const QString& title, const QString& text,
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
    [[nodiscard]] virtual bool runReconnectDialog() = 0;
    virtual void minimizeWindow() = 0;
    // Whether questions and prompts reach a person; false where they are
    // answered by rule (headless mode, sub-commands), whose answers are not
    // the user's to keep.
    [[nodiscard]] virtual bool asksAPerson() const { return true; }
    // What the set-up still lacks, one line per piece, shown without
    // waiting for an answer (the window keeps one notice and replaces its
    // text; nothing to show closes it).
    virtual void showSetupNotice(const QStringList& lines) { (void)lines; }
};

// A Host without a window: the status line, its colour, the caption, the
// pointer, the beep and minimizing do nothing, so a host that shows no
// window writes only what it reports and how it answers.
class WindowlessHost : public Host {
  public:
    void beep() override {}
    void setStatus(const QString&) override {}
    void setStatusColour(StatusColour) override {}
    void setCaption(const QString&) override {}
    void setBusyCursor(bool) override {}
    void minimizeWindow() override {}
};

}  // namespace skyloom
