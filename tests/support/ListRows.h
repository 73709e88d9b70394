#pragma once

#include <QStringList>

namespace skyloom::test {

// The rows of the main database's chart list as another reader sees them,
// in List order: "List Code No Type".
QStringList StockInfoRows();

// The rows of the stock list's ListLive table in the order written:
// "Code | Name | FullName".
QStringList ListLiveRows();

}  // namespace skyloom::test
