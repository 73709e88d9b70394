/*
 * Fills the process-wide settings the sub-commands run on and reads the chart and counter lists
 * out of the main database. LoadCommandSettings reports failure through its return value and
 * `error`, while the two list readers let a database error pass to the caller. A chart row whose
 * code names no file is kept with its reason, so one bad row does not end the list.
 */
#include "commands/CommandSettings.h"

#include <QStringList>

#include "base/ClientSettings.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/SkyloomFolder.h"
#include "connection/Readiness.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"

namespace skyloom {

bool LoadCommandSettings(Host& host, QString& error) {
    gsClientIniPath = ProgramFolder() + QStringLiteral("/SkyloomLiveClient.ini");
    if (const auto problem = ProgramFolderProblem(ProgramFolder())) {
        error = *problem;
        // When the settings file itself is absent, its path goes in front of the folder's own
        // problem, so the user sees both.
        if (!FileExists(gsClientIniPath))
            error = QStringLiteral("the settings file ") + gsClientIniPath +
                    QStringLiteral(" is missing: ") + error;
        return false;
    }
    databasePassword = ClientSetting(QStringLiteral("DatabasePassword"), QString());
    // Only the exact text "1" turns this on; an absent key leaves it off.
    fastProcessingEnabled = ClientSetting(QStringLiteral("FastProcessing"), QString()) == "1";
    gsDataPath = NormalizeFolder(
        ClientSetting(QStringLiteral("SkyloomDataPath"), QStringLiteral("NONE"), 100));
    // A folder without the stock list does not count as set. The name is appended without a
    // separator, so the normalized folder has to end in one.
    if (!FileExists(gsDataPath + QStringLiteral("stckinfo.skd"))) gsDataPath.clear();
    // The commands need only the paths it sets; the login values are the
    // connection's.
    (void)ResolveSkyloomFolder(host);
    return true;
}

QString ChartEntry::label() const {
    return code + QLatin1Char(' ') + QString::number(no) + QLatin1Char(' ') + type;
}

std::vector<ChartEntry> ReadChartEntries() {
    Connection main = Connection::open(ConnectionStringFor(MainDatabasePath(), true));
    Statement rows =
        main.prepare(QStringLiteral("SELECT CounterCode, [No], Type FROM [StockInfo]"));
    std::vector<ChartEntry> entries;
    while (rows.next()) {
        ChartEntry e;
        e.code = rows.value(0).toString();
        e.no = static_cast<qint16>(rows.value(1).toLongLong());
        e.type = rows.value(2).toString();
        if (e.isChartType()) {
            try {
                e.chartPath = ChartFilePath(e.code, e.no, e.type);
                e.tickPath = TickDatabasePath(e.code);
            } catch (const AppError& failure) {
                // The first path may already be set when the second call throws, so both are
                // cleared: an entry has either both paths or a problem.
                e.chartPath.clear();
                e.tickPath.clear();
                e.problem = failure.description();
            }
        }
        entries.push_back(e);
    }
    return entries;
}

QStringList ReadFeedCodes() {
    Connection main = Connection::open(ConnectionStringFor(MainDatabasePath(), true));
    Statement rows = main.prepare(QStringLiteral("SELECT CounterCode FROM [Feed]"));
    QStringList codes;
    while (rows.next()) codes << rows.value(0).toString();
    return codes;
}

}  // namespace skyloom
