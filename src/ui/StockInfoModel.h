#pragma once

#include <QAbstractTableModel>

namespace skyloom {

class StockInfoRecordSet;

// The counter editor's grid over its record set: one row per row of the set,
// columns List, Counter Code, Compression, Type. Read-only; the editor
// changes rows through its three fields.
class StockInfoModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit StockInfoModel(StockInfoRecordSet& rows, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index,
                                int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    StockInfoRecordSet& rows_;
};

}  // namespace skyloom
