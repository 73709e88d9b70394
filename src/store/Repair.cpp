#include "store/Repair.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "base/AppError.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "store/Compaction.h"
#include "store/DataFiles.h"
#include "store/IndexCheck.h"
#include "store/KeptFiles.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

constexpr qint64 kMinRowid = std::numeric_limits<qint64>::min();
constexpr qint64 kMaxRowid = std::numeric_limits<qint64>::max();

// What damage looks like to SQLite. Anything else (busy, out of memory, a
// full disk) stops the repair instead of being mistaken for lost rows.
bool IsDamage(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Raw = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Compiles against the damaged file, where Statement's error mapping would
// hide whether a failure is damage.
Raw PrepareRaw(sqlite3* db, const QString& sql, int* rc = nullptr) {
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* s = nullptr;
    const int result = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &s, nullptr);
    Raw owned(s);
    if (rc) {
        *rc = result;
    } else if (result != SQLITE_OK) {
        throw SqliteError(db, result);
    }
    return owned;
}

QString Quoted(QString name) {
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// The integrity check's verdict. A file that SQLite cannot even read as a
// database counts as damaged; other failures (missing, locked) throw.
[[nodiscard]] bool IsSound(sqlite3* db) {
    int rc = SQLITE_OK;
    Raw check = PrepareRaw(db, QStringLiteral("PRAGMA integrity_check"), &rc);
    if (IsDamage(rc)) return false;
    if (rc != SQLITE_OK) throw SqliteError(db, rc);
    rc = sqlite3_step(check.get());
    if (rc == SQLITE_ROW)
        return QString::fromUtf8(reinterpret_cast<const char*>(
                   sqlite3_column_text(check.get(), 0))) == QLatin1String("ok");
    if (IsDamage(rc)) return false;
    throw SqliteError(db, rc);
}

QStringList Tables(sqlite3* db) {
    QStringList names;
    Raw q = PrepareRaw(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                          "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)));
    if (rc != SQLITE_DONE) throw SqliteError(db, rc);
    return names;
}

QStringList Columns(sqlite3* db, const QString& table) {
    QStringList names;
    Raw q = PrepareRaw(db, QStringLiteral("PRAGMA table_info(") + Quoted(table) + QLatin1Char(')'));
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 1)));
    if (rc != SQLITE_DONE) throw SqliteError(db, rc);
    return names;
}

// Copies the readable rows of one table, keeping their rowids, as a reader
// that probes rowid ranges finds them. A stretch is read in rowid order from
// a rowid on; it ends at the end of the table, at a damaged page, or early
// without an error where a damaged page hides the rest of the b-tree. Past
// every end the next rowid from which a stretch reads a row again is looked
// for, probing ever further ahead and then halving back, until the largest
// rowid is passed; the rowids skipped on the way are probed one by one when
// they are few. A row out of rowid order comes from a damaged page: it is
// kept all the same (a rowid already copied is refused) and counts as a loss.
class TableSalvage {
  public:
    // `cut` holds the rowids whose cells the end of a file cut short took
    // part of: they are left out.
    TableSalvage(sqlite3* from, sqlite3* to, const QString& table, const QStringList& columns,
                 const QSet<qint64>& cut)
        : from_(from), to_(to), cut_(cut) {
        const QString name = Quoted(table);
        QString list;
        QString params = QStringLiteral("?1");
        for (qsizetype i = 0; i < columns.size(); ++i) {
            list += QStringLiteral(", ") + Quoted(columns[i]);
            params += QStringLiteral(", ?") + QString::number(i + 2);
        }
        // NOT INDEXED: the rows come from the table itself, never from an
        // index that may be damaged too.
        const QString select = QStringLiteral("SELECT rowid") + list + QStringLiteral(" FROM ") +
                               name + QStringLiteral(" NOT INDEXED WHERE rowid ");
        scan_ = PrepareRaw(from, select + QStringLiteral(">= ?1 ORDER BY rowid"));
        probe_ = PrepareRaw(from, select + QStringLiteral("= ?1"));
        insert_ =
            PrepareRaw(to, QStringLiteral("INSERT INTO ") + name + QStringLiteral(" (rowid") +
                               list + QStringLiteral(") VALUES (") + params + QLatin1Char(')'));
        columnCount_ = int(columns.size()) + 1;
    }

