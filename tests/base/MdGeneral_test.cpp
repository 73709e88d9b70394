/*
 * Checks the general helpers for error boxes, text replacement, folder paths, file lookup, number
 * parsing, waiting, month names and error log lines. The error box tests show errors through a
 * FakeHost that records title and text, and their fixture resets the globals because gsActivity
 * and gsErrCaption carry text from one step into a box. The number tests turn either a returned
 * value or a thrown AppError into a Converted through Outcome, then compare it with what
 * GeneralConversion, a plain reference built on Qt, yields for the same text.
 */
#include "base/MdGeneral.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <bit>
#include <cmath>
#include <iomanip>
#include <limits>
#include <ostream>
#include <random>

#include "base/Globals.h"
#include "support/FakeHost.h"
#include "support/PinnedClock.h"
#include "support/ProgramFolder.h"

using namespace skyloom;
using skyloom::test::FakeHost;

namespace {

const QString CR(QChar(13));

// An error number with the box title and first line expected for it; the two trailing spaces
// belong to the title, as a caption is joined on after them.
struct ReporterCase {
    int number;
    const char* title;
    const char* firstLine;
};

// Texts left in the globals by one test would turn up in the next box, so they are reset on both
// sides of each test.
class ErrorBoxTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetGlobals(); }
    void TearDown() override { ResetGlobals(); }
};

}  // namespace

// The category depends on the number alone: 31000 is still a custom control error while 31001 is
// an application one, and a negative number counts as a custom control error. The title and first
// line can differ in category, as 2500 shows.
TEST_F(ErrorBoxTest, CategoryTable) {
    const ReporterCase cases[] = {
        {13, "Application/System Error  ", "Application error ,code = 13"},
        {50, "Application/System Error  ", "Application error ,code = 50"},
        {999, "Application/System Error  ", "Application error ,code = 999"},
        {1500, "Custom Controls Error  ", "Custom controls error ,code = 1500"},
        {2500, "Application/Jet Engine Error  ", "Application error ,code = 2500"},
        {3021, "Database Access Error  ", "Database access error ,code = 3021"},
        {4000, "Custom Controls Error  ", "Custom controls error ,code = 4000"},
        {31000, "Custom Controls Error  ", "Custom controls error ,code = 31000"},
        {31001, "Application/System Error  ", "Application/System error ,code = 31001"},
        {-2147467259, "Custom Controls Error  ", "Custom controls error ,code = -2147467259"},
    };
    for (const auto& c : cases) {
        const AppError e(c.number, QStringLiteral("what went wrong"));
        // With an empty caption the title must end in its two spaces.
        const ErrorBoxText box = BuildErrorBoxText(&e, QStringLiteral("Load()"), QString());
        EXPECT_EQ(box.title, QString::fromLatin1(c.title)) << c.number;
        EXPECT_EQ(box.text,
                  QString::fromLatin1(c.firstLine) + CR + "Load()" + CR + "what went wrong")
            << c.number;
    }
}

TEST_F(ErrorBoxTest, ShowsPendingErrorWithActivityThenEmptiesTexts) {
    FakeHost host;
    ShowErrorBox(host, AppError(13, QStringLiteral("Type mismatch")), QStringLiteral("Load()"));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title, "Application/System Error  ");
    EXPECT_EQ(host.messages[0].text,
              "Application error ,code = 13" + CR + "Load()" + CR + "Type mismatch");
    // The activity must not outlive the box, or a later error would be shown with it.
    EXPECT_TRUE(gsActivity.isEmpty());
    EXPECT_FALSE(host.busy);
}

// Without an activity argument the box takes its middle line from gsActivity and empties it, so
// the second box keeps the line but leaves it blank.
TEST_F(ErrorBoxTest, MiddleLineIsCurrentActivityOnlyOnce) {
    FakeHost host;
    gsActivity = QStringLiteral("Request sent.");
    const AppError e(35761, QStringLiteral("Timeout"));
    ShowErrorBox(host, e);
    ShowErrorBox(host, e);
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[0].text.split(CR).at(1), "Request sent.");
    EXPECT_EQ(host.messages[1].text.split(CR).at(1), "");
}

TEST_F(ErrorBoxTest, PlainMessageAndCaption) {
    FakeHost host;
    ShowErrorBox(host, QStringLiteral("Hello"));
    EXPECT_EQ(host.messages.back().title, "Message Box ");
    EXPECT_EQ(host.messages.back().text, "Hello");

    // A pending caption follows the category title and is used up by that box.
    gsErrCaption = QStringLiteral("Error Compacting Database");
    gsActivity = QStringLiteral("Error while compacting database, filename = x.skd");
    ShowErrorBox(host, AppError(3049, QStringLiteral("Corrupt")));
    EXPECT_EQ(host.messages.back().title, "Database Access Error  Error Compacting Database");
    EXPECT_TRUE(gsErrCaption.isEmpty());

    // For a plain message the caption takes the place of "Message Box", leaving a leading space.
    gsErrCaption = QStringLiteral("Error Repair Database");
    ShowErrorBox(host, QStringLiteral("plain"));
    EXPECT_EQ(host.messages.back().title, " Error Repair Database");
}

