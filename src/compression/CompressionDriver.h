#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>

#include "base/DateLib.h"
#include "base/Host.h"
#include "store/FileStamp.h"
#include "store/mdDb.h"

namespace skyloom {

// Brings every chart of table StockInfo up to date, stamps the run for
// Skyloom before and after, and shows the newest converted tick time in the
// window title. A chart whose tick database and chart file are as they were
// when it was last brought up to date, on the same date, is passed over: its
// builder would find nothing new and write nothing.
class CompressionDriver {
  public:
    // host reports the runs' failures and shows the title; a run does
    // nothing while anotherCopyRunning says another copy holds the program
    // folder's lock.
    CompressionDriver(Host& host, std::function<bool()> anotherCopyRunning);

    // A call while a run is in progress returns at once (not queued), and so
    // does one while another copy holds the program folder's lock.
    // rebuild: each chart is emptied just before its own build.
    // A termination signal ends the run early: the chart under way keeps the
    // bars committed so far (a prefix of what a rebuild gives, which the
    // next run completes) and no further chart is begun.
    void DoCompress(bool rebuild);
    // The run after a data reply: the same, except that the work of the
    // program's first runs is spread over the replies so that it never holds
    // the feed back. Charts whose counters have new ticks come first and are
    // built now; a chart not yet built in this run of the program whose tick
    // database has not changed since the program started is built only while
    // the run's slice for such builds lasts (kWarmUpSliceMs), the rest in
    // later runs; and the once-a-run checks stop for the run once they took
    // kCheckSliceMs, so a chart may be built before its check.
    void compressAfterReply();
    static constexpr int kWarmUpSliceMs = 100;
    static constexpr int kCheckSliceMs = 100;
    // Tests shorten the slices (0: none of that work in a sliced run), and
    // put them back.
    static void setSlicesForTesting(int warmUpMs, int checkMs);
    static void clearSlicesForTesting();

    // A run is in progress.
    [[nodiscard]] bool compressing() const { return mbCompressing; }
    // Tests stand for a run in progress (true) and its end (false).
    void setCompressingForTesting(bool running) { mbCompressing = running; }

  private:
    bool mbCompressing = false;  // a run is in progress
    DateTime mvTitleDataTime;    // newest converted tick time shown in the title; empty at start

    void run(bool rebuild, bool sliced);
    // Brought up to date earlier in this run of the program.
    [[nodiscard]] bool knownChart(const QString& chart, const QString& ticks) const;

    // Checks and builds the chart of one StockInfo row; throws what fails
    // outside its builder.
    void compressRow(Connection& main, const QString& code, qint16 no, const QString& type,
                     bool rebuild, QString& errorText, QString& lastTime);

    // Each chart file is checked once a run of the program, before its
    // first build (in a sliced run: while the slice lasts): damage anywhere
    // in it, which building at its end may never meet, is mended then.
    void checkOnce(const QString& chartPath);
    qint64 checkNs_ = -1;  // spent on checks in this sliced run; -1: no limit

    // What a chart's build result depends on, as it was when the chart was
    // last brought up to date: its tick database just before the build, its
    // chart file just after, and the computer's date (a tick chart whose
    // latest bar is today's looks at that day only, so the next day's ticks
    // wait for the date to move on).
    struct UpToDate {
        FileStamp ticks, chart;
        DateTime day;
    };
    // By chart file and tick database (two rows may name one chart file).
    QHash<QString, UpToDate> upToDate_;

    Host& host_;
    std::function<bool()> anotherCopyRunning_;
    QSet<QString> checked_;
    // The real time, less a margin for the file system's coarse times, when
    // this run of the program began: a tick database changed since has new ticks.
    qint64 startedNs_;
};

}  // namespace skyloom
