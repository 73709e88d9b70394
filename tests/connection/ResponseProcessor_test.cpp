#include "connection/ResponseProcessor.h"

#include <gtest/gtest.h>

#include <QFile>

#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/Maintenance.h"
#include "support/FakeHost.h"
#include "support/PinnedClock.h"
#include "support/ProgramFolder.h"
#include "support/TickRows.h"

using namespace skyloom;
using skyloom::test::FakeHost;
using skyloom::test::StoredPrice;
using skyloom::test::TickRows;

namespace {

class UpdateDataTest : public ::testing::Test {
  protected:
    UpdateDataTest()
        : processor(host, {[this] { ++loginOK; }, [this](const QString&) { ++loginKO; },
                           [this](const QString& order, const QString& stamp) {
                               orders << stamp + "|" + order;
                               return maintenanceSucceeds;
                           }}) {
        fastProcessingEnabled = true;
        for (const char* code : {"FKLI1", "COMPOSITE"})
            CopyTemplate(TickTemplatePath(), TickDatabasePath(code));
    }

    // Runs one reply; lines are joined with CR LF and the reply ends with one.
    bool run(const QStringList& lines, bool finalBreak = true) {
        QString reply = lines.join("\r\n");
        // Without this break the last line is a tail that the processor does not treat as a line.
        // An empty list gives a bare CR LF or, with finalBreak false, an empty reply.
        if (finalBreak) reply += "\r\n";
        bool newData = false;
        // serverError belongs to the fixture and carries over from reply to reply, while newData
        // starts false each time, so the result tells what this reply alone set.
        processor.UpdateData(reply, serverError, newData);
        return newData;
    }
    QStringList ticks(const QString& code) { return TickRows(TickDatabasePath(code)); }

    test::ProgramFolder folder;
    // Must stay above processor, which is built with a reference to it. Tests replace its contents
    // by assignment, which keeps that reference good.
    FakeHost host;
    ResponseProcessor processor;
    QString serverError;
    int loginOK = 0;
    int loginKO = 0;
    QStringList orders;
    bool maintenanceSucceeds = true;
};

}  // namespace

// A tick line holds time, price, volume, type, open interest and number, and a seventh field is
// ignored. Rows read back with the number second. The second section checks that 24-Mar-2008 and
// 9:00:00 AM are stored as 2008-03-24 09:00:00. 1234.5 and 1001.25 are exact in binary and can be
// written out here; 1234.56 is not, so it goes through StoredPrice.
TEST_F(UpdateDataTest, StoresTicksOfEachCounterSectionExactly) {
    EXPECT_TRUE(run({"--CounterBegin", "2008-03-24|FKLI1", "10:15:03,1234.56,5,B,100,17",
                     "10:15:03,1234.5,7,S,101,18,extra", "--CounterEnd", "--CounterBegin",
                     "24-Mar-2008|COMPOSITE", "9:00:00 AM,1001.25,0,I,0,1", "--CounterEnd"}));
    EXPECT_EQ(ticks("FKLI1"),
              QStringList({"2008-03-24 10:15:03|17|" + StoredPrice(1234.56) + "|5|B|100",
                           "2008-03-24 10:15:03|18|1234.5|7|S|101"}));
    EXPECT_EQ(ticks("COMPOSITE"), QStringList({"2008-03-24 09:00:00|1|1001.25|0|I|0"}));
    EXPECT_TRUE(host.errorLog.isEmpty());
    EXPECT_FALSE(host.busy);
}

