#pragma once

#include <QString>
#include <cstdio>

#include "base/Host.h"
#include "commands/ChartAudit.h"

namespace skyloom {

// The report line of one audited chart, for example
//   ok FKLI1 5 M /home/u/Skyloom/Data/FKLI15M.skd: 240 bars
//   differs FKLI1 100 T /home/u/Skyloom/Data/FKLI1100T.skd: 2 differences in 37 bars
//     (rebuilt: 36 bars); first: bar 5 (2003-01-15 10:02:11 No 4): Close 101.5, rebuilt 101.25
// (one line).
[[nodiscard]] QString AuditLine(const ChartAuditResult& result);

// SkyloomLive --verify [--fix], once the settings are loaded: one line per
// StockInfo row on `out`, then a summary line. With fix, each chart that
// differs is rebuilt as the window's rebuild action does, with the run stamp
// for Skyloom written before and after; fixing takes the program folder's
// lock, so it refuses while another copy runs there. Exit status: 0 when
// every chart matches (or, with fix, has been rebuilt), 1 when one differs,
// a file cannot be read or a rebuild fails.
[[nodiscard]] int RunVerify(Host& host, bool fix, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace skyloom
