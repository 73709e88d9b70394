/*
 * Checks Control, the lookup of a widget by object name and type, on a small widget tree built by
 * the fixture. One test covers lookups that succeed, the other those that must record a test
 * failure and also throw.
 */
#include "support/Controls.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <stdexcept>

using skyloom::test::Control;

namespace {

// A form with a label, a button inside a frame, and a window of its own
// holding a button of the same name.
class ControlTest : public ::testing::Test {
  protected:
    ControlTest() {
        form.setObjectName("testForm");
        label->setObjectName("Label1");
        inFrame->setObjectName("cmdClose");
        owned->setObjectName("ownedForm");
        inOwned->setObjectName("cmdClose");
    }
    // Declared first because the initialisers below take it as parent, directly or through the
    // group box; it also deletes them.
    QWidget form;
    QLabel* label = new QLabel(&form);
    QPushButton* inFrame = new QPushButton(new QGroupBox(&form));
    // Qt::Window makes this a separate window although form stays its parent, so a plain recursive
    // search from form would reach its button too.
    QWidget* owned = new QWidget(&form, Qt::Window);
    QPushButton* inOwned = new QPushButton(owned);
};

TEST_F(ControlTest, FindsTheFormsOwnControlByNameAndType) {
    EXPECT_EQ(Control<QLabel>(&form, "Label1"), label);
    EXPECT_EQ(Control<QPushButton>(&form, "cmdClose"), inFrame);  // not the owned window's
    EXPECT_EQ(Control<QPushButton>(owned, QString("cmdClose")), inOwned);
}

TEST_F(ControlTest, AMissingOrRepeatedControlFailsTheTestAndStopsIt) {
    // The throw is caught inside the checked statement, so the recorded failure and the exception
    // can be tested separately.
    const auto failsWith = [](const auto& find, const char* text) {
        bool stopped = false;
        EXPECT_NONFATAL_FAILURE(
            {
                try {
                    find();
                } catch (const std::logic_error&) {
                    stopped = true;
                }
            },
            text);
        EXPECT_TRUE(stopped) << text;
    };
    failsWith([&] { (void)Control<QLabel>(&form, "Label2"); },
              "no control named Label2 of type QLabel in testForm");
    failsWith([&] { (void)Control<QPushButton>(&form, "Label1"); },
              "no control named Label1 of type QPushButton in testForm");
    // Nested under the label, so it still counts as part of the form.
    auto* second = new QPushButton(label);  // a second one of the form's own
    second->setObjectName("cmdClose");
    failsWith([&] { (void)Control<QPushButton>(&form, "cmdClose"); },
              "two controls named cmdClose of type QPushButton in testForm");
}

}  // namespace