TEST_F(UpdateDataTest, MalformedLinesStopWithOneEntryAndKeepEarlierRows) {
    struct Case {
        QStringList lines;
        QString entry;
        int rowsKept;
    };
    const Case cases[] = {
        {{"--CounterBegin", "2008-03-24|FKLI1", "10:15:03,1,2,T,4,17", "10:15:04,1,2,T,4",
          "10:15:05,1,2,T,4,19"},
         "[UpdateData]:2008-03-24 10:15:04 FKLI1 17",
         1},
        {{"--CounterBegin", "2008-03-24|FKLI1", "10:15:03,1,2,T,4,17", "10:15:04,abc,2,T,4,18"},
         "[UpdateData]:2008-03-24 10:15:04 FKLI1 17",
         1},
        // A thousands separator shifts the fields; the type lands in OpenInt.
        {{"--CounterBegin", "2008-03-24|FKLI1", "10:15:04,1,234.5,2,T,4,18"},
         "[UpdateData]:2008-03-24 10:15:04 FKLI1 0",
         0},
        {{"--CounterBegin", "2008-03-24|FKLI1", "25:61:00,1,2,T,4,5"},
         "[UpdateData]:2008-03-24 25:61:00 FKLI1 0",
         0},
        {{"--CounterBegin", "2008-03-24 FKLI1", "10:15:03,1,2,T,4,17"},
         "[UpdateData]:2008-03-24 FKLI1   0",
         0},
        {{"--CounterBegin", "2008-03-24|../evil", "10:15:03,1,2,T,4,17"},
         "[UpdateData]:2008-03-24  ../evil 0: Invalid counter code: ../evil",
         0},
        {{"--CounterBegin", "2008-03-24|NOFILE", "10:15:03,1,2,T,4,17"},
         "[UpdateData]:2008-03-24  NOFILE 0: File not found: " + TickDatabasePath("NOFILE"),
         0},
        {{"--MainBegin", "no bar here"}, "[UpdateData]: no bar here  0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join(" / ").toStdString());
        host = FakeHost();
        CopyTemplate(TickTemplatePath(), TickDatabasePath("FKLI1"));
        run(c.lines);
        EXPECT_EQ(host.errorLog, QStringList{c.entry});
        EXPECT_EQ(ticks("FKLI1").size(), c.rowsKept);
        EXPECT_TRUE(host.messages.empty());
        EXPECT_FALSE(host.busy);
    }
    EXPECT_FALSE(QFile::exists(folder.root() + "/evil.skr"));
    EXPECT_FALSE(QFile::exists(folder.programFolder() + "/NOFILE.skr"));
}

// A section whose tick database cannot be opened or written is logged and
// skipped; the reply's other sections are stored. Its lines are still read,
// so a malformed one ends the reply as ever.
TEST_F(UpdateDataTest, ABadTickDatabaseCostsOnlyItsOwnSection) {
    test::ProgramFolder::writeFile(TickDatabasePath("BROKEN"), QByteArray(4096, 'x'));
    const QByteArray templateBytes = test::ProgramFolder::readFile(TickTemplatePath());
    ASSERT_FALSE(templateBytes.isEmpty());
    QStringList lines;
    for (const char* code : {"FKLI1", "NOFILE", "Template1R", "tEMPLATE1r", "BROKEN", "COMPOSITE"})
        lines << "--CounterBegin" << QString("2008-03-24|") + code << "10:15:03,1,2,T,4,17"
              << "--CounterEnd";
    EXPECT_TRUE(run(lines));
    // Each entry says what is wrong with the file after the reply's own values.
    EXPECT_EQ(host.errorLog,
              QStringList({"[UpdateData]:2008-03-24 10:15:03 NOFILE 17: File not found: " +
                               TickDatabasePath("NOFILE"),
                           "[UpdateData]:2008-03-24 10:15:03 Template1R 17: Invalid counter "
                           "code: Template1R",
                           // one counter whatever its letter case: the first spelling names it
                           "[UpdateData]:2008-03-24 10:15:03 tEMPLATE1r 17: Invalid counter "
                           "code: Template1R",
                           "[UpdateData]:2008-03-24 10:15:03 BROKEN 17: file is not a database"}));
    EXPECT_EQ(ticks("FKLI1").size(), 1);
    EXPECT_EQ(ticks("COMPOSITE").size(), 1);
    EXPECT_EQ(test::ProgramFolder::readFile(TickTemplatePath()), templateBytes);
    EXPECT_FALSE(QFile::exists(TickTemplatePath() + "-wal"));

    // A malformed line in a skipped section still ends the reply there.
    host = FakeHost();
    run({"--CounterBegin", "2008-03-24|NOFILE", "10:15:03,1,2", "--CounterEnd", "--CounterBegin",
         "2008-03-24|FKLI1", "10:15:04,1,2,T,4,18", "--CounterEnd"});
    EXPECT_EQ(host.errorLog, QStringList({"[UpdateData]:2008-03-24  NOFILE 0: File not found: " +
                                              TickDatabasePath("NOFILE"),
                                          "[UpdateData]:2008-03-24 10:15:03 NOFILE 0"}));
    EXPECT_EQ(ticks("FKLI1").size(), 1);
}

TEST_F(UpdateDataTest, CounterSectionIsStrongestAndMarkersAreExact) {
    // Marker lines of other sections inside a counter section are ticks
    // (and fail as such); an error section opens a counter section.
    run({"--ErrorBegin", "first", "--CounterBegin", "2008-03-24|FKLI1", "10:00:00,1,1,T,1,1",
         "--ErrorEnd", "--CounterEnd", "--errorbegin"});
    EXPECT_EQ(ticks("FKLI1").size(), 1);
    EXPECT_EQ(serverError, "first");
    // The marker was split like a tick line, so its text stands in the time slot, and 1 is the
    // number of the tick before it.
    EXPECT_EQ(host.errorLog, QStringList{"[UpdateData]:2008-03-24 --ErrorEnd FKLI1 1"});
}

TEST_F(UpdateDataTest, ErrorSectionKeepsItsLastLineAcrossReplies) {
    run({"--ErrorBegin", "Server busy", "Try later", "--ErrorEnd"});
    // Each line of the section replaces the one before, so "Server busy" is lost and only the last
    // line stays.
    EXPECT_EQ(serverError, "Try later");
    run({"--LoginBegin", "--LoginEnd"});
    EXPECT_EQ(serverError, "Try later");
    run({"--ErrorBegin", "--ErrorEnd"});
    EXPECT_EQ(serverError, "Try later");  // a section without lines writes nothing
}

TEST_F(UpdateDataTest, LoginSectionAndTheUnexaminedTail) {
    run({"--LoginBegin", "SUCCESS", "--LoginEnd"});
    EXPECT_EQ(loginOK, 1);
    run({"--LoginBegin", "SUCCESS"}, false);  // the last line has no line break
    // SUCCESS is the tail here and is not looked at, so neither callback runs; loginKO is still 1
    // after the next reply.
    EXPECT_EQ(loginOK, 1);
    run({"--LoginBegin", "success", "--LoginEnd"});
    // The comparison is case-sensitive, and a line other than SUCCESS in a login section counts as
    // a failed login.
    EXPECT_EQ(loginKO, 1);
    run({"SUCCESS"});  // outside a login section
    EXPECT_EQ(loginOK + loginKO, 2);
}

TEST_F(UpdateDataTest, EmptyRepliesSetNewDataFiveTimesThenStop) {
    std::vector<bool> flags;
    for (int i = 0; i < 7; ++i) flags.push_back(run({}, i % 2 == 0));
    EXPECT_EQ(flags, std::vector<bool>({true, true, true, true, true, false, false}));
    EXPECT_EQ(processor.emptyReplies(), 6);
    EXPECT_TRUE(run({"--CounterBegin", "2008-03-24|FKLI1", "10:00:00,1,1,T,1,1"}));
    EXPECT_EQ(processor.emptyReplies(), 0);
    EXPECT_TRUE(run({"no sections at all"}));
    EXPECT_EQ(processor.emptyReplies(), 1);
}

TEST_F(UpdateDataTest, MaintenanceOrdersRunInOrderAndFailuresGoOn) {
    maintenanceSucceeds = false;
    run({"--MainBegin", "2008-03-24 09:30:00|FKLI1;DELETE FROM Counter", "2008-03-25|X;Y",
         "--MainEnd", "--CounterBegin", "2008-03-24|FKLI1", "10:00:00,1,1,T,1,1"});
    EXPECT_EQ(orders,
              QStringList({"2008-03-24 09:30:00|FKLI1;DELETE FROM Counter", "2008-03-25|X;Y"}));
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[0].title, "Message Box ");
    // The message names only the part before the bar. One message comes for each failed order, and
    // the second order runs although the first failed.
    EXPECT_EQ(host.messages[0].text,
              "Error When Perfoming The Data Maintenance For 2008-03-24 09:30:00");
    EXPECT_EQ(ticks("FKLI1").size(), 1);  // processing went on
}

