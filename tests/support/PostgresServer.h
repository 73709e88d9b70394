#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace skyloom::test {

// A real PostgreSQL server for one test: a cluster made with initdb in a
// temporary folder and run with pg_ctl on a free port of 127.0.0.1, stopped
// and removed when destroyed. PostgreSQL refuses to run as root, so under
// root (CI) the cluster belongs to the "postgres" account the Debian package
// creates and runs as it. Host connections need a password (scram-sha-256).
// Used by the tests and the benchmarks alike, so it reports by exceptions.
class PostgresServer {
  public:
    static constexpr const char* kUser = "desk";
    static constexpr const char* kPassword = "desk pass;word";

    // durable: the server syncs its log at every commit, as a desk's does
    // (the benchmarks); the tests leave that out.
    explicit PostgresServer(bool durable = false);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // False (with why()) when the server binaries are not installed.
    bool ok() const { return ok_; }
    QString why() const { return why_; }

    int port() const { return port_; }
    // postgresql://desk@127.0.0.1:PORT/postgres (no password).
    QString url() const;
    // Both throw std::runtime_error when pg_ctl fails (a test then fails).
    void start();
    void stop();  // fast shutdown: open sessions are ended

    // Runs one statement as the desk user and returns its rows, each column
    // as text ("NULL" for a null); throws std::runtime_error on an error.
    std::vector<QStringList> query(const QString& sql) const;
    qint64 count(const QString& sql) const;

  private:
    bool stopQuietly();
    bool run(const QStringList& args, QString* output = nullptr) const;

    QString dir_;
    QString bin_;
    int port_ = 0;
    bool durable_ = false;
    bool ok_ = false;
    bool running_ = false;
    QString why_;
};

}  // namespace skyloom::test
