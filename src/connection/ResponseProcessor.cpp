#include "connection/ResponseProcessor.h"

#include <QStringView>
#include <array>
#include <memory>
#include <optional>

#include "base/AppError.h"
#include "base/DateLib.h"
#include "base/MdGeneral.h"
#include "store/TickAppender.h"

namespace skyloom {

namespace {

// Lines beyond this index cannot be examined.
constexpr int kLastExaminableLine = 32767;

// Where the next CR LF at or after `from` starts, -1 without one: a search
// for the CR alone, which is much cheaper than one for the pair.
qsizetype FindLineBreak(QStringView text, qsizetype from) {
    for (;;) {
        const qsizetype cr = text.indexOf(u'\r', from);
        if (cr < 0 || cr + 1 >= text.size()) return -1;
        if (text[cr + 1] == u'\n') return cr;
        from = cr + 1;
    }
}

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

ResponseProcessor::ResponseProcessor(Host& host, Services services)
    : host_(host), services_(std::move(services)) {}

void ResponseProcessor::UpdateData(const QString& reply, QString& serverError, bool& newData) {
    // Values named by the failure entry; empty (or 0) until seen. The views
    // point into the reply.
    QStringView headerDate;
    QStringView lastField;
    QStringView counterCode;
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
        // A line is the text before a line break; the text after the last
        // break is not one, though a section header may be read from it.
        const QStringView text(reply);
        qsizetype next = 0;  // where the line after the current one starts
        const auto takeLine = [&text, &next](qsizetype end) {
            const QStringView piece = text.sliced(next, end - next);
            next = end < text.size() ? end + 2 : end;  // past the CR LF
            return piece;
        };

        QString dateText;  // the header's date, a blank and the tick's time
        qsizetype datePrefix = 0;
        std::array<QStringView, 6> f;
        bool inCounter = false, inError = false, inMain = false, inLogin = false;
        for (qsizetype i = 0;; ++i) {
            const qsizetype end = FindLineBreak(text, next);
            if (end < 0) break;
            if (i > kLastExaminableLine)
                throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
            const QStringView line = takeLine(end);

            if (line == QLatin1String("--CounterBegin")) {
                inCounter = true;
                inError = false;
                ++i;  // the header line is consumed here
                const qsizetype headerEnd = FindLineBreak(text, next);
                std::array<QStringView, 2> header;
                const qsizetype count =
                    CutFields(takeLine(headerEnd < 0 ? text.size() : headerEnd), u'|', header);
                headerDate = header[0];
                RequireFields(count, 2);
                counterCode = header[1];
                endSection();  // the previous counter's file, if still open
                tally = nullptr;
                for (CounterTally& t : tallies_)
                    if (t.code.compare(counterCode, Qt::CaseInsensitive) == 0) tally = &t;
                if (tally == nullptr)
                    tally = &tallies_.emplace_back(CounterTally{counterCode.toString(), 0, {}});
                try {
                    ticks = std::make_unique<TickAppender>(tally->code);
                } catch (...) {
                    fileFailed();
                }
                dateText = headerDate.toString() + QLatin1Char(' ');
                datePrefix = dateText.size();
            } else if (line == QLatin1String("--CounterEnd")) {
                inCounter = false;
                // Committed as the section ends, so that an order later in
                // the reply finds the tick database free.
                endSection();
            } else if (inCounter) {
                const qsizetype count = CutFields(line, u',', f);
                lastField = f[0];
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
                serverError = line.toString();
            } else if (line == QLatin1String("--MainBegin")) {
                inCounter = false;
                endSection();  // a section left open ends here
                inError = false;
                inMain = true;
            } else if (line == QLatin1String("--MainEnd")) {
                inMain = false;
            } else if (inMain) {
                std::array<QStringView, 2> order;
                const qsizetype count = CutFields(line, u'|', order);
                lastField = order[0];
                RequireFields(count, 2);
                const QString stamp = order[0].toString();
                const bool done =
                    services_.doMaintenance && services_.doMaintenance(order[1].toString(), stamp);
                if (!done)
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
                    services_.loginKO(line.toString());
            }
            KeepResponsive();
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
