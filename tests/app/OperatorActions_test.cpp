/*
 * Tests what a mouse press on the connect picture leads to: the right button asks for the record
 * limit, the others ask about compression, and nothing happens unless Shift is the only key held.
 * A fake host hands out queued answers and records the calls, while a callback in place of the
 * compression collects the rebuild flag. The last two tests go through a whole MainForm instead,
 * where a press starts the form's own compression. The limit and the paths are globals, so the
 * tests set them before acting.
 */
#include "app/OperatorActions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <vector>

#include "app/MainForm.h"
#include "base/Globals.h"
#include "base/mdIni.h"
#include "support/FakeHost.h"
#include "support/ProgramFolder.h"

using namespace skyloom;
using skyloom::test::FakeHost;

namespace {

class OperatorActionsTest : public ::testing::Test {
  protected:
    // A known starting limit: where a case expects 100 afterwards, the press has left the value
    // alone.
    OperatorActionsTest() { giMaxRecord = 100; }

    // Presses the picture; returns the rebuild flags that reached the compression.
    std::vector<bool> press(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
        // The callback writes to this local vector by reference, so it has to be called before
        // ConnectPictureMouseDown returns.
        std::vector<bool> runs;
        ConnectPictureMouseDown(host, button, modifiers,
                                [&runs](bool rebuild) { runs.push_back(rebuild); });
        return runs;
    }

    // The number of the only error box shown, 0 when none.
    int reportedNumber() const {
        // More than one box gives -1, which matches none of the expected numbers.
        if (host.messages.size() != 1) return host.messages.empty() ? 0 : -1;
        // Takes what follows "= " in the first line of the box, so a line ending in "= 6" gives 6.
        // Text without a number gives 0, the same as no box.
        return host.messages[0].text.split(QChar(13)).first().section("= ", 1).toInt();
    }

    test::ProgramFolder folder;
    FakeHost host;
};

}  // namespace

// Blanks and a sign may come first, and reading stops at the first character that does not fit:
// "12abc" gives 12 and "1,5" gives 1. Without a digit the result is 0, not an error.
TEST(LeadingNumber, ReadsTheDecimalNumberAtTheStart) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"250", 250}, {"12abc", 12}, {"2.5", 2.5}, {"  7", 7}, {"-5", -5}, {"+3x", 3}, {".5", 0.5},
        {"4.", 4},    {"abc", 0},    {"", 0},      {"-", 0},   {".", 0},   {"1,5", 1}, {"x12", 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.value) << c.text;
}

TEST_F(OperatorActionsTest, MaxRecordAnswers) {
    const struct {
        // std::nullopt is a cancelled prompt, "" an empty answer that was confirmed; both keep the
        // limit.
        std::optional<QString> answer;
        // Only a rounded result above zero replaces the limit: "0.4" rounds to 0 and so counts
        // like "0", and "-5" is ignored without a message.
        qint16 maxRecord;
        int reported;
    } cases[] = {
        {"250", 250, 0},   {"12abc", 12, 0},    {"2.5", 2, 0},  // half to even
        {"3.5", 4, 0},     {"32767", 32767, 0}, {"0", 100, 0}, {"0.4", 100, 0},
        {"-5", 100, 0},    {"abc", 100, 0},     {"", 100, 0},  {std::nullopt, 100, 0},
        {"40000", 100, 6},  // beyond 16 bits: reported, the limit kept
    };
    for (const auto& c : cases) {
        const QString shown = c.answer.value_or("<cancel>");
        SCOPED_TRACE(shown.toStdString());
        // Drops the records of the row before; otherwise calls.first() below would still be the
        // first row's prompt.
        host = FakeHost();
        giMaxRecord = 100;
        host.promptAnswers.push_back(c.answer);
        // The right button must never reach the compression, whatever was answered.
        EXPECT_TRUE(press(Qt::RightButton, Qt::ShiftModifier).empty());
        EXPECT_EQ(giMaxRecord, c.maxRecord);
        EXPECT_EQ(reportedNumber(), c.reported);
        EXPECT_EQ(host.calls.first(),
                  "prompt: SkyloomLive: Please specify the MaxRecord -> " + shown);
    }
}

TEST_F(OperatorActionsTest, MaxRecordPromptOffersAnEmptyAnswer) {
    press(Qt::RightButton, Qt::ShiftModifier);  // the fake answers with the default
    EXPECT_EQ(host.calls, QStringList{"prompt: SkyloomLive: Please specify the MaxRecord -> "});
    EXPECT_EQ(giMaxRecord, 100);
}

