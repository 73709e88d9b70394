#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "mirror/TickMirror.h"
#include "store/TickAppender.h"
#include "support/FakeHost.h"
#include "support/PostgresServer.h"
#include "support/ProgramFolder.h"

namespace skyloom::test {

// A program folder whose client settings turn the mirror on for a real
// PostgreSQL server, the password in the per-user store.
class MirrorFolder {
  public:
    explicit MirrorFolder(const PostgresServer& server);

    ProgramFolder folder;
    FakeHost host;

    // Makes a counter's tick database from the template.
    static QString makeTickDatabase(const QString& code);
    // Appends n ticks after the given start (seconds after 09:00 of the day),
    // one TickAppender (one notification) for all.
    static void storeTicks(const QString& code, const QString& day, int firstSecond, int n);
    std::unique_ptr<TickMirror> startMirror();
};

// The rows of a counter in PostgreSQL in TickRows' form, sorted.
QStringList MirroredRows(const PostgresServer& server, const QString& code);
// The rows of a tick database, sorted the same way.
QStringList FileRows(const QString& code);

}  // namespace skyloom::test
