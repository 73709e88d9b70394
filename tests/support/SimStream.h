#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// The simulated server's fixed test stream and the tick databases that hold
// it, shared by the end-to-end and the reliability tests.
namespace skyloom::test {

// SkyloomLiveSim of this build.
QString SimExecutable();
// Starts SkyloomLiveSim with the users file, the given options and the test
// stream on a free port; the address it listens on ("127.0.0.1:PORT"), empty
// when it did not start.
QString StartSim(QProcess& sim, const QString& usersFile, const QStringList& options);
// The seed and origin every process test uses: a stream across a change of
// trading day.
QStringList StreamArgs();
// The first count ticks of a code's stream, in the simulator's dump form
// "DateTime,Price,Volume,Type,OpenInt,No".
QStringList DumpedStream(const QString& code, int count);
// The rows of a tick database in the dump form, in tick order; none when the
// file is missing.
QStringList StoredTicks(const QString& path);
// Rows of table Counter; 0 when the file is missing or unreadable.
qsizetype RowCount(const QString& path);

}  // namespace skyloom::test
