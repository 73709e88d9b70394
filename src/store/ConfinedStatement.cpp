#include "store/ConfinedStatement.h"

#include <sqlite3.h>

#include <QSet>
#include <atomic>
#include <iterator>
#include <memory>

#include "base/AppError.h"
#include "base/TerminationSignals.h"
#include "store/JetDialect.h"

namespace skyloom {

namespace {

// The progress handler runs every this many VM instructions.
constexpr int kProgressInterval = 10000;

std::atomic<qint64> gStepLimit{kConfinedStepLimit};

// Functions a server statement may call: Jet's and plain built-ins with no
// side effects and no access to anything outside the statement's rows.
const QSet<QString>& AllowedFunctions() {
    // Names are lower case because Authorize lowers what it looks up. The LIKE and GLOB operators
    // reach the authorizer as the functions like and glob, so both have to be listed.
    static const QSet<QString> names = {
        // Jet
        "datediff", "dateadd", "format", "now", "date", "year", "month", "day",
        // built-ins
        "abs", "avg", "coalesce", "count", "datetime", "glob", "group_concat", "ifnull", "iif",
        "instr", "julianday", "length", "like", "lower", "ltrim", "max", "min", "nullif", "replace",
        "round", "rtrim", "strftime", "substr", "substring", "sum", "time", "total", "trim",
        "typeof", "upper"};
    return names;
}

// Indexed by the authorizer's action code.
const char* ActionName(int action) {
    // The order has to follow SQLite's action codes, from 0 for COPY to 33 for RECURSIVE. It
    // affects the wording of a refusal, not the decision.
    static const char* const names[] = {"COPY",
                                        "CREATE INDEX",
                                        "CREATE TABLE",
                                        "CREATE TEMP INDEX",
                                        "CREATE TEMP TABLE",
                                        "CREATE TEMP TRIGGER",
                                        "CREATE TEMP VIEW",
                                        "CREATE TRIGGER",
                                        "CREATE VIEW",
                                        "DELETE",
                                        "DROP INDEX",
                                        "DROP TABLE",
                                        "DROP TEMP INDEX",
                                        "DROP TEMP TABLE",
                                        "DROP TEMP TRIGGER",
                                        "DROP TEMP VIEW",
                                        "DROP TRIGGER",
                                        "DROP VIEW",
                                        "INSERT",
                                        "PRAGMA",
                                        "READ",
                                        "SELECT",
                                        "TRANSACTION",
                                        "UPDATE",
                                        "ATTACH",
                                        "DETACH",
                                        "ALTER TABLE",
                                        "REINDEX",
                                        "ANALYZE",
                                        "CREATE VIRTUAL TABLE",
                                        "DROP VIRTUAL TABLE",
                                        "FUNCTION",
                                        "SAVEPOINT",
                                        "RECURSIVE"};
    return action >= 0 && action < int(std::size(names)) ? names[action] : "action";
}

struct Confinement {
    QSet<QString> tables;       // tables and views of main, lower case, no sqlite_*
    bool sawStatement = false;  // a SELECT, INSERT, UPDATE or DELETE was compiled
    QString refused;            // the first thing the authorizer refused
    qint64 progressCalls = 0;
    qint64 progressLimit = 0;
    bool stopped = false;
    bool endInterrupts = false;  // a termination signal stops the statement
};

int Authorize(void* user, int action, const char* first, const char* second, const char* database,
              const char* /*trigger or view*/) {
    auto* c = static_cast<Confinement*>(user);
    try {
        const QString object = first ? QString::fromUtf8(first) : QString();
        const bool inMain = database && qstrcmp(database, "main") == 0;
        // Tables of temp or of an attached database do not qualify, nor do SQLite's own, which
        // OwnTables leaves out.
        const bool ownTable = inMain && c->tables.contains(object.toLower());
        bool allow = false;
        switch (action) {
            case SQLITE_SELECT:
                // This action names no table; the tables a query reads come up in READ calls and
                // are tested there.
                allow = true;
                c->sawStatement = true;
                break;
            case SQLITE_INSERT:
            case SQLITE_UPDATE:
            case SQLITE_DELETE:
                allow = ownTable;
                c->sawStatement = c->sawStatement || allow;
                break;
            case SQLITE_READ:
                // Without a database SQLite names the rows of a CTE or subquery,
                // or a table whose columns are not read (count(*)).
                allow = database
                            ? ownTable
                            : !object.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive);
                break;
            case SQLITE_FUNCTION:
                allow = second && AllowedFunctions().contains(QString::fromUtf8(second).toLower());
                break;
            case SQLITE_RECURSIVE:
                // A recursive query can run without end; the step limit in Progress is what stops
                // it.
                allow = true;
                break;
            default:
                break;
        }
        // The first refusal is kept as the cause. For a call of randomblob() first is null and
        // second is the name, so the text reads "FUNCTION randomblob".
        if (!allow && c->refused.isEmpty()) {
            QString what = QLatin1String(ActionName(action));
            for (const char* part : {first, second}) {
                if (part && *part) what += QLatin1Char(' ') + QString::fromUtf8(part);
            }
            c->refused = what;
        }
        return allow ? SQLITE_OK : SQLITE_DENY;
    } catch (...) {
        // No exception may cross into SQLite; an action that cannot be
        // judged is refused, and the statement fails with SQLite's error.
        return SQLITE_DENY;
    }
}

int Progress(void* user) {
    auto* c = static_cast<Confinement*>(user);
    // As sqlite3_interrupt does: the statement ends with SQLITE_INTERRUPT
    // and its changes are rolled back.
    if (c->endInterrupts && EndRequested()) return 1;
    if (++c->progressCalls < c->progressLimit) return 0;
    c->stopped = true;
    return 1;
}

// Puts the connection under confinement for its lifetime and restores what
// it had afterwards.
class ConfinedSettings {
  public:
    ConfinedSettings(sqlite3* db, Confinement* confinement) : db_(db) {
        for (Option& o : options_) {
            sqlite3_db_config(db_, o.option, -1, &o.old);
            sqlite3_db_config(db_, o.option, o.confined, nullptr);
        }
        // Also turns off load_extension() as an SQL function.
        sqlite3_enable_load_extension(db_, 0);
        oldAttached_ = sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
        oldLength_ = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kConfinedLengthLimit);
        oldSqlLength_ = sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, kConfinedLengthLimit);
        oldTempStore_ = tempStore();
        setTempStore(kTempStoreMemory);
        // Process-wide, but only this thread runs SQLite while it is set. The
        // soft limit makes SQLite shed cache first; the hard one fails the
        // allocation that passes it, so the statement ends with "out of memory".
        oldHardHeap_ = sqlite3_hard_heap_limit64(-1);
        oldSoftHeap_ = sqlite3_soft_heap_limit64(-1);
        sqlite3_int64 bound = sqlite3_memory_used() + kConfinedHeapBytes;
        if (oldHardHeap_ > 0 && oldHardHeap_ < bound) bound = oldHardHeap_;
        sqlite3_hard_heap_limit64(bound);
        sqlite3_soft_heap_limit64(bound);
        sqlite3_set_authorizer(db_, Authorize, confinement);
        sqlite3_progress_handler(db_, kProgressInterval, Progress, confinement);
    }
    ~ConfinedSettings() {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        sqlite3_set_authorizer(db_, nullptr, nullptr);
        sqlite3_hard_heap_limit64(oldHardHeap_);
        sqlite3_soft_heap_limit64(oldSoftHeap_);
        setTempStore(oldTempStore_);
        sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, oldSqlLength_);
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, oldLength_);
        sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, oldAttached_);
        for (const Option& o : options_) sqlite3_db_config(db_, o.option, o.old, nullptr);
    }
    ConfinedSettings(const ConfinedSettings&) = delete;
    ConfinedSettings& operator=(const ConfinedSettings&) = delete;

  private:
    static constexpr int kTempStoreMemory = 2;

    [[nodiscard]] int tempStore() const {
        sqlite3_stmt* q = nullptr;
        int value = 0;
        if (sqlite3_prepare_v2(db_, "PRAGMA temp_store", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            value = sqlite3_column_int(q, 0);
        sqlite3_finalize(q);
        return value;
    }
    void setTempStore(int value) const {
        const QByteArray pragma = "PRAGMA temp_store=" + QByteArray::number(value);
        sqlite3_exec(db_, pragma.constData(), nullptr, nullptr, nullptr);
    }

    struct Option {
        int option;
        int confined;
        int old = 0;
    };
    sqlite3* db_;
    int oldAttached_ = 0;
    int oldLength_ = 0;
    int oldSqlLength_ = 0;
    int oldTempStore_ = 0;
    sqlite3_int64 oldHardHeap_ = 0;
    sqlite3_int64 oldSoftHeap_ = 0;
    // DQS_DML off: a misspelt "name" fails instead of becoming a string.
    Option options_[4] = {{SQLITE_DBCONFIG_DEFENSIVE, 1},
                          {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                          {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
                          {SQLITE_DBCONFIG_DQS_DML, 0}};
};

QSet<QString> OwnTables(const Connection& db) {
    QSet<QString> names;
    Statement q = db.prepare(
        QStringLiteral("SELECT name FROM main.sqlite_master WHERE type IN ('table', 'view')"));
    while (q.next()) {
        const QString name = q.value(0).toString();
        if (!name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
            names.insert(name.toLower());
    }
    return names;
}

AppError Refused(const QString& what) {
    return AppError(ErrNo::NotAuthorized, QStringLiteral("Not authorized: ") + what);
}

// Picks the error for a failed compile or run, most telling cause first; 0xff strips an extended
// result code down to its primary one.
AppError Failure(sqlite3* db, int rc, const Confinement& c) {
    // A refused function fails as a plain error, so the record decides.
    if (!c.refused.isEmpty()) return Refused(c.refused);
    if ((rc & 0xff) == SQLITE_AUTH) return Refused(QStringLiteral("statement"));
    // An interrupt that Progress did not cause falls through to the plain SQLite error.
    if ((rc & 0xff) == SQLITE_INTERRUPT && c.stopped)
        return Refused(QStringLiteral("the statement ran too long and was stopped"));
    return SqliteError(db, rc);
}

bool OnlyBlanks(const char* from, const char* end) {
    for (; from < end; ++from) {
        if (!QChar::isSpace(uchar(*from))) return false;
    }
    return true;
}

}  // namespace

void RunConfined(Connection& db, const QString& jetSql, OnEnd onEnd) {
    const QString sql = TranslateJetSql(jetSql);
    sqlite3* h = db.handle();
    if (!h) throw AppError(ErrNo::InvalidArgument, QStringLiteral("The connection is closed"));

    Confinement confinement;
    confinement.tables = OwnTables(db);
    confinement.progressLimit = qMax<qint64>(1, gStepLimit / kProgressInterval);
    confinement.endInterrupts = onEnd == OnEnd::Interrupt;
    const ConfinedSettings settings(h, &confinement);

    // Declared after the settings: finalized before they are restored.
    using StatementPtr = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;
    const QByteArray text = sql.toUtf8();
    const char* const end = text.constData() + text.size();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(h, text.constData(), int(text.size()), &raw, &tail);
    const StatementPtr statement(raw, sqlite3_finalize);
    if (rc != SQLITE_OK) throw Failure(h, rc, confinement);
    if (!raw) throw AppError(ErrNo::StatementRejected, QStringLiteral("Empty statement"));
    // VACUUM and REINDEX compile without asking the authorizer anything.
    if (!confinement.sawStatement)
        throw Refused(QStringLiteral("only SELECT, INSERT, UPDATE and DELETE may run"));
    if (tail && !OnlyBlanks(tail, end)) {
        sqlite3_stmt* extra = nullptr;
        const int tailRc = sqlite3_prepare_v2(h, tail, int(end - tail), &extra, nullptr);
        sqlite3_finalize(extra);
        if (tailRc != SQLITE_OK || extra) throw Refused(QStringLiteral("more than one statement"));
    }

    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) throw Failure(h, rc, confinement);
}

void SetConfinedStepLimitForTesting(qint64 steps) {
    // Zero or less puts the default back. The limit is shared by the whole process and read once
    // at the start of each run.
    gStepLimit = steps > 0 ? steps : kConfinedStepLimit;
}

}  // namespace skyloom
