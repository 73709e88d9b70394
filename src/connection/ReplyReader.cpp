#include "connection/ReplyReader.h"

#include <QStringDecoder>
#include <array>

#include "base/AppError.h"
#include "base/DateLib.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"

namespace skyloom {

namespace {

void RequireFields(qsizetype count, qsizetype needed) {
    if (count < needed)
        throw AppError(ErrNo::MissingField, QStringLiteral("Subscript out of range"));
}

// The first N fields of text cut at each separator, as views into it;
// returns how many of them it holds (N when it holds N or more).
template <std::size_t N>
qsizetype CutFields(QStringView text, QChar separator, std::array<QStringView, N>& fields) {
    qsizetype count = 0, start = 0;
    while (count < qsizetype(N)) {
        const qsizetype end = text.indexOf(separator, start);
        fields[static_cast<std::size_t>(count++)] =
            text.sliced(start, (end < 0 ? text.size() : end) - start);
        if (end < 0) break;
        start = end + 1;
    }
    return count;
}

constexpr QLatin1String kCounterBegin("--CounterBegin"), kCounterEnd("--CounterEnd"),
    kErrorBegin("--ErrorBegin"), kErrorEnd("--ErrorEnd"), kMainBegin("--MainBegin"),
    kMainEnd("--MainEnd"), kLoginBegin("--LoginBegin"), kLoginEnd("--LoginEnd");

}  // namespace

// The lines of a reply held either as text or as its UTF-8 bytes. Bytes are
// decoded one line at a time, its CR LF included: a CR LF always follows a
// whole character, so the lines read the same as those of the whole reply
// decoded at once.
class ReplyReader::Lines {
  public:
    explicit Lines(QStringView text) : text_(text), size_(text.size()) {}
    explicit Lines(QByteArrayView bytes) : bytes_(bytes), size_(bytes.size()), utf8_(true) {}

    // Where the next CR LF starts, -1 without one.
    [[nodiscard]] qsizetype nextBreak() const {
        return utf8_ ? findBreak<QByteArrayView, char>(bytes_, next_)
                     : findBreak<QStringView, QChar>(text_, next_);
    }
    // The line ending at the break at `end` (the rest of the reply for -1).
    QString take(qsizetype end) {
        const qsizetype stop = end < 0 ? size_ : end + 2;  // past the CR LF
        QString line = utf8_ ? decode(bytes_.sliced(next_, stop - next_), next_ == 0)
                             : text_.sliced(next_, stop - next_).toString();
        if (end >= 0) line.chop(2);
        next_ = stop;
        return line;
    }

  private:
    // A byte order mark is dropped only where the reply starts, as the
    // decoding of the whole reply drops it.
    static QString decode(QByteArrayView piece, bool replyStart) {
        if (replyStart) return QString::fromUtf8(piece);
        QStringDecoder decoder(
            QStringConverter::Utf8,
            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        return decoder.decode(piece);
    }
    // A search for the CR alone, which is much cheaper than one for the pair.
    template <class View, class Char>
    static qsizetype findBreak(View text, qsizetype from) {
        for (;;) {
            const qsizetype cr = text.indexOf(Char{'\r'}, from);
            if (cr < 0 || cr + 1 >= text.size()) return -1;
            if (text[cr + 1] == Char{'\n'}) return cr;
            from = cr + 1;
        }
    }

    QStringView text_;
    QByteArrayView bytes_;
    qsizetype size_ = 0;
    qsizetype next_ = 0;  // where the line after the current one starts
    bool utf8_ = false;
};

void ReplyReader::read(QStringView reply) {
    Lines lines(reply);
    readAll(lines);
}

void ReplyReader::readUtf8(QByteArrayView reply) {
    Lines lines(reply);
    readAll(lines);
}

void ReplyReader::readAll(Lines& lines) {
    position_ = ReplyPosition();
    inCounter_ = inError_ = inMain_ = inLogin_ = false;
    try {
        handler_.replyBegins(position_);
        for (index_ = 0;; ++index_) {
            const qsizetype end = lines.nextBreak();
            if (end < 0) break;
            if (index_ > kLastExaminableLine)
                throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
            readLine(lines.take(end), lines);
            KeepResponsive();
            // The rest of the reply comes again after the next start.
            if (EndRequested()) break;
        }
        handler_.replyEnds();
    } catch (...) {
        handler_.replyFails();
    }
}

// The first rule that applies decides what the line is.
void ReplyReader::readLine(const QString& line, Lines& lines) {
    if (line == kCounterBegin) {
        inCounter_ = true;
        inError_ = false;
        ++index_;  // the header line is consumed here
        readHeader(lines.take(lines.nextBreak()));
    } else if (line == kCounterEnd) {
        inCounter_ = false;
        handler_.counterEnds();
    } else if (inCounter_) {
        readTick(line);
    } else if (line == kErrorBegin || line == kErrorEnd) {
        inError_ = line == kErrorBegin;
    } else if (inError_) {
        handler_.serverErrorLine(line);
    } else if (line == kMainBegin || line == kMainEnd) {
        inMain_ = line == kMainBegin;
    } else if (inMain_) {
        readOrder(line);
    } else if (line == kLoginBegin || line == kLoginEnd) {
        inLogin_ = line == kLoginBegin;
    } else if (inLogin_) {
        handler_.loginLine(line);
    }
}

// "date|code": the date is named by a failure entry even when the code is
// missing.
void ReplyReader::readHeader(const QString& header) {
    std::array<QStringView, 2> fields;
    const qsizetype count = CutFields(QStringView(header), u'|', fields);
    position_.headerDate = fields[0].toString();
    RequireFields(count, 2);
    position_.counterCode = fields[1].toString();
    handler_.counterBegins(position_.counterCode);
    dateText_ = position_.headerDate + QLatin1Char(' ');
    datePrefix_ = dateText_.size();
}

// "time,price,volume,type,open interest,number"; fields after the sixth are
// ignored.
void ReplyReader::readTick(const QString& line) {
    std::array<QStringView, 6> f;
    const qsizetype count = CutFields(QStringView(line), u',', f);
    position_.lastField = f[0].toString();
    RequireFields(count, 6);
    dateText_.resize(datePrefix_);  // keeps the room: no allocation per tick
    dateText_ += f[0];
    Tick tick;
    tick.dateTime = ParseDateText(dateText_);
    tick.price = TextToFloat32(f[1]);
    tick.volume = TextToInt32(f[2]);
    tick.type = f[3].toString();
    tick.openInt = TextToInt32(f[4]);
    tick.no = TextToInt32(f[5]);
    position_.lastNo = tick.no;
    handler_.tick(tick);
}

// "stamp|order".
void ReplyReader::readOrder(const QString& line) {
    std::array<QStringView, 2> fields;
    const qsizetype count = CutFields(QStringView(line), u'|', fields);
    position_.lastField = fields[0].toString();
    RequireFields(count, 2);
    const QString stamp = position_.lastField;
    handler_.order(stamp, fields[1].toString());
}

}  // namespace skyloom
