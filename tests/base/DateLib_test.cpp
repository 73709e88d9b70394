/*
 * Tests the date and time value, the functions that format, parse and subtract it, and the clock
 * behind Now(). The value is seen as parts, as seconds counted from 30 December 1899 and as text,
 * and many tests show that these views agree in both directions. Refusals follow one pattern:
 * impossible parts, results out of range and empty arguments raise InvalidArgument, while
 * unreadable text raises TypeMismatch. The test clock is shared by the whole process, so a test
 * that changes it puts back what it found; the one that does not is disabled and runs in a child
 * process.
 */
#include "base/DateLib.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <functional>
#include <ostream>
#include <vector>

#include "base/AppError.h"
#include "support/PinnedClock.h"
#include "support/RunProgram.h"

using namespace skyloom;

namespace skyloom {
// Readable values in failure messages.
void PrintTo(const DateTime& dt, std::ostream* os) {
    *os << (dt.isValid() ? dt.stored().toStdString() : std::string("<empty>"));
}
}  // namespace skyloom

namespace {

// Short form for the tables below; without a time it means midnight. Impossible parts throw, as
// fromParts does.
DateTime D(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return DateTime::fromParts(y, mo, d, h, mi, s);
}

// Converts to std::string, which the test library prints as readable text when a comparison fails.
std::string S(const QString& text) {
    return text.toStdString();
}

// Returns the number of the AppError that `f` throws, or 0 when it throws nothing. Other exception
// types are not caught here and fail the test.
int ErrorNumberOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const AppError& e) {
        return e.number();
    }
    return 0;
}

TEST(DateTimeValue, PartsSurviveTheSerialScale) {
    struct Case {
        int y, mo, d, h, mi, s;
    };
    // The first and last supported moments, both sides of the scale's origin, where the count of
    // seconds changes sign, and a leap day.
    const Case cases[] = {
        {100, 1, 1, 0, 0, 0},       {1899, 12, 29, 23, 59, 59}, {1899, 12, 30, 0, 0, 0},
        {1900, 2, 28, 12, 0, 1},    {2000, 2, 29, 6, 7, 8},     {2008, 12, 31, 23, 59, 59},
        {9999, 12, 31, 23, 59, 59},
    };
    for (const Case& c : cases) {
        const DateTime dt = D(c.y, c.mo, c.d, c.h, c.mi, c.s);
        SCOPED_TRACE(S(dt.stored()));
        EXPECT_TRUE(dt.isValid());
        EXPECT_EQ(dt.year(), c.y);
        EXPECT_EQ(dt.month(), c.mo);
        EXPECT_EQ(dt.day(), c.d);
        EXPECT_EQ(dt.hour(), c.h);
        EXPECT_EQ(dt.minute(), c.mi);
        EXPECT_EQ(dt.second(), c.s);
        EXPECT_EQ(DateTime::fromSerialSeconds(dt.serialSeconds()), dt);
    }
    // The scale starts at the Jet date origin.
    EXPECT_EQ(D(1899, 12, 30).serialSeconds(), 0);
    // 1 January 1900 lies two days after the origin, so one second past midnight is 172801.
    EXPECT_EQ(D(1900, 1, 1, 0, 0, 1).serialSeconds(), 2 * 86400 + 1);
    // 2008 is a leap year, so 29 February lies between the two dates and they are two days apart,
    // not one.
    EXPECT_EQ(D(2008, 3, 1).serialSeconds() - D(2008, 2, 28).serialSeconds(), 2 * 86400);
}

