/*
 * Turns queries on a tick database's Counter table into MirrorTick values and keys. Reads share
 * one transaction, begun by whichever read comes first, so counts, batches and day lists agree
 * with each other. A caller pages by passing the last returned tick's key back to after().
 */
#include "mirror/TickReader.h"

#include <QDate>

#include "store/DataFiles.h"

namespace skyloom {

namespace {

constexpr const char* kColumns =
    "SELECT DateTime, \"No\", Price, Volume, Type, OpenInt FROM Counter ";
// After the key: DateTime from the key's on (the index's range), less the
// ticks at the key's DateTime up to its No.
constexpr const char* kAfter =
    "WHERE DateTime >= ?1 AND NOT (DateTime = ?1 AND ifnull(\"No\", ?3) <= ?2) ";
// SQLite sorts a null No first, so unnumbered ticks lead their DateTime.
constexpr const char* kOrder = "ORDER BY DateTime, \"No\"";

template <typename T>
std::optional<T> Optional(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    return v.value<T>();
}

// Binds the key, or the start of the file.
void BindFrom(Statement& q, const std::optional<TickKey>& from) {
    q.bindText(1, from ? QStringView(from->dateTime) : QStringView(u""));
    // One below kNoneNo, so without a key not even an unnumbered tick is excluded.
    q.bindInt(2, from ? from->no : TickKey::kNoneNo - 1);
    q.bindInt(3, TickKey::kNoneNo);
}

}  // namespace

TickReader::TickReader(const QString& tickDatabasePath)
    : db_(Connection::open(ConnectionStringFor(tickDatabasePath, true), FileKind::TickOrChart)) {}

void TickReader::beginOnce() {
    if (reading_) return;
    // A plain BEGIN is deferred: SQLite fixes the snapshot at the first SELECT, not here.
    db_.execute(QStringLiteral("BEGIN"));
    reading_ = true;
}

// Column positions follow kColumns; change both together.
MirrorTick TickReader::rowOf(const Statement& row) {
    MirrorTick t;
    t.dateTime = row.value(0).toString();
    t.no = Optional<qint64>(row.value(1));
    t.price = Optional<double>(row.value(2));
    t.volume = Optional<qint64>(row.value(3));
    t.type = Optional<QString>(row.value(4));
    t.openInt = Optional<qint64>(row.value(5));
    return t;
}

std::vector<MirrorTick> TickReader::after(const std::optional<TickKey>& from, int limit) {
    beginOnce();
    Statement q =
        db_.prepare(QLatin1String(kColumns) + QLatin1String(kAfter) + QLatin1String(kOrder));
    BindFrom(q, from);
    std::vector<MirrorTick> ticks;
    while (q.next()) {
        MirrorTick t = rowOf(q);
        // With limit 3 and keys A, B, C, C, D, the second C is still taken and D ends the batch at
        // four ticks. Cutting at three would lose that C, since the next call skips everything up
        // to key C.
        if (static_cast<int>(ticks.size()) >= limit && t.key() != ticks.back().key()) break;
        ticks.push_back(std::move(t));
    }
    return ticks;
}

qint64 TickReader::countAfter(const std::optional<TickKey>& from) {
    beginOnce();
    Statement q =
        db_.prepare(QStringLiteral("SELECT count(*) FROM Counter ") + QLatin1String(kAfter));
    BindFrom(q, from);
    return q.next() ? q.value(0).toLongLong() : 0;
}

std::optional<TickKey> TickReader::newest() {
    beginOnce();
    // A null No comes back as kNoneNo, the same substitute kAfter compares with.
    Statement q = db_.prepare(
        QStringLiteral("SELECT DateTime, ifnull(\"No\", ?1) FROM Counter WHERE DateTime IS NOT "
                       "NULL ORDER BY DateTime DESC, \"No\" DESC LIMIT 1"));
    q.bindInt(1, TickKey::kNoneNo);
    if (!q.next()) return std::nullopt;
    return TickKey{q.value(0).toString(), q.value(1).toLongLong()};
}

std::vector<QString> TickReader::daysFrom(const QString& firstDay) {
    beginOnce();
    // One index look-up per day: the first tick at or after the day's start.
    std::vector<QString> days;
    Statement q = db_.prepare(
        QStringLiteral("SELECT substr(min(DateTime), 1, 10) FROM Counter WHERE DateTime >= ?1"));
    QString from = firstDay;
    for (;;) {
        q.bindText(1, from);
        // min() yields a row even when nothing matches, so the null value marks the end.
        if (!q.next() || q.value(0).isNull()) break;
        const QString found = q.value(0).toString();
        days.push_back(found);
        from = NextDay(found);
        // An empty bound would match from the first tick again and loop forever.
        if (from.isEmpty()) break;
        // SQLite refuses new bindings on a stepped statement until it is reset.
        q.reset();
    }
    return days;
}

std::vector<MirrorTick> TickReader::day(const QString& dayText) {
    beginOnce();
    Statement q = db_.prepare(QLatin1String(kColumns) +
                              QStringLiteral("WHERE DateTime >= ?1 AND DateTime < ?2 ") +
                              QLatin1String(kOrder));
    q.bindText(1, dayText);
    // The bound is exclusive: a tick at the next midnight belongs to the next day.
    q.bindText(2, NextDay(dayText));
    std::vector<MirrorTick> ticks;
    while (q.next()) ticks.push_back(rowOf(q));
    return ticks;
}

QString NextDay(const QString& dayText) {
    // Only the date part counts: "2024-02-28 09:30:00" gives "2024-02-29".
    const QDate d = QDate::fromString(dayText.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) return QString();
    return d.addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
}

}  // namespace skyloom
