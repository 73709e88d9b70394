#include "ChildJobs.h"

#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "app/HeadlessHost.h"
#include "app/MainForm.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"
#include "base/mdIni.h"
#include "mirror/MirrorSettings.h"
#include "mirror/TickMirror.h"
#include "store/PowerCutVfs.h"
#include "store/Purge.h"
#include "support/PinnedClock.h"

namespace skyloom::reliability {

namespace {

// Flushed per line: stdout into a pipe is block-buffered, and a SIGKILL would discard whatever is
// still in the buffer.
void Say(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void UseFolders(const QString& program, const QString& data) {
    ResetGlobals();
    SetProgramFolder(program);
    gsDataPath = NormalizeFolder(data);
    gsSkyloomLiveIniPath = AppPath() + QStringLiteral("SkyloomLive.Ini");
    fastProcessingEnabled = true;
}

// Work that lets events in (as a chart build's pauses do) receives a
// SIGTERM; with `dialog` the signal comes while a loop (a dialog) that an
// event let in by the work began runs on top of it. Says what happened, in
// order.
int EndInsideWork(bool dialog) {
    QObject owner;
    QStringList steps;
    EndOnTerminationSignals(owner, [&] {
        steps << (InsideWork() ? QStringLiteral("end inside the work") : QStringLiteral("end"));
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(0, &owner, [&] {
        if (dialog) {
            QTimer::singleShot(0, &owner, [&] {
                QEventLoop loop;
                QTimer::singleShot(0, &loop, [] { ::raise(SIGTERM); });
                QTimer::singleShot(5000, &loop, &QEventLoop::quit);
                loop.exec();
                steps << QStringLiteral("dialog closed");
            });
        } else {
            ::raise(SIGTERM);
        }
        for (int i = 0; i < 10; ++i) Wait(20);  // the signal's notice comes in here
        steps << (EndRequested() ? QStringLiteral("work returned") : QStringLiteral("no end"));
    });
    QCoreApplication::exec();
    Say(steps.join(QStringLiteral(", ")));
    return 0;
}

}  // namespace

// The letter repeats after 26 rounds (1 and 27 both give 'b'), so the number in front keeps values
// distinct.
QString SettingsRoundValue(int round) {
    return QStringLiteral("round-%1-").arg(round) + QString(16 * 1024, QChar(u'a' + round % 26));
}

int RunChildJob(const QStringList& args) {
    const QString job = args.value(0);
    // A job runs on the day its test runs on, whatever the computer's date.
    const test::PinnedClock clock(test::SuiteClock());
    HeadlessHost host;
    if ((job == "purge" || job == "compress" || job == "rebuild") && args.size() == 3) {
        UseFolders(args[1], args[2]);
        if (job == "purge") {
            (void)PurgingData(host);  // the test looks at the files it leaves
        } else {
            MainForm form(host);
            form.DoCompress(job == "rebuild");
        }
        Say(job + QStringLiteral(" done"));
        return 0;
    }
    if (job == "endinsidework" && args.size() == 2) return EndInsideWork(args[1] == "dialog");
    if (job == "mirror" && args.size() == 2) {
        UseFolders(args[1], args[1]);
        gsClientIniPath = AppPath() + QStringLiteral("SkyloomLiveClient.ini");
        const std::optional<MirrorSettings> settings = ReadMirrorSettings();
        if (!settings) return 3;
        TickMirror mirror(host, *settings);
        mirror.start();
        Say(QStringLiteral("mirror started"));
        while (!mirror.caughtUp()) ::usleep(5000);
        Say(QStringLiteral("mirror caught up %1").arg(mirror.ticksSent()));
        return 0;
    }
    if (job == "writeini" && args.size() == 4) {
        const int first = args[2].toInt();
        const int last = args[3].toInt();
        for (int round = first; round <= last; ++round) {
            if (!WriteIni(args[1], QStringLiteral("Setting"), QStringLiteral("Round"),
                          SettingsRoundValue(round)))
                return 3;
            Say(QStringLiteral("wrote %1").arg(round));
        }
        return 0;
    }
    if (job == "commits" && args.size() == 3) {
        // Over the power-cut VFS: ten commits, a checkpoint, ten more, then a
        // kill that leaves the last ten unsynced unless the mode syncs them.
        if (!InstallPowerCutVfsFromEnvironment()) return 3;
        sqlite3* db = nullptr;
        if (sqlite3_open(args[1].toUtf8().constData(), &db) != SQLITE_OK) return 4;
        auto run = [db](const QString& sql) {
            return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) ==
                   SQLITE_OK;
        };
        if (!run(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA synchronous=%1; "
                                "CREATE TABLE t (n INTEGER)")
                     .arg(args[2])))
            return 5;
        for (int n = 1; n <= 20; ++n) {
            if (!run(QStringLiteral("INSERT INTO t VALUES (%1)").arg(n))) return 6;
            if (n == 10 && !run(QStringLiteral("PRAGMA wal_checkpoint(FULL)"))) return 7;
        }
        Say(QStringLiteral("committed"));
        std::raise(SIGKILL);
    }
    std::fprintf(stderr, "unknown child job: %s\n", args.join(' ').toLocal8Bit().constData());
    return 2;
}

}  // namespace skyloom::reliability
