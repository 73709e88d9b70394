/*
 * Sends requests to a SimServer through RunningSim and compares the replies with ticks computed
 * here. StreamOf builds a stream from the server's own seed, code and origin, so the tests know
 * beforehand what must come; ExpectedLines formats a slice of it, and TickLinesOf collects the
 * lines of one code from the reply. The client's position travels in the request: Resume writes
 * the last tick held, and the reply must go on right behind it. Around that the tests cover login,
 * refusals, limits, orders, the error section and the log.
 */
#include "sim/SimServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "SimTestSupport.h"
#include "sim/TickStream.h"

namespace skyloom::sim {
namespace {

using test::BaseConfig;
using test::ClientTime;
using test::ExpectedTickLine;
using test::FeedField;
using test::RunningSim;
using test::Section;
using test::Sections;
using test::SectionsNamed;

// The server's stream for a code, rebuilt from the same settings.
std::vector<Tick> StreamOf(const SimConfig& config, const std::string& code, std::size_t count) {
    // The fourth argument sets how much of the stream is history, not what its ticks are, so
    // passing origin again also does for a server with history days.
    return TickStream(config.seed, code, config.origin, config.origin).first(count);
}

// The tick lines of all counter sections of one code, headers checked.
std::vector<std::string> TickLinesOf(const std::string& reply, const std::string& code) {
    std::vector<std::string> lines;
    for (const Section& s : SectionsNamed(reply, "Counter")) {
        // EXPECT goes on after a failure, so the next line tests for empty again before it reads
        // lines[0].
        EXPECT_FALSE(s.lines.empty());
        // The bar belongs to the match: for FKLI1 the header "2008-03-24|XFKLI1" must not count.
        // Sections of several dates are joined in the order of the reply.
        if (s.lines.empty() || !s.lines[0].ends_with("|" + code)) continue;
        lines.insert(lines.end(), s.lines.begin() + 1, s.lines.end());
    }
    return lines;
}

std::vector<std::string> ExpectedLines(const std::vector<Tick>& ticks, std::size_t from,
                                       std::size_t count) {
    std::vector<std::string> lines;
    // ticks must hold at least from + count entries; from 50 with count 50 gives ticks 50 to 99.
    for (std::size_t i = from; i < from + count; ++i) lines.push_back(ExpectedTickLine(ticks[i]));
    return lines;
}

// Writes an entry such as "FKLI1,24-Mar-2008 10:15:03,17". The number is needed because several
// ticks can share a second.
std::string Resume(const std::string& code, const Tick& last) {
    return code + "," + ClientTime(last) + "," + std::to_string(last.no);
}

TEST(SimServerLogin, AnswersKnownUsersWithTheRightPasswordOnly) {
    SimConfig config = BaseConfig();
    config.users = {{"demo", "secret"}, {"odd", "a%b&c+d=e f"}, {"nopass", ""}};
    RunningSim sim(config);
    const std::string success = "--LoginBegin\r\nSUCCESS\r\n--LoginEnd\r\n";
    const std::string refused = "--LoginBegin\r\nInvalid user or password\r\n--LoginEnd\r\n";
    // Names and passwords are compared with case. A body without PWD reads as an empty password:
    // wrong for demo, though nopass gets in with one. The password of odd arrives encoded, and a
    // bare & ends it early, at "a%b".
    const struct {
        std::string body;
        const std::string& reply;
    } cases[] = {
        {"UID=demo&PID=77&PWD=secret&Lng=EN&SkyloomLiveVer=1.512", success},
        {"UID=demo&PID=77&PWD=Secret&Lng=EN&SkyloomLiveVer=1.512", refused},
        {"UID=demo&PID=77&Lng=EN&SkyloomLiveVer=1.512", refused},
        {"UID=Demo&PID=77&PWD=secret&Lng=EN&SkyloomLiveVer=1.512", refused},
        {"UID=ghost&PID=77&PWD=secret&Lng=EN&SkyloomLiveVer=1.512", refused},
        {"UID=odd&PID=77&PWD=a%25b%26c%2Bd%3De f&Lng=EN&SkyloomLiveVer=1.512", success},
        {"UID=odd&PID=77&PWD=a%b&Lng=EN&SkyloomLiveVer=1.512", refused},
        {"UID=nopass&PWD=&Lng=EN", success},
        {"", refused},
    };
    for (const auto& c : cases) EXPECT_EQ(sim.post("/Authenticate.asp", c.body), c.reply) << c.body;

    for (const std::string& line : sim.log()) {
        EXPECT_TRUE(line.starts_with("request /Authenticate.asp user=")) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("a%b"), std::string::npos) << line;
    }
    EXPECT_EQ(sim.log().at(0), "request /Authenticate.asp user=demo SUCCESS");
}

TEST(SimServerLogin, WithoutUsersNobodyLogsIn) {
    SimConfig config = BaseConfig();
    config.users.clear();
    RunningSim sim(config);
    EXPECT_EQ(sim.post("/Authenticate.asp", "UID=&PWD="),
              "--LoginBegin\r\nInvalid user or password\r\n--LoginEnd\r\n");
    EXPECT_EQ(sim.getData(FeedField({}), ""), "--LoginBegin\r\nInvalid user\r\n--LoginEnd\r\n");
}

TEST(SimServerData, UnknownUserIsRefusedAndGetsNoTicks) {
    SimConfig config = BaseConfig();
    // The error text and the orders are set so that a leak would show: the reply to a stranger
    // must be the Login section and nothing more.
    config.errorText = "never sent to strangers";
    config.orders = {"2008-Mar-24 10:00:00|FKLI1;Delete From Counter"};
    RunningSim sim(config);
    for (const char* user : {"ghost", "", "DEMO"})
        EXPECT_EQ(sim.getData(FeedField({"FKLI1,2000-Jan-01,0"}), user),
                  "--LoginBegin\r\nInvalid user\r\n--LoginEnd\r\n")
            << user;
    // The orders are still there for the first real data reply.
    EXPECT_EQ(SectionsNamed(sim.getData(FeedField({})), "Main").size(), 1u);
}

TEST(SimServerData, MalformedFeedListGetsOnlyTheErrorSection) {
    SimConfig config = BaseConfig();
    // Even the standing error text is held back: the exact comparison allows the bad-feed error
    // alone.
    config.errorText = "maintenance tonight";
    config.orders = {"2008-Mar-24 10:00:00|FKLI1;Delete From Counter"};
    RunningSim sim(config);
    for (const char* feed : {"", "FKLI1,2000-Jan-01,0|", "MAINTENANCE,,0|FKLI1,24-Mar-2008,17|"})
        EXPECT_EQ(sim.getData(feed), "--ErrorBegin\r\nBad feed list\r\n--ErrorEnd\r\n") << feed;
    // A refused request did not use up the orders; they come with the first good one.
    EXPECT_EQ(SectionsNamed(sim.getData(FeedField({})), "Main").size(), 1u);
    EXPECT_TRUE(sim.log().at(0).starts_with("request /GetData.asp user=demo bad-feed"))
        << sim.log().at(0);
}

TEST(SimServerData, EmptyDatabaseGetsTheStreamFromItsStartAndResumesAfterItsLastTick) {
    const SimConfig config = BaseConfig();
    RunningSim sim(config);
    const std::vector<Tick> ticks = StreamOf(config, "FKLI1", 400);

    const std::string first = sim.getData(FeedField({"FKLI1,2000-Jan-01,0"}), "demo", "50");
    const std::vector<Section> sections = Sections(first);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].name, "Counter");
    EXPECT_EQ(sections[0].lines.at(0), "2008-03-24|FKLI1");
    EXPECT_EQ(TickLinesOf(first, "FKLI1"), ExpectedLines(ticks, 0, 50));

    // The client then reports the last tick it stored, as "dd-Mmm-yyyy hh:nn:ss" and No.
    const std::string second = sim.getData(FeedField({Resume("FKLI1", ticks[49])}), "demo", "50");
    EXPECT_EQ(TickLinesOf(second, "FKLI1"), ExpectedLines(ticks, 50, 50));

    // Inside a second shared by several ticks.
    std::size_t shared = 1;
    while (!(ticks[shared].no >= 2 && ticks[shared + 1].serial == ticks[shared].serial)) ++shared;
    // ticks[shared] and the tick after it have the same second, so the time alone cannot tell
    // where to go on and the number must decide. By time alone the reply would repeat or skip
    // ticks of that second.
    const std::string inside =
        sim.getData(FeedField({Resume("FKLI1", ticks[shared])}), "demo", "10");
    EXPECT_EQ(TickLinesOf(inside, "FKLI1"), ExpectedLines(ticks, shared + 1, 10));
    EXPECT_EQ(sim.log().back(), "request /GetData.asp user=demo counters=1 ticks=10");
}