// Inserted text is not searched again, or replacing "|" by "||" would never end. Case is ignored
// when matching, and an empty search text leaves the input as it is.
TEST(StrReplace, OneCharacterCaseBlindNoRescan) {
    EXPECT_EQ(StrReplace("a|b|c", "|", "X"), "aXbXc");
    EXPECT_EQ(StrReplace("a|b|c", "|", "||"), "a||b||c");
    EXPECT_EQ(StrReplace("Banana", "a", "aa"), "Baanaanaa");
    EXPECT_EQ(StrReplace("ABab", "b", "-"), "A-a-");
    EXPECT_EQ(StrReplace("abc", "", "-"), "abc");
}

// AppPath() adds the slash only where it is lacking, so the root stays "/" and does not become
// "//".
TEST(AppPath, ExactlyOneTrailingSlash) {
    SetProgramFolder("/opt/skyloom");
    EXPECT_EQ(AppPath(), "/opt/skyloom/");
    EXPECT_EQ(ProgramFolder(), "/opt/skyloom");
    SetProgramFolder("/opt/skyloom/");
    EXPECT_EQ(AppPath(), "/opt/skyloom/");
    SetProgramFolder("/");
    EXPECT_EQ(AppPath(), "/");
}

TEST(NormalizeFolder, BackslashesAndTrailingSlash) {
    EXPECT_EQ(NormalizeFolder("C:\\Skyloom\\Data"), "C:/Skyloom/Data/");
    EXPECT_EQ(NormalizeFolder("/home/a/Data/"), "/home/a/Data/");
    // An empty folder stays empty; adding the slash would turn it into the root folder.
    EXPECT_EQ(NormalizeFolder(""), "");
}

TEST(FileExists, RegularFilesAndPatternsOnly) {
    QTemporaryDir dir;
    const QString d = dir.path() + "/";
    test::ProgramFolder::writeFile(d + "FKLI1.skr", "x");
    test::ProgramFolder::writeFile(d + ".hidden.skr", "x");
    // Read as a wildcard set, "[a]b.txt" would look for "ab.txt", which is not there, so finding
    // this file proves that brackets are taken literally.
    test::ProgramFolder::writeFile(d + "[a]b.txt", "x");
    // This folder carries a matching extension, so only its being a folder can keep it from being
    // found.
    QDir().mkpath(d + "folder.skr");

    EXPECT_TRUE(FileExists(d + "FKLI1.skr"));
    EXPECT_TRUE(FileExists(d + "FKLI?.skr"));
    EXPECT_TRUE(FileExists(d + "*.skr"));
    EXPECT_TRUE(FileExists(d + "[a]b.txt"));
    EXPECT_TRUE(FileExists(d + "[a]*.txt"));  // brackets are not wildcards
    EXPECT_FALSE(FileExists(d + "[ab]b.txt"));
    EXPECT_FALSE(FileExists(d + "folder.skr"));  // a folder
    EXPECT_FALSE(FileExists(d + "folder.*"));
    EXPECT_FALSE(FileExists(d + ".hidden.skr"));  // hidden
    EXPECT_FALSE(FileExists(d + "*hidden*"));
    EXPECT_FALSE(FileExists(d + "missing.skr"));
    EXPECT_FALSE(FileExists(d + "nofolder/*.skr"));
    EXPECT_FALSE(FileExists(""));
}

TEST(TextToInt16, ConversionsAndFailures) {
    EXPECT_EQ(TextToInt16("3"), 3);
    EXPECT_EQ(TextToInt16(" 10 "), 10);
    EXPECT_EQ(TextToInt16("2.5"), 2);  // half to even
    EXPECT_EQ(TextToInt16("3.5"), 4);
    EXPECT_EQ(TextToInt16("-32768"), -32768);
    // "inf" is a number to Qt's parser, yet it has to fail as a type mismatch like the texts that
    // are no numbers.
    for (const char* bad : {"x", "", "NONE", "12abc", "inf"}) {
        try {
            (void)TextToInt16(bad);
            ADD_FAILURE() << bad;
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), ErrNo::TypeMismatch) << bad;
        }
    }
    // A readable number outside the 16-bit range is an overflow, told apart from unreadable text
    // by its error number.
    try {
        (void)TextToInt16("40000");
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::Overflow);
    }
}

