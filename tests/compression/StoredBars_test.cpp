/*
 * Checks the readers of a stored chart: the row count, the newest bar and the StoredBars cursor.
 * The fixture opens an empty chart copied from the template, addBar() inserts rows straight into
 * its Counter table, and the readers then use the same connection.
 */
#include <gtest/gtest.h>

#include "ChartTestSupport.h"
#include "compression/ChartBars.h"

using namespace skyloom;

namespace {

class StoredBarsTest : public ::testing::Test, public test::ChartFixture {
  protected:
    // The copy comes first because it supplies the Counter table that addBar() needs.
    StoredBarsTest() : path(chartPath("FKLI1", 5, "T")) {
        CopyTemplate(ChartTemplatePath(), path);
        db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    }

    // The date-time and tick are variants so that a test can store null. Open, high and low are
    // constant, which leaves close to tell rows apart.
    void addBar(const QVariant& dateTime, int no, double close, const QVariant& tick) {
        db.execute(
            "INSERT INTO Counter (DateTime, \"No\", Open, High, Low, Close, Volume, OpenInt, "
            "TradeDate, Tick) VALUES (?1, ?2, 1.5, 2, 1, ?3, 10, 0, NULL, ?4)",
            {dateTime, no, close, tick});
    }

    QString path;
    Connection db;
};

}  // namespace

TEST_F(StoredBarsTest, AnEmptyChartHasNoRowsAndNoNewestBar) {
    EXPECT_EQ(CountChartRows(db), 0);
    EXPECT_FALSE(NewestStoredBar(db).has_value());
    StoredBars bars(db);
    EXPECT_TRUE(bars.atEnd());
    // Rows are numbered from 1, so 0 means there is none.
    EXPECT_EQ(bars.position(), 0);
    EXPECT_TRUE(StoredBars().atEnd());
}

TEST_F(StoredBarsTest, EveryRowInBarOrderWithItsStoredValues) {
    addBar(QStringLiteral("2003-01-15 09:00:02"), 1, 4, 3);
    addBar(QStringLiteral("2003-01-15 09:00:01"), 2, 3, 1);
    addBar(QVariant(), 9, 9, QVariant());  // no date-time: counted, first in bar order
    addBar(QStringLiteral("2003-01-15 09:00:01"), 1, 2, 2);

    EXPECT_EQ(CountChartRows(db), 4);
    // The newest bar is the latest by date-time, here the row inserted first, not the last one
    // added.
    const auto newest = NewestStoredBar(db);
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->dateTime, "2003-01-15 09:00:02");
    EXPECT_EQ(newest->no, 1);

    QStringList rows;
    for (StoredBars bars(db); !bars.atEnd(); bars.advance()) {
        QStringList fields{QString::number(bars.position())};
        for (int i = 0; i < kStoredBarColumnCount; ++i)
            fields << (bars.value(i).isNull() ? QStringLiteral("null") : bars.value(i).toString());
        rows << fields.join('|');
    }
    // Closes went in as 4, 3, 9, 2 and come out as 9, 2, 3, 4: null first, then by date-time, with
    // the number deciding between the two rows at 09:00:01.
    EXPECT_EQ(rows, (QStringList{
                        "1|null|9|1.5|2|1|9|10|0|null|null",
                        "2|2003-01-15 09:00:01|1|1.5|2|1|2|10|0|null|2",
                        "3|2003-01-15 09:00:01|2|1.5|2|1|3|10|0|null|1",
                        "4|2003-01-15 09:00:02|1|1.5|2|1|4|10|0|null|3",
                    }));
    EXPECT_STREQ(kStoredBarColumns[0], "DateTime");
    EXPECT_STREQ(kStoredBarColumns[kStoredBarColumnCount - 1], "Tick");
}
