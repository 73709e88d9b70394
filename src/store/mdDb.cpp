#include "store/mdDb.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QStringView>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/Globals.h"
#include "base/PosixFile.h"
#include "store/DataFiles.h"
#include "store/JetDialect.h"

namespace skyloom {

namespace {

// How long SQLite keeps retrying a locked file before it reports SQLITE_BUSY, which NumberFor()
// turns into ProviderFailure.
constexpr int kBusyTimeoutMs = 2000;

// Keys after which a ';' starts a new part. Anything else after a ';' is
// part of the value before it, so a path may hold ';'.
bool IsKnownKey(QStringView key) {
    static const char* const kKeys[] = {"Provider", "Data Source", "Persist Security Info",
                                        "Mode",     "User ID",     "Password"};
    for (const char* known : kKeys) {
        if (key.compare(QLatin1String(known), Qt::CaseInsensitive) == 0) return true;
    }
    return key.startsWith(QLatin1String("Jet OLEDB:"), Qt::CaseInsensitive);
}

// Decides whether the ';' just before rest ends a value. In "Data Source=/a;b.mdb;Mode=Read" the
// first ';' is followed by "b.mdb;Mode" up to the '=', which is no known key, so it stays in the
// path; the second is followed by "Mode" and splits. The path is "/a;b.mdb".
bool StartsPart(QStringView rest) {
    rest = rest.trimmed();
    if (rest.isEmpty()) return true;  // a trailing ';'
    const qsizetype eq = rest.indexOf(QLatin1Char('='));
    return eq > 0 && IsKnownKey(rest.first(eq).trimmed());
}

// The password must never reach a description, even through a malformed
// connection string that left it inside the path.
QString Redact(QString text, const QString& password) {
    for (const QString& secret : {password, databasePassword}) {
        if (!secret.isEmpty()) text.replace(secret, QStringLiteral("****"));
    }
    return text;
}

// Takes the primary code, without the extended bits. SQLITE_ERROR covers both a missing table and
// bad SQL, so only the message text can tell them apart. Codes not listed keep their identity as
// an offset: SQLITE_FULL, 13, becomes SqliteBase + 13.
int NumberFor(int primary, const QString& message) {
    switch (primary) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_IOERR:
            return ErrNo::ProviderFailure;
        case SQLITE_ERROR:
            if (message.startsWith(QLatin1String("no such table")) ||
                message.startsWith(QLatin1String("no such view")))
                return ErrNo::NoSuchTable;
            return ErrNo::StatementRejected;
        case SQLITE_CONSTRAINT:
            return ErrNo::ConstraintRefused;
        case SQLITE_AUTH:
            return ErrNo::NotAuthorized;
        default:
            return ErrNo::SqliteBase + primary;
    }
}

AppError PathError(int number, const char* what, const ConnectionTarget& target) {
    return AppError(number, Redact(QLatin1String(what) + target.path, target.password));
}

// A link in the folders is left as it is: never followed, never replaced.
AppError LinkRefused(const ConnectionTarget& target) {
    return PathError(ErrNo::PathAccess, "Path/File access error: the file is a link: ", target);
}

// The path with its folder's links resolved, so that only a link in place of
// the file itself is refused; unchanged when the folder cannot be resolved
// (the open then reports why).
QByteArray WithRealFolder(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    // For a file directly under the root the slash is at 0 and the folder would come out empty, so
    // "/" is used.
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray("/");
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.constData(), nullptr),
                                                     &std::free);
    if (!real) return path;
    QByteArray resolved(real.get());
    // The root resolves to "/" and already ends with a slash; other folders need one before the
    // file name is added.
    if (!resolved.endsWith('/')) resolved += '/';
    return resolved + path.mid(slash + 1);
}

// The file is one of the templates: compared by the file itself, so that
// another spelling or a second name of it counts too.
bool IsTemplate(const struct stat& st) {
    for (const QString& path : {TickTemplatePath(), ChartTemplatePath()}) {
        // A template that cannot be examined is passed over and does not count as a match.
        struct stat t {};
        if (::stat(QFile::encodeName(path).constData(), &t) == 0 && t.st_dev == st.st_dev &&
            t.st_ino == st.st_ino)
            return true;
    }
    return false;
}

