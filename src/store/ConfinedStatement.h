#pragma once

#include <QString>
#include <QtGlobal>

#include "store/mdDb.h"

// Running a statement the server sent. Its content is not filtered: running
// it is the job. The confinement keeps it inside the file it runs on.
namespace skyloom {

// VM instructions one confined statement may run: roughly ten seconds of work.
inline constexpr qint64 kConfinedStepLimit = 200'000'000;
// The longest text or blob, and statement text, a confined statement may make.
inline constexpr int kConfinedLengthLimit = 1'000'000;
// Heap SQLite may take beyond what it held when the statement started.
inline constexpr qint64 kConfinedHeapBytes = qint64{64} << 20;

// Translates one Jet statement (TranslateJetSql) and runs it on an open
// connection, confined: defensive mode on, schema not trusted, no extension
// loading, no attached databases, double-quoted names never read as strings,
// exactly one statement, a step limit, a length limit, a heap bound, temporary
// storage in memory (never a file in /var/tmp), and an authorizer that allows only
// SELECT, INSERT, UPDATE and DELETE on the tables and views of "main" (not
// sqlite_*) with a whitelist of functions. A refused or stopped statement
// fails with AppError(ErrNo::NotAuthorized); other failures carry their own
// numbers. The connection's settings are restored on every path, so the
// program's own statements on it keep working.
// With OnEnd::Interrupt a termination signal stops the statement at its next
// progress check: it fails with SQLITE_INTERRUPT and changes nothing.
enum class OnEnd { RunOn, Interrupt };
void RunConfined(Connection& db, const QString& jetSql, OnEnd onEnd = OnEnd::RunOn);

// Lowers the step limit so that tests stop a runaway statement quickly; 0
// restores kConfinedStepLimit.
void SetConfinedStepLimitForTesting(qint64 steps);

}  // namespace skyloom
