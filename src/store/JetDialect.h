#pragma once

#include <QString>

struct sqlite3;

// The server writes its statements in the Jet dialect; the files are SQLite.
// The translator turns one statement into SQLite text that selects and
// changes the same rows, and the functions give SQLite Jet's date functions.
namespace skyloom {

// Translates one Jet statement to SQLite text:
// - "#...#" date literals become the stored text form in single quotes
//   ('YYYY-MM-DD HH:MM:SS'); one that does not parse throws
//   AppError(ErrNo::TypeMismatch) naming it;
// - SELECT [ALL|DISTINCT] TOP n becomes a LIMIT n at the end of that SELECT;
//   a TOP that cannot be placed there exactly (PERCENT, beside UNION,
//   INTERSECT or EXCEPT, a SELECT that already has a LIMIT) throws
//   AppError(ErrNo::StatementRejected);
// - True / False become 1 / 0, the operators & and Mod become || and %;
// - [name] and `name` become "name";
// - Jet's double-quoted strings become single-quoted SQL strings;
// - DELETE * FROM and DELETE t.* FROM become DELETE FROM.
// Text inside string literals is never changed. Jet has no comments, so "--"
// and "/*" keep their Jet meaning (two operators) instead of opening one.
[[nodiscard]] QString TranslateJetSql(const QString& jet);

// Registers Jet's DateDiff(interval, a, b), DateAdd(interval, n, d),
// Format(d, pattern), Now(), Date(), Year(d), Month(d) and Day(d) on a
// connection. Dates are stored date texts, any text ParseDateText reads, or
// Jet date numbers; DateAdd, Now and Date give stored date texts. A NULL
// argument gives NULL; a bad interval, date or pattern raises an SQL error.
// Format knows y, m, d, h, n and s runs ("yyyy-mmm-dd", "dd-mmm-yyyy
// hh:nn:ss", "yyyymmddhhnnss", ...), mmm/mmmm and ddd/dddd names, AM/PM and
// A/P, quoted and backslash-escaped literals.
void RegisterJetFunctions(sqlite3* db);

}  // namespace skyloom
