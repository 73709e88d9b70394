#include "store/TickAppender.h"

#include <algorithm>

#include "store/DataFiles.h"
#include "store/KeptFiles.h"
#include "store/TickChanges.h"

namespace skyloom {

TickAppender::TickAppender(const QString& counterCode) : path_(TickDatabasePath(counterCode)) {
    db_ = UseFile(path_);
    db_.execute(QStringLiteral("BEGIN IMMEDIATE"));
    insert_ = db_.prepare(QStringLiteral(
        "INSERT INTO [Counter] ([DateTime], [No], [Price], [Volume], [Type], [OpenInt]) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    // One look-up on the (DateTime, No) index, inside the write.
    Statement newest = db_.prepare(QStringLiteral(
        "SELECT [DateTime], [No] FROM [Counter] ORDER BY [DateTime] DESC, [No] DESC LIMIT 1"));
    if (newest.next()) {
        resume_ = Place{ParseStored(newest.value(0).toString()),
                        static_cast<qint32>(newest.value(1).toLongLong())};
        newest_ = resume_;
    }
    stored_ = db_.prepare(QStringLiteral(
        "SELECT 1 FROM [Counter] WHERE [DateTime] = ?1 AND [No] = ?2 AND [Price] = ?3 AND "
        "[Volume] = ?4 AND [Type] = ?5 AND [OpenInt] = ?6 LIMIT 1"));
}

TickAppender::~TickAppender() {
    try {
        commit();
    } catch (...) {
        // A destructor must not throw, and an owner that wants the failure
        // calls commit() itself. Uncommitted rows are rolled back with the
        // connection: the next feed list asks the server for them again.
    }
}

TickAppender::Outcome TickAppender::appendFromServer(const Tick& tick) {
    const Place place{tick.dateTime, tick.no};
    if (resume_ && place < *resume_) return Outcome::Older;
    const qint64 latest =
        std::max(Now().serialSeconds(), newest_ ? newest_->dateTime.serialSeconds() : qint64{0});
    if (tick.dateTime.serialSeconds() - latest > kFutureSlackSeconds) return Outcome::Future;

    char when[DateTime::kStoredLength];
    const int whenLength = tick.dateTime.storedInto(when);
    // Ticks that arrive in time order lie after every stored one: only a
    // tick at or before the newest stored can repeat a row.
    if (newest_ && !(*newest_ < place)) {
        stored_.bindText(1, when, whenLength)
            .bindInt(2, tick.no)
            .bindDouble(3, static_cast<double>(tick.price))
            .bindInt(4, tick.volume)
            .bindText(5, tick.type)
            .bindInt(6, tick.openInt);
        const bool repeated = stored_.next();
        stored_.reset();
        if (repeated) return Outcome::Repeated;
    }
    append(tick);
    return Outcome::Stored;
}

void TickAppender::append(const Tick& tick) {
    const Place place{tick.dateTime, tick.no};
    char when[DateTime::kStoredLength];
    insert_.bindText(1, when, tick.dateTime.storedInto(when))
        .bindInt(2, tick.no)
        .bindDouble(3, static_cast<double>(tick.price))
        .bindInt(4, tick.volume)
        .bindText(5, tick.type)
        .bindInt(6, tick.openInt);
    (void)insert_.next();  // an INSERT gives no row
    insert_.reset();
    if (!firstDateTime_.isValid() || tick.dateTime < firstDateTime_ ||
        (tick.dateTime == firstDateTime_ && tick.no < firstNo_)) {
        firstDateTime_ = tick.dateTime;
        firstNo_ = tick.no;
    }
    if (!newest_ || *newest_ < place) newest_ = place;
    if (!resume_ || *resume_ < place) advanced_ = true;
}

void TickAppender::commit() {
    if (!db_.isOpen()) return;
    insert_ = Statement();
    stored_ = Statement();
    db_.execute(QStringLiteral("COMMIT"));
    db_.close();
    if (firstDateTime_.isValid()) {
        if (TickChangeListener* listener = CurrentTickChangeListener())
            listener->ticksStored(path_, firstDateTime_.stored(), firstNo_);
    }
}

}  // namespace skyloom