    void run() {
        next_ = kMinRowid;
        for (;;) {
            if (!stretch()) lost_ = true;
            if (passedLast_) break;
            const std::optional<qint64> resume = resumeAfterEnd();
            if (!resume) break;
            lost_ = true;  // the stretch ended before rows that can be read
            if (quint64(*resume) - quint64(next_) <= kProbeOneByOne) probeEach(next_, *resume);
            next_ = *resume;
        }
        // Rows are numbered from 1 as they are added: fewer kept than the
        // highest number met means rows the damage hid without an error (an
        // interior page that lost a cell), or rows deleted long ago. In doubt
        // they count as lost.
        if (highest_ > 0 && kept_ < highest_) lost_ = true;
    }

    [[nodiscard]] qint64 kept() const { return kept_; }
    // Whether damage kept rows from being read (or had them refused).
    [[nodiscard]] bool lost() const { return lost_; }

  private:
    // Rows one by one between probes are looked up singly up to this many.
    static constexpr quint64 kProbeOneByOne = quint64(1) << 16;

    // Reads a stretch from next_ on; false when it ended at damage.
    bool stretch() {
        sqlite3_stmt* scan = scan_.get();
        sqlite3_reset(scan);
        sqlite3_bind_int64(scan, 1, next_);
        int rc;
        while ((rc = sqlite3_step(scan)) == SQLITE_ROW) {
            const qint64 rowid = sqlite3_column_int64(scan, 0);
            highest_ = std::max(highest_, rowid);
            // A row out of order sits on a page moved or mixed up by the
            // damage; it is kept all the same (its rowid once only), and the
            // stretch goes on from after the greatest rowid read.
            if (rowid < next_) lost_ = true;
            if (!insert(scan) || rowid < next_) continue;
            if (rowid == kMaxRowid) {
                passedLast_ = true;
                return true;
            }
            next_ = rowid + 1;
        }
        if (rc == SQLITE_DONE) return true;
        if (IsDamage(rc)) return false;
        throw SqliteError(from_, rc);
    }

    // What a stretch from a rowid meets first: a row (its rowid), the end of
    // the table, or damage.
    struct Look {
        std::optional<qint64> row;
        bool damage = false;
    };
    Look look(qint64 from) {
        sqlite3_stmt* scan = scan_.get();
        sqlite3_reset(scan);
        sqlite3_bind_int64(scan, 1, from);
        const int rc = sqlite3_step(scan);
        if (rc == SQLITE_ROW) {
            const qint64 rowid = sqlite3_column_int64(scan, 0);
            highest_ = std::max(highest_, rowid);
            if (rowid >= from) return {rowid, false};
            return {std::nullopt, true};  // out of order: a damaged page
        }
        if (rc == SQLITE_DONE) return {};
        if (IsDamage(rc)) return {std::nullopt, true};
        throw SqliteError(from_, rc);
    }

    static qint64 midpoint(qint64 low, qint64 high) {
        return qint64(quint64(low) + (quint64(high) - quint64(low)) / 2);
    }

