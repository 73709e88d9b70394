/*
 * Turns the three typed texts of a row into a verdict by testing them one at a time and returning
 * at the first failure, so a row with several mistakes reports one per call. Compression is tested
 * twice: first against the range that holds for both types, then, once the type is known to be
 * valid, against the tighter limit for minute bars. Only the compression text is trimmed; code and
 * type are judged exactly as passed in.
 */
#include "ui/ChartRowCheck.h"

#include "store/DataFiles.h"

namespace skyloom {

namespace {

// Digits only: "2.5", "-5", "+5" and "5x" are not whole numbers of bars.
std::optional<int> WholeNumber(const QString& text) {
    const QString t = text.trimmed();
    // Nine digits at most keep the value within 999999999, which a 32-bit int holds, so toInt()
    // cannot overflow. Leading zeros count towards the length.
    if (t.isEmpty() || t.size() > 9) return std::nullopt;
    for (const QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    return t.toInt();
}

}  // namespace

std::optional<ChartRowProblem> CheckChartRow(const QString& code, const QString& compression,
                                             const QString& type) {
    if (code.isEmpty())
        return ChartRowProblem{ChartRowProblem::CounterCode,
                               QStringLiteral("Counter Code: please choose or type a code.")};
    if (!IsValidCounterCode(code))
        return ChartRowProblem{
            ChartRowProblem::CounterCode,
            QStringLiteral("Counter Code: \"%1\" cannot name the counter's files. A code has at "
                           "most 200 characters, does not start with \".\", holds no / \\ * ? "
                           "or control characters and is not the name of a template.")
                .arg(code)};
    const std::optional<int> n = WholeNumber(compression);
    // "0" passes WholeNumber, so the lower bound is needed here. Testing n first keeps *n from
    // being read when it is empty.
    if (!n || *n < 1 || *n > kMaxTickCompression)
        return ChartRowProblem{ChartRowProblem::Compression,
                               QStringLiteral("Compression: a whole number of ticks or minutes "
                                              "per bar, from 1 up (at most %1), please.")
                                   .arg(kMaxTickCompression)};
    if (type != QLatin1String("T") && type != QLatin1String("M"))
        return ChartRowProblem{
            ChartRowProblem::Type,
            QStringLiteral("Type: please choose T (a tick chart) or M (a minute chart).")};
    // With "2000", type T passes because 2000 is below 32767, while type M ends here because a day
    // has 1440 minutes.
    if (type == QLatin1String("M") && *n > kMaxMinuteCompression)
        return ChartRowProblem{ChartRowProblem::Compression,
                               QStringLiteral("Compression: a minute bar lasts at most one day, "
                                              "%1 minutes.")
                                   .arg(kMaxMinuteCompression)};
    return std::nullopt;
}

}  // namespace skyloom
