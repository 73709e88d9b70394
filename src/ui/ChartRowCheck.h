#pragma once

#include <QString>
#include <optional>

namespace skyloom {

// The field of an editor row that stops it from building a chart, and what
// the user is told about it.
struct ChartRowProblem {
    enum Field { CounterCode, Compression, Type } field;
    QString message;
};

// Longest minute bar: one day.
inline constexpr int kMaxMinuteCompression = 24 * 60;
// Longest tick bar: what field No holds.
inline constexpr int kMaxTickCompression = 32767;

// Checks a row as typed into the counter editor: a counter code that can
// name its files, a type "T" or "M", and a compression that is a whole
// number from 1 up (at most a day of minutes for a minute chart). The first
// field that is wrong, in the editor's order; nothing when the row can build.
[[nodiscard]] std::optional<ChartRowProblem> CheckChartRow(const QString& code,
                                                           const QString& compression,
                                                           const QString& type);

}  // namespace skyloom
