/*
 * Clears a chart's bars and its LastCompressDateTime rows in one transaction, or removes the file
 * when SQLite reports damage.
 */
#include "compression/ChartReset.h"

#include "base/AppError.h"
#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/KeptFiles.h"
#include "store/mdDb.h"

namespace skyloom {

void ResetChart(const QString& chartPath) {
    if (!FileExists(chartPath)) return;
    try {
        Connection chart = UseFile(chartPath);
        // Takes the write lock before either delete, so readers see both tables emptied together
        // or neither.
        chart.execute(QStringLiteral("BEGIN IMMEDIATE"));
        chart.execute(QStringLiteral("DELETE FROM [Counter]"));
        chart.execute(QStringLiteral("DELETE FROM [LastCompressDateTime]"));
        chart.execute(QStringLiteral("COMMIT"));
    } catch (const AppError& e) {
        // Only a damaged file is removed; a busy one is an ordinary failure.
        if (!IsDamageError(e)) throw;
        RemoveDatabaseFile(chartPath);
        // A file still present after removal becomes an error, so no build starts on the damaged
        // chart.
        if (FileExists(chartPath))
            throw AppError(ErrNo::PathAccess,
                           QStringLiteral("Path/File access error: ") + chartPath);
    }
}

}  // namespace skyloom
