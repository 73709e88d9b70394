#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace skyloom {

// A PostgreSQL failure: the server's or libpq's message (never the password,
// which libpq does not repeat).
class PgFailure : public std::runtime_error {
  public:
    explicit PgFailure(const QString& message);
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};

// The session was asked to stop while it waited.
class PgStopped : public std::exception {
  public:
    [[nodiscard]] const char* what() const noexcept override { return "stopped"; }
};

// One statement's result, owned.
class PgResult {
  public:
    explicit PgResult(pg_result* result = nullptr);
    [[nodiscard]] int rows() const;
    [[nodiscard]] bool isNull(int row, int column) const;
    [[nodiscard]] QByteArray bytes(int row, int column) const;
    [[nodiscard]] QString text(int row, int column) const {
        return QString::fromUtf8(bytes(row, column));
    }

  private:
    struct Clear {
        void operator()(pg_result* r) const;
    };
    std::unique_ptr<pg_result, Clear> result_;
};

// A libpq connection that never blocks its thread for long: every wait for
// the server is a poll of its socket in short slices that looks at the stop
// flag, so a stop request ends any wait within about a tenth of a second,
// and a server that does not answer fails after the time-out. Statements
// carry their values as parameters, never in the statement text.
class PgSession {
  public:
    using Param = std::optional<QByteArray>;  // text form; none for NULL

    PgSession(const std::atomic<bool>& stop, int timeoutMs);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    // Keyword and value pairs as libpq takes them; a "dbname" holding a URL
    // or a connection string is expanded. Throws PgFailure or PgStopped.
    void connect(const std::vector<std::pair<QByteArray, QByteArray>>& parameters);
    [[nodiscard]] bool isOpen() const { return conn_ != nullptr; }
    void close();

    // Runs one statement; throws PgFailure when the server refuses it or the
    // connection breaks (the session is then closed), PgStopped on a stop.
    // The result holds a query's rows; a command's may be dropped.
    PgResult exec(const QByteArray& sql, const std::vector<Param>& params = {});

  private:
    // Waits until the socket is readable (or writable) or fails.
    void waitSocket(bool forWrite, qint64 deadlineMs);
    [[noreturn]] void fail(const QString& what);

    const std::atomic<bool>& stop_;
    int timeoutMs_;
    pg_conn* conn_ = nullptr;
};

}  // namespace skyloom
