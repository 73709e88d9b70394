#pragma once

#include <QString>
#include <QStringList>

// Jobs that a test runs in a child process of this executable, so that it
// can kill them at any moment: `reliability_tests --child JOB ARGS...`.
namespace skyloom::reliability {

// The value the settings-writing job writes in its i-th round: long enough
// that a write takes a while, different in every round.
QString SettingsRoundValue(int round);

// Runs the job named by args (without the leading "--child") and returns
// the exit status:
//   purge PROGRAM DATA          the monthly purge, then "purge done"
//   compress PROGRAM DATA       the charts brought up to date, then "compress done"
//   rebuild PROGRAM DATA        every chart emptied and built again
//   writeini FILE FIRST LAST    WriteIni of rounds FIRST..LAST, "wrote N" after each
//   mirror PROGRAM              the PostgreSQL mirror of the folder's settings
//                               until it caught up, then "mirror caught up"
//   endinsidework plain|dialog  a SIGTERM inside work that lets events in (and
//                               under a loop the work began): the steps in order
//   commits FILE SYNCHRONOUS    over the power-cut VFS: a new WAL database, ten
//                               commits, a checkpoint, ten more, then killed
int RunChildJob(const QStringList& args);

}  // namespace skyloom::reliability