TEST(DateTimeValue, ImpossiblePartsAreRejected) {
    struct Case {
        int y, mo, d, h, mi, s;
    };
    // Each row has one impossible part. 1900 can be divided by 100 but not by 400, so it has no 29
    // February, while the table above accepts that day in 2000.
    const Case cases[] = {
        {99, 12, 31, 23, 59, 59}, {10000, 1, 1, 0, 0, 0}, {2008, 0, 1, 0, 0, 0},
        {2008, 13, 1, 0, 0, 0},   {2008, 1, 0, 0, 0, 0},  {2008, 2, 30, 0, 0, 0},
        {2007, 2, 29, 0, 0, 0},   {1900, 2, 29, 0, 0, 0}, {2008, 4, 31, 0, 0, 0},
        {2008, 1, 1, 24, 0, 0},   {2008, 1, 1, 0, 60, 0}, {2008, 1, 1, 0, 0, 60},
        {2008, 1, 1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":"
                                        << c.mi << ":" << c.s);
        EXPECT_EQ(ErrorNumberOf([&] { D(c.y, c.mo, c.d, c.h, c.mi, c.s); }),
                  ErrNo::InvalidArgument);
    }
}

TEST(DateTimeValue, EmptyValue) {
    const DateTime empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty, DateTime());
    // Empty sorts before the earliest date that can be held.
    EXPECT_LT(empty, D(100, 1, 1));
    // Adding to an empty value gives an empty value and no error. The functions below cannot
    // return an empty result in the same way and raise an error instead.
    EXPECT_FALSE(empty.addDays(1).isValid());
    EXPECT_TRUE(empty.stored().isEmpty());
    EXPECT_EQ(ErrorNumberOf([&] { (void)TradeDateText(empty, 1); }), ErrNo::InvalidArgument);
    EXPECT_EQ(ErrorNumberOf([&] { (void)DateDiff("d", empty, D(2008, 1, 1)); }),
              ErrNo::InvalidArgument);
}

TEST(DateTimeValue, OrderingIsTimeOrder) {
    const DateTime a = D(2003, 1, 15, 9, 30, 5);
    EXPECT_LT(a, a.addSeconds(1));
    EXPECT_GT(a, a.addSeconds(-1));
    // These two are -1 and 0 on the serial scale, so the order must hold across the change of
    // sign.
    EXPECT_LT(D(1899, 12, 29, 23, 59, 59), D(1899, 12, 30));
    EXPECT_LT(D(2003, 12, 31, 23, 59, 59), D(2004, 1, 1));
    EXPECT_EQ(a, D(2003, 1, 15, 9, 30, 5));
    // dateOnly() resets the time to midnight, so a value taken during the day differs from its own
    // date.
    EXPECT_NE(a, a.dateOnly());
}

TEST(DateTimeArithmetic, AddSecondsDaysAndDateOnly) {
    const DateTime t = D(2008, 2, 28, 23, 59, 59);
    EXPECT_EQ(t.addSeconds(1), D(2008, 2, 29));
    EXPECT_EQ(t.addDays(2), D(2008, 3, 1, 23, 59, 59));
    // 365 days back from 28 February 2008 is the same day in 2007, as no leap day lies between
    // them.
    EXPECT_EQ(t.addDays(-365), D(2007, 2, 28, 23, 59, 59));
    EXPECT_EQ(t.dateOnly(), D(2008, 2, 28));
    // Before the origin the count is negative: this moment is -21600. Division that rounds toward
    // zero would give day 0, which is 30 December, so the day has to be rounded down.
    EXPECT_EQ(D(1899, 12, 29, 18).dateOnly(), D(1899, 12, 29));
    // Beyond the supported years, however far.
    EXPECT_EQ(ErrorNumberOf([] { (void)D(9999, 12, 31, 23, 59, 59).addSeconds(1); }),
              ErrNo::InvalidArgument);
    EXPECT_EQ(ErrorNumberOf([] { (void)D(100, 1, 1).addDays(-1); }), ErrNo::InvalidArgument);
    // The plain sum would overflow 64 bits, so the range has to be checked without relying on it.
    // A wrapped result could look like a valid date.
    EXPECT_EQ(ErrorNumberOf([] { (void)D(2008, 1, 1).addSeconds(INT64_MAX); }),
              ErrNo::InvalidArgument);
    // Here turning days into seconds would already overflow, before anything is added.
    EXPECT_EQ(ErrorNumberOf([] { (void)D(2008, 1, 1).addDays(INT64_MIN); }),
              ErrNo::InvalidArgument);
}

