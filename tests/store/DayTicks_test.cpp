#include "store/DayTicks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

#include "base/DateLib.h"
#include "base/Globals.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/ProgramFolder.h"

using namespace skyloom;

namespace {

class DayTicksTest : public ::testing::Test {
  protected:
    DayTicksTest() {
        gsDataPath = folder.root() + "/data/";
        QDir().mkpath(gsDataPath);
        path = TickDatabasePath("FKLI");
        CopyTemplate(TickTemplatePath(), path);
        Connection db = open();
        // Stored out of time order; two ticks share a second.
        const QStringList rows = {
            "2008-03-24 09:00:05|1|101.5|3|B", "2008-03-23 23:59:59|2|100|1|S",
            "2008-03-25 00:00:00|3|102|2|B",   "2008-03-24 00:00:00|4|100.5|4|S",
            "2008-03-24 09:00:05|5|101|5|B",   "2008-03-24 23:59:59|6|99.5|6|S"};
        for (const QString& row : rows) {
            const QStringList f = row.split('|');
            db.execute(
                "INSERT INTO Counter (DateTime, No, Price, Volume, Type) "
                "VALUES (?1, ?2, ?3, ?4, ?5)",
                {f[0], f[1].toInt(), f[2].toDouble(), f[3].toInt(), f[4]});
        }
    }

    Connection open() const {
        return Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    }

    // "time price volume type" per tick, as read.
    static QStringList Texts(const std::vector<DayTick>& ticks) {
        QStringList out;
        for (const DayTick& t : ticks)
            out << t.dateTime.toString() + " " + t.price.toString() + " " + t.volume.toString() +
                       " " + t.type.toString();
        return out;
    }

    test::ProgramFolder folder;
    QString path;
};

// The whole calendar day, from its midnight to the last second before the
// next one, newest first and, within a second, in falling No order; the time
// of day of the argument plays no part.
TEST_F(DayTicksTest, OneCalendarDayNewestFirst) {
    Connection db = open();
    const QStringList expected = {"2008-03-24 23:59:59 99.5 6 S", "2008-03-24 09:00:05 101 5 B",
                                  "2008-03-24 09:00:05 101.5 3 B", "2008-03-24 00:00:00 100.5 4 S"};
    EXPECT_EQ(Texts(ReadDayTicks(db, DateTime::fromParts(2008, 3, 24))), expected);
    EXPECT_EQ(Texts(ReadDayTicks(db, DateTime::fromParts(2008, 3, 24, 15, 30, 0))), expected);

    // The last day a date-time can hold has no next midnight to end it.
    db.execute(
        "INSERT INTO Counter (DateTime, No, Price, Volume, Type) VALUES "
        "('9999-12-30 23:59:59', 7, 98, 1, 'B'), ('9999-12-31 00:00:00', 8, 97, 2, 'S'), "
        "('9999-12-31 23:59:59', 9, 96, 3, 'B')");
    EXPECT_EQ(Texts(ReadDayTicks(db, DateTime::fromParts(9999, 12, 31, 12, 0, 0))),
              QStringList({"9999-12-31 23:59:59 96 3 B", "9999-12-31 00:00:00 97 2 S"}));
}

TEST_F(DayTicksTest, DayWithoutTicksIsEmpty) {
    Connection db = open();
    EXPECT_TRUE(ReadDayTicks(db, DateTime::fromParts(2008, 3, 26)).empty());
}

}  // namespace