TEST(SimServerData, MaxRecordCapsTicksPerCounter) {
    const SimConfig config = BaseConfig();
    RunningSim sim(config);
    // Whatever is not a positive number in range falls back to 100: "12x" is not read as 12, and
    // the long row of nines does not overflow into some other limit. The limit is per counter, so
    // 250 brings 500 ticks for the two codes.
    const struct {
        std::string maxRecord;
        std::size_t ticks;
    } cases[] = {{"1", 1},     {"7", 7},     {"250", 250},
                 {"", 100},    {"0", 100},   {"-5", 100},
                 {"abc", 100}, {"12x", 100}, {"99999999999999999999999", 100}};
    const std::string feed = FeedField({"FKLI1,2000-Jan-01,0", "FKLI2,2000-Jan-01,0"});
    for (const auto& c : cases) {
        SCOPED_TRACE("MaxRecord=" + c.maxRecord);
        const std::string reply = sim.getData(feed, "demo", c.maxRecord);
        EXPECT_EQ(TickLinesOf(reply, "FKLI1").size(), c.ticks);
        EXPECT_EQ(TickLinesOf(reply, "FKLI2"),
                  ExpectedLines(StreamOf(config, "FKLI2", c.ticks), 0, c.ticks));
    }
    // Without the field at all.
    const std::string reply = sim.post("/GetData.asp", "Feed=" + feed + "&UserID=demo");
    EXPECT_EQ(TickLinesOf(reply, "FKLI1").size(), 100u);
}

