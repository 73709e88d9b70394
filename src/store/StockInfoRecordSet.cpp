/*
 * Keeps rows of StockInfo in memory, records edits there and writes them back with a check that
 * nobody changed them meanwhile. load() fills rows_; the editing methods only mark rows, and the
 * two commit methods pass the indexes of pending ones to commit(), which calls writeRow() for each
 * inside one transaction. Callers count positions over the rows not deleted, while rows_ still
 * holds the deleted ones, so indexOf() translates between the two. open() must come before any
 * edit or commit.
 */
#include "store/StockInfoRecordSet.h"

#include <QMetaType>
#include <algorithm>

#include "base/AppError.h"
#include "base/MdGeneral.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

// The editor's command; rowid locates each row for its later update, and
// breaks ties in List so that the order is the same on every run.
const QString kQuery = QStringLiteral(
    "SELECT rowid, List, CounterCode, \"No\", Type FROM StockInfo ORDER BY List, rowid");

// Indexed by Field, so the order must follow that enum; load() and the INSERT rely on the same
// order. "No" is quoted because NO is an SQL keyword.
const char* const kColumns[StockInfoRecordSet::kFieldCount] = {"List", "CounterCode", "\"No\"",
                                                               "Type"};

bool IsNumberField(int field) {
    return field == StockInfoRecordSet::List || field == StockInfoRecordSet::No;
}

// A number field takes a whole number within 16 bits, as the field type does;
// text is converted as typed values are everywhere in the program.
QVariant ToInt16Field(const QVariant& value) {
    // A new row whose List or No was never assigned fails here, because its values start as
    // invalid QVariants.
    if (value.isNull()) throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch"));
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::UShort: {
            bool ok = false;
            const qlonglong v = value.toLongLong(&ok);
            if (!ok || v < -32768 || v > 32767)
                throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
            // Widened to the type Statement::value() returns for integers, so a committed value
            // looks the same as a reloaded one.
            return qlonglong(v);
        }
        default:
            return qlonglong(TextToInt16(value.toString()));
    }
}

QVariant ToTextField(const QVariant& value) {
    // Null stays null, so the column receives NULL and not an empty text.
    if (value.isNull()) return QVariant();
    return value.toString();
}

QVariant Converted(int field, const QVariant& value) {
    return IsNumberField(field) ? ToInt16Field(value) : ToTextField(value);
}

AppError RowNotLocated() {
    return AppError(ErrNo::ProviderFailure,
                    QStringLiteral("Row cannot be located for updating. Some values may have been "
                                   "changed since it was last read."));
}

// "a IS ?n AND b IS ?m ...": the row still holds what was read.
QString OriginalMatch(int firstParameter) {
    // IS and not =, because NULL = NULL is not true in SQL and a row read with a NULL would never
    // be found again. With firstParameter 2 the four fields compare with ?2 to ?5.
    QString text;
    for (int f = 0; f < StockInfoRecordSet::kFieldCount; ++f) {
        text += QStringLiteral(" AND %1 IS ?%2")
                    .arg(QString::fromLatin1(kColumns[f]))
                    .arg(firstParameter + f);
    }
    return text;
}

}  // namespace

StockInfoRecordSet::StockInfoRecordSet(QObject* parent) : QObject(parent) {}

StockInfoRecordSet::~StockInfoRecordSet() = default;

void StockInfoRecordSet::checkOpen() const {
    if (!db_)
        throw AppError(ErrNo::InvalidArgument,
                       QStringLiteral("Operation is not allowed when the object is closed."));
}

Connection& StockInfoRecordSet::checkedDb() const {
    checkOpen();
    return *db_;
}

void StockInfoRecordSet::open(Connection& db) {
    // Set before load(), which reaches the connection through checkedDb(); a failed query closes
    // the set again.
    db_ = &db;
    try {
        load();
    } catch (...) {
        db_ = nullptr;
        throw;
    }
}

void StockInfoRecordSet::close() {
    db_ = nullptr;
    rows_.clear();
    position_ = 0;
    emit rowsReset();
    emit currentChanged(position_);
}

void StockInfoRecordSet::requery() {
    checkOpen();
    load();
}

