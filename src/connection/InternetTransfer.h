#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <memory>

namespace skyloom {

// The state numbers carried by InternetTransfer::stateChanged.
namespace TransferState {
inline constexpr int None = 0;
inline constexpr int Resolving = 1;
inline constexpr int Resolved = 2;
inline constexpr int Connecting = 3;
inline constexpr int Connected = 4;
inline constexpr int Sending = 5;
inline constexpr int RequestSent = 6;
inline constexpr int Receiving = 7;
inline constexpr int ResponseReceived = 8;
inline constexpr int Closing = 9;
inline constexpr int Closed = 10;
inline constexpr int Error = 11;
inline constexpr int Complete = 12;
}  // namespace TransferState

// HTTP requests in the background, one at a time. libcurl runs on one worker
// thread that lives as long as the object; every state change reaches the
// owning (UI) thread as a queued StateChanged. The reply of a completed request
// is kept as the bytes received: read back as text with getChunk, or taken
// whole with takeReply.
class InternetTransfer : public QObject {
    Q_OBJECT
  public:
    // Error number of Execute while a request is still running.
    static constexpr int kStillExecuting = 35764;
    // Replies beyond this many bytes are refused (the request ends in Error).
    static constexpr qint64 kMaxReplyBytes = qint64{128} * 1024 * 1024;

    explicit InternetTransfer(QObject* parent = nullptr);
    // Cancels a running request and joins the worker; nothing is emitted after.
    ~InternetTransfer() override;

    // Starts a request: method "POST" (body sent as given) or "GET" (body
    // ignored). headers holds header lines, each ended by "\r\n". Throws
    // AppError(kStillExecuting) while a request runs, AppError(InvalidArgument)
    // for another method.
    void execute(const QString& url, const QString& method, const QByteArray& body,
                 const QString& headers);
    // True from Execute until the handler of the final state (Error or
    // Complete) has returned, or until Cancel.
    [[nodiscard]] bool stillExecuting() const { return executing_; }
    // Drops the running request: it reports nothing more.
    void cancel();
    // The next piece of the last finished request's reply, at most size
    // characters; "" at the end (and after a failed request).
    [[nodiscard]] QString getChunk(int size = 1024);
    // The whole of the last finished request's reply as received (UTF-8), or
    // what getChunk has not read of it yet; moved out, so that it is held
    // once: getChunk gives "" after it.
    [[nodiscard]] QByteArray takeReply();

    // Of the last finished request: 35750 + the libcurl code when it failed,
    // else 0; libcurl's message; the HTTP status (0 when none arrived).
    [[nodiscard]] int lastErrorNumber() const { return lastErrorNumber_; }
    [[nodiscard]] QString lastErrorDescription() const { return lastErrorDescription_; }
    [[nodiscard]] int httpStatus() const { return httpStatus_; }

    // Connect time-out, whole-transfer time-out and the stall time (less than
    // one byte a second for that long) of requests started from now on.
    // Default 30; values below 1 count as 1.
    void setTimeoutSeconds(int seconds);

    // HTTPS: the server's certificate and name are always checked, against
    // the system's certificate store. A PEM file given here is trusted as
    // well for requests started from now on (the tests trust their own
    // self-signed server this way); empty for the system's store alone. A
    // failed check ends the request in Error, like any transport failure.
    void setCaFile(const QString& pemFile);

  signals:
    void stateChanged(int state);

  private:
    class Worker;
    struct Job;
    struct Outcome;

    void deliverState(quint64 id, int state);
    void deliverOutcome(quint64 id, const Outcome& outcome);

    quint64 nextId_ = 0;
    quint64 currentId_ = 0;  // the request whose events are passed on; 0 = none
    bool executing_ = false;
    int timeoutSeconds_ = 30;
    QString caFile_;
    QByteArray replyBytes_;  // as received; decoded into reply_ by the first getChunk
    QString reply_;
    qsizetype replyPos_ = 0;
    int lastErrorNumber_ = 0;
    QString lastErrorDescription_;
    int httpStatus_ = 0;
    std::unique_ptr<Worker> worker_;  // last: its thread posts to a fully built object
};

}  // namespace skyloom
