/*
 * Keeps the PostgreSQL copy of the ticks: creates the tables, inserts ticks in batches, records
 * how far each client has come, and reads or deletes a counter's ticks by day. All statements run
 * on the one session passed in, so begin() and commit() bracket whatever the caller runs between
 * them. ensureSchema() comes first on a connection, as it also sets how reals are written.
 * Counters must be added before their ticks or progress, because both tables refer to the counter
 * table.
 */
#include "mirror/MirrorDatabase.h"

#include <QByteArray>

#include "mirror/TickReader.h"

namespace skyloom {

namespace {

// A constant of the mirror's own, so two clients creating the schema at
// once take turns.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7303217730)";

// Run in this order, since tick and mirror_state refer to counter. NULLS NOT DISTINCT makes two
// missing values count as equal; without it a tick with a NULL in any column would be stored again
// at each replay.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS counter ("
    " code text PRIMARY KEY,"
    " first_mirrored timestamptz NOT NULL DEFAULT now())",
    // The natural key is every column: the tick database has no key of its
    // own and two ticks may share a date-time and No. Its index leads with
    // counter and date-time, so it also serves the day and range queries.
    "CREATE TABLE IF NOT EXISTS tick ("
    " counter text NOT NULL REFERENCES counter (code),"
    " date_time timestamp(0) NOT NULL,"
    " no bigint,"
    " price double precision,"
    " volume bigint,"
    " type text,"
    " open_int bigint,"
    " CONSTRAINT tick_natural_key UNIQUE NULLS NOT DISTINCT"
    " (counter, date_time, no, price, volume, type, open_int))",
    "CREATE TABLE IF NOT EXISTS mirror_state ("
    " client text NOT NULL,"
    " counter text NOT NULL REFERENCES counter (code),"
    " date_time timestamp(0) NOT NULL,"
    " no bigint NOT NULL,"
    " updated timestamptz NOT NULL DEFAULT now(),"
    " PRIMARY KEY (client, counter))",
};

PgSession::Param Number(const std::optional<qint64>& v) {
    if (!v) return std::nullopt;
    return QByteArray::number(*v);
}

// For example, 0.1 travels as 0.10000000000000001, which parses back to the same double.
PgSession::Param Real(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    return QByteArray::number(*v, 'g', 17);  // exact round trip
}

PgSession::Param Text(const std::optional<QString>& v) {
    if (!v) return std::nullopt;
    return v->toUtf8();
}

// NULL is tested before converting, so a missing volume stays nullopt and cannot be mistaken for a
// real 0.
template <typename T>
std::optional<T> Column(const PgResult& r, int row, int column, T (*convert)(const QByteArray&)) {
    if (r.isNull(row, column)) return std::nullopt;
    return convert(r.bytes(row, column));
}

qint64 ToInt(const QByteArray& b) {
    return b.toLongLong();
}
double ToReal(const QByteArray& b) {
    return b.toDouble();
}
QString ToText(const QByteArray& b) {
    return QString::fromUtf8(b);
}

}  // namespace

void MirrorDatabase::ensureSchema() {
    // A client's login may lack CREATE once the tables are there, and
    // CREATE ... IF NOT EXISTS asks for it all the same.
    const PgResult present = pg_.exec(
        "SELECT to_regclass('counter') IS NOT NULL AND to_regclass('tick') IS NOT NULL AND "
        "to_regclass('mirror_state') IS NOT NULL");
    // PostgreSQL writes a true boolean as "t" in text form. One missing table is enough to run the
    // whole schema, whose IF NOT EXISTS passes over those already there.
    if (present.rows() == 1 && present.bytes(0, 0) == "t") {
        setSession();
        return;
    }
    // The advisory lock belongs to the transaction and is released by the commit. A second client
    // waits at the lock until then, and finds the tables made.
    begin();
    pg_.exec(kSchemaLock);
    for (const char* statement : kSchema) pg_.exec(statement);
    commit();
    setSession();
}

// SET lasts as long as the connection, so both ways through ensureSchema() end here, even when the
// tables were already there.
void MirrorDatabase::setSession() {
    // Reals in the form the mirror reads back exactly.
    pg_.exec("SET extra_float_digits = 3");
}

void MirrorDatabase::begin() {
    pg_.exec("BEGIN");
}

void MirrorDatabase::commit() {
    pg_.exec("COMMIT");
}

// A code already present keeps its row, and with it the first_mirrored time.
void MirrorDatabase::addCounters(const std::vector<QString>& codes) {
    for (const QString& code : codes)
        pg_.exec("INSERT INTO counter (code) VALUES ($1) ON CONFLICT DO NOTHING", {code.toUtf8()});
}

