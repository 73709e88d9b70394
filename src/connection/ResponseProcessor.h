#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "base/Host.h"
#include "connection/ReplySink.h"

namespace skyloom {

// Reads every complete server reply (ReplyReader) into a ReplySink: stores
// the ticks of each counter section, keeps the last line of an error
// section, hands each line of a main section to the maintenance service and
// confirms or ends the login for a login section.
class ResponseProcessor {
  public:
    using Services = ReplySink::Services;
    using CounterTally = ReplySink::CounterTally;

    ResponseProcessor(Host& host, Services services);

    // serverError is written only when an error section has lines; newData
    // is set when ticks were stored, and for the first five empty replies in
    // a row.
    void UpdateData(const QString& reply, QString& serverError, bool& newData);
    // The same for a reply as the server sent it (UTF-8), read without a
    // decoded copy of the whole of it.
    void updateDataUtf8(const QByteArray& reply, QString& serverError, bool& newData);

    // Empty replies in a row, 0 to 6; reset by every stored tick.
    [[nodiscard]] qint16 emptyReplies() const { return miEmptyReplies; }

    // Per counter of the last reply, in the order first seen (a counter's
    // ticks may come in several sections, one per trading day); empty after
    // a reply that failed part way, so that it never reads as one that could
    // not hold all the server had.
    [[nodiscard]] const std::vector<CounterTally>& lastReplyTallies() const { return tallies_; }

  private:
    Host& host_;
    Services services_;
    std::vector<CounterTally> tallies_;
    qint16 miEmptyReplies = 0;
};

}  // namespace skyloom
