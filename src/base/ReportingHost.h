#pragma once

#include <QString>
#include <optional>

#include "base/Host.h"

namespace skyloom {

// A host without a window that writes what the core shows as one
// "tag: text" line each: message boxes ("message"), questions answered as
// the host chooses ("question", "... -> Yes" or "... -> No") and input
// prompts answered with their default ("prompt"). Where the lines go is the
// host's writeLine.
class ReportingHost : public WindowlessHost {
  public:
    void showMessage(const QString& title, const QString& text) override;
    [[nodiscard]] bool askYesNo(const QString& title, const QString& text) override;
    std::optional<QString> prompt(const QString& title, const QString& text,
                                  const QString& defaultAnswer) override;
    [[nodiscard]] bool asksAPerson() const override { return false; }

    // Writes "tag: text" with every line break shown as " / ".
    virtual void writeLine(const QString& tag, const QString& text) = 0;

  protected:
    explicit ReportingHost(bool answerYes) : answerYes_(answerYes) {}

  private:
    bool answerYes_;
};

}  // namespace skyloom
