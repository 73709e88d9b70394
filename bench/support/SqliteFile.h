#pragma once

#include <sqlite3.h>

#include <string>

// A bare SQLite connection for the baselines and for laying out test data:
// the C API with nothing of the program's own layer in between.
namespace skyloom::bench {

class SqliteFile {
  public:
    // Opens an existing file read-write (or read-only); throws std::runtime_error.
    explicit SqliteFile(const std::string& path, bool readOnly = false);
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    sqlite3* handle() const { return db_; }
    void exec(const std::string& sql);
    sqlite3_stmt* prepare(const std::string& sql);
    // Runs a query that yields one integer.
    long long scalar(const std::string& sql);
    [[noreturn]] void fail(const std::string& what) const;

  private:
    sqlite3* db_ = nullptr;
};

// Finalizes on scope exit.
class SqliteStatement {
  public:
    SqliteStatement(SqliteFile& db, const std::string& sql) : db_(db), stmt_(db.prepare(sql)) {}
    ~SqliteStatement() { sqlite3_finalize(stmt_); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    // One step; true for a row, false when done; throws on an error.
    bool step();

  private:
    SqliteFile& db_;
    sqlite3_stmt* stmt_;
};

}  // namespace skyloom::bench