    // Where reading can go on after a stretch that ended before next_: a
    // rowid after it from which a stretch reads a row, as close to it as
    // halving finds, or nothing up to the largest rowid. Where a look past
    // damage meets the end of the table, the rows may lie between the two:
    // the first rowid whose look meets no damage is found by halving.
    std::optional<qint64> resumeAfterEnd() {
        qint64 bad = next_;  // no row to be read from here
        bool damageSeen = false;
        qint64 damageAt = 0;
        quint64 step = 1;
        for (;;) {
            const quint64 room = quint64(kMaxRowid) - quint64(bad);
            if (room == 0) return std::nullopt;
            const qint64 at = step >= room ? kMaxRowid : qint64(quint64(bad) + step);
            const Look seen = look(at);
            if (seen.row) return closestRow(bad, at, *seen.row);
            if (seen.damage) {
                damageSeen = true;
                damageAt = at;
            } else if (damageSeen) {
                qint64 low = damageAt;
                qint64 high = at;
                while (quint64(high) - quint64(low) > 1) {
                    const qint64 mid = midpoint(low, high);
                    if (look(mid).damage)
                        low = mid;
                    else
                        high = mid;
                }
                damageSeen = false;
                const Look edge = look(high);
                if (edge.row) return closestRow(bad, high, *edge.row);
            }
            bad = at;
            if (step < (quint64(1) << 62)) step *= 2;
        }
    }

    // A look from `good` reads `row`, one from `bad` none: halves back
    // towards `bad` for the row closest to it.
    std::optional<qint64> closestRow(qint64 bad, qint64 good, qint64 row) {
        while (quint64(good) - quint64(bad) > 1) {
            const qint64 mid = midpoint(bad, good);
            const Look seen = look(mid);
            if (seen.row) {
                good = mid;
                row = *seen.row;
            } else {
                bad = mid;
            }
        }
        return row;
    }

    // Looks up the rowids in [low, high) one by one.
    void probeEach(qint64 low, qint64 high) {
        sqlite3_stmt* probe = probe_.get();
        for (qint64 rowid = low; rowid < high; ++rowid) {
            sqlite3_reset(probe);
            sqlite3_bind_int64(probe, 1, rowid);
            const int rc = sqlite3_step(probe);
            if (rc == SQLITE_ROW) {
                highest_ = std::max(highest_, rowid);
                insert(probe);
            } else if (rc != SQLITE_DONE && !IsDamage(rc))
                throw SqliteError(from_, rc);
        }
    }

    // False when the template refuses the row, or a row of its rowid has
    // been kept already.
    bool insert(sqlite3_stmt* row) {
        if (!wholeRow(row)) {
            lost_ = true;
            return false;
        }
        sqlite3_stmt* in = insert_.get();
        sqlite3_reset(in);
        for (int i = 0; i < columnCount_; ++i)
            sqlite3_bind_value(in, i + 1, sqlite3_column_value(row, i));
        int rc = sqlite3_step(in);
        if (rc == SQLITE_DONE) {
            ++kept_;
            return true;
        }
        rc = sqlite3_extended_errcode(to_);
        if (rc == SQLITE_CONSTRAINT_PRIMARYKEY) return false;
        // Damage that reads as a row but breaks the template's rules is
        // left out with the rest of the damage.
        const int primary = rc & 0xff;
        if (primary != SQLITE_CONSTRAINT && primary != SQLITE_MISMATCH && primary != SQLITE_TOOBIG)
            throw SqliteError(to_, rc);
        lost_ = true;
        return false;
    }

    // False for a row of nothing but NULLs (the cell of a zeroed page) and
    // for one the cut took part of.
    bool wholeRow(sqlite3_stmt* row) const {
        if (cut_.contains(sqlite3_column_int64(row, 0))) return false;
        for (int i = 1; i < columnCount_; ++i)
            if (sqlite3_column_type(row, i) != SQLITE_NULL) return true;
        return false;
    }

    sqlite3* from_;
    sqlite3* to_;
    const QSet<qint64>& cut_;
    Raw scan_;
    Raw probe_;
    Raw insert_;
    int columnCount_ = 0;
    qint64 next_ = kMinRowid;  // every rowid before it has been dealt with
    bool passedLast_ = false;
    qint64 kept_ = 0;
    qint64 highest_ = 0;  // the highest rowid met, kept or not
    bool lost_ = false;
};

