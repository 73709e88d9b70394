#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

#include "base/Host.h"
#include "support/QtPrinters.h"

namespace skyloom::test {

// Scripted Host: records every call as one line and answers questions and
// prompts from queues (Yes and the default answer when a queue is empty).
class FakeHost : public Host {
  public:
    struct Message {
        QString title;
        QString text;
    };

    void showMessage(const QString& title, const QString& text) override;
    bool askYesNo(const QString& title, const QString& text) override;
    std::optional<QString> prompt(const QString& title, const QString& text,
                                  const QString& defaultAnswer) override;
    void beep() override;
    void setStatus(const QString& text) override;
    void setStatusColour(StatusColour colour) override;
    void setCaption(const QString& caption) override;
    void setBusyCursor(bool busy) override;
    void addErrorLog(const QString& line) override;
    bool runReconnectDialog() override;
    void minimizeWindow() override;
    void showSetupNotice(const QStringList& lines) override { notices = lines; }

    QStringList notices;  // the set-up notice last shown (not among `calls`)

    std::deque<bool> answers;                          // for askYesNo
    std::deque<std::optional<QString>> promptAnswers;  // nullopt = Cancel
    std::deque<bool> reconnectCancels;                 // true = Cancel pressed; empty = runs out

    // The questions asked, as "TITLE: TEXT -> ANSWER".
    QStringList questions() const;

    QStringList calls;  // every call in order, e.g. "status: Waiting...."
    std::vector<Message> messages;
    QString status;
    QString caption;
    StatusColour colour = StatusColour::Green;
    bool busy = false;
    int beeps = 0;
    QStringList errorLog;  // the lines handed over, without the time stamp
    int reconnectDialogs = 0;
    int minimized = 0;
};

}  // namespace skyloom::test
