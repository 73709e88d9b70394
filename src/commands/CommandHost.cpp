#include "commands/CommandHost.h"

#include <QRegularExpression>

namespace skyloom {

void CommandHost::writeLine(const QString& tag, const QString& text) {
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
    QString flat = text;
    flat.replace(lineBreaks, QStringLiteral(" / "));
    const QByteArray line = (tag + QStringLiteral(": ") + flat + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), err_);
    std::fflush(err_);
}

void CommandHost::showMessage(const QString& title, const QString& text) {
    writeLine(QStringLiteral("message"), title + QStringLiteral(": ") + text);
}

bool CommandHost::askYesNo(const QString&, const QString& text) {
    writeLine(QStringLiteral("question"), text + QStringLiteral(" -> No"));
    return false;
}

std::optional<QString> CommandHost::prompt(const QString&, const QString& text,
                                           const QString& defaultAnswer) {
    writeLine(QStringLiteral("prompt"), text + QStringLiteral(" -> ") + defaultAnswer);
    return defaultAnswer;
}

void CommandHost::addErrorLog(const QString& line) {
    writeLine(QStringLiteral("error-log"), line);
}

}  // namespace skyloom