QString TemplateFor(const QString& path) {
    if (path.endsWith(QLatin1String(".skd"), Qt::CaseInsensitive)) return ChartTemplatePath();
    if (path.endsWith(QLatin1String(".skr"), Qt::CaseInsensitive)) return TickTemplatePath();
    throw AppError(ErrNo::InvalidArgument, QStringLiteral("No template for the file ") + path);
}

// The salvage target and the working copy of the damaged file: hidden, so
// the file test never takes them for data.
QString HiddenBeside(const QString& path, const char* suffix) {
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1String(suffix);
}

struct SalvageResult {
    qint64 kept = 0;
    bool lost = false;
};

SalvageResult Salvage(sqlite3* damaged, const QStringList& damagedTables, Connection& fresh,
                      const QSet<qint64>& cut) {
    SalvageResult result;
    fresh.execute(QStringLiteral("BEGIN"));
    for (const QString& table : Tables(fresh.handle())) {
        const auto at = std::find_if(
            damagedTables.begin(), damagedTables.end(),
            [&](const QString& t) { return t.compare(table, Qt::CaseInsensitive) == 0; });
        if (at == damagedTables.end()) {
            result.lost = true;
            continue;
        }
        const QStringList have = Columns(damaged, *at);
        QStringList common;
        for (const QString& column : Columns(fresh.handle(), table))
            if (have.contains(column, Qt::CaseInsensitive)) common << column;
        TableSalvage salvage(damaged, fresh.handle(), table, common, cut);
        salvage.run();
        result.kept += salvage.kept();
        result.lost = result.lost || salvage.lost();
    }
    fresh.execute(QStringLiteral("COMMIT"));
    return result;
}

constexpr qint64 kHeaderSize = 100;
constexpr char kMagic[] = "SQLite format 3";

// The page size a database header names, or 0 when it names none.
qint64 HeaderPageSize(const QByteArray& header) {
    if (header.size() < kHeaderSize || std::memcmp(header.constData(), kMagic, sizeof kMagic) != 0)
        return 0;
    const qint64 size = (qint64(quint8(header[16])) << 8) | quint8(header[17]);
    const qint64 pageSize = size == 1 ? 65536 : size;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return 0;
    return pageSize;
}

// Makes the working copy readable to its end: the header's page count is
// cleared, so that SQLite counts the pages the file holds (a file cut short
// names more than it has), and a last page cut part way is filled up. With `schemaOf`,
// the first page (header and table list) is the template's, for a file whose
// own cannot be read; the template's tables have the same root pages as the
// files made from it.
// Returns where a last page cut part way was cut (0 for whole pages).
qint64 PrepareWorkingCopy(const QString& work, const QString& schemaOf) {
    QFile file(work);
    if (!file.open(QIODevice::ReadWrite))
        throw AppError(ErrNo::PathAccess, QStringLiteral("Path/File access error: ") + work);
    qint64 pageSize = HeaderPageSize(file.read(kHeaderSize));
    if (!schemaOf.isEmpty()) {
        QFile templateFile(schemaOf);
        if (!templateFile.open(QIODevice::ReadOnly))
            throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found: ") + schemaOf);
        const QByteArray header = templateFile.read(kHeaderSize);
        pageSize = HeaderPageSize(header);
        if (pageSize == 0) throw SqliteError(nullptr, SQLITE_NOTADB);
        templateFile.seek(0);
        const QByteArray first = templateFile.read(pageSize);
        file.seek(0);
        if (file.write(first) != first.size())
            throw AppError(ErrNo::PathAccess, QStringLiteral("Path/File access error: ") + work);
    }
    if (pageSize == 0) return 0;  // no header at all: SQLite says what it is
    const qint64 size = file.size();
    const qint64 pages = (size + pageSize - 1) / pageSize;
    const char zero[4] = {};
    if (!file.resize(pages * pageSize) || !file.seek(28) || file.write(zero, 4) != 4)
        throw AppError(ErrNo::PathAccess, QStringLiteral("Path/File access error: ") + work);
    return size % pageSize == 0 ? 0 : size;
}

