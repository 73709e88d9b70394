#pragma once

#include "base/DateLib.h"
#include "base/Host.h"

// The monthly purge: old rows out of every chart file and tick database,
// each file compacted afterwards.
namespace skyloom {

// Every chart file of StockInfo, then every tick database of Feed: rows whose
// month lies more than three calendar months before the month of the file's
// newest row (its newest row that is not later than today) are deleted, and
// the file is compacted. Missing files are skipped; a file that cannot be
// compacted is reported by the compaction and the run goes on; a file that
// fails otherwise gets a status and one error-log entry naming it, and the
// run goes on; only a failure to read the main database ends it. Runs without
// letting window events in. A termination signal ends it after the file at
// hand: a delete or a compaction under way is stopped and rolled back.
//
// Without a data folder (none set before the first connection) no chart
// file can exist: the charts are passed over without a word and the result
// is false, so that the caller runs the charts' part (`ticks` false) once
// the folder is known. True when the charts were covered.
[[nodiscard]] bool PurgingData(Host& host, bool ticks = true);

// True when today is the first day of a month, the day the first polling tick
// runs the purge.
[[nodiscard]] bool IsMonthlyPurgeDay(const DateTime& today);

}  // namespace skyloom
