#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <cstdio>

#include "compression/ChartBars.h"

namespace skyloom {

// Candle colours: a bar that closes at or above its open, and one below.
// Candles are drawn without antialiasing, so their pixels carry exactly
// these colours; the volume bars use lighter shades of them.
inline constexpr QRgb kRisingCandle = 0xff1f9d55;
inline constexpr QRgb kFallingCandle = 0xffd63230;

// Draws a chart: candlesticks over a volume pane, a price axis on the right,
// a time axis below and the chart's name on top. A tick chart gets one
// candle per bar in bar order; a minute chart places each bar at its time
// (the time of its last tick), so pauses in trading show as gaps. An empty
// chart gives the frame, the axes and "No bars".
[[nodiscard]] QImage DrawChartPicture(const ChartBars& chart, int width, int height);

// SkyloomLive --render: reads the chart file (read-only), draws it and saves
// it as PNG. 0, or 1 (after a line on err) when the chart cannot be read or
// the picture cannot be written.
[[nodiscard]] int RunRender(const QString& chartPath, const QString& pngPath, int last, int width,
                            int height, std::FILE* err = stderr);

}  // namespace skyloom
