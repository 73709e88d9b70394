#include "store/InterruptOnEnd.h"

#include <sqlite3.h>

#include "base/TerminationSignals.h"

namespace skyloom {

namespace {

// VM instructions between two looks at the flag: well under a millisecond.
constexpr int kProgressInterval = 1000;

}  // namespace

InterruptOnEnd::InterruptOnEnd(Connection& db) : db_(db.handle()) {
    if (db_) sqlite3_progress_handler(db_, kProgressInterval, &InterruptOnEnd::progress, this);
}

InterruptOnEnd::~InterruptOnEnd() {
    if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int InterruptOnEnd::progress(void* self) {
    if (!EndRequested()) return 0;
    static_cast<InterruptOnEnd*>(self)->interrupted_ = true;
    return 1;
}

}  // namespace skyloom
