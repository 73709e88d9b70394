/*
 * Reads two tables back through connections of its own and turns each row into one line of text,
 * so that a test can compare whole tables as string lists.
 */
#include "support/ListRows.h"

#include "store/DataFiles.h"
#include "store/mdDb.h"

namespace skyloom::test {

QStringList StockInfoRows() {
    QStringList out;
    Connection db = Connection::open(ConnectionStringFor(MainDatabasePath()));
    // rowid settles the order of rows that share a List value, which keeps the result the same
    // from run to run.
    Statement s =
        db.prepare("SELECT List, CounterCode, \"No\", Type FROM StockInfo ORDER BY List, rowid");
    while (s.next())
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(s.value(0).toString(), s.value(1).toString(), s.value(2).toString(),
                        s.value(3).toString());
    return out;
}

QStringList ListLiveRows() {
    QStringList out;
    Connection db = Connection::open(ConnectionStringFor(StockListPath()));
    Statement s = db.prepare("SELECT Code, Name, FullName FROM ListLive ORDER BY rowid");
    while (s.next())
        out << s.value(0).toString() + " | " + s.value(1).toString() + " | " +
                   s.value(2).toString();
    return out;
}

}  // namespace skyloom::test
