// The end a termination signal starts, and work still on the stack.
#include <gtest/gtest.h>

#include "ChildJob.h"

namespace skyloom::reliability {
namespace {

// A SIGTERM noticed while work lets events in ends the program only once
// that work has returned, so that the end's steps never run underneath it;
// a loop begun on top of the work (a dialog) is ended at once, or the work
// could not return.
TEST(EndInsideWork, TheEndWaitsForTheWorkButNotForADialogOnTopOfIt) {
    const struct {
        const char* kind;
        const char* steps;
    } cases[] = {
        {"plain", "work returned, end"},
        {"dialog", "end, dialog closed, work returned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Job job({"endinsidework", c.kind});
        ASSERT_TRUE(job.finish(20000));
        EXPECT_EQ(job.output().trimmed(), QByteArray(c.steps));
    }
}

}  // namespace
}  // namespace skyloom::reliability
