#include "connection/ReplySink.h"

#include <gtest/gtest.h>

#include "base/DateLib.h"
#include "store/DataFiles.h"
#include "support/FakeHost.h"
#include "support/PinnedClock.h"
#include "support/ProgramFolder.h"
#include "support/TickRows.h"

using namespace skyloom;
using skyloom::test::FakeHost;
using skyloom::test::TickRows;

namespace {

Tick At(const char* dateTime, qint32 no) {
    Tick tick;
    tick.dateTime = ParseStored(dateTime);
    tick.no = no;
    tick.price = 1.5F;
    tick.volume = 2;
    tick.type = QStringLiteral("B");
    return tick;
}

// Each test is one reply: the handler's events called as the reader would
// call them, with the position the reader keeps written by hand.
class ReplySinkTest : public ::testing::Test {
  protected:
    ReplySinkTest() {
        for (const char* code : {"FKLI1", "COMPOSITE"})
            CopyTemplate(TickTemplatePath(), TickDatabasePath(code));
        services.loginOK = [this] { orders << "login OK"; };
        services.loginKO = [this](const QString& answer) { orders << "login KO " + answer; };
        services.doMaintenance = [this](const QString& order, const QString& stamp) {
            // What the order would find of the reply's own ticks.
            orders << stamp + "|" + order + " finds " +
                          QString::number(TickRows(TickDatabasePath("FKLI1")).size());
            return order != "fails";
        };
        sink.replyBegins(at);
    }
    QStringList rows(const char* code) { return TickRows(TickDatabasePath(code)); }

    test::ProgramFolder folder;
    FakeHost host;
    ReplySink::Services services;
    qint16 emptyReplies = 6;
    std::vector<ReplySink::CounterTally> tallies{{"OLD", 1, {}, 1, true}};
    QString serverError = "earlier";
    bool newData = false;
    ReplyPosition at;
    QStringList orders;
    ReplySink sink{host, services, emptyReplies, tallies, serverError, newData};
};

}  // namespace

// One tally a counter whatever the letter case of its sections, the file of
// its first spelling; a section is committed when it ends, and one left open
// when the reply ends.
TEST_F(ReplySinkTest, StoresAndTalliesEachCounterAndCommitsAsSectionsEnd) {
    EXPECT_TRUE(tallies.empty());
    EXPECT_TRUE(host.busy);
    sink.counterBegins("FKLI1");
    sink.tick(At("2008-03-24 10:00:00", 1));
    sink.tick(At("2008-03-24 10:00:01", 1));
    EXPECT_TRUE(newData);
    EXPECT_EQ(emptyReplies, 0);
    EXPECT_TRUE(rows("FKLI1").isEmpty());  // not committed yet
    sink.counterEnds();
    sink.order("2008-03-24 11:00:00", "an order");
    sink.counterBegins("fkli1");
    sink.tick(At("2008-03-24 10:00:01", 1));  // repeats a stored row
    sink.tick(At("2008-03-25 09:00:00", 1));
    sink.counterBegins("COMPOSITE");  // also ends the section before it
    sink.tick(At("2008-03-24 10:00:00", 1));
    sink.replyEnds();

    EXPECT_EQ(orders, QStringList{"2008-03-24 11:00:00|an order finds 2"});
    EXPECT_EQ(rows("FKLI1").size(), 3);
    EXPECT_EQ(rows("COMPOSITE").size(), 1);
    ASSERT_EQ(tallies.size(), 2U);
    EXPECT_EQ(tallies[0].code, "FKLI1");
    EXPECT_EQ(tallies[0].received, 4);
    EXPECT_EQ(tallies[0].ticks, 3);
    EXPECT_EQ(tallies[0].newest, ParseStored("2008-03-25 09:00:00"));
    EXPECT_TRUE(tallies[0].advanced);
    EXPECT_EQ(tallies[1].code, "COMPOSITE");
    EXPECT_EQ(tallies[1].ticks, 1);
    EXPECT_EQ(emptyReplies, 0);
    EXPECT_FALSE(host.busy);
    EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('/').toStdString();
    EXPECT_EQ(serverError, "earlier");
}

// Every entry names the reader's position as it is when the entry is made.
// A file that fails costs its section only; a reply that fails keeps what
// was stored and drops its tallies.
TEST_F(ReplySinkTest, EntriesNameTheReadersPositionAndAFailureKeepsWhatWasStored) {
    test::PinnedClock clock(ParseStored("2008-03-24 12:00:00"));
    at = {"2008-03-24", "10:00:00", "NOFILE", 7};
    sink.counterBegins("NOFILE");
    sink.tick(At("2008-03-24 10:00:00", 1));
    at = {"2008-03-24", "10:00:00", "FKLI1", 8};
    sink.counterBegins("FKLI1");
    sink.tick(At("2008-03-24 10:00:00", 1));
    sink.tick(At("2099-01-01 10:00:00", 1));  // refused: far in the future
    // The next header before the section's end marker: the refused tick is
    // still told as FKLI1's.
    at = {"2008-03-24", "10:00:00", "COMPOSITE", 9};
    sink.counterBegins("COMPOSITE");
    sink.tick(At("2099-01-02 10:00:00", 1));
    at.lastField = "10:00:0x";
    sink.replyFails();

    EXPECT_EQ(host.errorLog,
              QStringList({"[UpdateData]:2008-03-24 10:00:00 NOFILE 7: File not found: " +
                               TickDatabasePath("NOFILE"),
                           "[UpdateData] Tick dated in the future refused: counter FKLI1, "
                           "2099-01-01 10:00:00",
                           "[UpdateData] Tick dated in the future refused: counter COMPOSITE, "
                           "2099-01-02 10:00:00",
                           "[UpdateData]:2008-03-24 10:00:0x COMPOSITE 9"}));
    EXPECT_EQ(rows("FKLI1").size(), 1);
    EXPECT_TRUE(tallies.empty());
    EXPECT_TRUE(newData);  // a tick was stored before the failure
    EXPECT_EQ(emptyReplies, 0);
    EXPECT_FALSE(host.busy);
    EXPECT_TRUE(host.messages.empty());
}

// The server's words: the last error line, the login answer, and a box for
// an order that could not be carried out; a reply without ticks counts as
// empty.
TEST_F(ReplySinkTest, ServerLinesGoWhereTheyBelongAndAnEmptyReplyCounts) {
    sink.serverErrorLine("Server busy");
    sink.serverErrorLine("Try later");
    sink.loginLine("SUCCESS");
    sink.loginLine("success");
    sink.order("2008-03-25", "fails");
    sink.order("2008-03-26", "works");
    sink.replyEnds();

    EXPECT_EQ(serverError, "Try later");
    EXPECT_EQ(orders, QStringList({"login OK", "login KO success", "2008-03-25|fails finds 0",
                                   "2008-03-26|works finds 0"}));
    ASSERT_EQ(host.messages.size(), 1U);
    EXPECT_EQ(host.messages[0].text, "Error When Perfoming The Data Maintenance For 2008-03-25");
    EXPECT_EQ(emptyReplies, 6);  // never beyond 6
    EXPECT_FALSE(newData);       // the sixth empty reply in a row
    EXPECT_TRUE(tallies.empty());
    EXPECT_FALSE(host.busy);
}
