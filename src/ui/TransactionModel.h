#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "store/DayTicks.h"

namespace skyloom {

// The transaction viewer's grid over one day's ticks: columns Date Time,
// Index, Type, Volume, each with its design width, cell format and the
// field a header click sorts by. Read-only; the viewer hands it the rows to
// show, in the order to show them.
class TransactionModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    static constexpr int kColumnCount = 4;

    explicit TransactionModel(QObject* parent = nullptr);

    // The column's design width in twips.
    [[nodiscard]] static int designWidth(int column);
    // The field a click on the column's header sorts by ("[DateTime]",
    // "Price", "Type", "Volume").
    [[nodiscard]] static QString sortField(int column);
    // rows ordered by the column's values, ascending or descending; equal
    // values keep their order. A null value sorts before every other.
    [[nodiscard]] static std::vector<DayTick> sorted(std::vector<DayTick> rows, int column,
                                                     bool descending);

    void setRows(std::vector<DayTick> rows);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index,
                                int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::vector<DayTick> rows_;
};

}  // namespace skyloom
