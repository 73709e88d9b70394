/*
 * Feeds hand-written replies to the reader and compares the handler calls it makes, flattened to
 * lines of text, with the expected list. Read() runs a reply through two recording handlers, once
 * as decoded text and once as raw bytes, so a table row checks both entry points. The handler
 * keeps a pointer to the reader's live position, which lets the final "fails" line show where
 * reading stopped. Three tests build on this: section rules and malformed lines, the line limit,
 * and a handler that throws.
 */
#include "connection/ReplyReader.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>

#include "support/QtPrinters.h"

using namespace skyloom;

namespace {

// Writes each event down as one line of text; "begins" must come first and
// is left out. Throws at the event numbered `throwAt` (counted after
// "begins"), as a failing handler would.
class RecordingHandler : public ReplyHandler {
  public:
    // The default -1 matches no event, because the index compared with it is at least 0 once an
    // event has been appended.
    explicit RecordingHandler(int throwAt = -1) : throwAt_(throwAt) {}
    QStringList events;

    // Keeps the address, not a copy: the reader goes on updating the position, and replyFails()
    // must see its values at the moment of failure.
    void replyBegins(const ReplyPosition& position) override {
        EXPECT_EQ(position_, nullptr) << "began twice";
        EXPECT_TRUE(events.isEmpty());
        position_ = &position;
    }
    void counterBegins(const QString& code) override { record("counter " + code); }
    void tick(const Tick& t) override {
        // The number is printed right after the date-time although it comes sixth on the wire:
        // "10:15:03,1234.5,5,B,100,17" gives "17 1234.5 5 B 100". An empty type leaves two spaces
        // in a row.
        record(QString("tick %1 %2 %3 %4 %5 %6")
                   .arg(t.dateTime.stored())
                   .arg(t.no)
                   .arg(double(t.price))
                   .arg(t.volume)
                   .arg(t.type)
                   .arg(t.openInt));
    }
    void counterEnds() override { record("end"); }
    void serverErrorLine(const QString& line) override { record("error " + line); }
    void order(const QString& stamp, const QString& order) override {
        record("order " + stamp + " / " + order);
    }
    void loginLine(const QString& line) override { record("login " + line); }
    void replyEnds() override { record("ends"); }
    // Appends directly instead of through record(), so a failure report can't itself throw.
    void replyFails() override {
        // What the failure entry names.
        events << QString("fails %1/%2/%3/%4")
                      .arg(position_->headerDate, position_->lastField, position_->counterCode)
                      .arg(position_->lastNo);
    }

  private:
    // The event is appended before the throw, so the list includes the one whose handling failed,
    // at index throwAt_.
    void record(const QString& event) {
        EXPECT_NE(position_, nullptr) << "before the reply began: " << event.toStdString();
        events << event;
        if (events.size() - 1 == throwAt_) throw std::runtime_error("handler failed");
    }

    // Null until the reply begins; the checks for a second beginning and for events that come too
    // early rest on this.
    const ReplyPosition* position_ = nullptr;
    int throwAt_;
};

// The events of a reply read as text, after checking that its bytes read
// the same a line at a time.
QStringList Read(const QByteArray& wire, int throwAt = -1) {
    // Both handlers throw at the same event, so the two readings stay comparable in the failure
    // test too.
    RecordingHandler text(throwAt), bytes(throwAt);
    ReplyReader(text).read(QString::fromUtf8(wire));
    ReplyReader(bytes).readUtf8(wire);
    EXPECT_EQ(bytes.events, text.events) << "read as bytes";
    return text.events;
}

}  // namespace

