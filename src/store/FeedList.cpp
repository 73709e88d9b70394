#include "store/FeedList.h"

#include <QHash>

#include "base/AppError.h"
#include "base/DateLib.h"
#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/FileStamp.h"
#include "store/KeptFiles.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

QString MaintenanceEntry(Connection& main) {
    Statement q = main.prepare(QStringLiteral("SELECT LastDateTime FROM [Maintenance]"));
    if (!q.next()) return QStringLiteral("MAINTENANCE,2000-Jan-01%2001:00:00,0|");
    const QVariant stamp = q.value(0);
    QString entry = QStringLiteral("MAINTENANCE,") +
                    (stamp.isNull() ? QString() : ParseStored(stamp.toString()).yearMonDayTime()) +
                    QStringLiteral(",0|");
    return entry.replace(QLatin1Char(' '), QStringLiteral("%20"));
}

// The entries last read, with the tick database as it was just before.
struct KnownEntry {
    FileStamp stamp;
    QString entry;
};
QHash<QString, KnownEntry>& KnownEntries() {
    static QHash<QString, KnownEntry> known;  // by tick database path
    return known;
}

// The counter's entry from its last tick (latest DateTime, then highest No);
// the index on (DateTime, No) makes this one lookup whatever the file holds.
// A tick database unchanged since its entry was last read is not opened.
QString CounterEntry(const QString& code) {
    const QString path = TickDatabasePath(code);
    if (!FileExists(path)) CopyTemplate(TickTemplatePath(), path);
    const FileStamp stamp = StampOf(path);
    QHash<QString, KnownEntry>& known = KnownEntries();
    const auto it = known.constFind(path);
    if (it != known.cend() && it->stamp.unchangedAt(stamp)) return it->entry;
    known.remove(path);
    Connection tick = UseFile(path);
    Statement q = tick.prepare(QStringLiteral(
        "SELECT [DateTime], [No] FROM [Counter] ORDER BY [DateTime] DESC, [No] DESC LIMIT 1"));
    QString time = QStringLiteral("2000-Jan-01");
    qint32 no = 0;
    if (q.next()) {
        time = ParseStored(q.value(0).toString())
                   .dayMonYearTime()
                   .replace(QLatin1Char(' '), QStringLiteral("%20"));
        no = static_cast<qint32>(q.value(1).toLongLong());
    }
    QString entry =
        code + QLatin1Char(',') + time + QLatin1Char(',') + QString::number(no) + QLatin1Char('|');
    known.insert(path, KnownEntry{stamp, entry});
    return entry;
}

// The entry names the counter whose tick database failed, when one did.
void LogFailure(Host& host, const AppError& e, const QString& lastEntry, const QString& code) {
    QString description = e.description();
    if (!code.isEmpty()) description += QStringLiteral(" (counter ") + code + QLatin1Char(')');
    host.addErrorLog(QStringLiteral("[PoolingDataFromServer]") + QString::number(e.number()) +
                     QLatin1Char(':') + description + QLatin1Char(':') + lastEntry);
}

}  // namespace

QString PoolingDataFromServer(Host& host) {
    QString list;
    QString lastEntry;
    try {
        Connection main = Connection::open(ConnectionStringFor(MainDatabasePath()));
        list = MaintenanceEntry(main);
        Statement feed = main.prepare(QStringLiteral("SELECT CounterCode FROM [Feed]"));
        while (feed.next()) {
            const QString code = feed.value(0).toString();
            // One bad file costs only its own counter: the others are still
            // asked for, or their ticks would be lost once the server's
            // backlog moves on.
            try {
                const QString entry = CounterEntry(code);
                lastEntry = entry;
                list += entry;
            } catch (...) {
                LogFailure(host, AppError::fromCurrentException(), lastEntry, code);
            }
        }
    } catch (...) {
        LogFailure(host, AppError::fromCurrentException(), lastEntry, QString());
    }
    return list;
}

}  // namespace skyloom