namespace {

// A conversion's outcome: its error number, or 0 and the value.
struct Converted {
    // On failure the value stays 0, since equality compares both fields.
    int error = 0;
    double value = 0;
    bool operator==(const Converted& o) const {
        // Bit for bit: -0 and 0 are different prices.
        return error == o.error && std::bit_cast<quint64>(value) == std::bit_cast<quint64>(o.value);
    }
};

// Lets a failed comparison print readable outcomes; 17 significant digits are enough to tell any
// two different doubles apart.
std::ostream& operator<<(std::ostream& os, const Converted& c) {
    return c.error ? os << "error " << c.error : os << std::setprecision(17) << c.value;
}

// Catches AppError only, so any other exception still fails the test. Widening to double is exact
// for float, 32-bit and 16-bit results, so nothing is lost before the comparison.
template <typename Conversion>
Converted Outcome(Conversion convert) {
    try {
        return {0, static_cast<double>(convert())};
    } catch (const AppError& e) {
        return {e.number(), 0};
    }
}

// The general conversion every text took before plain decimals had a way of
// their own: Qt's toDouble() of the trimmed text, then each range.
struct GeneralConversion {
    explicit GeneralConversion(const QString& text) {
        bool ok = false;
        number = text.trimmed().toDouble(&ok);
        // Qt accepts "inf" and "nan", so finiteness is tested as well. A text too large for a
        // double, such as 400 nines, therefore ends as a type mismatch and not as an overflow.
        valid = ok && std::isfinite(number);
    }
    Converted toFloat32() const {
        if (!valid) return {ErrNo::TypeMismatch, 0};
        // Compared as a double before narrowing: 3.4028235e38 lies slightly above the largest
        // float and is an overflow, although the cast would round it down to that float.
        if (std::fabs(number) > std::numeric_limits<float>::max()) return {ErrNo::Overflow, 0};
        return {0, static_cast<double>(static_cast<float>(number))};
    }
    // Rounds first and checks the range afterwards. For 16 bits "32767.5" becomes 32768 and
    // overflows, while "-32768.5" becomes -32768 and passes.
    Converted toWhole(double low, double high) const {
        if (!valid) return {ErrNo::TypeMismatch, 0};
        const double r = std::nearbyint(number);  // the default rounding: half to even
        if (r < low || r > high) return {ErrNo::Overflow, 0};
        // "-0.5" rounds to -0, which would differ bit for bit from the 0 of an integer; adding 0.0
        // makes it positive.
        return {0, r + 0.0};  // a whole number has no negative zero
    }
    double number = 0;
    bool valid = false;
};

void ExpectAsTheGeneralConversion(const QString& text) {
    SCOPED_TRACE("\"" + text.toStdString() + "\"");
    const GeneralConversion general(text);
    EXPECT_EQ(Outcome([&] { return TextToFloat32(text); }), general.toFloat32());
    EXPECT_EQ(Outcome([&] { return TextToInt32(text); }),
              general.toWhole(-2147483648.0, 2147483647.0));
    EXPECT_EQ(Outcome([&] { return TextToInt16(text); }), general.toWhole(-32768.0, 32767.0));
    // A view into a longer text reads the same.
    const QString padded = "x" + text + "y";
    // A conversion that ran past the end of the view would meet the "y" and fail: "17" lies inside
    // "x17y" here.
    EXPECT_EQ(Outcome([&] { return TextToFloat32(QStringView(padded).sliced(1, text.size())); }),
              general.toFloat32());
}

}  // namespace

TEST(TextToNumber, EveryTextReadsAsTheGeneralConversionReadsIt) {
    // Covers signs, lone points, blanks, exponents, halves and the edges of each range.
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, and the long
    // texts lie at 63, 64 and 65 characters and far beyond.
    const QString cases[] = {
        "0",
        "-0",
        "+0",
        "17",
        "+17",
        "-17",
        " 42 ",
        "\t42\r\n",
        "\v\f7",
        "1234.56",
        "1234.5",
        "0.1",
        ".5",
        "5.",
        "-.5",
        "+.5",
        "-5.",
        ".",
        "-.",
        "-",
        "+",
        "",
        "  ",
        "+-5",
        "-+5",
        "--5",
        "5-",
        "1.2.3",
        "1 2",
        "12abc",
        "1,000",
        "1_000",
        "0x10",
        "1e5",
        "1E5",
        "-1e-3",
        ".5e1",
        "inf",
        "-inf",
        "nan",
        "NaN",
        "2.5",
        "3.5",
        "-2.5",
        "0.5",
        "-0.5",
        "32767.5",
        "32768",
        "-32768.5",
        "-32769",
        "2147483647",
        "2147483648",
        "-2147483648",
        "-2147483649",
        "2147483647.5",
        "2147483646.5",
        "9007199254740993",
        "123456789012345678901234567890",
        "340282346638528859811704183484516925440",
        "340282356779733661637539395458142568448",
        "3.4028235e38",
        "0.000000000000000000000000000000000000000000001",
        // Around the length the plain way reads itself.
        QString(63, '1'),
        QString(64, '1'),
        QString(65, '1'),
        "-" + QString(63, '9'),
        "0." + QString(62, '3'),
        "0." + QString(63, '3'),
        QString(400, '9'),
        "0." + QString(400, '0') + "1",
        // Blanks and digits beyond ASCII.
        QString::fromUtf8("\u00a05"),
        QString::fromUtf8("5\u2003"),
        QString::fromUtf8("\uff15"),
        QString::fromUtf8("\u0663"),
        QString::fromUtf8("1\u00b72"),
    };
    for (const QString& text : cases) ExpectAsTheGeneralConversion(text);
}