// Reads a varint of the file format at `at`; false past `end`.
[[nodiscard]] bool ReadVarint(const uchar* page, qint64& at, qint64 end, quint64& value) {
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= end) return false;
        const uchar byte = page[at++];
        if (i == 8) {
            value = (value << 8) | byte;
            return true;
        }
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) return true;
    }
    return true;
}

// The rowids of the cells on the page that a file was cut part way through
// that reach past the cut: their rows are not whole. The page is read as
// the file format lays out a table leaf; any other page holds no row.
QSet<qint64> RowidsAcrossCut(const QString& work, qint64 cut, qint64 pageSize) {
    QSet<qint64> rowids;
    QFile file(work);
    const qint64 start = cut / pageSize * pageSize;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start)) return rowids;
    const QByteArray bytes = file.read(pageSize);
    if (bytes.size() != pageSize) return rowids;
    const auto* page = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 header = start == 0 ? kHeaderSize : 0;
    const qint64 kept = cut - start;
    if (header + 8 > kept || page[header] != 0x0d) return rowids;
    const qint64 cells = (qint64(page[header + 3]) << 8) | page[header + 4];
    // The largest payload held on the page itself (usable size = page size).
    const qint64 maxLocal = pageSize - 35;
    const qint64 minLocal = (pageSize - 12) * 32 / 255 - 23;
    for (qint64 i = 0; i < cells; ++i) {
        const qint64 pointer = header + 8 + 2 * i;
        if (pointer + 2 > kept) break;  // the rest of the pointers are gone
        qint64 at = (qint64(page[pointer]) << 8) | page[pointer + 1];
        quint64 payload = 0, rowid = 0;
        if (!ReadVarint(page, at, pageSize, payload) || !ReadVarint(page, at, pageSize, rowid))
            continue;
        qint64 local = qint64(payload);
        bool overflow = false;
        if (payload > quint64(maxLocal)) {
            local = minLocal + qint64((payload - quint64(minLocal)) % quint64(pageSize - 4));
            if (local > maxLocal) local = minLocal;
            overflow = true;
        }
        if (at + local + (overflow ? 4 : 0) > kept) rowids.insert(qint64(rowid));
    }
    return rowids;
}

// The tables of the working copy as its own first page lists them, or
// nothing when that page cannot be read or lacks one of the template's.
std::optional<QStringList> OwnTables(sqlite3* work, const QStringList& templateTables) {
    QStringList tables;
    try {
        tables = Tables(work);
    } catch (const AppError&) {
        const int rc = sqlite3_errcode(work);
        if (IsDamage(rc)) return std::nullopt;
        throw;
    }
    for (const QString& table : templateTables)
        if (!tables.contains(table, Qt::CaseInsensitive)) return std::nullopt;
    return tables;
}

QStringList TablesOfFile(const QString& path) {
    Connection db = Connection::open(ConnectionStringFor(path));
    return Tables(db.handle());
}

// Lays the fresh file's pages over the damaged file's through its own
// connection, so the file keeps its inode and a reader holding it open
// goes on reading a sound file. A file whose first page is beyond use (not
// a database to SQLite, or naming pages it does not hold) takes no backup:
// it is emptied in place first.
void ReplaceContent(Connection& damaged, const QString& path, Connection& fresh) {
    for (int round = 0;; ++round) {
        sqlite3_backup* backup =
            sqlite3_backup_init(damaged.handle(), "main", fresh.handle(), "main");
        if (!backup) throw SqliteError(damaged.handle(), sqlite3_errcode(damaged.handle()));
        const int rc = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (rc == SQLITE_DONE) break;
        if (round > 0 || !IsDamage(rc)) throw SqliteError(nullptr, rc);
        damaged.close();
        QFile file(path);
        if (!file.resize(0))
            throw AppError(ErrNo::PathAccess, QStringLiteral("Path/File access error: ") + path);
        RemoveJournals(path);
        damaged = Connection::open(ConnectionStringFor(path));
    }
    sqlite3_wal_checkpoint_v2(damaged.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                              nullptr);
}

}  // namespace

