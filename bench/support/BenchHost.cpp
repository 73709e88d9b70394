/*
 * Keeps each message box as one "title: text" line, in the list that firstProblem reads from.
 */
#include "support/BenchHost.h"

namespace skyloom::bench {

void BenchHost::showMessage(const QString& title, const QString& text) {
    problems_ << title + QStringLiteral(": ") + text;
}

std::string BenchHost::firstProblem() const {
    return problems_.isEmpty() ? std::string() : problems_.first().toStdString();
}

}  // namespace skyloom::bench
