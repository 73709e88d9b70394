#pragma once

#include <QObject>
#include <QVariant>
#include <array>
#include <vector>

namespace skyloom {

class Connection;

// The counter editor's rows of table StockInfo, held in memory with
// batch-optimistic behaviour: values assigned, rows added and rows deleted
// stay here until they are committed (the current row alone or every changed
// row at once) or discarded all at once. A commit is all or nothing: when the
// database refuses any part of it, nothing is written and every change stays
// pending, so the user can correct it and commit again.
//
// Positions count from 1 over the rows not deleted; 0 means no current row.
class StockInfoRecordSet : public QObject {
    Q_OBJECT

  public:
    enum Field { List = 0, CounterCode = 1, No = 2, Type = 3 };
    static constexpr int kFieldCount = 4;

    explicit StockInfoRecordSet(QObject* parent = nullptr);
    ~StockInfoRecordSet() override;

    // Runs the editor's query on db, which must outlive the record set or the
    // next close(). The first row becomes current.
    void open(Connection& db);
    [[nodiscard]] bool isOpen() const { return db_ != nullptr; }
    // Drops the rows; changes not committed are lost.
    void close();
    // Runs the query again (rows in List order); pending changes are dropped.
    void requery();

    [[nodiscard]] int rowCount() const;
    [[nodiscard]] int position() const { return position_; }
    // 1..rowCount(); anything else is ErrNo::InvalidArgument.
    void setPosition(int position);
    // First row, or no current row when the set is empty.
    void moveFirst();

    [[nodiscard]] QVariant value(int position, Field field) const;
    [[nodiscard]] QVariant value(Field field) const { return value(position_, field); }
    // Values are kept as given; number fields are converted when committed.
    void setValue(int position, Field field, const QVariant& value);
    void setValue(Field field, const QVariant& value) { setValue(position_, field, value); }

    // A row added and not yet committed.
    [[nodiscard]] bool isNew(int position) const;
    [[nodiscard]] bool hasChanges() const;

    // Appends an empty row and makes it current.
    void addNew();
    // Marks the current row deleted (a new row is dropped at once). The row
    // that follows becomes current, or the new last row.
    void deleteCurrent();

    // Writes the current row's changes, or every pending change, in one
    // transaction. List and No must hold whole numbers within 16 bits: an
    // empty or non-numeric value is ErrNo::TypeMismatch, a value beyond 16 bits
    // ErrNo::Overflow; what the database refuses keeps its own error. A row
    // changed or removed by someone else since it was read is not located and
    // fails the commit as well.
    void commitCurrent();
    void commitAll();
    // Drops every pending change: new rows go, assigned values return to what
    // was read, deleted rows come back. The first row becomes current.
    void discardAll();

  signals:
    // Rows were added, removed, reloaded or discarded.
    void rowsReset();
    void valueChanged(int position, int field);
    void currentChanged(int position);

  private:
    enum class Status { Unchanged, Modified, New };
    struct Row {
        qint64 rowid = 0;
        std::array<QVariant, kFieldCount> values;
        std::array<QVariant, kFieldCount> original;
        std::array<bool, kFieldCount> assigned{};
        Status status = Status::Unchanged;
        bool deleted = false;
    };

    // Both throw while the record set is closed.
    void checkOpen() const;
    [[nodiscard]] Connection& checkedDb() const;
    void load();
    [[nodiscard]] int indexOf(int position) const;  // into rows_, or -1
    [[nodiscard]] bool isPending(const Row& row) const;
    void commit(const std::vector<int>& indexes);
    void writeRow(const Row& row, qint64& newRowid);
    void setCurrent(int position);

    Connection* db_ = nullptr;
    std::vector<Row> rows_;
    int position_ = 0;
};

}  // namespace skyloom