TEST(SimServerData, DateChangeStartsANewSectionForTheSameCode) {
    SimConfig config = BaseConfig();
    // Friday, 20 s before the close; history up to Monday noon.
    config.origin = DateTime::fromParts(2008, 3, 28, 16, 59, 40);
    config.historyDays = 3;
    RunningSim sim(config);
    const std::vector<Tick> ticks = StreamOf(config, "FKLI1", 100);
    // After the loop monday is both the index of the first Monday tick and the number of Friday
    // ticks.
    std::size_t monday = 0;
    while (ticks[monday].time().day() == 28) ++monday;
    ASSERT_EQ(ticks[monday].time().stored(), "2008-03-31 09:00:00");

    // The limit runs over both dates of a code. With monday = 20 it is 25: the first section has a
    // header and 20 ticks, 21 lines, the second a header and the 5 left, 6 lines.
    const std::string reply =
        sim.getData(FeedField({"FKLI1,2000-Jan-01,0", "COMPOSITE,2000-Jan-01,0"}), "demo",
                    std::to_string(monday + 5));
    const std::vector<Section> sections = Sections(reply);
    ASSERT_EQ(sections.size(), 4u);
    const std::vector<std::string> headers = {"2008-03-28|FKLI1", "2008-03-31|FKLI1"};
    EXPECT_EQ(sections[0].lines.at(0), headers[0]);
    EXPECT_EQ(sections[1].lines.at(0), headers[1]);
    EXPECT_EQ(sections[0].lines.size(), monday + 1);
    EXPECT_EQ(sections[1].lines.size(), 6u);
    EXPECT_EQ(sections[1].lines.at(1), ExpectedTickLine(ticks[monday]));
    EXPECT_EQ(sections[2].lines.at(0), "2008-03-28|COMPOSITE");
    EXPECT_EQ(sections[3].lines.at(0), "2008-03-31|COMPOSITE");
}

