/*
 * Feeds one server reply through a fresh ReplyReader and ReplySink, while the count of empty
 * replies and the tallies live here, so that the count runs on from reply to reply.
 */
#include "connection/ResponseProcessor.h"

#include "connection/ReplyReader.h"

namespace skyloom {

ResponseProcessor::ResponseProcessor(Host& host, Services services)
    : host_(host), services_(std::move(services)) {}

void ResponseProcessor::UpdateData(const QString& reply, QString& serverError, bool& newData) {
    // Made before the reader, which keeps a reference to it.
    ReplySink sink(host_, services_, miEmptyReplies, tallies_, serverError, newData);
    ReplyReader reader(sink);
    reader.read(reply);
}

void ResponseProcessor::updateDataUtf8(const QByteArray& reply, QString& serverError,
                                       bool& newData) {
    ReplySink sink(host_, services_, miEmptyReplies, tallies_, serverError, newData);
    ReplyReader reader(sink);
    reader.readUtf8(reply);
}

}  // namespace skyloom
