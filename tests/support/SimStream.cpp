/*
 * Launches the simulator on one fixed seed and origin, either as a server or to dump a code's
 * ticks, and reads tick databases back. StoredTicks() writes its rows in the layout of the dump,
 * so the two lists can be compared line by line.
 */
#include "support/SimStream.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "base/AppError.h"
#include "sim/ListeningLine.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"

namespace skyloom::test {

QString SimExecutable() {
    return QStringLiteral(SKYLOOM_BUILD_DIR "/SkyloomLiveSim");
}

QString StartSim(QProcess& sim, const QString& usersFile, const QStringList& options) {
    sim.start(SimExecutable(),
              QStringList{"--port", "0", "--users", usersFile} + options + StreamArgs());
    // The first line may arrive in pieces.
    while (!sim.canReadLine())
        if (!sim.waitForReadyRead(10000)) return {};
    return QString::fromStdString(sim::ListeningAddress(sim.readLine().toStdString()));
}

QStringList StreamArgs() {
    return {"--seed", "7", "--origin", "2008-03-24 16:59:30"};
}

QStringList DumpedStream(const QString& code, int count) {
    QProcess dump;
    dump.start(SimExecutable(),
               QStringList{"--dump", code, "--count", QString::number(count)} + StreamArgs());
    // A timeout fails the test without ending it, and the lines printed so far are still returned.
    EXPECT_TRUE(dump.waitForFinished(60000));
    return QString::fromUtf8(dump.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QStringList StoredTicks(const QString& path) {
    QStringList rows;
    if (!QFile::exists(path)) return rows;
    Connection db = Connection::open(ConnectionStringFor(path, true));
    Statement q = db.prepare(
        "SELECT DateTime, Price, Volume, Type, OpenInt, No FROM Counter "
        "ORDER BY DateTime, No");
    // The price takes two decimals, as 12.5 becomes "12.50"; the other columns keep their own text
    // form.
    while (q.next())
        rows << QStringLiteral("%1,%2,%3,%4,%5,%6")
                    .arg(q.value(0).toString(), QString::number(q.value(1).toDouble(), 'f', 2),
                         q.value(2).toString(), q.value(3).toString(), q.value(4).toString(),
                         q.value(5).toString());
    return rows;
}

qsizetype RowCount(const QString& path) {
    if (!QFile::exists(path)) return 0;
    // An AppError from opening or querying counts as no rows, so a caller can poll a database that
    // is not ready yet. StoredTicks() lets the same error through.
    try {
        Connection db = Connection::open(ConnectionStringFor(path, true));
        Statement q = db.prepare("SELECT COUNT(*) FROM Counter");
        return q.next() ? q.value(0).toLongLong() : 0;
    } catch (const AppError&) {
        return 0;
    }
}

}  // namespace skyloom::test
