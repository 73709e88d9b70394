/*
 * Drives libpq's asynchronous calls so that connecting and running statements wait for the server
 * only in waitSocket, which watches the stop flag and a deadline. connect has to succeed before
 * exec. Trouble with the connection goes through fail, which closes the session before it throws,
 * while a statement the server merely refuses throws with the connection still open.
 */
#include "mirror/PgSession.h"

#include <libpq-fe.h>
#include <poll.h>

#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>

namespace skyloom {

namespace {
constexpr int kSliceMs = 100;
constexpr int kConnectTimeoutMs = 10000;

// The server's notices ("relation already exists, skipping") are not for the user.
void IgnoreNotice(void*, const char*) {}
}  // namespace

PgFailure::PgFailure(const QString& message) : std::runtime_error(message.toStdString()) {}

PgResult::PgResult(pg_result* result) : result_(result) {}

void PgResult::Clear::operator()(pg_result* r) const {
    PQclear(r);
}

int PgResult::rows() const {
    return result_ ? PQntuples(result_.get()) : 0;
}

bool PgResult::isNull(int row, int column) const {
    return PQgetisnull(result_.get(), row, column) != 0;
}

// A NULL gives an empty array just as an empty text does; only isNull tells them apart.
QByteArray PgResult::bytes(int row, int column) const {
    return QByteArray(PQgetvalue(result_.get(), row, column),
                      PQgetlength(result_.get(), row, column));
}

// The flag is held by reference and has to outlive the session.
PgSession::PgSession(const std::atomic<bool>& stop, int timeoutMs)
    : stop_(stop), timeoutMs_(timeoutMs) {}

PgSession::~PgSession() {
    close();
}

void PgSession::close() {
    // The socket is non-blocking: finishing never waits for the server.
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

void PgSession::fail(const QString& what) {
    // libpq's message belongs to the connection, so it is copied before close frees it.
    QString message = conn_ ? QString::fromUtf8(PQerrorMessage(conn_)).trimmed() : QString();
    if (message.isEmpty()) message = what;
    close();
    throw PgFailure(message);
}

void PgSession::waitSocket(bool forWrite, qint64 deadlineMs) {
    // Callers pass what remains of one overall time, so several waits share it; 0 fails at once.
    QDeadlineTimer deadline(deadlineMs);
    for (;;) {
        if (stop_.load()) {
            close();
            throw PgStopped();
        }
        if (deadline.hasExpired()) fail(QStringLiteral("The PostgreSQL server did not answer"));
        pollfd p{};
        p.fd = PQsocket(conn_);
        if (p.fd < 0) fail(QStringLiteral("The connection to PostgreSQL is closed"));
        p.events = static_cast<short>(forWrite ? POLLOUT : POLLIN);
        const int n = ::poll(&p, 1, kSliceMs);
        // Error and hang-up events also end the wait; the libpq call that follows reports them.
        if (n > 0) return;
        if (n < 0 && errno != EINTR) fail(QStringLiteral("poll failed"));
    }
}

void PgSession::connect(const std::vector<std::pair<QByteArray, QByteArray>>& parameters) {
    close();
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [k, v] : parameters) {
        keys.push_back(k.constData());
        values.push_back(v.constData());
    }
    // libpq finds the end of both arrays by a null pointer.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectStartParams(keys.data(), values.data(), 1);
    if (!conn_) throw PgFailure(QStringLiteral("Out of memory for the PostgreSQL connection"));
    if (PQstatus(conn_) == CONNECTION_BAD) fail(QStringLiteral("Cannot connect to PostgreSQL"));
    // libpq leaves connect_timeout to the caller of its asynchronous connect.
    QDeadlineTimer total(std::min(timeoutMs_, kConnectTimeoutMs));
    // libpq's protocol starts as if the last poll had asked for writing.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    for (;;) {
        if (state == PGRES_POLLING_OK) break;
        if (state == PGRES_POLLING_FAILED) fail(QStringLiteral("Cannot connect to PostgreSQL"));
        waitSocket(state == PGRES_POLLING_WRITING, total.remainingTime());
        state = PQconnectPoll(conn_);
    }
    // Without this, sending a large statement could block inside libpq, out of reach of the stop
    // flag.
    if (PQsetnonblocking(conn_, 1) != 0) fail(QStringLiteral("Cannot use the connection"));
    PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
}

PgResult PgSession::exec(const QByteArray& sql, const std::vector<Param>& params) {
    if (!conn_) throw PgFailure(QStringLiteral("Not connected to PostgreSQL"));
    std::vector<const char*> values;
    std::vector<int> lengths;
    values.reserve(params.size());
    lengths.reserve(params.size());
    for (const Param& p : params) {
        // A null pointer means SQL NULL; an empty array still has a valid pointer and arrives as
        // an empty text.
        values.push_back(p ? p->constData() : nullptr);
        lengths.push_back(p ? static_cast<int>(p->size()) : 0);
    }
    if (!PQsendQueryParams(conn_, sql.constData(), static_cast<int>(params.size()), nullptr,
                           values.data(), lengths.data(), nullptr, 0))
        fail(QStringLiteral("Cannot send the statement"));
    // One deadline covers both sending the statement and receiving its results.
    QDeadlineTimer deadline(timeoutMs_);
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed < 0) fail(QStringLiteral("Cannot send the statement"));
        if (flushed == 0) break;
        waitSocket(true, deadline.remainingTime());
        if (!PQconsumeInput(conn_)) fail(QStringLiteral("The connection to PostgreSQL broke"));
    }
    PgResult last;
    QString error;
    for (;;) {
        while (PQisBusy(conn_)) {
            waitSocket(false, deadline.remainingTime());
            if (!PQconsumeInput(conn_)) fail(QStringLiteral("The connection to PostgreSQL broke"));
        }
        pg_result* r = PQgetResult(conn_);
        if (!r) break;
        const ExecStatusType status = PQresultStatus(r);
        // Only the first error is kept, and the loop goes on: libpq takes no new statement until
        // PQgetResult has returned null.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error.isEmpty())
            error = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        last = PgResult(r);
    }
    // A broken connection is closed so that isOpen tells the caller to connect again; a refused
    // statement leaves it open, possibly inside a failed transaction.
    if (PQstatus(conn_) == CONNECTION_BAD) fail(error);
    if (!error.isEmpty()) throw PgFailure(error);
    return last;
}

}  // namespace skyloom
