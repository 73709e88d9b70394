#pragma once

#include <QString>
#include <cstdio>

#include "base/Host.h"

namespace skyloom {

// Host for the sub-commands (--verify, --status, ...): standard output stays
// the command's own report, so whatever the core would show the user goes to
// standard error as one line ("message: ...", "error-log: ..."). Status line,
// caption and cursor are dropped. Questions are answered No; the input prompt
// gets its default answer, as in headless mode.
class CommandHost : public WindowlessHost {
  public:
    explicit CommandHost(std::FILE* err = stderr) : err_(err) {}

    void showMessage(const QString& title, const QString& text) override;
    bool askYesNo(const QString& title, const QString& text) override;
    std::optional<QString> prompt(const QString& title, const QString& text,
                                  const QString& defaultAnswer) override;
    void addErrorLog(const QString& line) override;
    bool runReconnectDialog() override { return true; }

  private:
    void writeLine(const QString& tag, const QString& text);

    std::FILE* err_;
};

}  // namespace skyloom
