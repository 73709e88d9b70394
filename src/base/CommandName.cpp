/*
 * Keeps one replaceable program name in a function-local static.
 */
#include "base/CommandName.h"

namespace skyloom {

namespace {

QString& Name() {
    static QString name = QStringLiteral("SkyloomLive");
    return name;
}

}  // namespace

QString CommandName() {
    return Name();
}

void SetCommandName(const QString& argv0) {
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text.
    const QString base = argv0.mid(argv0.lastIndexOf(QLatin1Char('/')) + 1);
    Name() = base.isEmpty() ? QStringLiteral("SkyloomLive") : base;
}

}  // namespace skyloom
