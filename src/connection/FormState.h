#pragma once

#include <QByteArray>
#include <QString>

#include "base/Host.h"
#include "connection/InternetTransfer.h"

namespace skyloom {

class PollingCycle;
class ResponseProcessor;

// What the connection controller and the polling cycle reach of the main
// form: the window's values they read or show, the form's three timers
// (started and stopped, never reconfigured), the transfer component and the
// few form procedures they call. Each keeps its own state itself (the
// polling counters and the monthly-check flag, the reconnect frame and
// flag, ...). The main form (src/app) implements it, so the subsystems never
// include the application.
class FormState {
  public:
    virtual ~FormState() = default;

    // "1.512": major, ".", minor, the revision's last two digits zero padded.
    [[nodiscard]] static QString versionText();

    [[nodiscard]] virtual Host& host() = 0;
    [[nodiscard]] virtual const QString& txtServer() const = 0;
    [[nodiscard]] virtual int optserver() const = 0;  // -1 when no option is selected
    virtual void setLblConnect(const QString& text) = 0;
    virtual void setImgConnect(const QString& key) = 0;
    [[nodiscard]] virtual PollingCycle& polling() = 0;
    [[nodiscard]] virtual ResponseProcessor& responses() = 0;
    virtual void DoCompress(bool rebuild) = 0;
    virtual void compressAfterReply() = 0;  // spreads the first runs' work (CompressionDriver)
    virtual void SaveSrc(const QByteArray& reply) = 0;  // the reply as received
    [[nodiscard]] virtual bool takeInstanceLock() = 0;
    [[nodiscard]] virtual bool anotherCopyRunning() const = 0;
    // A chart run (CompressionDriver) is in progress: a tick may come from
    // inside one of its pauses.
    [[nodiscard]] virtual bool compressing() const = 0;

    // The transfer component (Inet1): one request at a time.
    [[nodiscard]] virtual InternetTransfer& transfer() = 0;
    // tmDownload, the one-second polling tick: runs from the start, stopped
    // while a data request is in flight and while the counter editor is open.
    virtual void startPolling() = 0;
    virtual void stopPolling() = 0;
    [[nodiscard]] virtual bool pollingActive() const = 0;
    // tmConnect, the connection indicator: runs while logged in.
    virtual void startIndicator() = 0;
    virtual void stopIndicator() = 0;
    // catchUpTimer_: the next data request, once, after that many milliseconds.
    virtual void scheduleCatchUp(int ms) = 0;
    virtual void cancelCatchUp() = 0;
    [[nodiscard]] virtual bool catchUpPending() const = 0;
    // The PostgreSQL mirror (when one is set up) has had ticks waiting for
    // longer than a minute.
    [[nodiscard]] virtual bool mirrorBehind() const { return false; }

  protected:
    FormState() = default;
    FormState(const FormState&) = delete;
    FormState& operator=(const FormState&) = delete;
};

}  // namespace skyloom
