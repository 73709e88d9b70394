/*
 * Feeds one input to the date parsers and checks that what they accept survives being written out
 * and read again. The input goes through ParseDateText in both contexts, then through ParseStored
 * as raw bytes and as text, and accepted values go to CheckForms. A type mismatch is the one
 * permitted refusal. Fail may return when a test has set its own handler, in which case the checks
 * carry on.
 */
#include <QString>
#include <optional>

#include "base/AppError.h"
#include "base/DateLib.h"
#include "targets/FuzzTargets.h"

namespace skyloom::fuzz {

namespace {

std::string Show(const QString& text) {
    return '"' + text.toStdString() + '"';
}

// Every text form of a value reads back as the same value.
void CheckForms(const DateTime& value, const QString& input) {
    if (!value.isValid()) Fail("an empty value from " + Show(input));
    const QString stored = value.stored();
    const DateTime fromStored = ParseStored(stored);
    if (fromStored != value) Fail("stored form does not read back: " + Show(stored));
    // There is no room for a terminating NUL, so the length is passed along wherever these bytes
    // are read.
    char bytes[DateTime::kStoredLength];
    if (value.storedInto(bytes) != DateTime::kStoredLength ||
        QString::fromLatin1(bytes, sizeof bytes) != stored)
        Fail("storedInto differs from the stored form " + Show(stored));
    if (ParseStored(bytes, sizeof bytes) != value)
        Fail("stored bytes do not read back: " + Show(stored));
    // All three forms are read in the parser's default context, whichever context produced the
    // value.
    for (const QString& form : {stored, value.yearMonDayTime(), value.dayMonYearTime()}) {
        if (ParseDateText(form) != value) Fail("text form does not read back: " + Show(form));
    }
    if (DateDiff(QStringLiteral("s"), value, value) != 0) Fail("DateDiff of a value with itself");
    if (value.dateOnly() > value) Fail("midnight after the moment for " + Show(stored));
    (void)TradeDateText(value, 0);
}

}  // namespace

int DateInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const DateTextContext context : {DateTextContext::Text, DateTextContext::JetLiteral}) {
        DateTime value;
        try {
            value = ParseDateText(text, context);
        } catch (const AppError& e) {
            if (e.number() != ErrNo::TypeMismatch)
                Fail("ParseDateText failed with " + std::to_string(e.number()) + " for " +
                     Show(text));
            // A refusal in one context leaves the other still to be tried.
            continue;
        }
        // Outside the try block, so an error thrown while reading a form back is not taken for a
        // refusal of the input.
        CheckForms(value, text);
    }
    // The stored form read from the raw bytes: the same verdict as from the text.
    const auto storedValue = [](const auto& read) -> std::optional<DateTime> {
        try {
            return read();
        } catch (const AppError& e) {
            if (e.number() != ErrNo::TypeMismatch)
                Fail("ParseStored failed with " + std::to_string(e.number()));
            // A refusal becomes an empty optional, so two refusals compare equal and a refusal
            // never equals a value.
            return std::nullopt;
        }
    };
    const auto fromBytes = storedValue(
        [&] { return ParseStored(reinterpret_cast<const char*>(data), qsizetype(size)); });
    // Bytes that are not valid UTF-8 became replacement characters in the text, and the two
    // readings must still agree.
    if (fromBytes != storedValue([&] { return ParseStored(text); }))
        Fail("ParseStored reads the bytes and the text of " + Show(text) + " differently");
    try {
        const DateTime value = ParseStored(text);
        // Accepted text must already be in the exact stored form. If "2008-1-2 09:00:00" were
        // accepted, it would be written back with padded zeros and fail here.
        if (value.stored() != text)
            Fail("ParseStored took a text that is not the stored form: " + Show(text));
        CheckForms(value, text);
    } catch (const AppError& e) {
        if (e.number() != ErrNo::TypeMismatch)
            Fail("ParseStored failed with " + std::to_string(e.number()) + " for " + Show(text));
    }
    return 0;
}

}  // namespace skyloom::fuzz
