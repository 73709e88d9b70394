#pragma once

#include <QString>

#include "base/DateLib.h"
#include "base/Host.h"

namespace skyloom {

// Brings one minute chart up to date: bars covering n clock minutes from the
// minute of their first tick, the latest bar topped up in place while new
// ticks fall into its window. The start of the bar written last is kept in
// the chart's LastCompressDateTime. Results as for CompressTick.
[[nodiscard]] bool CompressMinute(Host& host, const QString& tickPath, const QString& chartPath,
                                  const QString& counterCode, qint16 n, QString& errorText,
                                  QString& lastTime);

// Clock-minute boundaries from a to b: seconds play no part.
[[nodiscard]] qint64 MinuteDifference(const DateTime& a, const DateTime& b);

}  // namespace skyloom
