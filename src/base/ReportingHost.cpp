/*
 * Answers dialogs without waiting for anyone: the call becomes a tagged line for writeLine, and
 * the reply comes from the constructor's flag or the caller's default.
 */
#include "base/ReportingHost.h"

namespace skyloom {

void ReportingHost::showMessage(const QString& title, const QString& text) {
    writeLine(QStringLiteral("message"), title + QStringLiteral(": ") + text);
}

bool ReportingHost::askYesNo(const QString&, const QString& text) {
    writeLine(QStringLiteral("question"),
              text + (answerYes_ ? QStringLiteral(" -> Yes") : QStringLiteral(" -> No")));
    return answerYes_;
}

std::optional<QString> ReportingHost::prompt(const QString&, const QString& text,
                                             const QString& defaultAnswer) {
    // The optional returned here holds a value even for an empty default, so it never looks
    // cancelled.
    writeLine(QStringLiteral("prompt"), text + QStringLiteral(" -> ") + defaultAnswer);
    return defaultAnswer;
}

}  // namespace skyloom
