#pragma once

#include <QString>
#include <QStringList>
#include <tuple>

#include "base/DateLib.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/FakeHost.h"
#include "support/PinnedClock.h"
#include "support/ProgramFolder.h"

namespace skyloom::test {

// A scratch program folder with a data folder, one tick database and the
// clock set well after the ticks, for chart builder tests.
class ChartFixture {
  public:
    ChartFixture();

    // Adds ticks "YYYY-MM-DD HH:MM:SS|No|Price|Volume|OpenInt" to the code's tick database.
    void addTicks(const QString& code, const QStringList& ticks);
    // Makes the code's tick database as the templates before the calendar
    // check did: any text of the digit pattern passes ("2003-02-30 ...").
    void makeOlderTickDatabase(const QString& code);
    // Adds n ticks in one day from 09:00:00, one per second, numbered 1.., priced 100 + i.
    void addDayTicks(const QString& code, const QString& day, int n, int firstSecond = 0);
    // StockInfo holding these charts only (code, number, type), in list order.
    void charts(const QList<std::tuple<QString, int, QString>>& rows);
    QString tickPath(const QString& code) const { return TickDatabasePath(code); }
    QString chartPath(const QString& code, int no, const QString& type) const {
        return ChartFilePath(code, static_cast<qint16>(no), type);
    }
    // Bars in chart order: "DateTime|No|Open|High|Low|Close|Volume|OpenInt|TradeDate|Tick".
    QStringList bars(const QString& chartPath) const;
    QString bookmark(const QString& chartPath) const;

    ProgramFolder folder;
    PinnedClock clock{DateTime::fromParts(2003, 3, 1, 12, 0, 0)};
    FakeHost host;
};

}  // namespace skyloom::test
