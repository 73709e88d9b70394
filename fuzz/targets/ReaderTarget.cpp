/*
 * Runs one input through ReplyReader up to three times and compares the lists of events that come
 * out. CheckingHandler writes each callback down as a line of text and checks on the way that the
 * events come in a legal order and agree with the position the reader shares with it. The pass
 * over the decoded text sets the reference, and the pass over the raw bytes has to match it. A
 * last pass throws at an event picked by the input's size and has to stop right there.
 */
#include <QString>
#include <QStringList>
#include <stdexcept>

#include "connection/ReplyReader.h"
#include "targets/FuzzTargets.h"

namespace skyloom::fuzz {

namespace {

// The order counts: serverErrorLine refuses the first four, the counter and error markers, while
// loginLine refuses the whole list. A marker put in among those four needs the count there raised
// too.
const QStringList kMarkers = {"--CounterBegin", "--CounterEnd", "--ErrorBegin", "--ErrorEnd",
                              "--MainBegin",    "--MainEnd",    "--LoginBegin", "--LoginEnd"};

// ReaderInput has no catch for this: the reader itself has to take it in and answer with
// replyFails. An exception that got out of read would end the fuzzing process.
struct Thrown : std::runtime_error {
    Thrown() : std::runtime_error("thrown by the handler") {}
};

// A null text leaves the quoted part out of the message, while an empty but non-null one shows as
// "".
void Require(bool promise, const std::string& what, const QString& text = QString()) {
    if (!promise) Fail(what + (text.isNull() ? "" : ": \"" + text.toStdString() + "\""));
}

// Writes down each event and checks, as it comes, what the reader promises
// of it. Throws at event number `throwAt` (never at replyFails), as a
// failing handler would.
class CheckingHandler : public ReplyHandler {
  public:
    // The default of -1 never matches an event number, so such a handler runs to the end.
    explicit CheckingHandler(int throwAt = -1) : throwAt_(throwAt) {}

    // One entry per callback in the order received; the index is the event number that throwAt
    // counts, with "begins" as 0.
    QStringList events;
    QString failedAt;  // the position a failure entry names

    void replyBegins(const ReplyPosition& position) override {
        Require(events.isEmpty(), "the reply began twice");
        // The address is kept, not a copy, so that later events are checked against the position
        // as the reader moves it on. It is set before the record, since a throw at event 0 is
        // followed by replyFails, which needs it.
        position_ = &position;
        record(QStringLiteral("begins"));
    }
    void counterBegins(const QString& code) override {
        inReply();
        line(code, {QLatin1String("|")});
        Require(code == position_->counterCode, "the position names another code", code);
        line(position_->headerDate, {QLatin1String("|")});
        inCounter_ = true;
        record(QStringLiteral("counter ") + code);
    }
    void tick(const Tick& tick) override {
        inReply();
        Require(inCounter_, "a tick outside a counter section", tick.type);
        line(tick.type, {QLatin1String(",")});
        line(position_->lastField, {QLatin1String(",")});
        Require(tick.no == position_->lastNo, "the position names another number");
        Require(tick.dateTime.isValid(), "a tick without a date-time");
        // Nine significant digits are enough to tell any two different single-precision values
        // apart, so a price that changes between two passes shows up in the record.
        record(QStringLiteral("tick %1 %2 %3 %4 %5 %6")
                   .arg(tick.dateTime.stored(), QString::number(double(tick.price), 'g', 9))
                   .arg(tick.volume)
                   .arg(tick.type)
                   .arg(tick.openInt)
                   .arg(tick.no));
    }
    void counterEnds() override {
        inReply();
        inCounter_ = false;
        record(QStringLiteral("counter ends"));
    }
    void serverErrorLine(const QString& text) override {
        outsideCounter(text);
        line(text);
        // Just the first four are refused: a main or login marker inside an error section passes
        // as ordinary error text.
        Require(!kMarkers.mid(0, 4).contains(text), "a counter or error marker as error text",
                text);
        record(QStringLiteral("error ") + text);
    }
    void order(const QString& stamp, const QString& order) override {
        outsideCounter(stamp);
        line(stamp, {QLatin1String("|")});
        line(order, {QLatin1String("|")});
        Require(stamp == position_->lastField, "the position names another stamp", stamp);
        record(QStringLiteral("order ") + stamp + QLatin1Char('|') + order);
    }
    void loginLine(const QString& text) override {
        outsideCounter(text);
        line(text);
        Require(!kMarkers.contains(text), "a marker as a login answer", text);
        record(QStringLiteral("login ") + text);
    }
    void replyEnds() override {
        inReply();
        record(QStringLiteral("ends"));
        // Set after the record: when the throw falls on this very event, the reply does not count
        // as done until replyFails arrives.
        done_ = true;
    }
    void replyFails() override {
        Require(position_ != nullptr, "a reply failed before it began");
        Require(!failed_, "a reply failed twice");
        // Appended directly and not through record, so that reporting a failure can never throw in
        // its turn.
        events << QStringLiteral("fails");
        failedAt = QStringLiteral("%1 %2 %3 %4")
                       .arg(position_->headerDate, position_->lastField, position_->counterCode)
                       .arg(position_->lastNo);
        failed_ = done_ = true;
    }