AppError OpenFailure(sqlite3* db, int rc, const ConnectionTarget& target) {
    if (db && sqlite3_extended_errcode(db) == SQLITE_CANTOPEN_SYMLINK) return LinkRefused(target);
    if ((rc & 0xff) == SQLITE_CANTOPEN && db) {
        const int err = sqlite3_system_errno(db);
        if (err == EACCES || err == EPERM)
            return PathError(ErrNo::PermissionDenied, "Permission denied: ", target);
        if (err == ENOENT) return PathError(ErrNo::FileNotFound, "File not found: ", target);
        if (err != 0) {
            const AppError e = PathError(ErrNo::PathAccess, "Path/File access error: ", target);
            const QString cause = FileSystemCause(err);
            return cause.isEmpty() ? e
                                   : AppError(e.number(), e.description() + QStringLiteral(" (") +
                                                              cause + QLatin1Char(')'));
        }
    }
    const AppError e = SqliteError(db, rc);
    return AppError(e.number(), Redact(e.description(), target.password));
}

[[noreturn]] void ThrowUnknownColumn(const QString& what) {
    throw AppError(ErrNo::StatementRejected,
                   QStringLiteral("Item cannot be found in the collection corresponding to the "
                                  "requested name or ordinal: ") +
                       what);
}

}  // namespace

// Splits the string at each ';' that StartsPart() accepts. Keys are matched without regard to
// case, unused keys are ignored, and a key given twice keeps its last value. Throws
// InvalidArgument when no path results.
ConnectionTarget ParseConnectionString(const QString& connectionString) {
    ConnectionTarget target;
    bool haveSource = false;
    const QStringView text(connectionString);
    qsizetype start = 0;
    // When a part runs to the end of the text, start becomes size + 1 and the loop ends. After a
    // trailing ';' start equals size, giving one empty part that is ignored.
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() &&
               !(text[end] == QLatin1Char(';') && StartsPart(text.sliced(end + 1))))
            ++end;
        const QStringView part = text.sliced(start, end - start);
        // Only the first '=' separates key and value, so a password such as "a=b" comes through
        // whole.
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq > 0) {
            const QStringView key = part.first(eq).trimmed();
            const QString value = part.sliced(eq + 1).trimmed().toString();
            if (key.compare(QLatin1String("Data Source"), Qt::CaseInsensitive) == 0) {
                target.path = value;
                haveSource = true;
            } else if (key.compare(QLatin1String("Jet OLEDB:Database Password"),
                                   Qt::CaseInsensitive) == 0) {
                target.password = value;
            } else if (key.compare(QLatin1String("Mode"), Qt::CaseInsensitive) == 0) {
                // Any value other than "Read" leaves the connection writable.
                target.readOnly = value.compare(QLatin1String("Read"), Qt::CaseInsensitive) == 0;
            }
        }
        start = end + 1;
    }
    if (!haveSource || target.path.isEmpty())
        throw AppError(ErrNo::InvalidArgument,
                       QStringLiteral("The connection string names no Data Source"));
    return target;
}

AppError SqliteError(sqlite3* db, int resultCode) {
    const int primary = resultCode & 0xff;
    // The connection's message belongs to this failure only when its code matches.
    const bool own = db && (sqlite3_extended_errcode(db) & 0xff) == primary;
    QString message = QString::fromUtf8(own ? sqlite3_errmsg(db) : sqlite3_errstr(resultCode));
    // "disk I/O error" is what SQLite says of a full disk too: the system's
    // error names the cause after SQLite's own text.
    if (own && (primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN ||
                primary == SQLITE_READONLY)) {
        const QString cause = FileSystemCause(sqlite3_system_errno(db));
        if (!cause.isEmpty()) message += QStringLiteral(" (") + cause + QLatin1Char(')');
    }
    AppError error(NumberFor(primary, message), Redact(message, QString()));
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (file && *file) error.setFile(QFile::decodeName(file));
    return error;
}

bool IsDamageError(const AppError& error) {
    return error.number() == ErrNo::ProviderFailure &&
           (error.description().contains(QLatin1String("malformed")) ||
            error.description().contains(QLatin1String("not a database")));
}

// ---- Connection

struct Connection::CachedStatement {
    // Entries are held by pointer, so a reference returned by cached() stays valid while the cache
    // grows.
    QString sql;
    Statement statement;
};

Connection::Connection() = default;
Connection::Connection(std::shared_ptr<sqlite3> handle) : db_(std::move(handle)) {}
Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this test, assigning a connection to itself would empty its own cache.
    if (this != &other) {
        cache_.clear();  // before the connection they belong to
        db_ = std::move(other.db_);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() {
    cache_.clear();
}

namespace {

// close_v2 defers the close until any statement still alive is finalized.
void CloseHandle(sqlite3* db) {
    sqlite3_close_v2(db);
}

// Without a bulk allocation per connection, a connection kept open between
// uses costs only the pages it holds. Set once, before SQLite starts.
void ConfigureSqliteOnce() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        return true;
    }();
    (void)configured;
}

}  // namespace

