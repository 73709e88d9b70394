#pragma once

#include <QString>
#include <QTimer>

#include "base/Host.h"
#include "connection/InternetTransfer.h"

namespace skyloom {

class PollingCycle;
class ResponseProcessor;

// What the connection controller, the polling cycle and the compression
// driver reach of the main form: the per-window state they share, its
// timers, the transfer component and the few form procedures they call.
// Each keeps its own state itself (the polling counters, the reconnect frame
// and flag, the compressing guard, ...). The main form
// (src/app) implements it, so the subsystems never include the application.
class FormState {
  public:
    virtual ~FormState() = default;

    // "1.512": major, ".", minor, the revision's last two digits zero padded.
    static QString VersionText();

    virtual Host& host() = 0;
    virtual const QString& txtServer() const = 0;
    virtual int optserver() const = 0;  // -1 when no option is selected
    virtual void setLblConnect(const QString& text) = 0;
    virtual void setImgConnect(const QString& key) = 0;
    virtual PollingCycle& polling() = 0;
    virtual ResponseProcessor& responses() = 0;
    virtual void DoCompress(bool rebuild) = 0;
    virtual void SaveSrc(const QString& reply) = 0;
    virtual bool TakeInstanceLock() = 0;
    virtual bool anotherCopyRunning() const = 0;

    // Per-window state.
    bool mbPurgingData = false;
    bool mbCompressedOnce = false;

    QTimer tmDownload;  // 1000 ms polling tick, running from start
    QTimer tmConnect;   // 200 ms connection indicator, running while logged in
    QTimer tmCatchUp;   // single shot: the next data request while the server holds more
    InternetTransfer Inet1;

  protected:
    FormState() = default;
    FormState(const FormState&) = delete;
    FormState& operator=(const FormState&) = delete;
};

}  // namespace skyloom
