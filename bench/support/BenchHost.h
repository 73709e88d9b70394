#pragma once

#include <QString>
#include <QStringList>

#include "base/Host.h"

namespace skyloom::bench {

// A Host that shows nothing: questions are answered Yes, prompts with their
// default. Error-log entries and message boxes are kept, so that a
// benchmark can refuse a figure from a run that went wrong.
class BenchHost : public WindowlessHost {
  public:
    void showMessage(const QString& title, const QString& text) override;
    bool askYesNo(const QString&, const QString&) override { return true; }
    std::optional<QString> prompt(const QString&, const QString&,
                                  const QString& defaultAnswer) override {
        return defaultAnswer;
    }
    void addErrorLog(const QString& line) override { problems_ << line; }
    bool runReconnectDialog() override { return false; }

    bool clean() const { return problems_.isEmpty(); }
    // The first problem seen, for the benchmark's error text.
    std::string firstProblem() const;
    void clear() { problems_.clear(); }

  private:
    QStringList problems_;
};

}  // namespace skyloom::bench
