/*
 * Turns one day's ticks into the text of a read-only four-column table and sorts them by a
 * column's raw values. The table kColumns drives it all: each entry points at a DayTick member and
 * carries its cell formatter, alignment, width and sort rule, so data, headerData, designWidth,
 * sortField and sorted agree on what a column is. setRows replaces the rows as a whole and leaves
 * their order alone; a caller wanting another order passes them through sorted first.
 */
#include "ui/TransactionModel.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "base/AppError.h"
#include "base/DateLib.h"

namespace skyloom {

namespace {

// "dd-mmm-yyyy hh:nn:ss"; a value that is not a stored date-time as it is.
QString DateTimeCell(const QVariant& value) {
    if (value.isNull()) return QString();
    try {
        return ParseStored(value.toString()).dayMonYearTime();
    } catch (const AppError&) {
        return value.toString();
    }
}

// "#,##0.00;(#,##0.00)" and "#,##0;(#,##0)": thousands grouped, negatives in
// brackets; "." and "," whatever the locale, as everywhere in the program.
QString NumberCell(const QVariant& value, int decimals) {
    if (value.isNull()) return QString();
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok) return value.toString();
    // The sign is left out here so that the grouping below counts digits only; the brackets carry
    // it at the end.
    QString digits = QString::number(std::abs(v), 'f', decimals);
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    // Commas go in from right to left, so an insertion never shifts the places still to come. With
    // two decimals 1234567.5 is "1234567.50" with its point at 7: a comma at 4 gives
    // "1234,567.50", one at 1 gives "1,234,567.50". Without a point the count starts at the end of
    // the text. The test at > 0 keeps "123" from becoming ",123".
    for (qsizetype at = (point < 0 ? digits.size() : point) - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return v < 0 ? QLatin1Char('(') + digits + QLatin1Char(')') : digits;
}

// A null value sorts before every other.
int CompareValues(const QVariant& a, const QVariant& b, bool text) {
    // Two nulls give 0 - 0, equal; a null only in a gives 0 - 1, so a comes first.
    if (a.isNull() || b.isNull()) return int(!a.isNull()) - int(!b.isNull());
    if (text) return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
    const double x = a.toDouble();
    const double y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

QString PriceCell(const QVariant& value) {
    return NumberCell(value, 2);
}
QString VolumeCell(const QVariant& value) {
    return NumberCell(value, 0);
}
QString TextCell(const QVariant& value) {
    return value.toString();
}

// The grid's columns in their order: header, design width, the tick's value
// and its cell text and alignment, the field a header click sorts by and
// whether it sorts as text (else as a number).
struct Column {
    const char* header;
    int width;  // twips
    // A pointer to member, so that the display and the sort read the same field of whichever tick
    // they are given.
    QVariant DayTick::*value;
    QString (*cell)(const QVariant&);
    Qt::Alignment alignment;
    const char* sortField;
    bool sortsAsText;
};
const Column kColumns[] = {
    {"Date Time", 1740, &DayTick::dateTime, DateTimeCell, Qt::AlignLeft, "[DateTime]", true},
    {"Index", 1500, &DayTick::price, PriceCell, Qt::AlignRight, "Price", false},
    {"Type", 1140, &DayTick::type, TextCell, Qt::AlignLeft, "Type", true},
    {"Volume", 1200, &DayTick::volume, VolumeCell, Qt::AlignRight, "Volume", false},
};
// An entry added to or taken from kColumns without changing kColumnCount stops the build, as
// IsColumn guards the array by that count.
static_assert(std::size(kColumns) == TransactionModel::kColumnCount);

bool IsColumn(int column) {
    return column >= 0 && column < TransactionModel::kColumnCount;
}

}  // namespace

TransactionModel::TransactionModel(QObject* parent) : QAbstractTableModel(parent) {}

int TransactionModel::designWidth(int column) {
    return IsColumn(column) ? kColumns[column].width : 0;
}

QString TransactionModel::sortField(int column) {
    return IsColumn(column) ? QString::fromLatin1(kColumns[column].sortField) : QString();
}

std::vector<DayTick> TransactionModel::sorted(std::vector<DayTick> rows, int column,
                                              bool descending) {
    if (!IsColumn(column)) return rows;
    QVariant DayTick::*const value = kColumns[column].value;
    const bool text = kColumns[column].sortsAsText;
    // Descending swaps the test instead of reversing the result, so ticks with equal values keep
    // their order both ways. Nulls then come last.
    std::stable_sort(rows.begin(), rows.end(), [&](const DayTick& a, const DayTick& b) {
        const int c = CompareValues(a.*value, b.*value, text);
        return descending ? c > 0 : c < 0;
    });
    return rows;
}

void TransactionModel::setRows(std::vector<DayTick> rows) {
    // Attached views drop their indexes and read the row count again, so the rows may change only
    // between these two calls.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int TransactionModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TransactionModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant TransactionModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !IsColumn(index.column()) || index.row() < 0 ||
        size_t(index.row()) >= rows_.size())
        return QVariant();
    const Column& column = kColumns[index.column()];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return column.cell(rows_[size_t(index.row())].*column.value);
        case Qt::TextAlignmentRole:
            return int((column.alignment | Qt::AlignVCenter).toInt());
        default:
            return QVariant();
    }
}

QVariant TransactionModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Record selectors, not row numbers.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !IsColumn(section))
        return QVariant();
    return QString::fromLatin1(kColumns[section].header);
}

Qt::ItemFlags TransactionModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

}  // namespace skyloom