bool RepairDB(Host& host, const QString& path, const QString& templatePath, bool* rowsLost) {
    host.setBusyCursor(true);
    const QString fresh = HiddenBeside(path, ".repair");
    const QString work = HiddenBeside(path, ".salvage");
    bool scratchMade = false;
    try {
        ReleaseFile(path);  // the repair needs the file alone
        Connection damaged = Connection::open(ConnectionStringFor(path));
        if (IsSound(damaged.handle())) {
            if (rowsLost) *rowsLost = false;
            host.setBusyCursor(false);
            return true;
        }
        const QString templateFile = templatePath.isEmpty() ? TemplateFor(path) : templatePath;
        // The damaged original is read whole, its WAL included, where that
        // can still be done.
        sqlite3_wal_checkpoint_v2(damaged.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                  nullptr);
        scratchMade = true;
        const QStringList templateTables = TablesOfFile(templateFile);
        CopyFileContent(path, work);
        qint64 cut = PrepareWorkingCopy(work, QString());
        SalvageResult salvaged;
        {
            Connection source = Connection::open(ConnectionStringFor(work));
            // Damage in a page shows as an error rather than as rows.
            source.execute(QStringLiteral("PRAGMA cell_size_check = ON"));
            std::optional<QStringList> tables = OwnTables(source.handle(), templateTables);
            const bool ownSchema = tables.has_value();
            if (!ownSchema) {
                source.close();
                const qint64 cutUnderTemplate = PrepareWorkingCopy(work, templateFile);
                if (cut == 0) cut = cutUnderTemplate;
                source = Connection::open(ConnectionStringFor(work));
                source.execute(QStringLiteral("PRAGMA cell_size_check = ON"));
                tables = Tables(source.handle());
            }
            QSet<qint64> acrossCut;
            if (cut != 0) {
                QFile file(work);
                const qint64 pageSize =
                    file.open(QIODevice::ReadOnly) ? HeaderPageSize(file.read(kHeaderSize)) : 0;
                if (pageSize != 0) acrossCut = RowidsAcrossCut(work, cut, pageSize);
            }
            CopyTemplate(templateFile, fresh);
            Connection target = Connection::open(ConnectionStringFor(fresh));
            salvaged = Salvage(source.handle(), *tables, target, acrossCut);
            // Every page sound, yet an index that disagrees with its table:
            // which of the two holds the truth is unknown.
            if (!salvaged.lost && !IndexesAgreeWithTables(source.handle())) salvaged.lost = true;
            // Read with the template's table list and holding not one row:
            // no page of the file could be read.
            if (!ownSchema && salvaged.kept == 0) throw SqliteError(nullptr, SQLITE_NOTADB);
            source.close();
            CopyFileContent(path, path + QStringLiteral(".bad"));
            ReplaceContent(damaged, path, target);
        }
        for (const QString& scratch : {work, fresh}) RemoveDatabaseFile(scratch);
        if (rowsLost) *rowsLost = salvaged.lost;
        host.setBusyCursor(false);
        return true;
    } catch (...) {
        const AppError error = AppError::fromCurrentException();
        if (scratchMade)
            for (const QString& scratch : {work, fresh}) RemoveDatabaseFile(scratch);
        host.setBusyCursor(false);
        gsActivity = QStringLiteral("Error while repairing database, filename = ") + path;
        gsErrCaption = QStringLiteral("Error Repair Database");
        ShowErrorBox(host, error);
        return false;
    }
}

}  // namespace skyloom
