#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "base/DateLib.h"
#include "base/Host.h"
#include "connection/ReplyReader.h"
#include "store/TickAppender.h"

namespace skyloom {

// What one reply does: stores the ticks of each counter section in its
// counter's tick database, keeps the last line of an error section, carries
// out each order of a main section, confirms or ends the login, and keeps
// the tallies and the count of empty replies. Made for one reply.
class ReplySink final : public ReplyHandler {
  public:
    struct Services {
        std::function<void()> loginOK;
        std::function<void(const QString& answer)> loginKO;  // the login section's line
        // Carries out one maintenance order; true when done and recorded.
        std::function<bool(const QString& order, const QString& stamp)> doMaintenance;
    };

    // The ticks one reply stored for one counter and the newest of them;
    // the tick lines it held, and whether a stored tick lies after what was
    // stored before (the counter's history moved forward).
    struct CounterTally {
        QString code;
        qint32 ticks = 0;
        DateTime newest;
        qint32 received = 0;
        bool advanced = false;
    };

    // emptyReplies (empty replies in a row, 0 to 6) and tallies (per counter
    // of this reply, in the order first seen; emptied when the reply fails)
    // outlive the reply. serverError is written only by an error section's
    // lines; newData is set when a tick is stored, and at the end of the
    // first five empty replies in a row.
    ReplySink(Host& host, const Services& services, qint16& emptyReplies,
              std::vector<CounterTally>& tallies, QString& serverError, bool& newData);

    void replyBegins(const ReplyPosition& position) override;
    void counterBegins(const QString& code) override;
    void tick(const Tick& tick) override;
    void counterEnds() override;
    void serverErrorLine(const QString& line) override;
    void order(const QString& stamp, const QString& order) override;
    void loginLine(const QString& line) override;
    void replyEnds() override;
    void replyFails() override;

  private:
    void store(const Tick& tick);
    void endSection();
    void fileFailed();
    void reportFuture();
    void logFailure(const QString& cause);

    Host& host_;
    const Services& services_;
    qint16& emptyReplies_;
    std::vector<CounterTally>& tallies_;
    QString& serverError_;
    bool& newData_;
    const ReplyPosition* at_ = nullptr;  // the reader's, named by the failure entries

    std::unique_ptr<TickAppender> ticks_;  // of the current counter section
    CounterTally* tally_ = nullptr;        // of the current counter section
    bool storedTick_ = false;
    // Ticks of the section refused for a date in the future: one entry a
    // section, naming the counter and the first of them.
    // The refused ticks of the open section, told once as it ends.
    QString futureCode_;
    DateTime futureFirst_;
    int futureCount_ = 0;
};

}  // namespace skyloom
