#pragma once

#include <QString>

#include "base/Host.h"

namespace skyloom {

// Brings one tick chart up to date: bars of n ticks, cut per calendar day,
// built incrementally from the chart's latest bar. A missing chart file is
// created from the chart template and gets every tick held. On failure
// returns false with errorText set; lastTime gets the time of the last tick
// converted ("yyyy-mmm-dd hh:nn:ss") and is left alone when none was.
[[nodiscard]] bool CompressTick(Host& host, const QString& tickPath, const QString& chartPath,
                                const QString& counterCode, qint16 n, QString& errorText,
                                QString& lastTime);

}  // namespace skyloom
