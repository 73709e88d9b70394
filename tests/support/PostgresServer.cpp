/*
 * Runs a throwaway PostgreSQL cluster for a test or benchmark. The constructor makes a temporary
 * folder, fills it with initdb, picks a port and starts the server; each step before the start
 * that fails leaves a reason in why_ and ok_ false. The server tools go through run(), which
 * changes to the postgres account when the caller is root, while queries connect over TCP with
 * libpq as the desk user. The destructor stops a running server before it removes the folder.
 */
#include "support/PostgresServer.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdlib>
#include <stdexcept>

namespace skyloom::test {

namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin";

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the kernel to choose a free one;
    // getsockname then reads back which it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    // The socket address holds the port in network byte order, so it is converted before it is
    // used as a number.
    return ntohs(a.sin_port);
}

}  // namespace

PostgresServer::PostgresServer(bool durable) : bin_(QString::fromLatin1(kBin)), durable_(durable) {
    if (!QFile::exists(bin_ + "/initdb")) {
        why_ = "PostgreSQL server binaries missing in " + bin_;
        return;
    }
    // mkdtemp writes the final name over the X's, so it needs a writable buffer and not a string
    // literal.
    QByteArray pattern = "/tmp/skyloom-pg-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        why_ = "mkdtemp failed";
        return;
    }
    dir_ = QString::fromLatin1(pattern);
    QFile pw(dir_ + "/pw");
    pw.open(QIODevice::WriteOnly);
    pw.write(kPassword);
    pw.close();
    // initdb will run as postgres here, and mkdtemp makes a folder only its owner can enter. Both
    // the folder and the password file therefore change hands before initdb is called.
    if (::geteuid() == 0) {
        const passwd* account = ::getpwnam("postgres");
        if (!account) {
            why_ = "no postgres account to run the server as";
            return;
        }
        const QByteArray d = QFile::encodeName(dir_);
        if (::chown(d.constData(), account->pw_uid, account->pw_gid) != 0 ||
            ::chown((d + "/pw").constData(), account->pw_uid, account->pw_gid) != 0) {
            why_ = "chown failed";
            return;
        }
    }
    QString out;
    if (!run({bin_ + "/initdb", "-D", dir_ + "/data", "-U", kUser, "--pwfile=" + dir_ + "/pw",
              "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8", "--no-sync",
              "--no-instructions"},
             &out)) {
        why_ = "initdb failed: " + out;
        return;
    }
    // The port is chosen once, so url() stays the same over a stop() and a later start().
    port_ = FreePort();
    // Set before start(), which reports a failure by throwing and not through ok().
    ok_ = true;
    start();
}

PostgresServer::~PostgresServer() {
    if (running_) stopQuietly();
    if (!dir_.isEmpty()) QDir(dir_).removeRecursively();
}

bool PostgresServer::run(const QStringList& args, QString* output) const {
    QProcess p;
    QStringList command = args;
    QString program = command.takeFirst();
    // Under root the command {"initdb", "-D", "x"} becomes runuser with -u postgres -- initdb -D
    // x. The "--" keeps runuser from taking the tool's options as its own.
    if (::geteuid() == 0) {
        command.prepend(program);
        command = QStringList{"-u", "postgres", "--"} + command;
        program = "runuser";
    }
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The caller's current folder may be closed to the postgres account; the cluster's folder
    // belongs to it.
    p.setWorkingDirectory(dir_);
    // The server keeps the real clock when a run of the suite shifts the
    // tests' (libfaketime, whose shared semaphore its user cannot open).
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys())
        if (name == "LD_PRELOAD" || name.startsWith("FAKETIME")) env.remove(name);
    p.setProcessEnvironment(env);
    p.start(program, command);
    const bool finished = p.waitForFinished(60000);
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString PostgresServer::url() const {
    return QString("postgresql://%1@127.0.0.1:%2/postgres").arg(kUser).arg(port_);
}

void PostgresServer::start() {
    QString out;
    // The socket goes into the cluster's own folder, so the server does not depend on write access
    // to the system's socket folder.
    QString options = QString("-p %1 -k %2 -c listen_addresses=127.0.0.1").arg(port_).arg(dir_);
    if (!durable_) options += " -c fsync=off -c synchronous_commit=off";
    if (!run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/log", "-w", "-t", "60", "-o",
              options, "start"},
             &out))
        throw std::runtime_error("pg_ctl start failed: " + out.toStdString());
    running_ = true;
}

void PostgresServer::stop() {
    if (!stopQuietly()) throw std::runtime_error("pg_ctl stop failed");
}

bool PostgresServer::stopQuietly() {
    const bool stopped =
        run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-w", "-t", "60", "-m", "fast", "stop"});
    // A failed stop leaves running_ true, so the destructor tries once more.
    running_ = !stopped;
    return stopped;
}

// Opens a new connection for each call, so session settings and temporary tables do not carry over
// to the next one.
std::vector<QStringList> PostgresServer::query(const QString& sql) const {
    const QByteArray info = QString("host=127.0.0.1 port=%1 dbname=postgres user=%2 password='%3'")
                                .arg(port_)
                                .arg(kUser)
                                .arg(QString(kPassword).replace("'", "\\'"))
                                .toUtf8();
    PGconn* c = PQconnectdb(info.constData());
    if (PQstatus(c) != CONNECTION_OK) {
        const std::string why = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("cannot connect to the test server: " + why);
    }
    // PQexec accepts several statements in one string and returns the last one's result;
    // MirroredRows relies on this to put a SET before its SELECT.
    PGresult* r = PQexec(c, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(r);
    std::vector<QStringList> rows;
    std::string error;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        // The message belongs to the result, so it is copied before PQclear frees it. The throw
        // waits until both result and connection are released.
        error = sql.toStdString() + ": " + PQresultErrorMessage(r);
    } else {
        for (int i = 0; i < PQntuples(r); ++i) {
            QStringList row;
            for (int j = 0; j < PQnfields(r); ++j)
                row << (PQgetisnull(r, i, j) ? QString("NULL")
                                             : QString::fromUtf8(PQgetvalue(r, i, j)));
            rows.push_back(row);
        }
    }
    PQclear(r);
    PQfinish(c);
    if (!error.empty()) throw std::runtime_error(error);
    return rows;
}

qint64 PostgresServer::count(const QString& sql) const {
    const std::vector<QStringList> rows = query(sql);
    // -1 means that no row came back. A null arrives as the text "NULL", which toLongLong turns
    // into 0.
    return rows.empty() || rows.front().isEmpty() ? -1 : rows.front().front().toLongLong();
}

}  // namespace skyloom::test
