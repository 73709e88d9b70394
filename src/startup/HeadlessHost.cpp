/*
 * Turns what the program would show in a window into tagged lines of text, and answers its
 * questions without a user. Events that are written pass through writeLine, which flattens and
 * flushes them; status and caption keep their last text so that repeats are dropped. The reconnect
 * countdown blocks its caller in a nested event loop until it ends.
 */
#include "startup/HeadlessHost.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include "startup/MdGeneral.h"

namespace skyloom {

void HeadlessHost::writeLine(const QString& tag, const QString& text) {
    // The pair comes first in the pattern, so a carriage return with its line feed gives one " / "
    // and not two.
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
    QString flat = text;
    flat.replace(lineBreaks, QStringLiteral(" / "));
    const QByteArray line = (tag + QStringLiteral(": ") + flat + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), out_);
    std::fflush(out_);
}

void HeadlessHost::showMessage(const QString& title, const QString& text) {
    writeLine(QStringLiteral("message"), title + QStringLiteral(": ") + text);
}

bool HeadlessHost::askYesNo(const QString&, const QString& text) {
    writeLine(QStringLiteral("question"), text + QStringLiteral(" -> Yes"));
    return true;
}

std::optional<QString> HeadlessHost::prompt(const QString&, const QString& text,
                                            const QString& defaultAnswer) {
    writeLine(QStringLiteral("prompt"), text + QStringLiteral(" -> ") + defaultAnswer);
    return defaultAnswer;
}

void HeadlessHost::setStatus(const QString& text) {
    // The flag lets a first empty status through, which would otherwise equal the initial status_.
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

void HeadlessHost::addErrorLog(const QString& line) {
    writeLine(QStringLiteral("error-log"), ErrorLogEntry(line));
}

bool HeadlessHost::runReconnectDialog() {
    // The same countdown as the dialog: 10 down to 0, closed on the tick after 0.
    int remaining = 10;
    writeLine(QStringLiteral("reconnect"), QString::number(remaining));
    QEventLoop loop;
    // Stays false when something else ends the loop, which is how the two outcomes are told apart.
    bool ranOut = false;
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // 10 is written at once and 0 on the tenth tick, so the eleventh, about 11 seconds in,
        // ends the loop.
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