  private:
    // The event is appended first and the throw comes after, so the event that fails is itself in
    // the list. With throwAt 2 the third event makes the size 3, 3 - 1 equals 2, and it throws.
    void record(const QString& event) {
        events << event;
        if (events.size() - 1 == throwAt_) throw Thrown();
    }
    void inReply() const {
        Require(position_ != nullptr, "an event before the reply began");
        Require(!done_, "an event after the reply ended");
    }
    void outsideCounter(const QString& text) const {
        inReply();
        Require(!inCounter_, "a line of another section inside a counter section", text);
    }
    // A line's text holds no line break; a field holds no separator.
    static void line(const QString& text, const QStringList& separators = {}) {
        // Only the pair CR LF counts as a line break; a lone CR or LF is allowed as part of a
        // line.
        Require(!text.contains(QLatin1String("\r\n")), "a line break inside a line", text);
        for (const QString& s : separators)
            Require(!text.contains(s), "a separator inside a field", text);
    }

    // Null until replyBegins, which is how the other checks tell that the reply has begun. It
    // belongs to the reader's side and is not freed here.
    const ReplyPosition* position_ = nullptr;
    int throwAt_;
    bool inCounter_ = false;
    bool done_ = false;
    // Kept apart from done_, which a normal end sets as well, so that a second failure can be told
    // from a first.
    bool failed_ = false;
};

void RequireWhole(const QStringList& events) {
    Require(!events.isEmpty() && events.first() == QLatin1String("begins") &&
                (events.last() == QLatin1String("ends") || events.last() == QLatin1String("fails")),
            "a reply without its beginning and end");
}

std::string Show(const CheckingHandler& handler) {
    return (handler.events.join(QStringLiteral("\n  ")) + QStringLiteral(" at ") + handler.failedAt)
        .toStdString();
}

}  // namespace

int ReaderInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    CheckingHandler fromText;
    ReplyReader(fromText).read(text);
    RequireWhole(fromText.events);
    const QStringList& events = fromText.events;

    // Read as received, a line at a time, the reply reads as its text.
    CheckingHandler fromBytes;
    ReplyReader(fromBytes).readUtf8(bytes);
    // failedAt is compared too, since both ways of reading have to name the same place for a
    // failure and not just the same events.
    if (fromBytes.events != events || fromBytes.failedAt != fromText.failedAt)
        Fail("the bytes read otherwise than their text:\n  " + Show(fromBytes) +
             "\ninstead of\n  " + Show(fromText));

    // Each line is at most one event (a marker and its header one, also
    // when the header is the text after the last line break), besides the
    // beginning and the end.
    Require(events.size() <= text.count(QStringLiteral("\r\n")) + 2, "more events than lines");

    // A handler failing at any event ends the reply there: what came before
    // is as it was, then the failure, then nothing.
    const int throwAt = int(size % std::size_t(events.size()));
    // A final "fails" is no place to throw, as replyFails bypasses record, so that case gets no
    // third pass. With the events begins, counter, fails, an input of 7 bytes gives 7 % 3 = 1 and
    // throws at the counter; one of 8 bytes gives 2 and is left out.
    if (throwAt < events.size() - 1 || events.last() == QLatin1String("ends")) {
        CheckingHandler failing(throwAt);
        ReplyReader(failing).read(text);
        // The expected list includes the throwing event itself: for throwAt 1 it is events 0 and
        // 1, then "fails".
        if (failing.events != events.mid(0, throwAt + 1) + QStringList{QStringLiteral("fails")})
            Fail("a handler's failure at event " + std::to_string(throwAt) +
                 " did not end the reply there:\n  " + Show(failing));
    }
    return 0;
}

}  // namespace skyloom::fuzz
