#pragma once

#include <QString>

#include "base/DateLib.h"
#include "store/mdDb.h"

namespace skyloom {

// One tick as stored in a tick database's table Counter.
struct Tick {
    DateTime dateTime;
    qint32 no = 0;
    float price = 0;
    qint32 volume = 0;
    QString type;
    qint32 openInt = 0;
};

// Appends ticks to one counter's tick database. The rows of one appender
// are committed together when it is committed or destroyed, so a crash
// loses at most the ticks of the reply being stored (which the next feed
// list asks for again), never part of a row.
class TickAppender {
  public:
    // Opens the tick database of the code (53 when it is missing, 75 for a
    // code that names no file) and starts the write.
    explicit TickAppender(const QString& counterCode);
    ~TickAppender();
    TickAppender(const TickAppender&) = delete;
    TickAppender& operator=(const TickAppender&) = delete;

    void append(const Tick& tick);
    // Commits the rows appended so far and releases the file.
    void commit();

  private:
    Connection db_;
    Statement insert_;
    QString path_;
    // The earliest tick appended, for the listener of TickChanges.
    DateTime firstDateTime_;
    qint32 firstNo_ = 0;
};

}  // namespace skyloom
