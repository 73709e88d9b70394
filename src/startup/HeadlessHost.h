#pragma once

#include <QString>
#include <cstdio>

#include "startup/Host.h"

namespace skyloom {

// Host for headless mode: one line per event on standard output, flushed at
// once. Questions are answered Yes, prompts with their default answer.
class HeadlessHost : public Host {
public:
    explicit HeadlessHost(std::FILE* out = stdout) : out_(out) {}

    void showMessage(const QString& title, const QString& text) override;
    bool askYesNo(const QString& title, const QString& text) override;
    std::optional<QString> prompt(const QString& title, const QString& text,
                                  const QString& defaultAnswer) override;
    void beep() override {}
    void setStatus(const QString& text) override;
    void setStatusColour(StatusColour) override {}
    void setCaption(const QString& caption) override;
    void setBusyCursor(bool) override {}
    void addErrorLog(const QString& line) override;
    bool runReconnectDialog() override;
    void minimizeWindow() override {}

    // Writes "tag: text" with every line break shown as " / ".
    void writeLine(const QString& tag, const QString& text);

private:
    std::FILE* out_;
    QString status_;
    QString caption_;
    bool statusShown_ = false;
    bool captionShown_ = false;
};

}  // namespace skyloom