Connection Connection::open(const QString& connectionString, FileKind kind) {
    const ConnectionTarget target = ParseConnectionString(connectionString);
    // The system SQLite treats names starting with "file:" as URIs and
    // ":memory:" as no file at all, and Qt reads a leading ':' as a resource:
    // an absolute path is a plain file to both.
    const QString absolute = target.path.startsWith(QLatin1Char('/'))
                                 ? target.path
                                 : QDir::currentPath() + QLatin1Char('/') + target.path;
    const QByteArray file = WithRealFolder(QFile::encodeName(absolute));
    // Other stat failures (a folder that cannot be searched) are left to the
    // open, which tells permission from the rest.
    struct stat st {};
    bool readOnly = target.readOnly;
    bool isTemplate = false;
    if (::lstat(file.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw PathError(ErrNo::FileNotFound, "File not found: ", target);
    } else if (S_ISLNK(st.st_mode)) {
        throw LinkRefused(target);
    } else if (S_ISDIR(st.st_mode)) {
        throw PathError(ErrNo::PathAccess, "Path/File access error: ", target);
    } else if (IsTemplate(st)) {
        readOnly = isTemplate = true;  // only the build writes the templates
    }

    // A connection is used by one thread at a time (the one that opened it),
    // so it needs no mutex of its own: that saves a lock on every call.
    // NOFOLLOW: a link put in place of the file after the test is refused too.
    // A tick database or chart asked for read-only still opens read-write
    // (writes refused below): a read-only connection can never checkpoint,
    // so its close would leave the "-wal" and "-shm" it made behind.
    const bool refuseWrites = readOnly && kind == FileKind::TickOrChart && !isTemplate;
    const bool openReadOnly = readOnly && !refuseWrites;
    const int flags = (openReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    ConfigureSqliteOnce();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.constData(), &raw, flags, nullptr);
    Connection connection;
    connection.db_.reset(raw, &CloseHandle);
    if (rc != SQLITE_OK) throw OpenFailure(raw, rc, target);

    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    RegisterJetFunctions(raw);
    if (kind == FileKind::TickOrChart) {
        // A write-protected file opens read-only; it stays in the mode it
        // has, and so does one opened for reading.
        if (refuseWrites)
            connection.execute(QStringLiteral("PRAGMA query_only=1"));
        else if (sqlite3_db_readonly(raw, "main") == 0)
            connection.execute(QStringLiteral("PRAGMA journal_mode=WAL"));
        connection.execute(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    return connection;
}

// Afterwards checkedHandle() throws for calls that need the database. Closing again does nothing.
void Connection::close() {
    cache_.clear();
    db_.reset();
}

sqlite3* Connection::checkedHandle() const {
    if (!db_) throw AppError(ErrNo::InvalidArgument, QStringLiteral("The connection is closed"));
    return db_.get();
}

void Connection::execute(const QString& sql, const QVariantList& params) {
    Statement statement = prepare(sql);
    // SQLite runs a parameter left unbound as NULL without complaint, so a wrong count is refused
    // before anything runs.
    if (params.size() != statement.parameterCount())
        throw AppError(ErrNo::InvalidArgument,
                       QStringLiteral("The statement takes %1 parameters, %2 given")
                           .arg(statement.parameterCount())
                           .arg(params.size()));
    for (int i = 0; i < params.size(); ++i) statement.bind(i + 1, params[i]);
    while (statement.next()) {
    }
}

Statement Connection::prepare(const QString& sql) const {
    sqlite3* db = checkedHandle();
    const QByteArray text = sql.toUtf8();
    const char* const end = text.constData() + text.size();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &raw, &tail);
    // Owns the handle before the checks, so that a later throw finalizes it.
    Statement statement(raw);
    if (rc != SQLITE_OK) throw SqliteError(db, rc);
    // Text made only of blanks or comments compiles successfully but yields no statement.
    if (!raw) throw AppError(ErrNo::StatementRejected, QStringLiteral("Empty statement"));
    if (tail && tail < end) {
        // Only blanks and comments may follow: a second statement would be
        // silently skipped otherwise.
        sqlite3_stmt* extra = nullptr;
        // Compiles the rest without running it. After "SELECT 1; -- done" nothing results and the
        // text is accepted; after "SELECT 1; SELECT 2" a second statement appears and the call
        // throws. A rest that does not compile is refused too.
        const int tailRc = sqlite3_prepare_v2(db, tail, int(end - tail), &extra, nullptr);
        sqlite3_finalize(extra);
        if (tailRc != SQLITE_OK || extra)
            throw AppError(ErrNo::StatementRejected,
                           QStringLiteral("Only one statement may be run at a time"));
    }
    return statement;
}

// Finds the statement by its exact SQL text. The caller shares it: asking for the same text again
// resets a run still in progress and clears its values. The reference ends with close() or when
// another connection is moved into this one.
Statement& Connection::cached(const QString& sql) {
    for (const std::unique_ptr<CachedStatement>& entry : cache_) {
        if (entry->sql == sql) {
            sqlite3_stmt* h = entry->statement.handle();
            sqlite3_reset(h);
            sqlite3_clear_bindings(h);
            return entry->statement;
        }
    }
    // prepare() runs before the entry is added, so SQL that fails leaves nothing in the cache.
    cache_.push_back(std::make_unique<CachedStatement>(CachedStatement{sql, prepare(sql)}));
    return cache_.back()->statement;
}

qint64 Connection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(checkedHandle());
}

int Connection::changes() const {
    // Counts the rows of the latest INSERT, UPDATE or DELETE on this connection. Other statements
    // leave the number standing, so read it right after the write it concerns.
    return sqlite3_changes(checkedHandle());
}

// ---- Statement

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

sqlite3_stmt* Statement::checkedHandle() const {
    if (!stmt_) throw AppError(ErrNo::InvalidArgument, QStringLiteral("No statement prepared"));
    return stmt_.get();
}

// Chooses SQLite's storage class from the variant's type. An invalid or null variant becomes NULL,
// but in Qt 6 a variant holding a null QString is not itself null, so that is stored as empty
// text.
Statement& Statement::bind(int index1, const QVariant& value) {
    sqlite3_stmt* h = checkedHandle();
    // New values mean a new run: a statement part way through is reset first.
    if (sqlite3_stmt_busy(h)) sqlite3_reset(h);
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(h, index1);
    } else {
        switch (value.typeId()) {
            case QMetaType::Bool:
                rc = sqlite3_bind_int64(h, index1, value.toBool() ? 1 : 0);
                break;
            case QMetaType::Char:
            case QMetaType::SChar:
            case QMetaType::UChar:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
                rc = sqlite3_bind_int64(h, index1, value.toLongLong());
                break;
            case QMetaType::ULong:
            case QMetaType::ULongLong: {
                const qulonglong u = value.toULongLong();
                // SQLite integers are signed 64-bit, so anything above 9223372036854775807 would
                // turn negative in the cast.
                if (u > qulonglong(std::numeric_limits<qint64>::max()))
                    throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
                rc = sqlite3_bind_int64(h, index1, qint64(u));
                break;
            }
            case QMetaType::Float:
            case QMetaType::Double:
                rc = sqlite3_bind_double(h, index1, value.toDouble());
                break;
            case QMetaType::QString:
            case QMetaType::QChar: {
                const QByteArray utf8 = value.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; utf8 is gone at
                // the end of this case.
                rc = sqlite3_bind_text64(h, index1, utf8.constData(), sqlite3_uint64(utf8.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            case QMetaType::QByteArray: {
                const QByteArray bytes = value.toByteArray();
                rc = sqlite3_bind_blob64(h, index1, bytes.constData(), sqlite3_uint64(bytes.size()),
                                         SQLITE_TRANSIENT);
                break;
            }
            default:
                // Types such as dates are refused rather than converted, so callers must first
                // turn them into text or a number.
                throw AppError(ErrNo::InvalidArgument,
                               QStringLiteral("Parameter of unsupported type ") +
                                   QLatin1String(value.typeName()));
        }
    }
    // An index outside the statement's parameters also ends here, as SQLITE_RANGE.
    if (rc != SQLITE_OK) throw SqliteError(sqlite3_db_handle(h), rc);
    return *this;
}

namespace {

// A fresh run for new values, as bind() starts one.
sqlite3_stmt* ForNewValues(sqlite3_stmt* h) {
    // The reset keeps values already bound, so parameters not bound again are reused. It covers
    // only a run part way through: once next() has returned false, reset() must come before new
    // values.
    if (sqlite3_stmt_busy(h)) sqlite3_reset(h);
    return h;
}

void CheckBound(sqlite3_stmt* h, int rc) {
    if (rc != SQLITE_OK) throw SqliteError(sqlite3_db_handle(h), rc);
}

}  // namespace

Statement& Statement::bindInt(int index1, qint64 value) {
    sqlite3_stmt* h = ForNewValues(checkedHandle());
    CheckBound(h, sqlite3_bind_int64(h, index1, value));
    return *this;
}

Statement& Statement::bindDouble(int index1, double value) {
    sqlite3_stmt* h = ForNewValues(checkedHandle());
    CheckBound(h, sqlite3_bind_double(h, index1, value));
    return *this;
}

// The size is in bytes and no terminating zero is needed. The text is copied, so the caller's
// buffer may go as soon as this returns.
Statement& Statement::bindText(int index1, const char* utf8, qsizetype size) {
    sqlite3_stmt* h = ForNewValues(checkedHandle());
    CheckBound(h, sqlite3_bind_text64(h, index1, utf8, sqlite3_uint64(size), SQLITE_TRANSIENT,
                                      SQLITE_UTF8));
    return *this;
}

Statement& Statement::bindText(int index1, QStringView text) {
    // Short ASCII text, the usual case, needs no converted copy.
    char ascii[64];
    if (text.size() <= qsizetype(sizeof ascii)) {
        qsizetype n = 0;
        while (n < text.size() && text[n].unicode() < 0x80) {
            ascii[n] = static_cast<char>(text[n].unicode());
            ++n;
        }
        // The scan stops at the first non-ASCII character, leaving n short and sending the text to
        // the conversion below. An empty view passes with n at 0 and is bound as empty text, not
        // NULL.
        if (n == text.size()) return bindText(index1, ascii, n);
    }
    const QByteArray utf8 = text.toUtf8();
    return bindText(index1, utf8.constData(), utf8.size());
}

Statement& Statement::bindNull(int index1) {
    sqlite3_stmt* h = ForNewValues(checkedHandle());
    CheckBound(h, sqlite3_bind_null(h, index1));
    return *this;
}

int Statement::parameterCount() const {
    // This is the highest parameter index, not a count of distinct ones: a statement using only ?5
    // gives 5.
    return sqlite3_bind_parameter_count(checkedHandle());
}

// True means a row is ready for value(); false means the run is complete. Any other outcome
// throws, including a lock that outlasts the busy timeout.
bool Statement::next() {
    sqlite3_stmt* h = checkedHandle();
    const int rc = sqlite3_step(h);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqliteError(sqlite3_db_handle(h), rc);
}

// Call only while next() has last returned true. The type follows the stored value and not the
// column's declaration, so it can differ from row to row.
QVariant Statement::value(int column) const {
    sqlite3_stmt* h = checkedHandle();
    if (column < 0 || column >= sqlite3_column_count(h))
        ThrowUnknownColumn(QString::number(column));
    switch (sqlite3_column_type(h, column)) {
        case SQLITE_INTEGER:
            return QVariant(qlonglong(sqlite3_column_int64(h, column)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(h, column));
        case SQLITE_TEXT: {
            // The text is fetched before its length, so that sqlite3_column_bytes counts the UTF-8
            // form.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(h, column));
            return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(h, column)));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(h, column));
            return QVariant(QByteArray(data, sqlite3_column_bytes(h, column)));
        }
        default:
            // NULL comes back as an invalid variant, which bind() writes as NULL again.
            return QVariant();
    }
}

// Compares names without regard to case, from the left, so with duplicate names the first column
// wins. The search is repeated for each call; an index avoids it in long loops.
QVariant Statement::value(const QString& columnName) const {
    sqlite3_stmt* h = checkedHandle();
    const int count = sqlite3_column_count(h);
    for (int i = 0; i < count; ++i) {
        if (QString::fromUtf8(sqlite3_column_name(h, i)).compare(columnName, Qt::CaseInsensitive) ==
            0)
            return value(i);
    }
    ThrowUnknownColumn(columnName);
}

int Statement::columnCount() const {
    return sqlite3_column_count(checkedHandle());
}

QString Statement::columnName(int column) const {
    sqlite3_stmt* h = checkedHandle();
    if (column < 0 || column >= sqlite3_column_count(h))
        ThrowUnknownColumn(QString::number(column));
    return QString::fromUtf8(sqlite3_column_name(h, column));
}

// Bound values survive a reset, so next() would run again with the same ones; cached() clears them
// as well.
void Statement::reset() {
    // The result is the last step's error, already thrown by next().
    sqlite3_reset(checkedHandle());
}

}  // namespace skyloom
