/*
 * Carries out the operator actions behind a Shift press on the connect picture: it asks its
 * questions through the host, then sets giMaxRecord or calls the compression callback.
 * ConnectPictureMouseDown picks the action and wraps it in RunHandler, so the overflow error
 * thrown by AskMaxRecord is reported there.
 */
#include "app/OperatorActions.h"

#include <cmath>

#include "base/AppError.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"

namespace skyloom {

namespace {

const QString kTitle = QStringLiteral("SkyloomLive");

bool IsDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

}  // namespace

bool ShiftAlone(Qt::KeyboardModifiers modifiers) {
    // Shift with Ctrl leaves two bits set and fails, while the keypad flag is masked away before
    // the comparison.
    return (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                         Qt::MetaModifier)) == Qt::ShiftModifier;
}

double LeadingNumber(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) ++i;
    const qsizetype digitsFrom = i;
    while (i < n && IsDigit(text[i])) ++i;
    bool anyDigit = i > digitsFrom;
    if (i < n && text[i] == QLatin1Char('.')) {
        const qsizetype fractionFrom = ++i;
        while (i < n && IsDigit(text[i])) ++i;
        anyDigit = anyDigit || i > fractionFrom;
    }
    if (!anyDigit) return 0.0;
    // The scanned part is plain ASCII, so the C locale conversion is exact.
    return text.mid(start, i - start).toDouble();
}

void AskMaxRecord(Host& host) {
    const std::optional<QString> answer =
        host.prompt(kTitle, QStringLiteral("Please specify the MaxRecord"), QString());
    // A cancelled prompt counts as 0 and changes nothing. Rounding comes before the range tests,
    // so 0.5 becomes 0 and is ignored, 32767.4 is accepted as 32767, and 32767.5 overflows.
    const double value = RoundHalfEven(answer ? LeadingNumber(*answer) : 0.0);
    if (value <= 0.0) return;
    if (value > 32767.0) throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
    giMaxRecord = static_cast<qint16>(value);
}

void AskCompression(Host& host, const std::function<void(bool rebuild)>& doCompress) {
    if (!host.askYesNo(kTitle, QStringLiteral("Are You Sure To Do The Compression Now?"))) return;
    const bool rebuild =
        host.askYesNo(kTitle, QStringLiteral("Delete All The Old Data And Do Compression Again?"));
    doCompress(rebuild);
}

void ConnectPictureMouseDown(Host& host, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                             const std::function<void(bool rebuild)>& doCompress) {
    if (!ShiftAlone(modifiers)) return;
    RunHandler(host, [&] {
        if (button == Qt::RightButton)
            AskMaxRecord(host);
        else
            AskCompression(host, doCompress);
    });
}

}  // namespace skyloom
