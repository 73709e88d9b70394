/*
 * Converts between calendar parts, date texts and a single integer, the seconds since 1899-12-30,
 * and does date arithmetic on that integer. Parts and parsed texts are range-checked before they
 * become a serial value; DaysFromCivil and CivilFromDays link the calendar to day counts from
 * 1970, which kEpochDay shifts to the serial origin. The formatters go back through PartsOf and
 * write fixed-width characters into local buffers. Now() takes the system clock unless a test
 * clock is set, and that test clock is the one piece of mutable state shared here, guarded by a
 * mutex.
 */
#include "base/DateLib.h"

#include <QDateTime>
#include <charconv>
#include <mutex>
#include <optional>

#include "base/AppError.h"
#include "base/MdGeneral.h"

namespace skyloom {

namespace {

constexpr qint64 kSecondsPerDay = 86400;
constexpr int kMinYear = 100;
constexpr int kMaxYear = 9999;

// Rounds toward minus infinity where plain division rounds toward zero. Serials before 1899-12-30
// need this: serial -1 belongs to day -1 at 23:59:59, while -1 / 86400 would put it in day 0 with
// a negative time.
qint64 FloorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table unchecked. PartsValid tests the month
// first and addMonths computes one in that range.
int DaysInMonth(int y, int m) {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : lengths[m - 1];
}

// Day number relative to 1970-01-01 (H. Hinnant's days_from_civil).
constexpr qint64 DaysFromCivil(qint64 y, int m, int d) {
    // January and February count as the end of the previous year, so a leap day is the last day of
    // the shifted year and does not move the days of other months.
    y -= m <= 2 ? 1 : 0;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    // The day within a year that starts in March. The month term gives 31 for April and 61 for
    // May, the days that lie before each of them.
    const qint64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the shifted year is 1969, so era is 4, yoe 369, doy 306 and doe 135080;
    // 584388 + 135080 - 719468 is 0.
    return era * 146097 + doe - 719468;
}

struct Civil {
    int year;
    int month;
    int day;
};

// The inverse of DaysFromCivil, using the same 400-year eras and years that start in March.
constexpr Civil CivilFromDays(qint64 z) {
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    // Removes the leap days before dividing by 365. The last term matters on the final day of an
    // era: for doe 146096 the sum is 145999 and the year 399, where leaving the term out would
    // give 400.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February get back the year that DaysFromCivil took from them.
    return {static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), m, d};
}

// Serial day 0 is 1899-12-30, the Jet date origin.
constexpr qint64 kEpochDay = DaysFromCivil(1899, 12, 30);

// Plain arithmetic without a range check, so callers pass checked parts. 1899-12-31 00:00:01 gives
// 86401.
constexpr qint64 SerialOf(int y, int mo, int d, int h, int mi, int s) {
    return (DaysFromCivil(y, mo, d) - kEpochDay) * kSecondsPerDay + qint64{h} * 3600 +
           qint64{mi} * 60 + s;
}

constexpr qint64 kMinSerial = SerialOf(kMinYear, 1, 1, 0, 0, 0);
constexpr qint64 kMaxSerial = SerialOf(kMaxYear, 12, 31, 23, 59, 59);

// The month is tested before DaysInMonth uses it as an index, so this order must stay. A leap
// second (60) is refused.
bool PartsValid(int y, int mo, int d, int h, int mi, int s) {
    return y >= kMinYear && y <= kMaxYear && mo >= 1 && mo <= 12 && d >= 1 &&
           d <= DaysInMonth(y, mo) && h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59;
}

[[noreturn]] void ThrowOutOfRange() {
    throw AppError(ErrNo::InvalidArgument, QStringLiteral("Invalid procedure call or argument"));
}

[[noreturn]] void ThrowMismatch(const QString& text) {
    throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch: ") + text);
}

// The calendar and clock parts of a serial value, from one civil-date conversion.
struct Parts {
    int year, month, day, hour, minute, second;
};

// Converts the date once for all six parts, where the DateTime getters each convert anew. The
// floored day keeps s within 0 to 86399 even for negative serials.
Parts PartsOf(qint64 serial) {
    const qint64 days = FloorDiv(serial, kSecondsPerDay);
    const Civil c = CivilFromDays(days + kEpochDay);
    const int s = static_cast<int>(serial - days * kSecondsPerDay);
    return {c.year, c.month, c.day, s / 3600, s / 60 % 60, s % 60};
}

// Writes value in exactly width decimal digits, zero-padded.
void PutDigits(char* out, int value, int width) {
    // Fills from the right, so excess leading digits are dropped. The value must not be negative,
    // because a negative remainder would not give a digit.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// "hh:nn:ss" into out (8 bytes).
void PutClock(char* out, const Parts& p) {
    PutDigits(out, p.hour, 2);
    out[2] = ':';
    PutDigits(out + 3, p.minute, 2);
    out[5] = ':';
    PutDigits(out + 6, p.second, 2);
}

// The month's three-letter name into out (3 bytes).
void PutMonthName(char* out, int month) {
    const QString name = MonthAbbrev(month);
    // Needs at least three Latin-1 characters from MonthAbbrev, as the length is not checked here.
    for (int i = 0; i < 3; ++i) out[i] = name[i].toLatin1();
}

// Restricted to ASCII because number() subtracts '0' from the code; QChar::isDigit would also
// accept digits of other scripts and give wrong values.
bool IsAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
bool IsAsciiLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}
bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Reads date texts left to right. Runs of digits and letters are taken whole,
// so that "123" never passes as a two-digit field followed by something else.
class Scanner {
  public:
    explicit Scanner(QStringView text) : text_(text) {}