void StockInfoRecordSet::load() {
    // Filled aside and moved in at the end, so a read that fails midway leaves the present rows
    // and position as they were.
    std::vector<Row> rows;
    Statement s = checkedDb().prepare(kQuery);
    while (s.next()) {
        Row row;
        row.rowid = s.value(0).toLongLong();
        for (int f = 0; f < kFieldCount; ++f) row.values[size_t(f)] = s.value(f + 1);
        row.original = row.values;
        rows.push_back(std::move(row));
    }
    rows_ = std::move(rows);
    position_ = rowCount() > 0 ? 1 : 0;
    emit rowsReset();
    emit currentChanged(position_);
}

int StockInfoRecordSet::rowCount() const {
    int n = 0;
    for (const Row& row : rows_)
        if (!row.deleted) ++n;
    return n;
}

// With three rows in rows_ and the one at index 1 deleted, position 2 gives index 2, and position
// 3 gives -1.
int StockInfoRecordSet::indexOf(int position) const {
    if (position < 1) return -1;
    int seen = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].deleted) continue;
        if (++seen == position) return int(i);
    }
    return -1;
}

void StockInfoRecordSet::setCurrent(int position) {
    // Silent when nothing changes. The methods that reshape rows_ emit currentChanged themselves,
    // since the same position may then show another row.
    if (position == position_) return;
    position_ = position;
    emit currentChanged(position_);
}

void StockInfoRecordSet::setPosition(int position) {
    if (indexOf(position) < 0)
        throw AppError(ErrNo::InvalidArgument,
                       QStringLiteral("Either BOF or EOF is True, or the current record has "
                                      "been deleted."));
    setCurrent(position);
}

void StockInfoRecordSet::moveFirst() {
    setCurrent(rowCount() > 0 ? 1 : 0);
}

QVariant StockInfoRecordSet::value(int position, Field field) const {
    const int i = indexOf(position);
    if (i < 0) return QVariant();
    return rows_[size_t(i)].values[size_t(field)];
}

void StockInfoRecordSet::setValue(int position, Field field, const QVariant& value) {
    checkOpen();
    const int i = indexOf(position);
    if (i < 0)
        throw AppError(ErrNo::InvalidArgument,
                       QStringLiteral("Either BOF or EOF is True, or the current record has "
                                      "been deleted."));
    Row& row = rows_[size_t(i)];
    row.values[size_t(field)] = value;
    row.assigned[size_t(field)] = true;
    // A new row keeps its status, otherwise it would be written as an UPDATE of a row the table
    // does not have.
    if (row.status == Status::Unchanged) row.status = Status::Modified;
    emit valueChanged(position, field);
}

bool StockInfoRecordSet::isNew(int position) const {
    const int i = indexOf(position);
    return i >= 0 && rows_[size_t(i)].status == Status::New;
}

bool StockInfoRecordSet::isPending(const Row& row) const {
    return row.deleted || row.status != Status::Unchanged;
}

bool StockInfoRecordSet::hasChanges() const {
    for (const Row& row : rows_)
        if (isPending(row)) return true;
    return false;
}

void StockInfoRecordSet::addNew() {
    checkOpen();
    Row row;
    row.status = Status::New;
    rows_.push_back(std::move(row));
    // The row added is last and not deleted, so its position equals the count.
    position_ = rowCount();
    emit rowsReset();
    emit currentChanged(position_);
}

void StockInfoRecordSet::deleteCurrent() {
    checkOpen();
    const int i = indexOf(position_);
    if (i < 0)
        throw AppError(ErrNo::InvalidArgument,
                       QStringLiteral("Either BOF or EOF is True, or the current record has "
                                      "been deleted."));
    // A new row has nothing in the table to delete; a stored one must stay in rows_ until a commit
    // writes the deletion or discardAll() revives it.
    if (rows_[size_t(i)].status == Status::New)
        rows_.erase(rows_.begin() + i);
    else
        rows_[size_t(i)].deleted = true;
    // Deleting position 2 of 3 stays at 2, the following row; deleting 3 of 3 gives 2, and
    // deleting the sole row gives 0.
    position_ = std::min(position_, rowCount());
    emit rowsReset();
    emit currentChanged(position_);
}

void StockInfoRecordSet::commitCurrent() {
    checkOpen();
    const int i = indexOf(position_);
    // indexOf() skips deleted rows, so a deletion is never written from here, only by commitAll().
    if (i >= 0 && isPending(rows_[size_t(i)])) commit({i});
}