TEST(DateTimeArithmetic, AddMonthsClampsTheDay) {
    struct Case {
        DateTime from;
        int months;
        DateTime expected;
    };
    // A day that the target month lacks becomes that month's last day, and the time of day is
    // kept. Going back over a year's end must borrow from the year: 13 months before January 2008
    // is December 2006.
    const Case cases[] = {
        {D(2008, 1, 31, 10, 5, 6), 1, D(2008, 2, 29, 10, 5, 6)},
        {D(2007, 1, 31), 1, D(2007, 2, 28)},
        {D(2008, 3, 31), -1, D(2008, 2, 29)},
        {D(2008, 11, 15), 2, D(2009, 1, 15)},
        {D(2008, 1, 15), -13, D(2006, 12, 15)},
        {D(2008, 2, 29), 12, D(2009, 2, 28)},
        {D(2008, 5, 31), 0, D(2008, 5, 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << S(c.from.stored()) << " + " << c.months);
        EXPECT_EQ(c.from.addMonths(c.months), c.expected);
    }
    // The result would fall in the year 10000.
    EXPECT_EQ(ErrorNumberOf([] { (void)D(9999, 12, 1).addMonths(1); }), ErrNo::InvalidArgument);
}

TEST(DateTimeFormat, NamedForms) {
    const DateTime a = D(2003, 1, 15, 16, 59, 58);
    EXPECT_EQ(S(a.stored()), "2003-01-15 16:59:58");
    EXPECT_EQ(S(a.defaultText()), "2003-01-15 16:59:58");
    EXPECT_EQ(S(a.yearMonDayTime()), "2003-Jan-15 16:59:58");
    EXPECT_EQ(S(D(2003, 1, 5).yearMonDay()), "2003-Jan-05");
    EXPECT_EQ(S(D(2008, 2, 5, 17, 4, 9).dayMonYearTime()), "05-Feb-2008 17:04:09");
    EXPECT_EQ(S(D(2003, 1, 15, 17, 0, 4).stamp14()), "20030115170004");
    // The year is padded to four digits, which ParseStored requires.
    EXPECT_EQ(S(D(100, 12, 1, 1, 2, 3).stored()), "0100-12-01 01:02:03");
}

TEST(DateTimeFormat, FormsParseBackToTheSameValue) {
    const DateTime values[] = {D(2003, 1, 15, 16, 59, 58), D(2008, 12, 5, 0, 0, 0),
                               D(100, 2, 1, 23, 0, 9), D(9999, 12, 31, 23, 59, 59)};
    for (const DateTime& v : values) {
        SCOPED_TRACE(S(v.stored()));
        EXPECT_EQ(ParseStored(v.stored()), v);
        // Neither context may change these forms, since the month is either a name or follows a
        // four-digit year.
        for (const auto context : {DateTextContext::Text, DateTextContext::JetLiteral}) {
            EXPECT_EQ(ParseDateText(v.defaultText(), context), v);
            EXPECT_EQ(ParseDateText(v.yearMonDayTime(), context), v);
            EXPECT_EQ(ParseDateText(v.dayMonYearTime(), context), v);
            // This form carries no time, so it reads back as midnight of that day.
            EXPECT_EQ(ParseDateText(v.yearMonDay(), context), v.dateOnly());
        }
    }
}

TEST(DateTimeFormat, StoredIntoIsTheStoredFormAndReadsBack) {
    // Each text form against QDate and QTime, which share no code with the
    // value's own calendar, over the whole supported range.
    const auto reference = [](const DateTime& dt) {
        const qint64 serial = dt.serialSeconds();
        // Rounds down for negative counts too: -1 gives -((1 + 86399) / 86400), which is day -1,
        // and the remaining 86399 seconds are 23:59:59 on 29 December 1899.
        const qint64 day = serial >= 0 ? serial / 86400 : -((-serial + 86399) / 86400);
        return QDate(1899, 12, 30).addDays(day).toString(QStringLiteral("yyyy-MM-dd ")) +
               QTime(0, 0)
                   .addSecs(static_cast<int>(serial - day * 86400))
                   .toString(QStringLiteral("HH:mm:ss"));
    };
    std::vector<DateTime> values = {D(100, 1, 1),
                                    D(1899, 12, 29, 23, 59, 59),
                                    D(1899, 12, 30),
                                    D(1900, 2, 28, 12, 0, 1),
                                    D(2000, 2, 29, 6, 7, 8),
                                    D(2008, 12, 31, 23, 59, 59),
                                    D(9999, 12, 31, 23, 59, 59)};
    // A step prime to every calendar period walks through all of them.
    const qint64 first = D(100, 1, 1).serialSeconds();
    const qint64 last = D(9999, 12, 31, 23, 59, 59).serialSeconds();
    // A step is just under ten years, so the 9900 years yield about a thousand values besides the
    // chosen ones.
    for (qint64 serial = first; serial <= last; serial += 312'456'789)
        values.push_back(DateTime::fromSerialSeconds(serial));

    for (const DateTime& v : values) {
        const QString expected = reference(v);
        SCOPED_TRACE(S(expected));
        char text[DateTime::kStoredLength + 1];
        // A marker just behind the text, to show any write past the promised length.
        text[DateTime::kStoredLength] = '#';
        // A hard check, since the lines below read that many characters from the buffer.
        ASSERT_EQ(v.storedInto(text), DateTime::kStoredLength);
        EXPECT_EQ(text[DateTime::kStoredLength], '#');  // no terminator written
        EXPECT_EQ(QString::fromLatin1(text, DateTime::kStoredLength), expected);
        EXPECT_EQ(v.stored(), expected);
        // The 14-digit stamp is the stored form without its separators: "2003-01-15 17:00:04"
        // becomes "20030115170004".
        EXPECT_EQ(v.stamp14(), QString(expected).remove(QRegularExpression("[- :]")));
        // Nothing ends the text in the buffer, so the length has to be passed along.
        EXPECT_EQ(ParseStored(text, DateTime::kStoredLength), v);
        EXPECT_EQ(ParseStored(expected), v);
    }

    char untouched[4] = {'#', '#', '#', '#'};
    // An empty value has no text: the length is 0 and the buffer, though too short for a date, is
    // left alone.
    EXPECT_EQ(DateTime().storedInto(untouched), 0);
    EXPECT_EQ(std::string(untouched, 4), "####");
    // Null and not merely empty, which is more than the isEmpty() check in EmptyValue asks for.
    EXPECT_TRUE(DateTime().stored().isNull());
    EXPECT_TRUE(DateTime().stamp14().isNull());
}

TEST(DateTradeDate, TimeAndLastTwoCharactersOfNo) {
    const DateTime t = D(2003, 1, 15, 9, 30, 5);
    struct Case {
        DateTime when;
        qint32 no;
        const char* expected;
    };
    // Twelve digits of date and time with a two-digit year, then two characters of the number: 7
    // is padded to "07", 123 is cut to "23", -12 loses its sign and -5 keeps it as "-5". The years
    // 2100 and 100 both start with "00", so the text does not tell centuries apart.
    const Case cases[] = {
        {t, 7, "03011509300507"},
        {t, 123, "03011509300523"},
        {t, 0, "03011509300500"},
        {t, -5, "030115093005-5"},
        {t, -12, "03011509300512"},
        {t, 2147483647, "03011509300547"},
        {t, -2147483647 - 1, "03011509300548"},
        {D(2100, 12, 31, 23, 59, 59), 42, "00123123595942"},
        {D(100, 1, 1), 9, "00010100000009"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.no);
        EXPECT_EQ(S(TradeDateText(c.when, c.no)), c.expected);
        char text[kTradeDateLength];
        TradeDateInto(c.when, c.no, text);
        // The buffer is exactly as long as the text and has no terminator, so the string is built
        // from its size.
        EXPECT_EQ(std::string(text, sizeof text), c.expected);
    }
    char text[kTradeDateLength];
    // An empty date is refused in this variant too, as EmptyValue shows for TradeDateText.
    EXPECT_EQ(ErrorNumberOf([&] { TradeDateInto(DateTime(), 1, text); }), ErrNo::InvalidArgument);
}

TEST(DateParse, AcceptedForms) {
    using C = DateTextContext;
    struct Case {
        const char* text;
        C context;
        DateTime expected;
    };
    // The context matters only for dates with slashes: "5/3/2008" is 5 March as text and 3 May in
    // a Jet literal. Month names are read in any mix of cases, and blanks are allowed around and
    // between the parts. On the 12-hour clock, 12 AM is hour 0 and 12 PM is hour 12.
    const Case cases[] = {
        {"2008-03-05", C::Text, D(2008, 3, 5)},
        {"2008-3-5", C::Text, D(2008, 3, 5)},
        {"2008-Mar-05", C::Text, D(2008, 3, 5)},
        {"2008-mar-5", C::Text, D(2008, 3, 5)},
        {"05-MAR-2008", C::Text, D(2008, 3, 5)},
        {"5-mAr-2008", C::Text, D(2008, 3, 5)},
        {"5/3/2008", C::Text, D(2008, 3, 5)},
        {"5/3/2008", C::JetLiteral, D(2008, 5, 3)},
        {"05/03/2008", C::JetLiteral, D(2008, 5, 3)},
        {"2008-03-05", C::JetLiteral, D(2008, 3, 5)},
        {"29/2/2008", C::Text, D(2008, 2, 29)},
        {"2/29/2008", C::JetLiteral, D(2008, 2, 29)},
        {"2008-03-05 9:30", C::Text, D(2008, 3, 5, 9, 30)},
        {"2008-03-05 09:30:59", C::Text, D(2008, 3, 5, 9, 30, 59)},
        {"  2008-Jan-15 \t 16:59:58  ", C::Text, D(2008, 1, 15, 16, 59, 58)},
        {"15-Jan-2008 4:59:58 PM", C::Text, D(2008, 1, 15, 16, 59, 58)},
        {"15-Jan-2008 4:59pm", C::Text, D(2008, 1, 15, 16, 59)},
        {"1/15/2008 12:00:00 AM", C::JetLiteral, D(2008, 1, 15, 0, 0, 0)},
        {"15/1/2008 12:30 am", C::Text, D(2008, 1, 15, 0, 30)},
        {"15/1/2008 12:30 PM", C::Text, D(2008, 1, 15, 12, 30)},
        {"15/1/2008 11:59:59  Am", C::Text, D(2008, 1, 15, 11, 59, 59)},
        {"0100-01-01 00:00:00", C::Text, D(100, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDateText(QString::fromLatin1(c.text), c.context), c.expected);
    }
}

TEST(DateParse, RejectedTextsAreTypeMismatch) {
    // Near misses of the accepted forms: a time without a date, two-digit years, too many digits,
    // one-digit minutes or seconds, days that do not exist, and 12-hour times outside 1 to 12,
    // such as "13:00 PM" and "0:30 AM".
    const char* const texts[] = {
        "",
        "   ",
        "10:30",
        "08-03-05",
        "5/3/08",
        "2008",
        "2008-03",
        "02008-03-05",
        "2008-003-05",
        "2008-03-005",
        "2008/03/05",
        "2008-03-05x",
        "2008-03-05 10:30 xyz",
        "2008-03-0510:30",
        "2008-03-05T10:30",
        "2008-02-30",
        "2007-02-29",
        "31/4/2008",
        "2008-13-01",
        "2008-00-01",
        "0099-12-31",
        "2008-March-05",
        "2008-Mrz-05",
        "05-03-2008",
        "2008-03-05 25:00",
        "2008-03-05 10:60",
        "2008-03-05 10:30:60",
        "2008-03-05 10:3",
        "2008-03-05 10:30:5",
        "2008-03-05 100:30",
        "2008-03-05 10:30:00:00",
        "2008-03-05 13:00 PM",
        "2008-03-05 0:30 AM",
        "2008-03-05 10:30 AMX",
        "2008-03-05 10:30 A",
        "2008-03-05 AM",
        "2008-03-05 10",
        "#2008-03-05#",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Each text must fail in both readings. "31/4/2008" does so for different reasons: April
        // has no day 31, and there is no month 31.
        for (const auto context : {DateTextContext::Text, DateTextContext::JetLiteral}) {
            try {
                (void)ParseDateText(QString::fromLatin1(text), context);
                // Reached only when the parser did not throw.
                ADD_FAILURE() << "accepted";
            } catch (const AppError& e) {
                EXPECT_EQ(e.number(), ErrNo::TypeMismatch);
                // The message quotes the text as it was given, surrounding blanks included.
                EXPECT_EQ(S(e.description()), std::string("Type mismatch: ") + text);
            }
        }
    }
    // Day first outside a Jet literal, month first inside it.
    EXPECT_EQ(ErrorNumberOf([] { (void)ParseDateText("3/15/2008"); }), ErrNo::TypeMismatch);
    EXPECT_EQ(ErrorNumberOf([] { (void)ParseDateText("15/3/2008", DateTextContext::JetLiteral); }),
              ErrNo::TypeMismatch);
}

TEST(DateParse, StoredFormIsStrict) {
    EXPECT_EQ(ParseStored("2008-02-29 23:59:59"), D(2008, 2, 29, 23, 59, 59));
    // Several of these, such as "2008-02-29" and "2008-02-29 23:59", are fine for ParseDateText.
    // The stored form wants all 19 characters, each in its fixed place.
    const char* const rejected[] = {
        "2008-02-29",
        "2008-02-29 23:59",
        " 2008-02-29 23:59:59",
        "2008-2-29 23:59:59",
        "2008-Feb-29 23:59:59",
        "2008-02-29T23:59:59",
        "2007-02-29 00:00:00",
        "2008-02-29 24:00:00",
        "2008-02-29 23:59:5x",
        "0099-12-31 00:00:00",
        "",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ErrorNumberOf([&] { (void)ParseStored(QString::fromLatin1(text)); }),
                  ErrNo::TypeMismatch);
    }
}

TEST(DateParse, StoredBytesAreCheckedAsTheText) {
    // UTF-8 bytes as SQLite hands them out: the same values, the same
    // refusals, the same message as for the text they decode to.
    const QByteArray accepted[] = {"2008-02-29 23:59:59", "0100-01-01 00:00:00",
                                   "9999-12-31 23:59:59"};
    // The byte and text variants are compared with each other; StoredFormIsStrict covers the
    // values themselves.
    for (const QByteArray& bytes : accepted) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_EQ(ParseStored(bytes.constData(), bytes.size()),
                  ParseStored(QString::fromUtf8(bytes)));
    }
    // Many rows are exactly 19 bytes long, so a check of the length alone would let them through:
    // the Arabic-Indic digit takes two bytes and the fullwidth one three. The row with a zero byte
    // passes its length, as the literal would otherwise end there. The fullwidth row is split
    // because the hex escape would take the following 8 as one of its digits.
    const QByteArray rejected[] = {
        "2008-02-29 23:59",
        "2008-02-29 23:59:59 ",
        "2007-02-29 00:00:00",
        "2008-13-01 00:00:00",
        "2008-02-29T23:59:59",
        QByteArray("2008-02-29\0 23:59:5", 19),
        "2008-02-29 23:59:\xd9\xa3",  // an Arabic-Indic digit
        "\xef\xbc\x92"
        "8-02-29 23:59:59",        // a fullwidth digit for "200"
        "2008-02-29 23:59:5\xe9",  // a byte beyond ASCII, not UTF-8
        "",
    };
    for (const QByteArray& bytes : rejected) {
        // Shown as hex, since some rows hold bytes that do not print.
        SCOPED_TRACE(bytes.toHex().toStdString());
        try {
            (void)ParseStored(bytes.constData(), bytes.size());
            ADD_FAILURE() << "accepted";
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), ErrNo::TypeMismatch);
            // Decoding puts a replacement character in place of an invalid byte, so the message is
            // compared with the decoded text and not with the raw bytes.
            EXPECT_EQ(e.description(), "Type mismatch: " + QString::fromUtf8(bytes));
        }
    }
    EXPECT_EQ(ErrorNumberOf([] { (void)ParseStored(nullptr, 0); }), ErrNo::TypeMismatch);  // NULL
}

