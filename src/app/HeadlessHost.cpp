/*
 * Prints what a window would show as tagged lines on one stdio stream. The handlers here all end
 * in writeLine, which formats the line, puts a priority in front when the constructor recognised
 * the stream as the journal, and flushes. Status and caption texts are compared with the last one
 * written, while error entries pass through repeats_, so withheld counts surface with a later
 * entry or at destruction.
 */
#include "app/HeadlessHost.h"

#include <sys/stat.h>

#include <QByteArrayList>
#include <QEventLoop>
#include <QTimer>

#include "base/MdGeneral.h"

namespace skyloom {

namespace {

// The sd-daemon prefix of a line: "<N>" with N the syslog priority.
const char* JournalPrefix(const QString& tag) {
    if (tag == QLatin1String("error-log")) return "<3>";
    if (tag == QLatin1String("message")) return "<4>";
    if (tag == QLatin1String("status")) return "<7>";
    return "<6>";
}

}  // namespace

HeadlessHost::HeadlessHost(std::FILE* out)
    : ReportingHost(true), out_(out), journal_(isJournalStream(out)) {}

bool HeadlessHost::isJournalStream(std::FILE* out) {
    // An unset variable splits into one empty part and fails the size check.
    const QByteArrayList parts = qgetenv("JOURNAL_STREAM").split(':');
    if (parts.size() != 2) return false;
    bool deviceOk = false, inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat st {};
    if (!deviceOk || !inodeOk || ::fstat(::fileno(out), &st) != 0) return false;
    // Both numbers must match: the variable is inherited, so it can still be set when the output
    // was redirected to a file.
    return static_cast<qulonglong>(st.st_dev) == device &&
           static_cast<qulonglong>(st.st_ino) == inode;
}

void HeadlessHost::writeLine(const QString& tag, const QString& text) {
    QByteArray line = ReportLine(tag, text);
    if (journal_) line.prepend(JournalPrefix(tag));
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), out_);
    std::fflush(out_);
}

void HeadlessHost::showSetupNotice(const QStringList& lines) {
    for (const QString& line : lines)
        writeLine(QStringLiteral("message"), QStringLiteral("SkyloomLive: ") + line);
}

void HeadlessHost::setStatus(const QString& text) {
    // The flag lets a first empty text through, which would otherwise equal the initial status_.
    if (statusShown_ && text == status_) return;
    status_ = text;
    statusShown_ = true;
    writeLine(QStringLiteral("status"), text);
}

void HeadlessHost::setCaption(const QString& caption) {
    if (captionShown_ && caption == caption_) return;
    caption_ = caption;
    captionShown_ = true;
    writeLine(QStringLiteral("caption"), caption);
}

HeadlessHost::~HeadlessHost() {
    writeRepeats(true);
}

void HeadlessHost::writeRepeats(bool all) {
    for (const ErrorRepeats::Summary& s : repeats_.due(MonotonicMs(), all))
        if (s.repeats > 0)
            writeLine(QStringLiteral("error-log"), ErrorLogEntry(RepeatedText(s.line, s.repeats)));
}

void HeadlessHost::addErrorLog(const QString& line) {
    // Counts that are due go out first, so they stand before the new entry.
    writeRepeats(false);
    if (repeats_.add(line, MonotonicMs()).repeat) return;
    writeLine(QStringLiteral("error-log"), ErrorLogEntry(line));
}

bool HeadlessHost::runReconnectDialog() {
    // The same countdown as the dialog: 10 down to 0, closed on the tick after 0.
    int remaining = 10;
    writeLine(QStringLiteral("reconnect"), QString::number(remaining));
    QEventLoop loop;
    bool ranOut = false;
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // Zero is tested before the decrement, so 0 stays for a full second: 10 at once, 0 on the
        // tenth tick, and the eleventh quits with ranOut set, making the result false.
        if (remaining == 0) {
            ranOut = true;
            loop.quit();
            return;
        }
        --remaining;
        writeLine(QStringLiteral("reconnect"), QString::number(remaining));
    });
    tick.start();
    loop.exec();
    // Leaving early means the program is ending: no further attempt.
    return !ranOut;
}

}  // namespace skyloom