TEST_F(OperatorActionsTest, CompressionQuestionsDecideTheRebuildFlag) {
    const QString first = "SkyloomLive: Are You Sure To Do The Compression Now? -> ";
    const QString second = "SkyloomLive: Delete All The Old Data And Do Compression Again? -> ";
    const struct {
        // Used from the front, one for each question. A first "No" ends the exchange with no run;
        // the second answer does not decide whether to run but becomes the rebuild flag, so {true,
        // false} still runs once, with false.
        std::deque<bool> answers;
        std::vector<bool> runs;
        QStringList questions;
    } cases[] = {
        {{false}, {}, {first + "No"}},
        {{true, false}, {false}, {first + "Yes", second + "No"}},
        {{true, true}, {true}, {first + "Yes", second + "Yes"}},
    };
    // The middle button behaves as the left one.
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.questions.join(" / ").toStdString());
            host = FakeHost();
            host.answers = c.answers;
            EXPECT_EQ(press(button, Qt::ShiftModifier), c.runs);
            EXPECT_EQ(host.questions(), c.questions);
        }
    }
}

TEST_F(OperatorActionsTest, OnlyShiftAloneActs) {
    const struct {
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool acts;
    } cases[] = {
        {Qt::LeftButton, Qt::NoModifier, false},
        {Qt::RightButton, Qt::NoModifier, false},
        {Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, false},
        {Qt::RightButton, Qt::ShiftModifier | Qt::ControlModifier, false},
        {Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, false},
        {Qt::LeftButton, Qt::ControlModifier, false},
        {Qt::LeftButton, Qt::ShiftModifier | Qt::KeypadModifier, true},  // not a held key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.modifiers.toInt()));
        host = FakeHost();
        // Answers are queued for both the questions and the prompt, so a press that wrongly acted
        // would go through to the end and show in the checks below.
        host.answers = {true, true};
        host.promptAnswers = {QString("5")};
        const std::vector<bool> runs = press(c.button, c.modifiers);
        EXPECT_EQ(!host.calls.isEmpty(), c.acts);
        EXPECT_EQ(!runs.empty(), c.acts);
        // No acting row uses the right button, so the queued "5" must not become the limit.
        EXPECT_EQ(giMaxRecord, 100);
    }
}

TEST_F(OperatorActionsTest, MainFormRunsItsCompressionFromThePicture) {
    // The form is not loaded here, so the test sets the paths that start-up would have set.
    gsSkyloomLiveIniPath = folder.programFolder() + "/SkyloomLive.Ini";
    gsDataPath = folder.root() + "/data/";  // charts stay in the scratch area
    QDir().mkpath(gsDataPath);
    MainForm form(host);
    host.answers = {false};
    form.imgConnect_MouseDown(Qt::LeftButton, Qt::ShiftModifier);
    // A refused question must not leave the stamp of a run.
    EXPECT_EQ(ReadIni(gsSkyloomLiveIniPath, "Last", "DownloadNow"), "NONE");

    host.answers = {true, false};
    form.imgConnect_MouseDown(Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(ReadIni(gsSkyloomLiveIniPath, "Last", "DownloadNow").size(), 14);  // the run's stamp
    // Already false when the press returns, so the run has ended within the call.
    EXPECT_FALSE(form.compression().compressing());
}

TEST_F(OperatorActionsTest, ShiftOverTheStatusLineShowsTheSettingsPath) {
    MainForm form(host);
    form.lblStatus_MouseMove(Qt::NoModifier);
    form.lblStatus_MouseMove(Qt::ShiftModifier | Qt::ControlModifier);
    // Neither no key nor Shift with Control may touch the host, the same rule as for the picture.
    EXPECT_TRUE(host.calls.isEmpty());
    form.lblStatus_MouseMove(Qt::ShiftModifier);  // empty before the first connection
    EXPECT_EQ(host.status, "gsSkyloomLiveIniPath=");
    gsSkyloomLiveIniPath = "/home/u/Skyloom/SkyloomLive.Ini";
    form.lblStatus_MouseMove(Qt::ShiftModifier);
    EXPECT_EQ(host.status, "gsSkyloomLiveIniPath=/home/u/Skyloom/SkyloomLive.Ini");
}
