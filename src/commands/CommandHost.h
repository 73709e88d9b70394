#pragma once

#include <QString>
#include <cstdio>

#include "base/ReportingHost.h"

namespace skyloom {

// Host for the sub-commands (--verify, --status, ...): standard output stays
// the command's own report, so whatever the core would show the user goes to
// standard error as one line ("message: ...", "error-log: ..."). Status line,
// caption and cursor are dropped. Questions are answered No; the input prompt
// gets its default answer, as in headless mode.
class CommandHost : public ReportingHost {
  public:
    explicit CommandHost(std::FILE* err = stderr) : ReportingHost(false), err_(err) {}

    void addErrorLog(const QString& line) override;
    [[nodiscard]] bool runReconnectDialog() override { return true; }

  private:
    void writeLine(const QString& tag, const QString& text) override;

    std::FILE* err_;
};

}  // namespace skyloom