TEST(SimServerData, CounterWithNothingNewGetsNoSection) {
    SimConfig config = BaseConfig();
    config.historyDays = 0;
    config.origin = DateTime::fromParts(2008, 3, 24, 9, 0, 0);
    RunningSim sim(config);
    // No history and no live ticks: nobody gets anything.
    EXPECT_EQ(sim.getData(FeedField({"FKLI1,2000-Jan-01,0", "FKLI2,2000-Jan-01,0"})), "");
    // counters counts the entries asked for, not the sections sent, so it is 2 with an empty
    // reply.
    EXPECT_EQ(sim.log().back(), "request /GetData.asp user=demo counters=2 ticks=0");
}

TEST(SimServerData, ClientHoldingTheLastHistoryTickGetsNothingForThatCounter) {
    SimConfig config = BaseConfig();
    RunningSim sim(config);
    // The day added here has to agree with the history BaseConfig gives the server. If the server
    // had more, FKLI1 ticks would still follow last and bring a section.
    TickStream stream(config.seed, "FKLI1", config.origin, config.origin.addDays(1));
    const std::size_t history = stream.historyCount();
    const Tick last = stream.first(history).back();
    const std::string reply =
        sim.getData(FeedField({Resume("FKLI1", last), "FKLI2,2000-Jan-01,0"}), "demo", "3");
    const std::vector<Section> sections = SectionsNamed(reply, "Counter");
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].lines.at(0), "2008-03-24|FKLI2");
    // A client ahead of the stream is treated the same.
    EXPECT_EQ(sim.getData(FeedField({"FKLI1,02-Jan-2030 10:00:00,1"})), "");
}

TEST(SimServerData, LiveTicksArriveAtTheRate) {
    SimConfig config = BaseConfig();
    config.historyDays = 0;
    config.rate = 200;
    RunningSim sim(config);
    const std::vector<Tick> ticks = StreamOf(config, "FKLI1", 50);
    std::vector<std::string> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < 10 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Each round asks from the start of the stream, so got is replaced, not extended, and
        // MaxRecord 10 keeps it at the ten lines compared below.
        got = TickLinesOf(sim.getData(FeedField({"FKLI1,2000-Jan-01,0"}), "demo", "10"), "FKLI1");
    }
    EXPECT_EQ(got, ExpectedLines(ticks, 0, 10));
}

TEST(SimServerData, ABacklogIsThereAtOnceAndNothingMoreWithoutARate) {
    SimConfig config = BaseConfig();
    config.historyDays = 0;
    config.rate = 0;
    // With no history days and no rate, the backlog is the sole source of ticks: 100 are asked for
    // and 7 come.
    config.backlog = 7;
    RunningSim sim(config);
    const std::vector<Tick> ticks = StreamOf(config, "FKLI1", 7);
    const std::string reply = sim.getData(FeedField({"FKLI1,2000-Jan-01,0"}), "demo", "100");
    EXPECT_EQ(TickLinesOf(reply, "FKLI1"), ExpectedLines(ticks, 0, 7));
    EXPECT_EQ(sim.getData(FeedField({Resume("FKLI1", ticks.back())}), "demo", "100"), "");
}

