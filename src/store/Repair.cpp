#include "store/Repair.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <memory>

#include "startup/AppError.h"
#include "startup/Globals.h"
#include "startup/MdGeneral.h"
#include "store/Compaction.h"
#include "store/DataFiles.h"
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
bool IsSound(sqlite3* db) {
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

// Copies the readable rows of one table, keeping their rowids. The table's
// b-tree is walked in rowid order; where a damaged page breaks the walk, the
// next rowid whose lookup works again is found by probing ever further ahead
// and then halving back, so a damaged stretch costs a few dozen lookups
// whatever its width. Readable rows that lie between two probes inside a
// damaged stretch are lost with it.
class TableSalvage {
  public:
    TableSalvage(sqlite3* from, sqlite3* to, const QString& table, const QStringList& columns)
        : from_(from), to_(to) {
        const QString name = Quoted(table);
        QString list;
        QString params = QStringLiteral("?1");
        for (qsizetype i = 0; i < columns.size(); ++i) {
            list += QStringLiteral(", ") + Quoted(columns[i]);
            params += QStringLiteral(", ?") + QString::number(i + 2);
        }
        // NOT INDEXED: the rows come from the table itself, never from an
        // index that may be damaged too.
        walk_ =
            PrepareRaw(from, QStringLiteral("SELECT rowid FROM ") + name +
                                 QStringLiteral(" NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid"));
        probe_ = PrepareRaw(from, QStringLiteral("SELECT rowid FROM ") + name +
                                      QStringLiteral(" NOT INDEXED WHERE rowid = ?1"));
        rows_ = PrepareRaw(from, QStringLiteral("SELECT rowid") + list + QStringLiteral(" FROM ") +
                                     name +
                                     QStringLiteral(" NOT INDEXED WHERE rowid >= ?1 AND rowid <= "
                                                    "?2 ORDER BY rowid"));
        next_ = PrepareRaw(from, QStringLiteral("SELECT rowid FROM ") + name +
                                     QStringLiteral(" NOT INDEXED WHERE rowid >= ?1 AND rowid <= "
                                                    "?2 ORDER BY rowid LIMIT 1"));
        insert_ =
            PrepareRaw(to, QStringLiteral("INSERT INTO ") + name + QStringLiteral(" (rowid") +
                               list + QStringLiteral(") VALUES (") + params + QLatin1Char(')'));
        columnCount_ = int(columns.size()) + 1;
    }

    void run() {
        qint64 start = kMinRowid;
        for (;;) {
            // Walks the rowids alone: their order and reach need only the
            // b-tree pages, not the rows' content.
            sqlite3_reset(walk_.get());
            sqlite3_bind_int64(walk_.get(), 1, start);
            bool any = false;
            qint64 first = 0;
            qint64 last = 0;
            int rc;
            while ((rc = sqlite3_step(walk_.get())) == SQLITE_ROW) {
                last = sqlite3_column_int64(walk_.get(), 0);
                if (!any) first = last;
                any = true;
            }
            if (rc != SQLITE_DONE && !IsDamage(rc)) throw SqliteError(from_, rc);
            if (any) copyStretch(first, last);
            if (rc == SQLITE_DONE) return;
            // The walk broke after `last` (or at `start` itself): find where
            // it can be taken up again.
            qint64 broken = start;
            if (any) {
                if (last == kMaxRowid) return;
                broken = last + 1;
            }
            if (!findReadable(broken, start)) return;
        }
    }

  private:
    bool readable(qint64 rowid) {
        sqlite3_reset(probe_.get());
        sqlite3_bind_int64(probe_.get(), 1, rowid);
        int rc;
        while ((rc = sqlite3_step(probe_.get())) == SQLITE_ROW) {
        }
        if (rc == SQLITE_DONE) return true;
        if (IsDamage(rc)) return false;
        throw SqliteError(from_, rc);
    }

    // The first rowid after `broken` whose lookup works, into `found`;
    // false when there is none up to the largest rowid.
    bool findReadable(qint64 broken, qint64& found) {
        qint64 bad = broken;
        quint64 step = 1;
        qint64 good;
        for (;;) {
            const quint64 room = quint64(kMaxRowid) - quint64(bad);
            if (room == 0) return false;
            good = step >= room ? kMaxRowid : qint64(quint64(bad) + step);
            if (readable(good)) break;
            bad = good;
            if (step < (quint64(1) << 62)) step *= 2;
        }
        while (quint64(good) - quint64(bad) > 1) {
            const qint64 mid = qint64(quint64(bad) + (quint64(good) - quint64(bad)) / 2);
            if (readable(mid))
                good = mid;
            else
                bad = mid;
        }
        found = good;
        return true;
    }

    // Copies the rows whose rowids lie in [low, high], a stretch the walk
    // crossed; a row whose own content cannot be read is skipped.
    void copyStretch(qint64 low, qint64 high) {
        qint64 from = low;
        for (;;) {
            sqlite3_reset(rows_.get());
            sqlite3_bind_int64(rows_.get(), 1, from);
            sqlite3_bind_int64(rows_.get(), 2, high);
            bool any = false;
            qint64 last = 0;
            int rc;
            while ((rc = sqlite3_step(rows_.get())) == SQLITE_ROW) {
                last = sqlite3_column_int64(rows_.get(), 0);
                any = true;
                insert();
            }
            if (rc == SQLITE_DONE) return;
            if (!IsDamage(rc)) throw SqliteError(from_, rc);
            // The row after `last` is the unreadable one.
            const qint64 after = any ? last + 1 : from;
            if (any && last == kMaxRowid) return;
            sqlite3_reset(next_.get());
            sqlite3_bind_int64(next_.get(), 1, after);
            sqlite3_bind_int64(next_.get(), 2, high);
            if (sqlite3_step(next_.get()) != SQLITE_ROW) return;
            const qint64 bad = sqlite3_column_int64(next_.get(), 0);
            if (bad == kMaxRowid || bad >= high) return;
            from = bad + 1;
        }
    }

    void insert() {
        sqlite3_stmt* in = insert_.get();
        sqlite3_reset(in);
        for (int i = 0; i < columnCount_; ++i)
            sqlite3_bind_value(in, i + 1, sqlite3_column_value(rows_.get(), i));
        const int rc = sqlite3_step(in);
        // Damage that reads as a row but breaks the template's rules is
        // left out with the rest of the damage.
        if (rc != SQLITE_DONE && (rc & 0xff) != SQLITE_CONSTRAINT &&
            (rc & 0xff) != SQLITE_MISMATCH && (rc & 0xff) != SQLITE_TOOBIG)
            throw SqliteError(to_, rc);
    }

    sqlite3* from_;
    sqlite3* to_;
    Raw walk_;
    Raw probe_;
    Raw rows_;
    Raw next_;
    Raw insert_;
    int columnCount_ = 0;
};

QString TemplateFor(const QString& path) {
    if (path.endsWith(QLatin1String(".skd"), Qt::CaseInsensitive)) return ChartTemplatePath();
    if (path.endsWith(QLatin1String(".skr"), Qt::CaseInsensitive)) return TickTemplatePath();
    throw AppError(ErrNo::InvalidArgument, QStringLiteral("No template for the file ") + path);
}

// The salvage target: hidden, so the file test never takes it for data.
QString FreshPath(const QString& path) {
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".repair");
}