    [[nodiscard]] bool atEnd() const { return pos_ >= text_.size(); }

    // A run of minDigits..maxDigits digits.
    std::optional<int> number(int minDigits, int maxDigits) {
        // The run is measured before anything is consumed. On failure pos_ has not moved, which
        // lets ScanDate ask for four digits first and then for one or two at the same place.
        qsizetype end = pos_;
        while (end < text_.size() && IsAsciiDigit(text_[end])) ++end;
        const qsizetype count = end - pos_;
        if (count < minDigits || count > maxDigits) return std::nullopt;
        int value = 0;
        for (; pos_ < end; ++pos_) value = value * 10 + (text_[pos_].unicode() - '0');
        return value;
    }

    // Gives an empty view when no letter follows; MonthFromName and the AM/PM test then refuse it.
    QStringView word() {
        const qsizetype start = pos_;
        while (pos_ < text_.size() && IsAsciiLetter(text_[pos_])) ++pos_;
        return text_.mid(start, pos_ - start);
    }

    // Moves past c on a match and leaves the position alone otherwise, so a caller can test for
    // one separator after another.
    bool accept(char c) {
        if (atEnd() || text_[pos_] != QLatin1Char(c)) return false;
        ++pos_;
        return true;
    }

    [[nodiscard]] bool peekDigit() const { return !atEnd() && IsAsciiDigit(text_[pos_]); }

    // Returns how many blanks were passed, which lets ParseDateText insist on at least one between
    // date and time.
    qsizetype skipBlanks() {
        const qsizetype start = pos_;
        while (!atEnd() && IsBlank(text_[pos_])) ++pos_;
        return pos_ - start;
    }