TEST(SimServerData, OrdersGoOutOnceBeforeTheTicksAndTheErrorSectionEveryTime) {
    SimConfig config = BaseConfig();
    config.orders = {"2008-Mar-24 10:00:00|FKLI1;Delete From Counter Where Price > 2000",
                     "2008-Mar-24 10:00:01|FKLI1*;Delete From Bars"};
    config.errorText = "Server maintenance at 18:00";
    RunningSim sim(config);
    const std::string feed = FeedField({"FKLI1,2000-Jan-01,0"});

    const std::vector<Section> first = Sections(sim.getData(feed, "demo", "5"));
    // Three sections in a fixed order: both orders share one Main, then the ticks, then the error
    // text.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].name, "Main");
    EXPECT_EQ(first[0].lines, config.orders);
    EXPECT_EQ(first[1].name, "Counter");
    EXPECT_EQ(first[2].name, "Error");
    EXPECT_EQ(first[2].lines, std::vector<std::string>{*config.errorText});
    EXPECT_EQ(sim.log().back(), "request /GetData.asp user=demo counters=1 ticks=5 orders=2");

    for (int i = 0; i < 2; ++i) {
        // The feed is the same as before, so ticks come again: the server takes the position from
        // the request. That the orders were sent is something it remembers itself.
        const std::vector<Section> later = Sections(sim.getData(feed, "demo", "5"));
        ASSERT_EQ(later.size(), 2u);
        EXPECT_EQ(later[0].name, "Counter");
        EXPECT_EQ(later[1].name, "Error");
    }
    // Not in login replies.
    EXPECT_EQ(sim.post("/Authenticate.asp", "UID=demo&PWD=secret"),
              "--LoginBegin\r\nSUCCESS\r\n--LoginEnd\r\n");
}

TEST(SimServerData, LongFeedListIsRead) {
    const SimConfig config = BaseConfig();
    RunningSim sim(config);
    std::vector<std::string> entries;
    for (int i = 0; i < 600; ++i) entries.push_back("CODE" + std::to_string(i) + ",2000-Jan-01,0");
    const std::string feed = FeedField(entries);
    // An entry has at least 19 characters ("CODE0,2000-Jan-01,0"), so 600 of them pass 11000; the
    // check keeps the test from quietly turning into one for a short list.
    ASSERT_GT(feed.size(), 10000u);
    const std::string reply = sim.getData(feed, "demo", "2");
    EXPECT_EQ(SectionsNamed(reply, "Counter").size(), 600u);
    EXPECT_EQ(TickLinesOf(reply, "CODE599"), ExpectedLines(StreamOf(config, "CODE599", 2), 0, 2));
}

TEST(SimServerData, ConcurrentClientsGetTheSameStream) {
    const SimConfig config = BaseConfig();
    RunningSim sim(config);
    const std::vector<std::string> expected = ExpectedLines(StreamOf(config, "FKLI1", 300), 0, 300);
    std::vector<std::vector<std::string>> got(6);
    std::vector<std::thread> threads;
    // g refers to an element of got, which has its six from the start and does not grow, so the
    // references stay valid. Each thread writes its own element and needs no lock.
    for (auto& g : got)
        threads.emplace_back([&sim, &g] {
            g = TickLinesOf(sim.getData(FeedField({"FKLI1,2000-Jan-01,0"}), "demo", "300"),
                            "FKLI1");
        });
    // The results may be read after the joins; destroying a thread not yet joined would end the
    // program.
    for (std::thread& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, expected);
}

TEST(SimServerHttp, OtherPathsAreNotFound) {
    RunningSim sim(BaseConfig());
    httplib::Client client("127.0.0.1", sim.port());
    const httplib::Result post = client.Post("/Other.asp", "UID=demo", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 404);
    const httplib::Result get = client.Get("/GetData.asp");
    ASSERT_TRUE(get);
    // The path is known to POST; a GET for it is treated like an unknown path and logged the same
    // way.
    EXPECT_EQ(get->status, 404);
    EXPECT_EQ(sim.log(),
              (std::vector<std::string>{"request /Other.asp 404", "request /GetData.asp 404"}));
}

}  // namespace
}  // namespace skyloom::sim
