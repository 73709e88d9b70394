#include "store/TickAppender.h"

#include "store/DataFiles.h"
#include "store/TickChanges.h"

namespace skyloom {

TickAppender::TickAppender(const QString& counterCode) : path_(TickDatabasePath(counterCode)) {
    db_ = Connection::open(ConnectionStringFor(path_), FileKind::TickOrChart);
    db_.execute(QStringLiteral("BEGIN IMMEDIATE"));
    insert_ = db_.prepare(QStringLiteral(
        "INSERT INTO [Counter] ([DateTime], [No], [Price], [Volume], [Type], [OpenInt]) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
}

TickAppender::~TickAppender() {
    try {
        commit();
    } catch (...) {
        // Nothing more can be done here; the rows stay uncommitted.
    }
}

void TickAppender::append(const Tick& tick) {
    char when[DateTime::kStoredLength];
    insert_.bindText(1, when, tick.dateTime.storedInto(when))
        .bindInt(2, tick.no)
        .bindDouble(3, static_cast<double>(tick.price))
        .bindInt(4, tick.volume)
        .bindText(5, tick.type)
        .bindInt(6, tick.openInt);
    insert_.next();
    insert_.reset();
    if (!firstDateTime_.isValid() || tick.dateTime < firstDateTime_ ||
        (tick.dateTime == firstDateTime_ && tick.no < firstNo_)) {
        firstDateTime_ = tick.dateTime;
        firstNo_ = tick.no;
    }
}

void TickAppender::commit() {
    if (!db_.isOpen()) return;
    insert_ = Statement();
    db_.execute(QStringLiteral("COMMIT"));
    db_.close();
    if (firstDateTime_.isValid()) {
        if (TickChangeListener* listener = CurrentTickChangeListener())
            listener->ticksStored(path_, firstDateTime_.stored(), firstNo_);
    }
}

}  // namespace skyloom