TEST_F(UpdateDataTest, RepliesBeyondTheLineLimitStopThere) {
    QStringList lines = {"--CounterBegin", "2008-03-24|FKLI1"};
    for (int i = 0; lines.size() < 32768 + 10; ++i)
        lines << QStringLiteral("10:00:00,1,1,T,1,%1").arg(i);
    run(lines);
    // Tick i stands on line i + 2, after the marker and the header. With 32768 lines read, the
    // last tick is number 32765, which makes 32766 rows; the ten ticks beyond are dropped, and the
    // entry names 32765 as the last one stored.
    EXPECT_EQ(ticks("FKLI1").size(), 32768 - 2);  // lines 2..32767 stored
    ASSERT_EQ(host.errorLog.size(), 1);
    EXPECT_EQ(host.errorLog[0], "[UpdateData]:2008-03-24 10:00:00 FKLI1 32765");
}

TEST_F(UpdateDataTest, AnOrderAfterACounterSectionFindsItsTicksStored) {
    // The order runs on the tick database the section just wrote: the
    // section's ticks must be committed by then, or the order waits on its
    // own write and fails.
    ResponseProcessor real(host, {[] {}, [](const QString&) {},
                                  [this](const QString& order, const QString& stamp) {
                                      return DoMaintenance(host, order, stamp);
                                  }});
    bool newData = false;
    real.UpdateData(
        "--CounterBegin\r\n2008-03-24|FKLI1\r\n10:00:00,1,1,T,1,1\r\n"
        "10:00:01,1,1,T,1,2\r\n--CounterEnd\r\n--MainBegin\r\n"
        "2008-03-24 11:00:00|FKLI1;Delete From [Counter] Where [No] = 1\r\n"
        "--MainEnd\r\n",
        serverError, newData);
    EXPECT_TRUE(host.messages.empty()) << host.messages.size();
    EXPECT_EQ(ticks("FKLI1").size(), 1);
}

