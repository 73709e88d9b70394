#pragma once

#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <vector>

#include "base/AppError.h"

struct sqlite3;
struct sqlite3_stmt;

// The SQLite layer: connection strings in the program's template form, RAII
// connections and statements, and the mapping of SQLite failures onto the
// program's error numbers.
namespace skyloom {

// What a connection string asks for.
struct ConnectionTarget {
    QString path;
    QString password;  // carried only; SQLite files have no password
    bool readOnly = false;
};

// Reads "Data Source", "Jet OLEDB:Database Password" and "Mode" (";Mode=Read"
// is read-only); keys compare without regard to case. A ';' separates parts
// only when a known key and '=' follow it, so a path may hold ';'. Throws
// AppError(ErrNo::InvalidArgument) when there is no Data Source.
[[nodiscard]] ConnectionTarget ParseConnectionString(const QString& connectionString);

// Tick databases and chart files are shared with a reading process: they run
// in WAL mode with synchronous=NORMAL (docs/ARCHITECTURE.md, "Storage", says
// why that is safe). Every file gets a short busy time-out. Asked for
// read-only, such a file opens read-write with writes refused
// (query_only), unless it cannot be written at all: so the last connection
// to it checkpoints at its close and leaves no "-wal" or "-shm" behind.
enum class FileKind { Plain, TickOrChart };

// The error for a failed SQLite call: number per the program's table,
// description from SQLite's message, and the connection's file.
[[nodiscard]] AppError SqliteError(sqlite3* db, int resultCode);
// Whether a failure says the file is damaged ("malformed", "not a database").
[[nodiscard]] bool IsDamageError(const AppError& error);

class Statement;

// Holds one sqlite3 connection, alone or shared with other Connection
// objects (KeptFiles): each has its own statements, and the SQLite
// connection closes with the last of them. Move-only; used by one thread at
// a time.
class Connection {
  public:
    Connection();
    // A share of a connection already open.
    explicit Connection(std::shared_ptr<sqlite3> handle);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Opens an existing file, read-write or read-only as the string asks;
    // never creates one. Missing file: 53; no permission: 70. A
    // write-protected file opens read-only, as SQLite does; writes then fail.
    [[nodiscard]] static Connection open(const QString& connectionString,
                                         FileKind kind = FileKind::Plain);

    [[nodiscard]] bool isOpen() const { return db_ != nullptr; }
    // Gives up this object's share: the SQLite connection closes when no
    // other share holds it.
    void close();
    [[nodiscard]] sqlite3* handle() const { return db_.get(); }
    [[nodiscard]] std::shared_ptr<sqlite3> sharedHandle() const { return db_; }

    // Runs one statement to its end with the given parameters (?1, ?2, ...).
    void execute(const QString& sql, const QVariantList& params = {});
    // Compiles exactly one statement; text after it is refused.
    [[nodiscard]] Statement prepare(const QString& sql) const;
    // The statement for sql compiled once on this connection and kept until
    // it closes: for statements run again and again. Handed out reset, with
    // no values bound; valid until the next close.
    [[nodiscard]] Statement& cached(const QString& sql);

    [[nodiscard]] qint64 lastInsertRowId() const;
    [[nodiscard]] int changes() const;

  private:
    [[nodiscard]] sqlite3* checkedHandle() const;

    std::shared_ptr<sqlite3> db_;
    // Declared after db_: the statements go before the connection.
    struct CachedStatement;
    std::vector<std::unique_ptr<CachedStatement>> cache_;
};

// Owns one prepared statement. Move-only; valid while its connection is.
class Statement {
  public:
    Statement() = default;
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() = default;

    [[nodiscard]] bool isValid() const { return stmt_ != nullptr; }
    [[nodiscard]] sqlite3_stmt* handle() const { return stmt_.get(); }

    // 1-based. Null, bool, whole numbers, double, QString and QByteArray;
    // any other type is refused with ErrNo::InvalidArgument. Resets a
    // statement that is part way through its rows.
    Statement& bind(int index1, const QVariant& value);
    // Typed values without a QVariant, with the same reset. Text is copied;
    // null text binds as empty text, as a null QString does.
    Statement& bindInt(int index1, qint64 value);
    Statement& bindDouble(int index1, double value);
    Statement& bindText(int index1, const char* utf8, qsizetype size);
    Statement& bindText(int index1, QStringView text);
    Statement& bindNull(int index1);
    [[nodiscard]] int parameterCount() const;

    // Steps once: true when a row is ready, false when the statement is done.
    [[nodiscard]] bool next();

    // Column values of the current row: INTEGER as qlonglong, REAL as double,
    // TEXT as QString, BLOB as QByteArray, NULL as a null QVariant. Names
    // compare without regard to case; an unknown one is ErrNo::StatementRejected.
    [[nodiscard]] QVariant value(int column) const;
    [[nodiscard]] QVariant value(const QString& columnName) const;
    [[nodiscard]] int columnCount() const;
    [[nodiscard]] QString columnName(int column) const;

    // Back to before the first step; bound values stay.
    void reset();

  private:
    friend class Connection;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}

    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    [[nodiscard]] sqlite3_stmt* checkedHandle() const;

    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

}  // namespace skyloom