  private:
    QStringView text_;
    qsizetype pos_ = 0;
};

std::optional<int> MonthFromName(QStringView name) {
    if (name.size() != 3) return std::nullopt;
    for (int m = 1; m <= 12; ++m) {
        if (name.compare(MonthAbbrev(m), Qt::CaseInsensitive) == 0) return m;
    }
    return std::nullopt;
}

// Numbers as scanned, not yet checked for range. The clock fields stay 0 when the text holds a
// date alone.
struct ParsedParts {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Chooses the form by the length of the first digit run and then by the separator. p is filled
// once the whole date has been read; impossible values such as month 31 pass here and are refused
// by PartsValid in ParseDateText.
bool ScanDate(Scanner& sc, DateTextContext context, ParsedParts& p) {
    if (auto year = sc.number(4, 4)) {
        // yyyy-mm-dd or yyyy-mmm-dd
        if (!sc.accept('-')) return false;
        std::optional<int> month = sc.peekDigit() ? sc.number(1, 2) : MonthFromName(sc.word());
        if (!month || !sc.accept('-')) return false;
        auto day = sc.number(1, 2);
        if (!day) return false;
        p.year = *year;
        p.month = *month;
        p.day = *day;
        return true;
    }
    // A first run of three digits, or of five or more, fails both this call and the one above.
    auto first = sc.number(1, 2);
    if (!first) return false;
    if (sc.accept('-')) {
        // dd-mmm-yyyy
        auto month = MonthFromName(sc.word());
        if (!month || !sc.accept('-')) return false;
        auto year = sc.number(4, 4);
        if (!year) return false;
        p.year = *year;
        p.month = *month;
        p.day = *first;
        return true;
    }
    if (sc.accept('/')) {
        // d/m/yyyy, or m/d/yyyy inside a Jet literal
        auto second = sc.number(1, 2);
        if (!second || !sc.accept('/')) return false;
        auto year = sc.number(4, 4);
        if (!year) return false;
        p.year = *year;
        // "03/04/2008" is 3 April as Text and 4 March as JetLiteral. The order is not swapped when
        // it makes no sense: "12/31/2003" as Text has month 31 and is refused.
        const bool monthFirst = context == DateTextContext::JetLiteral;
        p.month = monthFirst ? *first : *second;
        p.day = monthFirst ? *second : *first;
        return true;
    }
    return false;
}

bool ScanTime(Scanner& sc, ParsedParts& p) {
    auto hour = sc.number(1, 2);
    if (!hour || !sc.accept(':')) return false;
    auto minute = sc.number(2, 2);
    if (!minute) return false;
    // Seconds may be left out and then count as 0, but a second colon without two digits after it
    // makes this empty and fails the time.
    std::optional<int> second = 0;
    if (sc.accept(':')) second = sc.number(2, 2);
    if (!second) return false;
    p.hour = *hour;
    p.minute = *minute;
    p.second = *second;

    // The blanks before the suffix are optional, so "5:04PM" and "5:04 PM" read alike.
    sc.skipBlanks();
    if (sc.atEnd()) return true;
    const QStringView suffix = sc.word();
    const bool am = suffix.compare(QLatin1String("AM"), Qt::CaseInsensitive) == 0;
    const bool pm = suffix.compare(QLatin1String("PM"), Qt::CaseInsensitive) == 0;
    // With a suffix the hour must be on the 12-hour clock, so "17:04 PM" is refused.
    if (!(am || pm) || p.hour < 1 || p.hour > 12) return false;
    // 12 AM becomes 0, 12 PM stays 12 and 5 PM becomes 17.
    p.hour = p.hour % 12 + (pm ? 12 : 0);
    return true;
}

// Guards gTestClock; take it for every access.
std::mutex gClockMutex;
std::optional<DateTime> gTestClock;

}  // namespace

DateTime DateTime::fromParts(int year, int month, int day, int hour, int minute, int second) {
    if (!PartsValid(year, month, day, hour, minute, second)) ThrowOutOfRange();
    DateTime dt;
    dt.valid_ = true;
    dt.serial_ = SerialOf(year, month, day, hour, minute, second);
    return dt;
}

DateTime DateTime::fromSerialSeconds(qint64 serial) {
    if (serial < kMinSerial || serial > kMaxSerial) ThrowOutOfRange();
    DateTime dt;
    dt.valid_ = true;
    dt.serial_ = serial;
    return dt;
}

int DateTime::year() const {
    return valid_ ? CivilFromDays(FloorDiv(serial_, kSecondsPerDay) + kEpochDay).year : 0;
}

int DateTime::month() const {
    return valid_ ? CivilFromDays(FloorDiv(serial_, kSecondsPerDay) + kEpochDay).month : 0;
}

int DateTime::day() const {
    return valid_ ? CivilFromDays(FloorDiv(serial_, kSecondsPerDay) + kEpochDay).day : 0;
}

int DateTime::hour() const {
    return valid_ ? static_cast<int>(serial_ - FloorDiv(serial_, kSecondsPerDay) * kSecondsPerDay) /
                        3600
                  : 0;
}

// Works on the remainder within the hour, without a calendar conversion. Serial -1 leaves 3599
// seconds, which is minute 59.
int DateTime::minute() const {
    return valid_ ? static_cast<int>(serial_ - FloorDiv(serial_, 3600) * 3600) / 60 : 0;
}

int DateTime::second() const {
    return valid_ ? static_cast<int>(serial_ - FloorDiv(serial_, 60) * 60) : 0;
}

DateTime DateTime::addSeconds(qint64 s) const {
    if (!valid_) return {};
    // Compared against the distance to the limits so that huge s cannot overflow.
    if (s > kMaxSerial - serial_ || s < kMinSerial - serial_) ThrowOutOfRange();
    return fromSerialSeconds(serial_ + s);
}

DateTime DateTime::addDays(qint64 d) const {
    if (!valid_) return {};
    // The whole supported span in days. This rough limit keeps the multiplication below from
    // overflowing; addSeconds then applies the exact one.
    constexpr qint64 kMaxDays = (kMaxSerial - kMinSerial) / kSecondsPerDay + 1;
    if (d > kMaxDays || d < -kMaxDays) ThrowOutOfRange();
    return addSeconds(d * kSecondsPerDay);
}

DateTime DateTime::addMonths(int m) const {
    if (!valid_) return {};
    // Months counted from year 0 with January as 0, in 64 bits so that no int m can overflow.
    // January 2003 minus one month is 24035, which is year 2002 and remainder 11, so December.
    const qint64 months = qint64(year()) * 12 + (month() - 1) + m;
    const qint64 y = FloorDiv(months, 12);
    // Must come before the narrowing to int and before fromParts, so that a far-off year is
    // reported as out of range and not cut down to a wrong one.
    if (y < kMinYear || y > kMaxYear) ThrowOutOfRange();
    const int newYear = static_cast<int>(y);
    const int newMonth = static_cast<int>(months - y * 12) + 1;
    // 2003-01-31 plus one month is 2003-02-28. Taking the month off again gives 2003-01-28, so the
    // steps are not reversible.
    const int newDay = qMin(day(), DaysInMonth(newYear, newMonth));
    return fromParts(newYear, newMonth, newDay, hour(), minute(), second());
}

DateTime DateTime::dateOnly() const {
    if (!valid_) return {};
    DateTime dt;
    dt.valid_ = true;
    // Flooring takes serial -1 back to -86400, the midnight of its own day. No range check is
    // needed because kMinSerial is itself a midnight.
    dt.serial_ = FloorDiv(serial_, kSecondsPerDay) * kSecondsPerDay;
    return dt;
}

int DateTime::storedInto(char* out) const {
    if (!valid_) return 0;
    const Parts p = PartsOf(serial_);
    // Zero-padded fields from year down to second make the texts sort in time order, which
    // DayEndText depends on; year 100 is written "0100".
    PutDigits(out, p.year, 4);
    out[4] = '-';
    PutDigits(out + 5, p.month, 2);
    out[7] = '-';
    PutDigits(out + 8, p.day, 2);
    out[10] = ' ';
    PutClock(out + 11, p);
    return kStoredLength;
}

QString DateTime::stored() const {
    if (!valid_) return {};
    char text[kStoredLength];
    // The buffer has no terminator, so the length that storedInto returns must be passed along.
    return QString::fromLatin1(text, storedInto(text));
}

namespace {

// "2003-Jan-05" into its 11 bytes.
void PutYearMonDay(char* text, const Parts& p) {
    PutDigits(text, p.year, 4);
    text[4] = '-';
    PutMonthName(text + 5, p.month);
    text[8] = '-';
    PutDigits(text + 9, p.day, 2);
}

}  // namespace

QString DateTime::yearMonDayTime() const {
    if (!valid_) return {};
    const Parts p = PartsOf(serial_);
    char text[20];  // "2003-Jan-15 16:59:58"
    PutYearMonDay(text, p);
    text[11] = ' ';
    PutClock(text + 12, p);
    // sizeof serves as the text length here and in the similar methods, so each array must be
    // exactly as long as its form, with no room for a terminator.
    return QString::fromLatin1(text, sizeof text);
}

QString DateTime::yearMonDay() const {
    if (!valid_) return {};
    const Parts p = PartsOf(serial_);
    char text[11];  // "2003-Jan-05"
    PutYearMonDay(text, p);
    return QString::fromLatin1(text, sizeof text);
}

QString DateTime::dayMonYearTime() const {
    if (!valid_) return {};
    const Parts p = PartsOf(serial_);
    char text[20];  // "05-Feb-2008 17:04:09"
    PutDigits(text, p.day, 2);
    text[2] = '-';
    PutMonthName(text + 3, p.month);
    text[6] = '-';
    PutDigits(text + 7, p.year, 4);
    text[11] = ' ';
    PutClock(text + 12, p);
    return QString::fromLatin1(text, sizeof text);
}

QString DateTime::stamp14() const {
    if (!valid_) return {};
    char stored[kStoredLength];
    storedInto(stored);
    // The digits of "YYYY-MM-DD HH:MM:SS" without the separators.
    char text[14];
    // Leaves out positions 4, 7, 10, 13 and 16, the separators. The table depends on the layout
    // storedInto writes and must change with it.
    static constexpr int kDigitAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    for (int i = 0; i < 14; ++i) text[i] = stored[kDigitAt[i]];
    return QString::fromLatin1(text, sizeof text);
}

QString DateTime::defaultText() const {
    return stored();
}

void TradeDateInto(const DateTime& dt, qint32 no, char* out) {
    // Needed before storedInto, which writes nothing for an empty value and would leave the buffer
    // below uninitialized.
    if (!dt.isValid()) ThrowOutOfRange();
    char stored[DateTime::kStoredLength];
    dt.storedInto(stored);
    // "yymmddhhnnss": the stored form's digits from the third on.
    static constexpr int kDigitAt[] = {2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    for (int i = 0; i < 12; ++i) out[i] = stored[kDigitAt[i]];
    // The last two characters of "0" followed by the number.
    char number[16] = {'0'};
    // A qint32 takes at most 11 characters, so the 15 free bytes suffice. The leading '0'
    // guarantees two characters to pick even for a one-digit number.
    const char* const end = std::to_chars(number + 1, number + sizeof number, no).ptr;
    // Just two characters survive, so numbers 23 and 123 in the same second get the same key.
    out[12] = end[-2];
    out[13] = end[-1];
}

std::optional<DateTime> NextMidnight(const DateTime& day) {
    static const DateTime kLastDay = DateTime::fromParts(9999, 12, 31);
    const DateTime midnight = day.dateOnly();
    // Avoids the exception addDays would throw past the last day. An empty day sorts before
    // kLastDay, so it comes back as an empty date-time and not as nothing; DayEndText then gives
    // empty text.
    if (!(midnight < kLastDay)) return std::nullopt;
    return midnight.addDays(1);
}

QString DayEndText(const DateTime& day) {
    const std::optional<DateTime> end = NextMidnight(day);
    return end ? end->stored() : QStringLiteral(":");
}

QString TradeDateText(const DateTime& dt, qint32 no) {
    char text[kTradeDateLength];
    TradeDateInto(dt, no, text);
    return QString::fromLatin1(text, sizeof text);
}

// Scans first and checks ranges afterwards, and refuses any leftover character. "5/2/2008 5:04 PM"
// as Text becomes 2008-02-05 17:04:00.
DateTime ParseDateText(const QString& text, DateTextContext context) {
    Scanner sc(QStringView(text).trimmed());
    ParsedParts p;
    if (!ScanDate(sc, context, p)) ThrowMismatch(text);
    if (!sc.atEnd()) {
        // The text was trimmed, so whatever follows the date has to be at least one blank and a
        // time.
        if (sc.skipBlanks() == 0 || !ScanTime(sc, p)) ThrowMismatch(text);
    }
    // Ranges are checked here although fromParts checks them too, so that "30/2/2008" fails as a
    // type mismatch naming the text and not as an invalid argument.
    if (!sc.atEnd() || !PartsValid(p.year, p.month, p.day, p.hour, p.minute, p.second)) {
        ThrowMismatch(text);
    }
    return DateTime::fromParts(p.year, p.month, p.day, p.hour, p.minute, p.second);
}

namespace {

char16_t CodeOf(QChar c) {
    return c.unicode();
}
char16_t CodeOf(char c) {
    // Going through unsigned char keeps a high byte at 128 to 255 where char is signed, so it can
    // match neither a digit nor a separator.
    return static_cast<unsigned char>(c);
}

// The value of exactly "YYYY-MM-DD HH:MM:SS" with valid ranges, for QChar
// text or UTF-8 bytes (a byte beyond ASCII is never a digit or separator).
template <typename Char>
std::optional<DateTime> StoredFormValue(const Char* text, qsizetype size) {
    // Positions of the digits in "YYYY-MM-DD HH:MM:SS".
    static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
    static_assert(sizeof(kShape) - 1 == DateTime::kStoredLength);
    // Has to come first, as the loop and field() index up to position 18 without further checks.
    if (size != DateTime::kStoredLength) return std::nullopt;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = CodeOf(text[i]);
        const bool ok = kShape[i] == 'd' ? c >= u'0' && c <= u'9' : c == char16_t(kShape[i]);
        if (!ok) return std::nullopt;
    }
    // Needs no digit test of its own, because the loop above has matched every position against
    // the shape.
    auto field = [text](int pos, int len) {
        int v = 0;
        for (int i = pos; i < pos + len; ++i) v = v * 10 + (CodeOf(text[i]) - u'0');
        return v;
    };
    const int y = field(0, 4), mo = field(5, 2), d = field(8, 2);
    const int h = field(11, 2), mi = field(14, 2), s = field(17, 2);
    if (!PartsValid(y, mo, d, h, mi, s)) return std::nullopt;
    return DateTime::fromSerialSeconds(SerialOf(y, mo, d, h, mi, s));  // the parts are checked
}

}  // namespace

// Stricter than ParseDateText: surrounding blanks, a missing time or one-digit fields are refused.
DateTime ParseStored(const QString& text) {
    if (const std::optional<DateTime> value = StoredFormValue(text.constData(), text.size()))
        return *value;
    ThrowMismatch(text);
}

DateTime ParseStored(const char* text, qsizetype size) {
    if (const std::optional<DateTime> value = StoredFormValue(text, size)) return *value;
    // The QString is built on failure alone, for the message; reading a valid value creates none.
    ThrowMismatch(QString::fromUtf8(text, size));
}

// Counts boundaries, not elapsed time: from 23:59:59 to the next midnight is 1 for "d" although
// one second has passed.
qint64 DateDiff(const QString& interval, const DateTime& a, const DateTime& b) {
    auto is = [&interval](const char* name) {
        return interval.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    auto boundaries = [&a, &b](qint64 unit) {
        return FloorDiv(b.serialSeconds(), unit) - FloorDiv(a.serialSeconds(), unit);
    };
    const bool known = is("yyyy") || is("m") || is("d") || is("h") || is("n") || is("s");
    // Checked before any part is read, because an empty value has year and month 0 and would give
    // a plausible but meaningless number.
    if (!known || !a.isValid() || !b.isValid()) ThrowOutOfRange();
    if (is("yyyy")) return b.year() - a.year();
    // From December 2007 to January 2008 is 24097 - 24096, so 1, whatever the days are.
    if (is("m")) return (qint64(b.year()) * 12 + b.month()) - (qint64(a.year()) * 12 + a.month());
    if (is("d")) return boundaries(kSecondsPerDay);
    if (is("h")) return boundaries(3600);
    if (is("n")) return boundaries(60);
    // What remains is "s"; a unit of 1 gives the plain difference in seconds.
    return boundaries(1);
}

DateTime Now() {
    {
        std::lock_guard lock(gClockMutex);
        if (gTestClock) return *gTestClock;
    }
    // Read once, so that date and time belong to the same moment; two separate reads could fall on
    // either side of midnight. Fractions of a second are dropped.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return DateTime::fromParts(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

void SetClockForTesting(const DateTime& now) {
    std::lock_guard lock(gClockMutex);
    // An empty value still counts as a set clock, so Now() would return it until the clock is
    // cleared.
    gTestClock = now;
}

void ClearClockForTesting() {
    std::lock_guard lock(gClockMutex);
    gTestClock.reset();
}

std::optional<DateTime> ClockForTesting() {
    std::lock_guard lock(gClockMutex);
    // The copy is made while the lock is held, so the caller gets a value that later changes do
    // not touch.
    return gTestClock;
}

}  // namespace skyloom
