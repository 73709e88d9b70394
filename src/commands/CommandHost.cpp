#include "commands/CommandHost.h"

#include "base/MdGeneral.h"

namespace skyloom {

void CommandHost::writeLine(const QString& tag, const QString& text) {
    const QByteArray line = ReportLine(tag, text);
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