TEST_F(UpdateDataTest, LinesEndOnlyAtCrLfAndAHeaderMayBeTheTail) {
    // A lone CR or LF stays in its line: in a text field it is stored, around
    // a number it is a blank.
    bool newData = false;
    processor.UpdateData(
        "--CounterBegin\r\n2008-03-24|FKLI1\r\n10:15:03,1.5,2,T\r,4,17\r\r\n"
        "10:15:04,1.5,2\n,T,4, 18\r\n--CounterEnd\r\n",
        serverError, newData);
    EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('/').toStdString();
    EXPECT_EQ(ticks("FKLI1"), QStringList({"2008-03-24 10:15:03|17|1.5|2|T\r|4",
                                           "2008-03-24 10:15:04|18|1.5|2|T|4"}));

    // The text after the last line break is no line, yet a section's header
    // is read from it.
    processor.UpdateData("--CounterBegin\r\n2008-03-24|NOFILE", serverError, newData);
    EXPECT_EQ(host.errorLog, QStringList{"[UpdateData]:2008-03-24  NOFILE 0: File not found: " +
                                         TickDatabasePath("NOFILE")});
    processor.UpdateData("--CounterBegin\r\n10:15:05,1.5,2,T,4,19", serverError, newData);
    EXPECT_EQ(host.errorLog.size(), 2);
    EXPECT_EQ(host.errorLog.last(), "[UpdateData]:10:15:05,1.5,2,T,4,19   0");
    EXPECT_EQ(ticks("FKLI1").size(), 2);
}

