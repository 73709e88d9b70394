#pragma once

#include <QString>
#include <QtGlobal>
#include <compare>
#include <optional>

// Civil date-times: proleptic Gregorian, no time zone, to the second, years
// 100..9999. Kept as plain integers so that local-time rules (DST gaps,
// repeated hours) never change a value or an interval.
namespace skyloom {

class DateTime {
  public:
    DateTime() = default;  // empty: isValid() is false

    // Throws AppError(ErrNo::InvalidArgument) for an impossible date or time
    // or a year outside 100..9999.
    [[nodiscard]] static DateTime fromParts(int year, int month, int day, int hour = 0,
                                            int minute = 0, int second = 0);
    // The inverse of serialSeconds(); same error for a value out of range.
    [[nodiscard]] static DateTime fromSerialSeconds(qint64 serial);

    [[nodiscard]] bool isValid() const { return valid_; }

    // Parts of an empty value are 0.
    [[nodiscard]] int year() const;
    [[nodiscard]] int month() const;
    [[nodiscard]] int day() const;
    [[nodiscard]] int hour() const;
    [[nodiscard]] int minute() const;
    [[nodiscard]] int second() const;

    // Seconds since 1899-12-30 00:00:00 (negative before it), so
    // serialSeconds() / 86400.0 is the Jet date number for dates from then on.
    [[nodiscard]] qint64 serialSeconds() const { return serial_; }

    // Arithmetic on an empty value gives an empty value; a result outside the
    // supported years throws AppError(ErrNo::InvalidArgument).
    [[nodiscard]] DateTime addSeconds(qint64 s) const;
    [[nodiscard]] DateTime addDays(qint64 d) const;
    [[nodiscard]] DateTime addMonths(int m) const;  // day clamped to the length of the new month
    [[nodiscard]] DateTime dateOnly() const;        // midnight of the same day

    // Members are the valid flag first, then the serial value: an empty value
    // sorts before every date-time and the rest is time order.
    auto operator<=>(const DateTime&) const = default;
    bool operator==(const DateTime&) const = default;

    // Length of the stored form "YYYY-MM-DD HH:MM:SS".
    static constexpr int kStoredLength = 19;
    // Writes the stored form into out (kStoredLength bytes, no terminator) and
    // returns its length; an empty value writes nothing and gives 0. The
    // length is only informative to a caller that knows the value is valid.
    int storedInto(char* out) const;

    // Text forms; an empty value gives empty text.
    [[nodiscard]] QString stored() const;  // "YYYY-MM-DD HH:MM:SS", as the databases hold it
    [[nodiscard]] QString yearMonDayTime() const;  // "2003-Jan-15 16:59:58"
    [[nodiscard]] QString yearMonDay() const;      // "2003-Jan-05"
    [[nodiscard]] QString dayMonYearTime() const;  // "05-Feb-2008 17:04:09"
    [[nodiscard]] QString stamp14() const;         // "20030115170004"
    [[nodiscard]] QString defaultText() const;     // same as stored(); ParseDateText reads it back

  private:
    bool valid_ = false;
    qint64 serial_ = 0;
};

// The midnight that ends the day of `day`, or nothing on the last day a
// date-time can hold (9999-12-31), which has no next one.
[[nodiscard]] std::optional<DateTime> NextMidnight(const DateTime& day);
// The text that every stored date-time of the day sorts before: the next
// midnight's, or on the last day one above every stored text (':' comes
// after the digits). For "[DateTime] < ?" bounds of a day's rows.
[[nodiscard]] QString DayEndText(const DateTime& day);

// Sort key of a bar: "yymmddhhnnss" followed by the last two characters of
// "0" + no in decimal (no 7 -> "07", 123 -> "23", -5 -> "-5").
// Throws AppError(ErrNo::InvalidArgument) for an empty date-time.
[[nodiscard]] QString TradeDateText(const DateTime& dt, qint32 no);
// The same into out (kTradeDateLength bytes, no terminator), with the same error.
constexpr int kTradeDateLength = 14;
void TradeDateInto(const DateTime& dt, qint32 no, char* out);

// Where a date text comes from: inside a Jet "#...#" literal (the text between
// the # signs) slashed dates are month first, everywhere else day first.
enum class DateTextContext { Text, JetLiteral };

// Accepts "yyyy-mm-dd", "yyyy-mmm-dd", "dd-mmm-yyyy" and "d/m/yyyy" ("m/d/yyyy"
// for JetLiteral), each optionally followed by blanks and "h:nn" or "h:nn:ss"
// with an optional AM/PM. Surrounding blanks are ignored. Throws
// AppError(ErrNo::TypeMismatch, "Type mismatch: <text>") for anything else.
[[nodiscard]] DateTime ParseDateText(const QString& text,
                                     DateTextContext context = DateTextContext::Text);

// Exactly "YYYY-MM-DD HH:MM:SS" with valid ranges; throws like ParseDateText.
[[nodiscard]] DateTime ParseStored(const QString& text);
// The same for UTF-8 bytes as SQLite hands them out.
[[nodiscard]] DateTime ParseStored(const char* text, qsizetype size);

// Number of interval boundaries crossed from a to b (negative when b is
// earlier): "yyyy", "m", "d", "h", "n", "s", in any letter case. Throws
// AppError(ErrNo::InvalidArgument) for another interval or an empty operand.
[[nodiscard]] qint64 DateDiff(const QString& interval, const DateTime& a, const DateTime& b);

// Local wall-clock time to the second, or the test clock while one is set.
[[nodiscard]] DateTime Now();
// Tests pin the clock through the scoped guard of their support code, which
// puts back what ClockForTesting() gave when it began.
void SetClockForTesting(const DateTime& now);
void ClearClockForTesting();
[[nodiscard]] std::optional<DateTime> ClockForTesting();  // nothing while the real clock runs

}  // namespace skyloom
