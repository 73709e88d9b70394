#include "connection/ReplySink.h"

#include "base/AppError.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"

namespace skyloom {

ReplySink::ReplySink(Host& host, const Services& services, qint16& emptyReplies,
                     std::vector<CounterTally>& tallies, QString& serverError, bool& newData)
    : host_(host),
      services_(services),
      emptyReplies_(emptyReplies),
      tallies_(tallies),
      serverError_(serverError),
      newData_(newData) {}

void ReplySink::replyBegins(const ReplyPosition& position) {
    at_ = &position;
    tallies_.clear();
    host_.setBusyCursor(true);
}

void ReplySink::counterBegins(const QString& code) {
    endSection();  // the previous counter's file, if still open
    tally_ = nullptr;
    for (CounterTally& t : tallies_)
        if (t.code.compare(code, Qt::CaseInsensitive) == 0) tally_ = &t;
    if (tally_ == nullptr) tally_ = &tallies_.emplace_back(CounterTally{code, 0, {}});
    try {
        ticks_ = std::make_unique<TickAppender>(tally_->code);
    } catch (...) {
        fileFailed();
    }
}

void ReplySink::tick(const Tick& tick) {
    ++tally_->received;
    if (!ticks_) return;  // the section's file failed: read on, store nothing
    try {
        store(tick);
    } catch (...) {
        fileFailed();
    }
}

void ReplySink::store(const Tick& tick) {
    switch (ticks_->appendFromServer(tick)) {
        case TickAppender::Outcome::Stored:
            ++tally_->ticks;
            if (tally_->newest < tick.dateTime) tally_->newest = tick.dateTime;
            if (ticks_->advanced()) tally_->advanced = true;
            storedTick_ = true;
            newData_ = true;
            emptyReplies_ = 0;
            break;
        case TickAppender::Outcome::Future:
            if (futureCount_++ == 0) {
                // The section's own code: the entry is made at its end, when
                // the reader may already stand on the next section's header.
                futureCode_ = at_->counterCode;
                futureFirst_ = tick.dateTime;
            }
            break;
        case TickAppender::Outcome::Repeated:
        case TickAppender::Outcome::Older:
            break;
    }
}

// Committed as the section ends, so that an order later in the reply finds
// the tick database free.
void ReplySink::counterEnds() {
    endSection();
}

void ReplySink::serverErrorLine(const QString& line) {
    serverError_ = line;
}

void ReplySink::order(const QString& stamp, const QString& order) {
    const bool done = services_.doMaintenance && services_.doMaintenance(order, stamp);
    // An order the end stopped is sent again after the next start.
    if (!done && !EndRequested())
        ShowErrorBox(host_,
                     QStringLiteral("Error When Perfoming The Data Maintenance For ") + stamp);
}

void ReplySink::loginLine(const QString& line) {
    if (line == QLatin1String("SUCCESS"))
        services_.loginOK();
    else
        services_.loginKO(line);
}

void ReplySink::replyEnds() {
    endSection();
    if (!storedTick_) {
        if (emptyReplies_ < 6) ++emptyReplies_;
        if (emptyReplies_ <= 5) newData_ = true;
    }
    host_.setBusyCursor(false);
}

// The tallies of a reply that failed part way are dropped, so that it never
// reads as one that could not hold all the server had.
void ReplySink::replyFails() {
    tallies_.clear();
    host_.setBusyCursor(false);
    reportFuture();
    ticks_.reset();  // commits: rows stored before the failure stay stored
    logFailure(QString());
}

// Commits the section's ticks.
void ReplySink::endSection() {
    reportFuture();
    if (!ticks_) return;
    try {
        ticks_->commit();
        ticks_.reset();
    } catch (...) {
        fileFailed();
    }
}

// A tick database that cannot be opened or written costs only its own
// section: it is logged, its ticks are read on (a malformed line still ends
// the reply) but not stored, and the other sections are stored. Called
// inside a catch: the file's failure says why (a full disk, a read-only
// folder, ...).
void ReplySink::fileFailed() {
    const QString cause = AppError::fromCurrentException().description();
    reportFuture();
    ticks_.reset();  // commits: rows stored before the failure stay stored
    // A failing file is no reason to ask again at once.
    if (tally_ != nullptr) {
        tally_->ticks = 0;
        tally_->advanced = false;
    }
    logFailure(cause);
}

void ReplySink::reportFuture() {
    if (futureCount_ == 0) return;
    QString entry = QStringLiteral("[UpdateData] Tick dated in the future refused: counter ");
    entry += futureCode_;
    entry += QStringLiteral(", ") + futureFirst_.stored();
    if (futureCount_ > 1)
        entry += QStringLiteral(" and %1 more ticks after it").arg(futureCount_ - 1);
    futureCount_ = 0;
    host_.addErrorLog(entry);
}

// The failure entry, with the values the reader has seen so far.
void ReplySink::logFailure(const QString& cause) {
    QString entry = QStringLiteral("[UpdateData]:");
    entry += at_->headerDate;
    entry += QLatin1Char(' ');
    entry += at_->lastField;
    entry += QLatin1Char(' ');
    entry += at_->counterCode;
    entry += QLatin1Char(' ');
    entry += QString::number(at_->lastNo);
    if (!cause.isEmpty()) entry += QStringLiteral(": ") + cause;
    host_.addErrorLog(entry);
}

}  // namespace skyloom
