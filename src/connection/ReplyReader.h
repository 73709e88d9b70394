#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include "store/TickAppender.h"

namespace skyloom {

// Where the reader is in a reply: the values a failure entry names, empty
// (or 0) until seen.
struct ReplyPosition {
    QString headerDate;   // the date of the current counter header
    QString lastField;    // the first field of the last tick or order line
    QString counterCode;  // the code of the current counter header
    qint32 lastNo = 0;    // the number of the last tick read
};

// What a reply holds, in the order it holds it. A reply begins, then ends
// or fails; a tick comes only between counterBegins and the next
// counterEnds, and nothing else comes there but another counterBegins or
// the reply's end.
class ReplyHandler {
  public:
    virtual ~ReplyHandler() = default;

    // The reader keeps `position` current until the reply ends or fails.
    virtual void replyBegins(const ReplyPosition& position) = 0;
    // A counter section's header: its ticks are of this counter.
    virtual void counterBegins(const QString& code) = 0;
    // A tick line: the header's date and the line's time, price, volume,
    // type, open interest and number.
    virtual void tick(const Tick& tick) = 0;
    // "--CounterEnd" (also where no counter section is open).
    virtual void counterEnds() = 0;
    // A line of an error section.
    virtual void serverErrorLine(const QString& line) = 0;
    // A line of a main section: the server's stamp and its order.
    virtual void order(const QString& stamp, const QString& order) = 0;
    // A line of a login section: the login answer.
    virtual void loginLine(const QString& line) = 0;
    // Every line was read, or the program is ending and the rest of the
    // reply comes again after the next start.
    virtual void replyEnds() = 0;
    // A line the format refuses, more lines than can be examined, or a
    // failure of the handler itself: the rest of the reply is not read.
    // Called inside the catch.
    virtual void replyFails() = 0;
};

// Reads a server reply. A line is the text before a CR LF; the text after
// the last one is not a line, though a counter header may be read from it.
// Markers are compared exactly; the open section decides what a line is:
// a counter section takes every line but its own markers as a tick, an
// error section every line but the counter and error markers as text, a
// main section every line but those and its own markers as an order. The
// reader lets pending events run between lines and stops between lines
// when a termination signal arrived. It knows nothing of what the handler
// does with a line.
class ReplyReader {
  public:
    explicit ReplyReader(ReplyHandler& handler) : handler_(handler) {}

    void read(QStringView reply);
    // The same for a reply as the server sent it (UTF-8), decoded one line
    // at a time: the lines read the same as those of the whole reply
    // decoded at once, and the reply is never held a second time.
    void readUtf8(QByteArrayView reply);

    // Lines beyond this index cannot be examined.
    static constexpr int kLastExaminableLine = 32767;

  private:
    class Lines;
    void readAll(Lines& lines);
    void readLine(const QString& line, Lines& lines);
    void readHeader(const QString& header);
    void readTick(const QString& line);
    void readOrder(const QString& line);

    ReplyHandler& handler_;
    ReplyPosition position_;
    qsizetype index_ = 0;  // of the line at hand
    // The open sections; more than one may be open (a main or login section
    // holding a counter section goes on after it).
    bool inCounter_ = false, inError_ = false, inMain_ = false, inLogin_ = false;
    QString dateText_;  // the header's date, a blank and the tick's time
    qsizetype datePrefix_ = 0;
};

}  // namespace skyloom