TEST(TextToNumber, RandomPlainDecimalsReadAsTheGeneralConversionReadsThem) {
    // A fixed seed and a plain remainder give the same texts on every run and platform; the
    // standard distributions may differ between libraries.
    std::mt19937 random(20080324);
    const auto pick = [&random](int n) { return static_cast<int>(random() % unsigned(n)); };
    const char* const blanks[] = {"", "", "", " ", "\t", "  \r\n"};
    for (int i = 0; i < 20000; ++i) {
        QString text = blanks[pick(6)];
        if (pick(3) == 0) text += pick(2) ? '-' : '+';
        // One text in four gets up to 24 whole digits, the others up to 5. Zero digits are
        // possible, so a bare sign, a lone point or an empty text also occurs and must fail alike
        // on both sides.
        const int whole = pick(4) == 0 ? pick(25) : pick(6);
        for (int d = 0; d < whole; ++d) text += QChar('0' + pick(10));
        if (pick(2)) {
            text += '.';
            const int fraction = pick(4) == 0 ? pick(30) : pick(4);
            for (int d = 0; d < fraction; ++d) text += QChar('0' + pick(10));
        }
        text += blanks[pick(6)];
        ExpectAsTheGeneralConversion(text);
    }
}

// A zero wait must still run the event loop once, or the timer's callback would not have been
// called by the time it returns.
TEST(Wait, ZeroStillHandlesPendingEvents) {
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    Wait(0);
    EXPECT_TRUE(ran);
}

// Months count from 1; 0 and 13 give an empty text and do not wrap around.
TEST(MonthAbbrev, NamesAndOutOfRange) {
    EXPECT_EQ(MonthAbbrev(1), "Jan");
    EXPECT_EQ(MonthAbbrev(5), "May");
    EXPECT_EQ(MonthAbbrev(12), "Dec");
    EXPECT_EQ(MonthAbbrev(0), "");
    EXPECT_EQ(MonthAbbrev(13), "");
}

TEST(OneLine, LineBreaksAndControlCharactersNeverReachTheLine) {
    struct Case {
        QString in;
        const char* out;
    };
    // "\r\n" counts as one break, while "\n\n" counts as two and leaves a double space between the
    // slashes. Backslashes are not escaped, so the result cannot always be turned back into the
    // input.
    const Case cases[] = {
        {"plain text, no copy", "plain text, no copy"},
        {"a\r\nb\rc\nd", "a / b / c / d"},
        {"a\n\nb", "a /  / b"},
        {QString("x") + QChar(0) + "<0>boom", "x\\x00<0>boom"},
        {"tab\there", "tab\\x09here"},
        {"esc\x1b[31mred", "esc\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {QString("c1") + QChar(0x85) + QChar(0x9b), "c1\\x85\\x9b"},
        {QString("sep") + QChar(0x2028) + QChar(0x2029), "sep\\u2028\\u2029"},
        {"back\\slash stays", "back\\slash stays"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(OneLine(c.in), QString::fromUtf8(c.out));
    }
    // Every character from U+0000 to U+00A0: what comes out is printable.
    QString all;
    for (char16_t c = 0; c <= 0xa0; ++c) all += QChar(c);
    for (const QChar c : OneLine(all)) {
        EXPECT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            << std::hex << int(c.unicode());
    }
    // An entry of the error log is one line too.
    EXPECT_TRUE(ErrorLogEntry(QString("a") + QChar(0) + "\nb").endsWith(":   a\\x00 / b"));
}

TEST(ErrorLogEntry, CarriesTheProgramsClock) {
    // The clock has to be pinned before the entry is built, as the entry takes its time from it.
    // The date follows the system's short format, so the expected text is made with the same
    // locale call, while the time is always written as 16:59:58.
    const test::PinnedClock clock(DateTime::fromParts(2008, 3, 24, 16, 59, 58));
    EXPECT_EQ(ErrorLogEntry("[UpdateData]13:Type mismatch"),
              QLocale::system().toString(QDate(2008, 3, 24), QLocale::ShortFormat) +
                  " 16:59:58:   [UpdateData]13:Type mismatch");
}
