/*
 * Wraps the SQLite C API so that a failed open, exec, prepare or step becomes a std::runtime_error
 * naming the path or the SQL. SqliteStatement gets its statement from prepare and finalizes it,
 * and scalar builds on both. A statement uses the connection it came from, so it must go before
 * its SqliteFile does.
 */
#include "support/SqliteFile.h"

#include <stdexcept>

namespace skyloom::bench {

SqliteFile::SqliteFile(const std::string& path, bool readOnly) {
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // A failed open can still leave a handle, and a throwing constructor never reaches the
        // destructor. The message is copied first because it belongs to the handle.
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + path + ": " + message);
    }
    // Waits up to 5 seconds for another connection's lock before a call fails as busy.
    sqlite3_busy_timeout(db_, 5000);
}

SqliteFile::~SqliteFile() {
    sqlite3_close(db_);
}

void SqliteFile::fail(const std::string& what) const {
    throw std::runtime_error(what + ": " + sqlite3_errmsg(db_));
}

void SqliteFile::exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(sql + ": " + message);
    }
}

sqlite3_stmt* SqliteFile::prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail(sql);
    return stmt;
}

long long SqliteFile::scalar(const std::string& sql) {
    SqliteStatement q(*this, sql);
    if (!q.step()) throw std::runtime_error(sql + ": no row");
    // A NULL result reads as 0; only a missing row throws.
    return sqlite3_column_int64(q.get(), 0);
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_.fail(sqlite3_sql(stmt_));
}

}  // namespace skyloom::bench