void RemoveFresh(const QString& fresh) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(fresh + QLatin1String(suffix));
}

void Salvage(sqlite3* damaged, const QStringList& damagedTables, Connection& fresh) {
    fresh.execute(QStringLiteral("BEGIN"));
    for (const QString& table : Tables(fresh.handle())) {
        const auto at = std::find_if(
            damagedTables.begin(), damagedTables.end(),
            [&](const QString& t) { return t.compare(table, Qt::CaseInsensitive) == 0; });
        if (at == damagedTables.end()) continue;
        const QStringList have = Columns(damaged, *at);
        QStringList common;
        for (const QString& column : Columns(fresh.handle(), table))
            if (have.contains(column, Qt::CaseInsensitive)) common << column;
        TableSalvage(damaged, fresh.handle(), table, common).run();
    }
    fresh.execute(QStringLiteral("COMMIT"));
}

// Lays the fresh file's pages over the damaged file's through its own
// connection, so the file keeps its inode and a reader holding it open
// goes on reading a sound file.
void ReplaceContent(Connection& damaged, Connection& fresh) {
    sqlite3_backup* backup = sqlite3_backup_init(damaged.handle(), "main", fresh.handle(), "main");
    if (!backup) throw SqliteError(damaged.handle(), sqlite3_errcode(damaged.handle()));
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) throw SqliteError(nullptr, rc);
    sqlite3_wal_checkpoint_v2(damaged.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                              nullptr);
}

}  // namespace

bool RepairDB(Host& host, const QString& path, const QString& templatePath) {
    host.setBusyCursor(true);
    const QString fresh = FreshPath(path);
    bool freshMade = false;
    try {
        Connection damaged = Connection::open(ConnectionStringFor(path));
        if (IsSound(damaged.handle())) {
            host.setBusyCursor(false);
            return true;
        }
        // Without its table list nothing can be found in the file.
        const QStringList damagedTables = Tables(damaged.handle());
        const QString templateFile = templatePath.isEmpty() ? TemplateFor(path) : templatePath;
        // The damaged original is kept whole, its WAL included.
        sqlite3_wal_checkpoint_v2(damaged.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                  nullptr);
        CopyFileContent(path, path + QStringLiteral(".bad"));
        freshMade = true;
        CopyTemplate(templateFile, fresh);
        {
            Connection target = Connection::open(ConnectionStringFor(fresh));
            Salvage(damaged.handle(), damagedTables, target);
            ReplaceContent(damaged, target);
        }
        RemoveFresh(fresh);
        host.setBusyCursor(false);
        return true;
    } catch (...) {
        const AppError error = AppError::fromCurrentException();
        if (freshMade) RemoveFresh(fresh);
        host.setBusyCursor(false);
        gsActivity = QStringLiteral("Error while repairing database, filename = ") + path;
        gsErrCaption = QStringLiteral("Error Repair Database");
        ShowErrorBox(host, error);
        return false;
    }
}

}  // namespace skyloom