// What a reply stores of ticks it repeats, of ticks before the resume point
// (the newest stored tick, which the feed list asked the server to follow)
// and of ticks far in the future; what it tallies for the catching up.
TEST_F(UpdateDataTest, RepeatedOlderAndFutureTicksAreNotStored) {
    test::PinnedClock clock(ParseStored("2008-03-24 12:00:00"));
    ASSERT_TRUE(run({"--CounterBegin", "2008-03-24|FKLI1", "10:00:00,1,1,B,0,1",
                     "10:00:01,1,1,B,0,1", "10:00:01,1,1,B,0,2", "--CounterEnd"}));
    const QStringList first = ticks("FKLI1");
    ASSERT_EQ(first.size(), 3);
    struct Case {
        const char* name;
        QStringList lines;  // of one FKLI1 section
        QStringList added;  // the rows stored, of date-time 2008-03-2x HH:MM:SS and No
        qint32 stored;
        bool advanced;
        const char* entry;  // the one error-log entry, "" for none
    };
    const Case cases[] = {
        {"the same ticks again",
         {"10:00:00,1,1,B,0,1", "10:00:01,1,1,B,0,1", "10:00:01,1,1,B,0,2"},
         {},
         0,
         false,
         ""},
        {"older ticks, also ones not stored",
         {"09:59:59,1,1,B,0,7", "10:00:01,1,1,B,0,1", "10:00:01,5,1,B,0,1"},
         {},
         0,
         false,
         ""},
        {"a tick repeated within the reply, one changed at the resume point",
         {"10:00:01,2,1,B,0,2", "10:00:02,1,1,B,0,1", "10:00:02,1,1,B,0,1"},
         {"2008-03-24 10:00:01|2|2|", "2008-03-24 10:00:02|1|1|"},
         2,
         true,
         ""},
        {"ticks more than a day after the clock and the newest stored",
         {"10:00:03,1,1,B,0,1", "--CounterEnd", "--CounterBegin", "2099-01-01|FKLI1",
          "10:00:00,1,1,B,0,1", "10:00:01,1,1,B,0,1"},
         {"2008-03-24 10:00:03|1|1|"},
         1,
         true,
         "[UpdateData] Tick dated in the future refused: counter FKLI1, 2099-01-01 10:00:00 and 1 "
         "more ticks after it"},
    };
    QStringList stored = first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.errorLog.clear();
        run(QStringList{"--CounterBegin", "2008-03-24|FKLI1"} + c.lines +
            QStringList{"--CounterEnd"});
        for (const QString& row : c.added)
            EXPECT_EQ(ticks("FKLI1").filter(row).size(), 1) << row.toStdString();
        EXPECT_EQ(ticks("FKLI1").size(), stored.size() + c.added.size());
        stored = ticks("FKLI1");
        ASSERT_FALSE(processor.lastReplyTallies().empty());
        qint32 storedTicks = 0, received = 0;
        bool advanced = false;
        for (const auto& t : processor.lastReplyTallies()) {
            storedTicks += t.ticks;
            received += t.received;
            advanced = advanced || t.advanced;
        }
        EXPECT_EQ(storedTicks, c.stored);
        EXPECT_EQ(received, c.lines.filter(",").size());
        EXPECT_EQ(advanced, c.advanced);
        EXPECT_EQ(host.errorLog,
                  QByteArray(c.entry).isEmpty() ? QStringList() : QStringList{c.entry});
    }
    // A clock that is behind: a tick within a day of the newest stored one is
    // stored, and the history runs on from it.
    clock.set(ParseStored("2008-03-20 12:00:00"));
    host.errorLog.clear();
    run({"--CounterBegin", "2008-03-25|FKLI1", "09:00:00,1,1,B,0,1", "--CounterEnd"});
    EXPECT_TRUE(host.errorLog.isEmpty());
    EXPECT_TRUE(ticks("FKLI1").last().startsWith("2008-03-25 09:00:00|1"));
}

TEST_F(UpdateDataTest, AReplyAsReceivedReadsAsItsDecodedText) {
    // Malformed UTF-8 next to line breaks, a byte order mark starting a
    // line, a bare CR and a header that is the reply's tail.
    const QByteArray replies[] = {
        "--ErrorBegin\r\nbad \xE2\r\n\xEF\xBB\xBFnext \xF0\x9F\r\n--ErrorEnd\r\n",
        "--ErrorBegin\r\n\xC0\xAF\r\r\nlast\xED\xA0\x80\r\n",
        "--CounterBegin\r\n2008-03-24\xE2|FKLI1\r\n10:15:03\xFF\xFE,1\r\n",
        "--LoginBegin\r\nrefused \x82\r\n--LoginEnd\r\n--CounterBegin\r\n2008-\xE2\x82",
    };
    for (const QByteArray& bytes : replies) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        bool newData = false;
        serverError.clear();
        host.errorLog.clear();
        processor.UpdateData(QString::fromUtf8(bytes), serverError, newData);
        const QString textError = serverError;
        const QStringList textLog = host.errorLog;
        serverError.clear();
        host.errorLog.clear();
        processor.updateDataUtf8(bytes, serverError, newData);
        EXPECT_EQ(serverError, textError);
        EXPECT_EQ(host.errorLog, textLog);
    }
    EXPECT_EQ(loginKO, 2);
}
