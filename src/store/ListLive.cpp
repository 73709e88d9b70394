/*
 * Turns chart rows into three display texts each and replaces the contents of ListLive with them.
 * ListLiveEntriesOf walks the record set and has ListLiveEntryFor build each entry in memory;
 * RebuildListLive then opens the stock list, deletes the old rows and inserts the new ones in
 * vector order. Building touches no database, so the caller must pass the finished entries on to
 * the rebuild.
 */
#include "store/ListLive.h"

#include "base/AppError.h"
#include "base/Globals.h"
#include "store/DataFiles.h"
#include "store/StockInfoRecordSet.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

// The result ends in a blank on both paths, so the number can follow directly: CPO with 5 starts
// "Crude Palm Oil Benchmark 5".
QString PrefixOf(const QString& counterCode) {
    struct Prefix {
        const char* code;
        const char* prefix;
    };
    static const Prefix prefixes[] = {
        {"FKLI1", "FKLI Spot Month "},
        {"FKLI2", "FKLI Next Month "},
        {"COMPOSITE", "KLCI "},
        {"CPO", "Crude Palm Oil Benchmark "},
    };
    for (const Prefix& p : prefixes) {
        if (counterCode == QLatin1String(p.code)) return QString::fromLatin1(p.prefix);
    }
    return counterCode + QLatin1Char(' ');
}

// The blank belongs to the word, so an unknown type leaves no trailing blank after the number.
QString TypeWord(const QString& type) {
    if (type == QLatin1String("M")) return QStringLiteral(" Minutes");
    if (type == QLatin1String("T")) return QStringLiteral(" Ticks");
    return QString();
}

// Runs one statement of the rebuild; a missing table only skips it.
void RunSkippingMissingTable(Connection& db, const QString& sql, const QVariantList& params = {}) {
    try {
        db.execute(sql, params);
    } catch (const AppError& e) {
        if (e.number() != ErrNo::NoSuchTable) throw;
    }
}

}  // namespace

ListLiveEntry ListLiveEntryFor(const QString& counterCode, const QVariant& no,
                               const QString& type) {
    // A stored number's text is its decimal form without leading zeros.
    const QString number = no.toString();
    return {counterCode + number + type, counterCode + QLatin1Char(' ') + number + type,
            PrefixOf(counterCode) + number + TypeWord(type)};
}

std::vector<ListLiveEntry> ListLiveEntriesOf(const StockInfoRecordSet& rows) {
    std::vector<ListLiveEntry> entries;
    // Row positions count from 1, so rowCount() itself is the last valid one.
    for (int p = 1; p <= rows.rowCount(); ++p) {
        if (rows.isNew(p)) continue;
        entries.push_back(
            ListLiveEntryFor(rows.value(p, StockInfoRecordSet::CounterCode).toString(),
                             rows.value(p, StockInfoRecordSet::No),
                             rows.value(p, StockInfoRecordSet::Type).toString()));
    }
    return entries;
}

void RebuildListLive(const std::vector<ListLiveEntry>& entries) {
    // Without a data folder the bare file name would be looked up in the
    // working folder.
    if (gsDataPath.isEmpty())
        throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found: stckinfo.skd"));
    Connection db = Connection::open(ConnectionStringFor(StockListPath()));
    // An empty entry list still clears the table. If the table is missing, every insert is skipped
    // too and the call returns normally.
    RunSkippingMissingTable(db, QStringLiteral("Delete From ListLive"));
    for (const ListLiveEntry& e : entries) {
        RunSkippingMissingTable(
            db, QStringLiteral("INSERT INTO ListLive (Code, Name, FullName) VALUES (?1, ?2, ?3)"),
            {e.code, e.name, e.fullName});
    }
}

}  // namespace skyloom
