/*
 * Formats tagged text with ReportLine and writes it to the stream given at construction, flushed
 * at once; error-log lines take the same path.
 */
#include "commands/CommandHost.h"

#include "base/MdGeneral.h"

namespace skyloom {

void CommandHost::writeLine(const QString& tag, const QString& text) {
    const QByteArray line = ReportLine(tag, text);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), err_);
    std::fflush(err_);
}

void CommandHost::addErrorLog(const QString& line) {
    writeLine(QStringLiteral("error-log"), line);
}

}  // namespace skyloom
