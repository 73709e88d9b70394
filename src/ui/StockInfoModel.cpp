/*
 * Presents the counter record set to a Qt view as a flat, read-only table without keeping a copy
 * of it. Cells are read from the set when the view asks, and the set's two signals are turned into
 * a model reset or a one-cell change. The set numbers its rows from 1 and Qt from 0, so each
 * crossing shifts by one. The set must outlive the model.
 */
#include "ui/StockInfoModel.h"

#include "store/StockInfoRecordSet.h"

namespace skyloom {

StockInfoModel::StockInfoModel(StockInfoRecordSet& rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows) {
    // The set has already changed when it tells: a reset is the honest report.
    connect(&rows_, &StockInfoRecordSet::rowsReset, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(&rows_, &StockInfoRecordSet::valueChanged, this, [this](int position, int field) {
        // Position 3 becomes model row 2; field numbers serve as column numbers unshifted.
        const QModelIndex i = index(position - 1, field);
        emit dataChanged(i, i, {Qt::DisplayRole});
    });
}

int StockInfoModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_.rowCount();
}

int StockInfoModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : StockInfoRecordSet::kFieldCount;
}

QVariant StockInfoModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
    return rows_.value(index.row() + 1, StockInfoRecordSet::Field(index.column())).toString();
}

QVariant StockInfoModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    // Indexed by column, so the order must stay that of the set's fields.
    static const char* const captions[] = {"List", "Counter Code", "Compression", "Type"};
    if (section < 0 || section >= StockInfoRecordSet::kFieldCount) return QVariant();
    return QString::fromLatin1(captions[section]);
}

Qt::ItemFlags StockInfoModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

}  // namespace skyloom
