#pragma once

#include <QString>
#include <QStringList>

namespace skyloom::test {

// Every row of a tick database's Counter table in tick order, one text per
// row: "DateTime|No|Price|Volume|Type|OpenInt" (price with full precision).
QStringList TickRows(const QString& path);

// The stored form of a price: the 32-bit value nearest the text, widened.
QString StoredPrice(double value);

}  // namespace skyloom::test
