#pragma once

#include <QString>
#include <QVariant>
#include <vector>

// The charting program's stock list: table ListLive of stckinfo.skd in the
// data folder, one entry per chart of StockInfo, in the editor's order.
namespace skyloom {

class StockInfoRecordSet;

struct ListLiveEntry {
    QString code;
    QString name;
    QString fullName;

    bool operator==(const ListLiveEntry&) const = default;
};

// FKLI1, 5, M gives FKLI15M, "FKLI1 5M" and "FKLI Spot Month 5 Minutes".
// Codes and types compare exactly. A code without a prefix of its own is
// named by itself and a blank ("ABC 10 Ticks"); a type other than M or T
// adds no word.
[[nodiscard]] ListLiveEntry ListLiveEntryFor(const QString& counterCode, const QVariant& no,
                                             const QString& type);

// The entries for the record set's rows from the first to the last. A row
// added and never committed is not a chart yet and is left out.
[[nodiscard]] std::vector<ListLiveEntry> ListLiveEntriesOf(const StockInfoRecordSet& rows);

// Empties ListLive and writes the entries, each as bound parameters, so any
// text is stored as given. The file is the data folder's stock list; with no
// data folder set it is ErrNo::FileNotFound. A statement that fails because
// the file has no table ListLive is passed over; any other failure ends the
// rebuild with ListLive as far as it was written.
void RebuildListLive(const std::vector<ListLiveEntry>& entries);

}  // namespace skyloom
