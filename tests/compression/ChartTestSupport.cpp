/*
 * Prepares the settings, chart list and tick databases that chart builder tests run on, and reads
 * the finished charts back as text. Ticks go in and bars come out as '|'-separated strings, so
 * tests can compare plain string lists. No connection is kept between calls; the methods share
 * only the files on disk and the globals set at construction.
 */
#include "ChartTestSupport.h"

#include <QDir>
#include <QFile>

#include "base/Globals.h"

namespace skyloom::test {

ChartFixture::ChartFixture() {
    fastProcessingEnabled = true;
    // The trailing slash is needed because tests append file names directly, as in gsDataPath +
    // "rebuild.skd".
    gsDataPath = folder.root() + "/data/";
    QDir().mkpath(gsDataPath);
}

void ChartFixture::charts(const QList<std::tuple<QString, int, QString>>& rows) {
    Connection db = Connection::open(ConnectionStringFor(MainDatabasePath()));
    db.execute("DELETE FROM StockInfo");
    int list = 0;
    for (const auto& [code, no, type] : rows)
        db.execute("INSERT INTO StockInfo (List, CounterCode, No, Type) VALUES (?1, ?2, ?3, ?4)",
                   {++list, code, no, type});
}

void ChartFixture::addTicks(const QString& code, const QStringList& ticks) {
    const QString path = TickDatabasePath(code);
    // Only a missing database is copied from the template, so later calls append, and one made by
    // makeOlderTickDatabase keeps its looser checks.
    if (!QFile::exists(path)) CopyTemplate(TickTemplatePath(), path);
    Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    db.execute("BEGIN");
    for (const QString& t : ticks) {
        // All five fields must be present, since f[4] is read unchecked; text that is not a number
        // is stored as 0.
        const QStringList f = t.split('|');
        db.execute(
            "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
            "VALUES (?1, ?2, ?3, ?4, 'B', ?5)",
            {f[0], f[1].toInt(), f[2].toDouble(), f[3].toInt(), f[4].toInt()});
    }
    db.execute("COMMIT");
}

void ChartFixture::makeOlderTickDatabase(const QString& code) {
    const QString path = TickDatabasePath(code);
    // Ticks already stored for the code are lost here; a leftover Counter table would make the
    // CREATE TABLE fail.
    QFile::remove(path);
    QFile file(path);
    file.open(QIODevice::WriteOnly);  // an empty file is an empty database
    file.close();
    Connection db = Connection::open(ConnectionStringFor(path));
    db.execute(
        "CREATE TABLE Counter (DateTime TEXT CHECK (DateTime IS NULL OR DateTime GLOB "
        "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'), "
        "\"No\" INTEGER CHECK (\"No\" BETWEEN -2147483648 AND 2147483647), Price REAL, "
        "Volume INTEGER CHECK (Volume BETWEEN -2147483648 AND 2147483647), Type TEXT, "
        "OpenInt INTEGER CHECK (OpenInt BETWEEN -2147483648 AND 2147483647)) STRICT");
    db.execute("CREATE INDEX Counter_DateTime_No ON Counter (DateTime, \"No\")");
}

// firstSecond shifts time, number, price and open interest together, so a later call can carry on
// the same day: n = 2 with firstSecond = 3 gives 09:00:03, No 4, price 103, then 09:00:04, No 5,
// price 104.
void ChartFixture::addDayTicks(const QString& code, const QString& day, int n, int firstSecond) {
    QStringList ticks;
    const DateTime start = ParseStored(day + " 09:00:00");
    for (int i = 0; i < n; ++i)
        ticks << QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(start.addSeconds(firstSecond + i).stored())
                     .arg(firstSecond + i + 1)
                     .arg(100 + firstSecond + i)
                     .arg(10)
                     .arg(firstSecond + i);
    addTicks(code, ticks);
}

QStringList ChartFixture::bars(const QString& chartPath) const {
    Connection db = Connection::open(ConnectionStringFor(chartPath, true));
    // rowid settles the order of bars sharing DateTime and No. The loop below reads ten columns,
    // so the two must change together.
    Statement q = db.prepare(
        "SELECT DateTime, No, Open, High, Low, Close, Volume, OpenInt, "
        "TradeDate, Tick FROM Counter ORDER BY DateTime, No, rowid");
    QStringList out;
    while (q.next()) {
        QStringList f;
        for (int i = 0; i < 10; ++i) f << q.value(i).toString();
        out << f.join('|');
    }
    return out;
}

QString ChartFixture::bookmark(const QString& chartPath) const {
    Connection db = Connection::open(ConnectionStringFor(chartPath, true));
    Statement q = db.prepare("SELECT LastDateTime FROM LastCompressDateTime");
    // The marker tells a chart without a bookmark row from one whose bookmark is empty text.
    return q.next() ? q.value(0).toString() : QStringLiteral("<none>");
}

}  // namespace skyloom::test
