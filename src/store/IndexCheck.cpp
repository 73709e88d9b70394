#include "store/IndexCheck.h"

#include <QStringList>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/AppError.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Raw = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

bool IsDamage(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Compiled on the raw handle: a damaged file's failure must stay visible as
// damage. Null with `rc` set when it does not compile.
Raw Prepare(sqlite3* db, const QString& sql, int& rc) {
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &s, nullptr);
    return Raw(s);
}

QString Quoted(QString name) {
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

QString Text(sqlite3_stmt* s, int column) {
    const auto* text = sqlite3_column_text(s, column);
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

bool SameValue(sqlite3_value* a, sqlite3_value* b) {
    const int type = sqlite3_value_type(a);
    if (type != sqlite3_value_type(b)) return false;
    switch (type) {
        case SQLITE_NULL:
            return true;
        case SQLITE_INTEGER:
            return sqlite3_value_int64(a) == sqlite3_value_int64(b);
        case SQLITE_FLOAT:
            return sqlite3_value_double(a) == sqlite3_value_double(b);
        default: {
            const void* x = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(a))
                                                : sqlite3_value_blob(a);
            const void* y = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(b))
                                                : sqlite3_value_blob(b);
            const int n = sqlite3_value_bytes(a);
            return n == sqlite3_value_bytes(b) && (n == 0 || std::memcmp(x, y, size_t(n)) == 0);
        }
    }
}

struct Index {
    QString table, name;
};

// Damage met while reading the table list or an index's columns: the
// indexes cannot be compared.
struct SchemaDamage {};

[[noreturn]] void Check(sqlite3* db, int rc) {
    if (IsDamage(rc)) throw SchemaDamage();
    throw SqliteError(db, rc);
}

// The indexes to compare: on columns only, without a WHERE clause.
std::vector<Index> PlainIndexes(sqlite3* db) {
    int rc = SQLITE_OK;
    Raw q = Prepare(db,
                    QStringLiteral("SELECT m.tbl_name, m.name FROM sqlite_master AS m, "
                                   "pragma_index_list(m.tbl_name) AS l WHERE m.type = 'index' "
                                   "AND l.name = m.name AND l.partial = 0"),
                    rc);
    if (rc != SQLITE_OK) Check(db, rc);
    std::vector<Index> indexes;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW)
        indexes.push_back({Text(q.get(), 0), Text(q.get(), 1)});
    if (rc != SQLITE_DONE) Check(db, rc);
    return indexes;
}

// The key columns of the index with their collation and direction, or an
// empty list for an index on an expression.
QStringList OrderOf(sqlite3* db, const QString& index) {
    int rc = SQLITE_OK;
    Raw q =
        Prepare(db, QStringLiteral("PRAGMA index_xinfo(") + Quoted(index) + QLatin1Char(')'), rc);
    if (rc != SQLITE_OK) Check(db, rc);
    QStringList order;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
        if (sqlite3_column_int(q.get(), 5) == 0) continue;  // the rowid, not a key
        if (sqlite3_column_type(q.get(), 2) == SQLITE_NULL) return {};
        order << Quoted(Text(q.get(), 2)) + QStringLiteral(" COLLATE ") + Quoted(Text(q.get(), 4)) +
                     (sqlite3_column_int(q.get(), 3) ? QStringLiteral(" DESC") : QString());
    }
    if (rc != SQLITE_DONE) Check(db, rc);
    return order;
}

// Steps a reading; false at its end or at damage, which `damaged` tells.
[[nodiscard]] bool Step(sqlite3* db, sqlite3_stmt* s, bool& damaged) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    if (!IsDamage(rc)) throw SqliteError(db, rc);
    damaged = true;
    return false;
}

bool IndexAgrees(sqlite3* db, const Index& index) {
    const QStringList order = OrderOf(db, index.name);
    if (order.isEmpty()) return true;  // not one this check compares
    QStringList keys;
    for (const QString& o : order) keys << o.section(QStringLiteral(" COLLATE "), 0, 0);
    const QString select = QStringLiteral("SELECT ") + keys.join(QStringLiteral(", ")) +
                           QStringLiteral(", rowid FROM ") + Quoted(index.table);
    const QString orderBy =
        QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", ")) + QStringLiteral(", rowid");
    int rc = SQLITE_OK;
    Raw through =
        Prepare(db, select + QStringLiteral(" INDEXED BY ") + Quoted(index.name) + orderBy, rc);
    if (IsDamage(rc)) return false;
    if (rc != SQLITE_OK) throw SqliteError(db, rc);
    Raw table = Prepare(db, select + QStringLiteral(" NOT INDEXED") + orderBy, rc);
    if (IsDamage(rc)) return false;
    if (rc != SQLITE_OK) throw SqliteError(db, rc);
    const int width = int(keys.size()) + 1;
    bool damaged = false;
    for (;;) {
        const bool a = Step(db, through.get(), damaged);
        const bool b = Step(db, table.get(), damaged);
        if (damaged || a != b) return false;
        if (!a) return true;
        for (int i = 0; i < width; ++i)
            if (!SameValue(sqlite3_column_value(through.get(), i),
                           sqlite3_column_value(table.get(), i)))
                return false;
    }
}

}  // namespace

bool IndexesAgreeWithTables(sqlite3* db, QString* which) {
    if (which) which->clear();
    std::vector<Index> indexes;
    try {
        indexes = PlainIndexes(db);
    } catch (const SchemaDamage&) {
        return false;
    }
    for (const Index& index : indexes) {
        bool agrees = false;
        try {
            agrees = IndexAgrees(db, index);
        } catch (const SchemaDamage&) {
            agrees = false;
        }
        if (agrees) continue;
        if (which) *which = index.name;
        return false;
    }
    return true;
}

}  // namespace skyloom
