#pragma once

#include "store/mdDb.h"

namespace skyloom {

// While it lives, a termination signal stops the statement running on the
// connection (a large DELETE, a VACUUM) at its next progress check: the
// statement fails with SQLITE_INTERRUPT and its changes are rolled back, so
// the file is left whole, as it was before the statement. The handler only
// reads the flag the signal set; the statement is never stopped from the
// signal handler itself.
class InterruptOnEnd {
  public:
    explicit InterruptOnEnd(Connection& db);
    ~InterruptOnEnd();
    InterruptOnEnd(const InterruptOnEnd&) = delete;
    InterruptOnEnd& operator=(const InterruptOnEnd&) = delete;

    // A statement was stopped because the program is ending: its failure is
    // the end's, not the file's.
    [[nodiscard]] bool interrupted() const { return interrupted_; }

  private:
    static int progress(void* self);

    sqlite3* db_;
    bool interrupted_ = false;
};

}  // namespace skyloom
