#pragma once

#include <QString>
#include <cstdio>

#include "base/ErrorRepeats.h"
#include "base/ReportingHost.h"

namespace skyloom {

// Host for headless mode: one line per event on standard output, flushed at
// once. Questions are answered Yes, prompts with their default answer.
//
// When the output is the journal (systemd's JOURNAL_STREAM names the very
// stream), each line starts with its syslog priority as sd-daemon(3) reads
// it: error-log entries <3> (error), message boxes <4> (warning), captions,
// questions, prompts and the reconnect count <6> (info), status lines <7>
// (debug: several a second while polling). The text after it is unchanged.
class HeadlessHost : public ReportingHost {
  public:
    explicit HeadlessHost(std::FILE* out = stdout);
    // Writes the counts of the entries that came again and are not told yet.
    ~HeadlessHost() override;

    void setStatus(const QString& text) override;
    void setCaption(const QString& caption) override;
    void addErrorLog(const QString& line) override;
    [[nodiscard]] bool runReconnectDialog() override;
    // One "message: SkyloomLive: LINE" line each.
    void showSetupNotice(const QStringList& lines) override;

    // Writes "tag: text" with every line break shown as " / ".
    void writeLine(const QString& tag, const QString& text) override;

    // Whether JOURNAL_STREAM ("DEVICE:INODE") names the file behind `out`.
    [[nodiscard]] static bool isJournalStream(std::FILE* out);

  private:
    std::FILE* out_;
    bool journal_;
    QString status_;
    QString caption_;
    bool statusShown_ = false;
    bool captionShown_ = false;
    // An entry that comes again within a minute is written once; its count
    // follows as "... (repeated N times)" when the minute is over.
    ErrorRepeats repeats_;
    void writeRepeats(bool all);
};

}  // namespace skyloom