TEST(DateDiffTest, CountsBoundariesCrossed) {
    struct Case {
        const char* interval;
        DateTime a, b;
        qint64 expected;
    };
    // Counts how many starts of a unit lie between the two moments, not how many full units have
    // passed: one second over New Year is a whole year. Months follow from year and month alone,
    // so 30 November 2007 to 1 March 2008 is 12 + 3 - 11 = 4. The result is negative when the
    // second date is earlier. Around the origin the units must be rounded down: noon on 29 and 30
    // December 1899 are days -1 and 0, while rounding toward zero would make both day 0.
    const Case cases[] = {
        {"yyyy", D(2007, 12, 31, 23, 59, 59), D(2008, 1, 1), 1},
        {"yyyy", D(2008, 1, 1), D(2008, 12, 31, 23, 59, 59), 0},
        {"YYYY", D(2008, 6, 1), D(2003, 6, 1), -5},
        {"m", D(2007, 11, 30), D(2008, 3, 1), 4},
        {"m", D(2008, 1, 31), D(2008, 2, 1), 1},
        {"M", D(2008, 3, 1), D(2008, 3, 31, 23, 59, 59), 0},
        {"m", D(2008, 3, 1), D(2007, 11, 30), -4},
        {"d", D(2008, 1, 1, 23, 59, 59), D(2008, 1, 2), 1},
        {"d", D(2008, 1, 1), D(2008, 1, 1, 23, 59, 59), 0},
        {"d", D(2008, 2, 28), D(2008, 3, 1), 2},
        {"d", D(2007, 2, 28), D(2007, 3, 1), 1},
        {"D", D(2009, 1, 1), D(2008, 1, 1), -366},
        {"d", D(1899, 12, 29, 12), D(1899, 12, 30, 12), 1},
        {"h", D(2008, 1, 1, 9, 59, 59), D(2008, 1, 1, 10), 1},
        {"h", D(2008, 1, 1, 9), D(2008, 1, 1, 9, 59, 59), 0},
        {"h", D(1899, 12, 29, 23, 59, 59), D(1899, 12, 30), 1},
        {"n", D(2008, 1, 1, 9, 30, 59), D(2008, 1, 1, 9, 31), 1},
        {"n", D(2008, 1, 1, 9, 30), D(2008, 1, 1, 9, 30, 59), 0},
        {"N", D(2008, 1, 1, 9, 31), D(2008, 1, 1, 9, 30, 59), -1},
        {"s", D(2008, 2, 28, 23, 59, 59), D(2008, 2, 29), 1},
        {"s", D(2008, 1, 1), D(2008, 1, 2), 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.interval << " " << S(c.a.stored()) << " -> " << S(c.b.stored()));
        EXPECT_EQ(DateDiff(QString::fromLatin1(c.interval), c.a, c.b), c.expected);
    }
    // Capitals are accepted in the table above, but doubled letters and a leading blank are not.
    // "n" stands for minutes, as "m" is taken by months.
    for (const char* interval : {"", "q", "w", "ww", "y", "mm", "dd", " d"}) {
        SCOPED_TRACE(interval);
        EXPECT_EQ(ErrorNumberOf([&] { (void)DateDiff(interval, D(2008, 1, 1), D(2008, 1, 2)); }),
                  ErrNo::InvalidArgument);
    }
}

