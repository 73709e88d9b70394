/*
 * Reads a tick table as text rows for exact comparison, and gives an expected price the same text
 * that TickRows() prints for its stored value.
 */
#include "support/TickRows.h"

#include "store/DataFiles.h"
#include "store/mdDb.h"

namespace skyloom::test {

QString StoredPrice(double value) {
    // Going through float reproduces the rounding of 32-bit storage, and 17 digits tell any two
    // doubles apart: 0.1 becomes "0.10000000149011612".
    return QString::number(static_cast<double>(static_cast<float>(value)), 'g', 17);
}

QStringList TickRows(const QString& path) {
    Connection db = Connection::open(ConnectionStringFor(path, true));
    Statement q = db.prepare(QStringLiteral(
        "SELECT DateTime, No, Price, Volume, Type, OpenInt FROM Counter ORDER BY DateTime, No"));
    QStringList rows;
    while (q.next())
        rows << QStringLiteral("%1|%2|%3|%4|%5|%6")
                    .arg(q.value(0).toString(), q.value(1).toString(),
                         QString::number(q.value(2).toDouble(), 'g', 17), q.value(3).toString(),
                         q.value(4).toString(), q.value(5).toString());
    return rows;
}

}  // namespace skyloom::test
