/*
 * Stands in for the user and the window: each call is noted in public fields that a test reads
 * afterwards. A call that asks something takes its answer from the front of its own queue, so a
 * test fills the queues in the order the questions will come. Most calls also add a line to calls,
 * which gives the order across the different kinds; colour, busy cursor and set-up notice change
 * only their fields.
 */
#include "support/FakeHost.h"

namespace skyloom::test {

void FakeHost::showMessage(const QString& title, const QString& text) {
    messages.push_back({title, text});
    // Both markers are replaced in one pass, so a "%2" inside the title stays as text.
    calls << QStringLiteral("message: %1: %2").arg(title, text);
}

bool FakeHost::askYesNo(const QString& title, const QString& text) {
    bool answer = true;
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    calls << QStringLiteral("question: %1: %2 -> %3")
                 .arg(title, text, answer ? QStringLiteral("Yes") : QStringLiteral("No"));
    return answer;
}

std::optional<QString> FakeHost::prompt(const QString& title, const QString& text,
                                        const QString& defaultAnswer) {
    std::optional<QString> answer = defaultAnswer;
    if (!promptAnswers.empty()) {
        // An empty optional in the queue replaces the default answer too, so the caller sees a
        // cancel, logged as "<cancel>".
        answer = promptAnswers.front();
        promptAnswers.pop_front();
    }
    calls << QStringLiteral("prompt: %1: %2 -> %3")
                 .arg(title, text, answer ? *answer : QStringLiteral("<cancel>"));
    return answer;
}

QStringList FakeHost::questions() const {
    QStringList out;
    for (const QString& c : calls)
        if (c.startsWith(QStringLiteral("question: "))) out << c.mid(10);
    return out;
}

void FakeHost::beep() {
    ++beeps;
    calls << QStringLiteral("beep");
}

void FakeHost::setStatus(const QString& text) {
    status = text;
    calls << QStringLiteral("status: ") + text;
}

void FakeHost::setStatusColour(StatusColour c) {
    colour = c;
}

void FakeHost::setCaption(const QString& text) {
    caption = text;
    calls << QStringLiteral("caption: ") + text;
}

void FakeHost::setBusyCursor(bool b) {
    busy = b;
}

void FakeHost::addErrorLog(const QString& line) {
    errorLog << line;
    calls << QStringLiteral("error-log: ") + line;
}

bool FakeHost::runReconnectDialog() {
    ++reconnectDialogs;
    bool cancelled = false;
    if (!reconnectCancels.empty()) {
        cancelled = reconnectCancels.front();
        reconnectCancels.pop_front();
    }
    calls << (cancelled ? QStringLiteral("reconnect: cancelled")
                        : QStringLiteral("reconnect: ran out"));
    return cancelled;
}

void FakeHost::minimizeWindow() {
    ++minimized;
    calls << QStringLiteral("minimize");
}

}  // namespace skyloom::test