void StockInfoRecordSet::commitAll() {
    checkOpen();
    std::vector<int> indexes;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (isPending(rows_[i])) indexes.push_back(int(i));
    if (!indexes.empty()) commit(indexes);
}

void StockInfoRecordSet::writeRow(const Row& row, qint64& newRowid) {
    Connection& db = checkedDb();
    QVariantList params;
    if (row.deleted) {
        params << row.rowid;
        for (const QVariant& v : row.original) params << v;
        db.execute(QStringLiteral("DELETE FROM StockInfo WHERE rowid = ?1") + OriginalMatch(2),
                   params);
        // Zero changes means that the rowid is gone or one of its four fields differs from what
        // was read.
        if (db.changes() != 1) throw RowNotLocated();
        return;
    }
    if (row.status == Status::New) {
        for (int f = 0; f < kFieldCount; ++f) params << Converted(f, row.values[size_t(f)]);
        db.execute(QStringLiteral("INSERT INTO StockInfo (List, CounterCode, \"No\", Type) "
                                  "VALUES (?1, ?2, ?3, ?4)"),
                   params);
        newRowid = db.lastInsertRowId();
        return;
    }
    // Only the fields assigned are written, so a stored value the editor never
    // touched is never converted.
    QString set;
    // ?1 is the rowid and ?2 to ?5 the original values, so new values start at ?6: with List and
    // No assigned, the SET part is List = ?6, "No" = ?7.
    params << row.rowid;
    for (const QVariant& v : row.original) params << v;
    for (int f = 0; f < kFieldCount; ++f) {
        if (!row.assigned[size_t(f)]) continue;
        params << Converted(f, row.values[size_t(f)]);
        if (!set.isEmpty()) set += QStringLiteral(", ");
        set += QStringLiteral("%1 = ?%2").arg(QString::fromLatin1(kColumns[f])).arg(params.size());
    }
    if (set.isEmpty()) return;
    db.execute(QStringLiteral("UPDATE StockInfo SET ") + set + QStringLiteral(" WHERE rowid = ?1") +
                   OriginalMatch(2),
               params);
    if (db.changes() != 1) throw RowNotLocated();
}

void StockInfoRecordSet::commit(const std::vector<int>& indexes) {
    Connection& db = checkedDb();
    // Rowids are collected apart from the rows, which stay untouched until COMMIT succeeds; a
    // failure therefore leaves every change pending.
    std::vector<qint64> newRowids(indexes.size(), 0);
    // IMMEDIATE takes the write lock at once, so a busy database is reported before any row is
    // written.
    db.execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        for (size_t k = 0; k < indexes.size(); ++k)
            writeRow(rows_[size_t(indexes[k])], newRowids[k]);
        db.execute(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            db.execute(QStringLiteral("ROLLBACK"));
        } catch (...) {
            // The original failure is the one to report.
        }
        throw;
    }

    // Written: the rows now hold what the database holds.
    for (size_t k = 0; k < indexes.size(); ++k) {
        Row& row = rows_[size_t(indexes[k])];
        if (row.deleted) continue;
        // Must precede the reset of status below, which also decides which fields are converted.
        if (row.status == Status::New) row.rowid = newRowids[k];
        for (int f = 0; f < kFieldCount; ++f) {
            if (row.status == Status::New || row.assigned[size_t(f)])
                row.values[size_t(f)] = Converted(f, row.values[size_t(f)]);
        }
        row.original = row.values;
        row.assigned = {};
        row.status = Status::Unchanged;
    }
    // Erased only after the loop, because indexes refers to places in rows_. Positions never
    // counted these rows, so position_ still names the same row.
    std::erase_if(rows_, [](const Row& row) { return row.deleted; });
    emit rowsReset();
    emit currentChanged(position_);
}

void StockInfoRecordSet::discardAll() {
    // New rows have no original to return to, so they go before the rest are restored from memory,
    // without a query.
    std::erase_if(rows_, [](const Row& row) { return row.status == Status::New; });
    for (Row& row : rows_) {
        row.values = row.original;
        row.assigned = {};
        row.status = Status::Unchanged;
        row.deleted = false;
    }
    position_ = rowCount() > 0 ? 1 : 0;
    emit rowsReset();
    emit currentChanged(position_);
}

}  // namespace skyloom
