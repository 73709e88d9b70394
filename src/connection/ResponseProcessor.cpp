#include "connection/ResponseProcessor.h"

#include <QStringDecoder>
#include <QStringView>
#include <array>
#include <memory>
#include <optional>

#include "base/AppError.h"
#include "base/DateLib.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"
#include "store/TickAppender.h"

namespace skyloom {

namespace {

// Lines beyond this index cannot be examined.
constexpr int kLastExaminableLine = 32767;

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

}  // namespace

// The lines of a reply held either as text or as its UTF-8 bytes. A line is
// the text before a CR LF; the text after the last one is not a line, though
// a section header may be read from it. Bytes are decoded one line at a time,
// its CR LF included: a CR LF always follows a whole character, so the lines
// read the same as those of the whole reply decoded at once, and the reply is
// never held a second time.
class ResponseProcessor::ReplyLines {
  public:
    explicit ReplyLines(QStringView text) : text_(text), size_(text.size()) {}
    explicit ReplyLines(QByteArrayView bytes) : bytes_(bytes), size_(bytes.size()), utf8_(true) {}

    // Where the next CR LF starts, -1 without one.
    qsizetype nextBreak() const {
        return utf8_ ? FindBreak<QByteArrayView, char>(bytes_, next_)
                     : FindBreak<QStringView, QChar>(text_, next_);
    }
    // The line ending at the break at `end` (the rest of the reply for -1).
    QString take(qsizetype end) {
        const qsizetype stop = end < 0 ? size_ : end + 2;  // past the CR LF
        QString line = utf8_ ? Decode(bytes_.sliced(next_, stop - next_), next_ == 0)
                             : text_.sliced(next_, stop - next_).toString();
        if (end >= 0) line.chop(2);
        next_ = stop;
        return line;
    }