TEST(ReplyReader, ReadsEachLineAsItsOpenSectionSaysInThatOrder) {
    struct Case {
        const char* name;
        QByteArray wire;
        QStringList events;
    };
    // A "fails" line reads header date/last field/counter code/last number. In "fails
    // 2008-03-24/10:15:04/A/17" the time is the bad tick's own, while 17 is still the number of
    // the tick before it; with no earlier tick the number is 0.
    const Case cases[] = {
        {"ticks on their header's date, fields past the sixth ignored",
         "--CounterBegin\r\n2008-03-24|FKLI1|x\r\n10:15:03,1234.5,5,B,100,17,extra\r\n"
         "9:00:00 AM, 2 ,-3,,0,1\r\n--CounterEnd\r\n",
         {"counter FKLI1", "tick 2008-03-24 10:15:03 17 1234.5 5 B 100",
          "tick 2008-03-24 09:00:00 1 2 -3  0", "end", "ends"}},
        {"a counter section takes other sections' markers as ticks",
         "--CounterBegin\r\n2008-03-24|FKLI1\r\n--ErrorBegin\r\n",
         {"counter FKLI1", "fails 2008-03-24/--ErrorBegin/FKLI1/0"}},
        {"an error section: a counter section ends it, other markers are its text",
         "--ErrorBegin\r\n--MainBegin\r\n--LoginBegin\r\n--errorend\r\n--ErrorEnd \r\n"
         "--CounterBegin\r\n2008-03-24|A\r\n--CounterEnd\r\nafter\r\n",
         {"error --MainBegin", "error --LoginBegin", "error --errorend", "error --ErrorEnd ",
          "counter A", "end", "ends"}},
        {"a main section: one order a line, error sections within it, the order's third field "
         "dropped",
         "--MainBegin\r\n2008-03-25 10:00:00|X;Y|Z\r\n--LoginBegin|1\r\n--ErrorBegin\r\nbusy\r\n"
         "--ErrorEnd\r\n2008-03-25|W\r\n--MainEnd\r\n2008-03-26|V\r\n",
         {"order 2008-03-25 10:00:00 / X;Y", "order --LoginBegin / 1", "error busy",
          "order 2008-03-25 / W", "ends"}},
        {"a login section goes on after a counter section within it",
         "SUCCESS\r\n--LoginBegin\r\nSUCCESS\r\n--CounterBegin\r\n2008-03-24|A\r\n--CounterEnd\r\n"
         "refused\r\n--LoginEnd\r\nlate\r\n",
         {"login SUCCESS", "counter A", "end", "login refused", "ends"}},
        {"a line ends only at CR LF, and the text after the last one is no line",
         "--LoginBegin\r\na\rb\nc\r\r\n\r\n--LoginEnd",
         {"login a\rb\nc\r", "login ", "ends"}},
        {"a counter header may be the text after the last line break",
         "--CounterBegin\r\n2008-03-24|A",
         {"counter A", "ends"}},
        {"a byte order mark is dropped where the reply starts only",
         "\xEF\xBB\xBF--LoginBegin\r\n\xEF\xBB\xBFSUCCESS\r\nbad \xE2\r\n",
         {"login \xEF\xBB\xBFSUCCESS", "login bad \xEF\xBF\xBD", "ends"}},
        {"a header without its code",
         "--CounterBegin\r\n2008-03-24 A\r\n10:00:00,1,1,T,1,1\r\n",
         {"fails 2008-03-24 A///0"}},
        {"a tick with five fields, after one that was read",
         "--CounterBegin\r\n2008-03-24|A\r\n10:15:03,1,2,T,4,17\r\n10:15:04,1,2,T,4\r\n",
         {"counter A", "tick 2008-03-24 10:15:03 17 1 2 T 4", "fails 2008-03-24/10:15:04/A/17"}},
        {"a tick's number that is no number",
         "--CounterBegin\r\n2008-03-24|A\r\n10:15:04,1.5,2,T,4,x\r\n",
         {"counter A", "fails 2008-03-24/10:15:04/A/0"}},
        {"an order without its bar", "--MainBegin\r\nno bar here\r\n", {"fails /no bar here//0"}},
        {"an empty reply", "", {"ends"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.wire), c.events);
    }
}

// Lines 0 to 32767 are examined; a counter header consumed there may be the
// line after them.
TEST(ReplyReader, StopsAtTheLineLimit) {
    const auto reply = [](int lines, const QByteArray& tail) {
        QByteArray wire = "--LoginBegin\r\n";
        for (int i = 1; i < lines; ++i) wire += "x\r\n";
        return wire + tail;
    };
    // 32768 lines fill indexes 0 to 32767: 32767 login events plus "ends" make 32768 events.
    QStringList events = Read(reply(ReplyReader::kLastExaminableLine + 1, ""));
    EXPECT_EQ(events.size(), ReplyReader::kLastExaminableLine + 1);
    EXPECT_EQ(events.last(), "ends");

    events = Read(reply(ReplyReader::kLastExaminableLine + 2, ""));
    EXPECT_EQ(events.size(), ReplyReader::kLastExaminableLine + 1);
    EXPECT_EQ(events.last(), "fails ///0");

    const QByteArray header = "--CounterBegin\r\n2008-03-24|A\r\n";
    events = Read(reply(ReplyReader::kLastExaminableLine, header));
    EXPECT_EQ(events.mid(events.size() - 2), QStringList({"counter A", "ends"}));
    events = Read(reply(ReplyReader::kLastExaminableLine, header + "--CounterEnd\r\n"));
    EXPECT_EQ(events.mid(events.size() - 2), QStringList({"counter A", "fails 2008-03-24//A/0"}));
}

// The handler's own failure ends the reply at once, wherever it comes, as a
// malformed line would.
TEST(ReplyReader, AFailingHandlerEndsTheReplyThere) {
    // Yields one event of six kinds: counter, tick, section end, order, login line and reply end,
    // so the loop below makes each of these callbacks fail once.
    const QByteArray wire =
        "--CounterBegin\r\n2008-03-24|A\r\n10:15:03,1,2,T,4,17\r\n--CounterEnd\r\n"
        "--MainBegin\r\n2008-03-25|X\r\n--MainEnd\r\n--LoginBegin\r\nSUCCESS\r\n";
    const QStringList whole = Read(wire);
    ASSERT_EQ(whole.size(), 6);
    // The last round throws from replyEnds() itself, and even then replyFails() must follow.
    for (int at = 0; at < whole.size(); ++at) {
        SCOPED_TRACE(whole[at].toStdString());
        const QStringList events = Read(wire, at);
        EXPECT_EQ(events.mid(0, at + 1), whole.mid(0, at + 1));
        // The exact size shows that nothing but the failure comes after the throw: failing at the
        // tick (at = 1) leaves counter, tick and "fails", 3 events.
        ASSERT_EQ(events.size(), at + 2);
        EXPECT_TRUE(events.last().startsWith("fails ")) << events.last().toStdString();
    }
}
