/*
 * Checks the table model behind the transaction grid without any window: first the text, alignment
 * and flags of its cells, then the static sort and the per-column field names and widths. Rows are
 * built as variants, so that nulls and text that is neither a date nor a number can be put in any
 * column.
 */
#include "ui/TransactionModel.h"

#include <gtest/gtest.h>

using namespace skyloom;

namespace {

// Arguments come in column order, 0 to 3; a default QVariant stands for a database null.
DayTick Row(const QVariant& dateTime, const QVariant& price, const QVariant& type,
            const QVariant& volume) {
    return DayTick{dateTime, price, type, volume};
}

QStringList Column(const TransactionModel& model, int column) {
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) out << model.index(r, column).data().toString();
    return out;
}

}  // namespace

TEST(TransactionModel, CellsAlignmentHeadersAndNulls) {
    TransactionModel model;
    // One row of proper values, one of nulls and one of text that can't be converted. Nulls show
    // as empty text, and unconvertible text is shown as it is.
    model.setRows({Row(QStringLiteral("2008-01-01 09:15:07"), 1234.5, QStringLiteral("B"), -2500),
                   Row(QVariant(), QVariant(), QVariant(), QVariant()),
                   Row(QStringLiteral("not a date"), QStringLiteral("x"), QStringLiteral("S"),
                       QStringLiteral("y"))});
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 4);
    EXPECT_EQ(Column(model, 0), (QStringList{"01-Jan-2008 09:15:07", "", "not a date"}));
    EXPECT_EQ(Column(model, 1), (QStringList{"1,234.50", "", "x"}));
    EXPECT_EQ(Column(model, 2), (QStringList{"B", "", "S"}));
    // Negative numbers go in parentheses in place of a minus sign, so -2500 reads (2,500).
    EXPECT_EQ(Column(model, 3), (QStringList{"(2,500)", "", "y"}));

    const Qt::Alignment alignments[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignLeft,
                                        Qt::AlignRight};
    for (int c = 0; c < 4; ++c) {
        const int alignment = model.index(0, c).data(Qt::TextAlignmentRole).toInt();
        EXPECT_EQ(alignment, int((alignments[c] | Qt::AlignVCenter).toInt())) << c;
        EXPECT_FALSE(model.flags(model.index(0, c)).testFlag(Qt::ItemIsEditable));
    }
    // Record selectors, not row numbers.
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    // Row 3 is one past the end and must yield an invalid value.
    EXPECT_FALSE(model.index(3, 0).data().isValid());
}

TEST(TransactionModel, SortRulesPerColumn) {
    // The volumes 20, 100 and 3 all differ, so the volume alone identifies a row after sorting.
    const std::vector<DayTick> rows = {
        Row(QStringLiteral("2008-03-05 09:00:02"), 10, QStringLiteral("b"), 20),
        Row(QStringLiteral("2008-03-05 09:00:01"), 9.5, QVariant(), 100),
        Row(QVariant(), 10, QStringLiteral("A"), 3),
    };
    // Descending is not ascending reversed, because ties stay in input order. On column 1 the
    // prices are 10, 9.5 and 10: ascending gives {1, 0, 2} and descending {0, 2, 1}, with row 0
    // before row 2 both times. Column 7 doesn't exist and leaves the rows as they were.
    struct Case {
        int column;
        bool descending;
        std::vector<int> order;  // indexes into rows
    };
    // Nulls first ascending; numbers as numbers (3 < 20 < 100); text without
    // case; equal values keep their order.
    const Case cases[] = {
        {0, false, {2, 1, 0}}, {0, true, {0, 1, 2}},  {1, false, {1, 0, 2}}, {1, true, {0, 2, 1}},
        {2, false, {1, 2, 0}}, {3, false, {2, 0, 1}}, {3, true, {1, 0, 2}},  {7, false, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        const std::vector<DayTick> sorted = TransactionModel::sorted(rows, c.column, c.descending);
        // Must stop the test on a mismatch, since the loop indexes the expected order by the
        // sorted size.
        ASSERT_EQ(sorted.size(), rows.size());
        for (size_t i = 0; i < sorted.size(); ++i)
            EXPECT_EQ(sorted[i].volume, rows[size_t(c.order[i])].volume)
                << "column " << c.column << (c.descending ? " desc" : " asc") << " at " << i;
    }
    const char* const fields[] = {"[DateTime]", "Price", "Type", "Volume"};
    // Design units, not pixels: the grid's columns are these divided by 15, so 1740 becomes 116.
    const int widths[] = {1740, 1500, 1140, 1200};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(TransactionModel::sortField(c), fields[c]);
        EXPECT_EQ(TransactionModel::designWidth(c), widths[c]);
    }
}