// Sends the ticks in slices: 9000 ticks go as 4000, 4000 and 1000, and an empty list sends
// nothing. The counter is $1 for all rows, so a full slice has 1 + 6 * 4000 = 24001 parameters.
void MirrorDatabase::insertTicks(const QString& code, const std::vector<MirrorTick>& ticks) {
    const QByteArray counter = code.toUtf8();
    for (size_t start = 0; start < ticks.size(); start += kRowsPerInsert) {
        const size_t end = std::min(ticks.size(), start + size_t(kRowsPerInsert));
        QByteArray sql =
            "INSERT INTO tick (counter, date_time, no, price, volume, type, open_int) VALUES ";
        std::vector<PgSession::Param> params{counter};
        params.reserve(1 + 6 * (end - start));
        for (size_t i = start; i < end; ++i) {
            const MirrorTick& t = ticks[i];
            // Taken before this row's values are added: the first row has p = 2 and uses $2 to $7,
            // the second has p = 8 and uses $8 to $13.
            const int p = static_cast<int>(params.size()) + 1;
            if (i > start) sql += ',';
            sql += "($1,$" + QByteArray::number(p) + "::timestamp";
            for (int k = 1; k < 6; ++k) sql += ",$" + QByteArray::number(p + k);
            sql += ')';
            // The six values must be added in the order of the column list above, as the
            // placeholders go by position alone.
            params.push_back(t.dateTime.toUtf8());
            params.push_back(Number(t.no));
            params.push_back(Real(t.price));
            params.push_back(Number(t.volume));
            params.push_back(Text(t.type));
            params.push_back(Number(t.openInt));
        }
        // Only a clash with the natural key is passed over, also between two rows of the same
        // statement; a counter that was not added still fails.
        sql += " ON CONFLICT ON CONSTRAINT tick_natural_key DO NOTHING";
        pg_.exec(sql, params);
    }
}

// Keeps one row per client and counter and overwrites it without comparing, so the caller decides
// that the key is the newest.
void MirrorDatabase::saveProgress(const QString& client, const QString& code, const TickKey& key) {
    pg_.exec(
        "INSERT INTO mirror_state (client, counter, date_time, no) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (client, counter) DO UPDATE SET date_time = EXCLUDED.date_time, "
        "no = EXCLUDED.no, updated = now()",
        {client.toUtf8(), code.toUtf8(), key.dateTime.toUtf8(), QByteArray::number(key.no)});
}

// The range is half open: midnight of the day belongs to it, midnight of the next day does not.
// The query has no ORDER BY, so callers cannot rely on the order of the ticks.
std::vector<MirrorTick> MirrorDatabase::day(const QString& code, const QString& dayText) {
    const PgResult r = pg_.exec(
        "SELECT to_char(date_time, 'YYYY-MM-DD HH24:MI:SS'), no, price, volume, type, open_int "
        "FROM tick WHERE counter = $1 AND date_time >= $2::timestamp AND date_time < "
        "$3::timestamp",
        {code.toUtf8(), dayText.toUtf8(), NextDay(dayText).toUtf8()});
    std::vector<MirrorTick> ticks;
    ticks.reserve(static_cast<size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) {
        MirrorTick t;
        t.dateTime = r.text(i, 0);
        t.no = Column<qint64>(r, i, 1, ToInt);
        t.price = Column<double>(r, i, 2, ToReal);
        t.volume = Column<qint64>(r, i, 3, ToInt);
        t.type = Column<QString>(r, i, 4, ToText);
        t.openInt = Column<qint64>(r, i, 5, ToInt);
        ticks.push_back(std::move(t));
    }
    return ticks;
}

// Includes firstDay itself. The days sort as text, which for YYYY-MM-DD is also their order in
// time.
std::vector<QString> MirrorDatabase::daysFrom(const QString& code, const QString& firstDay) {
    const PgResult r = pg_.exec(
        "SELECT DISTINCT to_char(date_time, 'YYYY-MM-DD') FROM tick "
        "WHERE counter = $1 AND date_time >= $2::timestamp ORDER BY 1",
        {code.toUtf8(), firstDay.toUtf8()});
    std::vector<QString> days;
    days.reserve(static_cast<std::size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) days.push_back(r.text(i, 0));
    return days;
}

// Uses the same bounds as day(), so it removes just the ticks that day() would return. The
// client's progress row stays as it is.
void MirrorDatabase::deleteDay(const QString& code, const QString& dayText) {
    pg_.exec(
        "DELETE FROM tick WHERE counter = $1 AND date_time >= $2::timestamp AND "
        "date_time < $3::timestamp",
        {code.toUtf8(), dayText.toUtf8(), NextDay(dayText).toUtf8()});
}

}  // namespace skyloom