  private:
    // A byte order mark is dropped only where the reply starts, as the
    // decoding of the whole reply drops it.
    static QString Decode(QByteArrayView piece, bool replyStart) {
        if (replyStart) return QString::fromUtf8(piece);
        QStringDecoder decoder(
            QStringConverter::Utf8,
            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        return decoder.decode(piece);
    }
    // A search for the CR alone, which is much cheaper than one for the pair.
    template <class View, class Char>
    static qsizetype FindBreak(View text, qsizetype from) {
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

ResponseProcessor::ResponseProcessor(Host& host, Services services)
    : host_(host), services_(std::move(services)) {}

void ResponseProcessor::UpdateData(const QString& reply, QString& serverError, bool& newData) {
    ReplyLines lines{QStringView(reply)};
    ReadLines(lines, serverError, newData);
}

void ResponseProcessor::UpdateDataUtf8(const QByteArray& reply, QString& serverError,
                                       bool& newData) {
    ReplyLines lines{QByteArrayView(reply)};
    ReadLines(lines, serverError, newData);
}

void ResponseProcessor::ReadLines(ReplyLines& lines, QString& serverError, bool& newData) {
    // Values named by the failure entry; empty (or 0) until seen.
    QString headerDate;
    QString lastField;
    QString counterCode;
    qint32 lastNo = 0;
    bool storedTick = false;
    std::unique_ptr<TickAppender> ticks;
    tallies_.clear();
    CounterTally* tally = nullptr;  // of the current counter section

    // The failure entry, with the values seen so far.
    const auto logFailure = [&](const QString& cause) {
        QString entry = QStringLiteral("[UpdateData]:");
        entry += headerDate;
        entry += QLatin1Char(' ');
        entry += lastField;
        entry += QLatin1Char(' ');
        entry += counterCode;
        entry += QLatin1Char(' ');
        entry += QString::number(lastNo);
        if (!cause.isEmpty()) entry += QStringLiteral(": ") + cause;
        host_.addErrorLog(entry);
    };
    // Ticks of the section refused for a date in the future: one entry a
    // section, naming the counter and the first of them.
    DateTime futureFirst;
    int futureCount = 0;
    const auto reportFuture = [&] {
        if (futureCount == 0) return;
        QString entry = QStringLiteral("[UpdateData] Tick dated in the future refused: counter ");
        entry += counterCode;
        entry += QStringLiteral(", ") + futureFirst.stored();
        if (futureCount > 1)
            entry += QStringLiteral(" and %1 more ticks after it").arg(futureCount - 1);
        futureCount = 0;
        host_.addErrorLog(entry);
    };
    // A tick database that cannot be opened or written costs only its own
    // section: it is logged, its ticks are read on (a malformed line still
    // ends the reply) but not stored, and the other sections are stored.
    // Called inside a catch: the file's failure says why (a full disk, a
    // read-only folder, ...).
    const auto fileFailed = [&] {
        const QString cause = AppError::fromCurrentException().description();
        reportFuture();
        ticks.reset();  // commits: rows stored before the failure stay stored
        // A failing file is no reason to ask again at once.
        if (tally != nullptr) {
            tally->ticks = 0;
            tally->advanced = false;
        }
        logFailure(cause);
    };
    // Commits the section's ticks.
    const auto endSection = [&] {
        reportFuture();
        if (!ticks) return;
        try {
            ticks->commit();
            ticks.reset();
        } catch (...) {
            fileFailed();
        }
    };

    try {
        host_.setBusyCursor(true);
        QString dateText;  // the header's date, a blank and the tick's time
        qsizetype datePrefix = 0;
        std::array<QStringView, 6> f;
        bool inCounter = false, inError = false, inMain = false, inLogin = false;
        for (qsizetype i = 0;; ++i) {
            const qsizetype end = lines.nextBreak();
            if (end < 0) break;
            if (i > kLastExaminableLine)
                throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
            const QString line = lines.take(end);

            if (line == QLatin1String("--CounterBegin")) {
                inCounter = true;
                inError = false;
                ++i;  // the header line is consumed here
                const QString headerLine = lines.take(lines.nextBreak());
                std::array<QStringView, 2> header;
                const qsizetype count = CutFields(QStringView(headerLine), u'|', header);
                headerDate = header[0].toString();
                RequireFields(count, 2);
                counterCode = header[1].toString();
                endSection();  // the previous counter's file, if still open
                tally = nullptr;
                for (CounterTally& t : tallies_)
                    if (t.code.compare(counterCode, Qt::CaseInsensitive) == 0) tally = &t;
                if (tally == nullptr)
                    tally = &tallies_.emplace_back(CounterTally{counterCode, 0, {}});
                try {
                    ticks = std::make_unique<TickAppender>(tally->code);
                } catch (...) {
                    fileFailed();
                }
                dateText = headerDate + QLatin1Char(' ');
                datePrefix = dateText.size();
            } else if (line == QLatin1String("--CounterEnd")) {
                inCounter = false;
                // Committed as the section ends, so that an order later in
                // the reply finds the tick database free.
                endSection();
            } else if (inCounter) {
                const qsizetype count = CutFields(QStringView(line), u',', f);
                lastField = f[0].toString();
                RequireFields(count, 6);
                dateText.resize(datePrefix);  // keeps the room: no allocation per tick
                dateText += f[0];
                Tick tick;
                tick.dateTime = ParseDateText(dateText);
                tick.price = TextToFloat32(f[1]);
                tick.volume = TextToInt32(f[2]);
                tick.type = f[3].toString();
                tick.openInt = TextToInt32(f[4]);
                tick.no = TextToInt32(f[5]);
                lastNo = tick.no;
                ++tally->received;
                if (ticks) {
                    try {
                        switch (ticks->appendFromServer(tick)) {
                            case TickAppender::Outcome::Stored:
                                ++tally->ticks;
                                if (tally->newest < tick.dateTime) tally->newest = tick.dateTime;
                                if (ticks->advanced()) tally->advanced = true;
                                storedTick = true;
                                newData = true;
                                miEmptyReplies = 0;
                                break;
                            case TickAppender::Outcome::Future:
                                if (futureCount++ == 0) futureFirst = tick.dateTime;
                                break;
                            case TickAppender::Outcome::Repeated:
                            case TickAppender::Outcome::Older:
                                break;
                        }
                    } catch (...) {
                        fileFailed();
                    }
                }
            } else if (line == QLatin1String("--ErrorBegin")) {
                inCounter = false;
                inError = true;
            } else if (line == QLatin1String("--ErrorEnd")) {
                inError = false;
            } else if (inError) {
                serverError = line;
            } else if (line == QLatin1String("--MainBegin")) {
                inCounter = false;
                endSection();  // a section left open ends here
                inError = false;
                inMain = true;
            } else if (line == QLatin1String("--MainEnd")) {
                inMain = false;
            } else if (inMain) {
                std::array<QStringView, 2> order;
                const qsizetype count = CutFields(QStringView(line), u'|', order);
                lastField = order[0].toString();
                RequireFields(count, 2);
                const QString stamp = order[0].toString();
                const bool done =
                    services_.doMaintenance && services_.doMaintenance(order[1].toString(), stamp);
                if (!done && !EndRequested())
                    ShowErrorBox(
                        host_,
                        QStringLiteral("Error When Perfoming The Data Maintenance For ") + stamp);
            } else if (line == QLatin1String("--LoginBegin")) {
                inLogin = true;
            } else if (line == QLatin1String("--LoginEnd")) {
                inLogin = false;
            } else if (inLogin) {
                if (line == QLatin1String("SUCCESS"))
                    services_.loginOK();
                else
                    services_.loginKO(line);
            }
            KeepResponsive();
            // The rest of the reply comes again after the next start.
            if (EndRequested()) break;
        }

        endSection();
        if (!storedTick) {
            if (miEmptyReplies < 6) ++miEmptyReplies;
            if (miEmptyReplies <= 5) newData = true;
        }
        host_.setBusyCursor(false);
    } catch (...) {
        tallies_.clear();
        host_.setBusyCursor(false);
        reportFuture();
        ticks.reset();  // commits: rows stored before the failure stay stored
        logFailure(QString());
    }
}

}  // namespace skyloom