TEST(DateClock, TestClockOverridesNowUntilCleared) {
    // Kept so that the last line can put it back; a test that ends on another clock is reported as
    // failed.
    const std::optional<DateTime> suite = ClockForTesting();
    const DateTime fixed = D(2003, 1, 15, 9, 30, 5);
    SetClockForTesting(fixed);
    EXPECT_EQ(Now(), fixed);
    EXPECT_EQ(ClockForTesting(), fixed);
    ClearClockForTesting();
    EXPECT_EQ(ClockForTesting(), std::nullopt);
    const DateTime now = Now();
    EXPECT_TRUE(now.isValid());
    // With no test clock set, Now() must no longer return the fixed moment.
    EXPECT_NE(now, fixed);
    if (suite) SetClockForTesting(*suite);
}

TEST(DateClock, PinnedClocksNestAndPutBackWhatTheyFound) {
    const std::optional<DateTime> suite = ClockForTesting();
    EXPECT_EQ(suite, test::SuiteClock());  // every test starts on it
    {
        // The guard sets the clock when built and puts back the one it found when its scope ends,
        // so guards have to end in the reverse order of their making, as nested blocks do.
        const test::PinnedClock leapDay(D(2008, 2, 29, 23, 59, 59));
        EXPECT_EQ(Now(), D(2008, 2, 29, 23, 59, 59));
        {
            test::PinnedClock newYear(D(2009, 1, 1));
            // Moves the inner guard's clock; the outer guard's time must still come back
            // afterwards.
            newYear.set(D(2009, 1, 2));
            EXPECT_EQ(Now(), D(2009, 1, 2));
        }
        EXPECT_EQ(Now(), D(2008, 2, 29, 23, 59, 59));
    }
    EXPECT_EQ(ClockForTesting(), suite);

    // Starts without a test clock, to show that a guard can also put back "none" and does not
    // leave its own time behind.
    ClearClockForTesting();
    { const test::PinnedClock once(D(2010, 6, 1)); }
    EXPECT_EQ(ClockForTesting(), std::nullopt);  // the real clock again
    if (suite) SetClockForTesting(*suite);
}

// Run only by the next test, in a child: it ends on another clock than the
// suite's.
TEST(DateClock, DISABLED_LeavesItsClockSet) {
    // Left set on purpose: this is the state that the next test expects to be reported.
    SetClockForTesting(D(2008, 4, 1));
}

TEST(DateClock, ATestThatLeavesAClockSetFails) {
    // Starts this same test program again, limited to the one disabled test. The expected failure
    // then stays in the child and its clock does not reach this process.
    const test::RunResult r = test::RunProgram(
        QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=DateClock.DISABLED_LeavesItsClockSet"});
    // The test library's run ends with 1 when a test has failed; a crash would give another
    // status.
    EXPECT_EQ(r.status, 1);
    // The message shows that the leftover clock caused the failure and not something else in the
    // child.
    EXPECT_TRUE(r.out.contains("the test ends on the clock 2008-04-01 00:00:00")) << r.out.data();
    EXPECT_TRUE(r.out.contains("[  FAILED  ] DateClock.DISABLED_LeavesItsClockSet"));
}

}  // namespace
