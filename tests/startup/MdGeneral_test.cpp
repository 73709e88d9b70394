/*
 * Checks the shared startup helpers: the error box and small routines for text, paths, files,
 * numbers, waiting and month names. An error box gets its title from the error number, while its
 * middle line and the end of its title can come from global texts that are emptied once shown. The
 * box tests use a fake host that records messages instead of displaying them, and a fixture that
 * resets the globals around each test. The remaining tests call one helper each and concentrate on
 * its edge cases.
 */
#include "startup/MdGeneral.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include "startup/Globals.h"
#include "support/FakeHost.h"
#include "support/ProgramFolder.h"

using namespace skyloom;
using skyloom::test::FakeHost;

namespace {

// The lines of a box are joined by a single carriage return, without a line feed.
const QString CR(QChar(13));

// One row of the category table: an error number with the title and first line it must produce.
struct ReporterCase {
    int number;
    const char* title;
    const char* firstLine;
};

// The activity and caption texts are globals that outlive a test, so they are reset on both sides;
// text left by one test would otherwise show up in the next one's box.
class ErrorBoxTest : public ::testing::Test {
protected:
    void SetUp() override { ResetGlobals(); }
    void TearDown() override { ResetGlobals(); }
};

}  // namespace

// Title and first line do not always use the same words: 2500 has a Jet Engine title but a plain
// "Application error" line. 31000 and 31001 mark a category boundary, and a negative number is
// shown with its sign. The two blanks ending each title separate it from a caption that may
// follow.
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
        // Activity and caption are passed in directly, so this test does not depend on the
        // globals.
        const ErrorBoxText box = BuildErrorBoxText(&e, QStringLiteral("Load()"), QString());
        EXPECT_EQ(box.title, QString::fromLatin1(c.title)) << c.number;
        EXPECT_EQ(box.text, QString::fromLatin1(c.firstLine) + CR + "Load()" + CR + "what went wrong")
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
    EXPECT_TRUE(gsActivity.isEmpty());
    EXPECT_FALSE(host.busy);
}

// The first box uses up the activity. The second keeps its three-line form with an empty middle
// line, which is why index 1 still exists after the split.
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

// Without an error there is no category: the title is "Message Box " when no caption is set,
// otherwise one blank and the caption. With an error the caption follows the category title.
TEST_F(ErrorBoxTest, PlainMessageAndCaption) {
    FakeHost host;
    ShowErrorBox(host, QStringLiteral("Hello"));
    EXPECT_EQ(host.messages.back().title, "Message Box ");
    EXPECT_EQ(host.messages.back().text, "Hello");

    gsErrCaption = QStringLiteral("Error Compacting Database");
    gsActivity = QStringLiteral("Error while compacting database, filename = x.skd");
    ShowErrorBox(host, AppError(3049, QStringLiteral("Corrupt")));
    EXPECT_EQ(host.messages.back().title, "Database Access Error  Error Compacting Database");
    EXPECT_TRUE(gsErrCaption.isEmpty());

    // Has to be set again, because the previous box emptied it.
    gsErrCaption = QStringLiteral("Error Repair Database");
    ShowErrorBox(host, QStringLiteral("plain"));
    EXPECT_EQ(host.messages.back().title, " Error Repair Database");
}

// Replaced text is not searched again, so "|" can become "||" without looping: "a|b|c" gives
// "a||b||c". In "ABab" a search for "b" hits both B and b. An empty search text leaves the input
// unchanged.
TEST(StrReplace, OneCharacterCaseBlindNoRescan) {
    EXPECT_EQ(StrReplace("a|b|c", "|", "X"), "aXbXc");
    EXPECT_EQ(StrReplace("a|b|c", "|", "||"), "a||b||c");
    EXPECT_EQ(StrReplace("Banana", "a", "aa"), "Baanaanaa");
    EXPECT_EQ(StrReplace("ABab", "b", "-"), "A-a-");
    EXPECT_EQ(StrReplace("abc", "", "-"), "abc");
}

// AppPath() ends in a slash so that a file name can be appended directly, while ProgramFolder()
// gives the form without it. The root folder stays "/" and does not become "//".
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
    // Empty input stays empty; adding a slash would turn it into the root folder.
    EXPECT_EQ(NormalizeFolder(""), "");
}

// The wildcards are * and ?. Folders and names starting with a dot do not count, whether they are
// named exactly or matched by a pattern.
TEST(FileExists, RegularFilesAndPatternsOnly) {
    QTemporaryDir dir;
    const QString d = dir.path() + "/";
    test::ProgramFolder::writeFile(d + "FKLI1.skr", "x");
    test::ProgramFolder::writeFile(d + ".hidden.skr", "x");
    test::ProgramFolder::writeFile(d + "[a]b.txt", "x");
    QDir().mkpath(d + "folder.skr");

    EXPECT_TRUE(FileExists(d + "FKLI1.skr"));
    EXPECT_TRUE(FileExists(d + "FKLI?.skr"));
    EXPECT_TRUE(FileExists(d + "*.skr"));
    EXPECT_TRUE(FileExists(d + "[a]b.txt"));
    // If brackets formed a character set, this would look for names starting with "a", and there
    // are none in the folder.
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
    // Ties go to the even neighbour, so 2.5 gives 2 while 3.5 gives 4.
    EXPECT_EQ(TextToInt16("2.5"), 2);  // half to even
    EXPECT_EQ(TextToInt16("3.5"), 4);
    EXPECT_EQ(TextToInt16("-32768"), -32768);
    // Text that is not a number as a whole is a type mismatch, including empty text, "inf" and
    // digits followed by letters.
    for (const char* bad : {"x", "", "NONE", "12abc", "inf"}) {
        try {
            TextToInt16(bad);
            ADD_FAILURE() << bad;
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), ErrNo::TypeMismatch) << bad;
        }
    }
    try {
        // A valid number, but above the 16-bit maximum of 32767, so it is an overflow and not a
        // type mismatch.
        TextToInt16("40000");
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::Overflow);
    }
}

// A zero timer fires only when events are processed, so the flag shows that Wait(0) handles them
// instead of returning at once.
TEST(Wait, ZeroStillHandlesPendingEvents) {
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    Wait(0);
    EXPECT_TRUE(ran);
}

// Months count from 1; numbers just outside 1 to 12 give an empty text, not an error.
TEST(MonthAbbrev, NamesAndOutOfRange) {
    EXPECT_EQ(MonthAbbrev(1), "Jan");
    EXPECT_EQ(MonthAbbrev(5), "May");
    EXPECT_EQ(MonthAbbrev(12), "Dec");
    EXPECT_EQ(MonthAbbrev(0), "");
    EXPECT_EQ(MonthAbbrev(13), "");
}
