#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "base/Host.h"
#include "compression/CompressionDriver.h"
#include "connection/ConnectionController.h"
#include "connection/FormState.h"
#include "connection/InternetTransfer.h"
#include "connection/PollingCycle.h"
#include "connection/ResponseProcessor.h"
#include "mirror/TickMirror.h"

namespace skyloom {

// The main window without its widgets: the values of its controls, its
// timers, its transfer component and its named procedures. The window
// (or headless mode) renders the controls and reports user actions here, so
// the same start-up, timers and handlers run with or without a display.
class MainForm : public QObject, public FormState {
    Q_OBJECT

  public:
    enum class LoadResult { Continue, endProgram };

    explicit MainForm(Host& host, QObject* parent = nullptr);
    ~MainForm() override;

    [[nodiscard]] Host& host() override { return host_; }

    // The start-up sequence; endProgram when the program must end at once.
    [[nodiscard]] LoadResult load();

    // Controls. Setting a value that differs runs the control's handler,
    // as a user action would.
    [[nodiscard]] const QString& txtServer() const override { return txtServer_; }
    void setTxtServer(const QString& text);
    [[nodiscard]] int optserver() const override { return optserver_; }
    void setOptserver(int index);  // throws 5 for an index outside 0..2
    [[nodiscard]] bool chkSystemTray() const { return chkSystemTray_; }
    void setChkSystemTray(bool ticked);
    [[nodiscard]] bool chkAutoConnectServer() const { return chkAutoConnectServer_; }
    void setChkAutoConnectServer(bool ticked);
    [[nodiscard]] const QString& lblConnect() const { return lblConnect_; }
    void setLblConnect(const QString& text) override;
    [[nodiscard]] const QString& lblSpeedAdjuster() const { return lblSpeedAdjuster_; }
    // Key of the indicator picture shown, "Orvik0".."Orvik7".
    [[nodiscard]] const QString& imgConnect() const { return imgConnect_; }
    void setImgConnect(const QString& key) override;

    // Settings panel handlers: each writes its setting at once.
    void txtServer_Change();
    void optserver_Click(int index);
    void chkAutoConnectServer_Click();
    void chkSystemTray_Click();

    // Speed label and giPollTicks for a mode; other numbers leave giPollTicks.
    void SetSpeedMode(int mode);

    // The timers and the transfer component (see FormState).
    [[nodiscard]] InternetTransfer& transfer() override { return Inet1; }
    [[nodiscard]] const InternetTransfer& transfer() const { return Inet1; }
    void startPolling() override { tmDownload.start(); }
    void stopPolling() override { tmDownload.stop(); }
    [[nodiscard]] bool pollingActive() const override { return tmDownload.isActive(); }
    // The polling tick's period: 1000 ms; the tests run it faster.
    [[nodiscard]] int pollingInterval() const { return tmDownload.interval(); }
    void setPollingInterval(int ms) { tmDownload.setInterval(ms); }
    void startIndicator() override { tmConnect.start(); }
    void stopIndicator() override { tmConnect.stop(); }
    [[nodiscard]] bool indicatorActive() const { return tmConnect.isActive(); }
    void scheduleCatchUp(int ms) override { catchUpTimer_.start(ms); }
    void cancelCatchUp() override { catchUpTimer_.stop(); }
    [[nodiscard]] bool catchUpPending() const override { return catchUpTimer_.isActive(); }
    [[nodiscard]] bool mirrorBehind() const override { return mirror_ && mirror_->behind(); }
    // The PostgreSQL mirror, while one runs.
    [[nodiscard]] const TickMirror* mirror() const { return mirror_.get(); }

    void tmDownload_Timer() { polling_.tmDownload_Timer(); }
    void onCatchUpTimer() { polling_.onCatchUpTimer(); }
    [[nodiscard]] PollingCycle& polling() override { return polling_; }
    ConnectionController& connection() { return connection_; }
    [[nodiscard]] CompressionDriver& compression() { return compression_; }
    [[nodiscard]] const CompressionDriver& compression() const { return compression_; }
    // Double click on the status line: one polling tick at once.
    void pollNow() { polling_.pollNow(); }
    // Mouse move over the status line: with Shift alone held it shows the
    // path of the SkyloomLive settings file.
    void lblStatus_MouseMove(Qt::KeyboardModifiers modifiers);
    // After the speed dialog: giSpeedMode from the stored setting (default
    // 10), then applied. Throws when the setting is not a 16-bit number.
    void applyStoredSpeedMode();
    // Mouse press on the connect picture: the hidden operator actions.
    void imgConnect_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    // Before the immediate exit: cancels a running request, lets it settle
    // for 288 ms and cancels again if it still runs.
    void cancelTransferForExit();

    // Connection to the server.
    void lblConnect_Click() { connection_.lblConnect_Click(); }
    void LoginOK() { connection_.LoginOK(); }
    void LoginKO() { connection_.LoginKO(); }
    void Inet1_StateChanged(int state) { connection_.Inet1_StateChanged(state); }
    void tmConnect_Timer() { connection_.tmConnect_Timer(); }
    [[nodiscard]] ResponseProcessor& responses() override { return responses_; }

    // Brings every chart up to date (rebuild: each chart emptied first).
    void DoCompress(bool rebuild) override { compression_.DoCompress(rebuild); }
    void compressAfterReply() override { compression_.compressAfterReply(); }

    // Reply dump: the complete reply goes to "0.src" in the program folder
    // when the user id matches DumpUserID or its first three characters
    // match DumpUserPrefix.
    void SaveSrc(const QByteArray& reply) override;

    // Takes the previous-instance lock in the program folder; false when
    // another running copy holds it. Tried again on each polling tick while
    // another copy holds it.
    [[nodiscard]] bool takeInstanceLock() override;
    // Another running copy holds the lock of this program folder.
    [[nodiscard]] bool anotherCopyRunning() const override { return anotherCopyRunning_; }
    [[nodiscard]] bool compressing() const override { return compression_.compressing(); }

  signals:
    // A control value changed; the window refreshes its widgets.
    void controlsChanged();

  private:
    Host& host_;
    QString txtServer_;
    int optserver_ = -1;
    bool chkSystemTray_ = false;
    bool chkAutoConnectServer_ = false;
    QString lblConnect_ = QStringLiteral("Connect");
    QString lblSpeedAdjuster_;
    QString imgConnect_ = QStringLiteral("Orvik0");
    ConnectionController connection_;
    PollingCycle polling_;
    CompressionDriver compression_;
    ResponseProcessor responses_;
    QTimer tmDownload;       // 1000 ms polling tick
    QTimer tmConnect;        // 200 ms connection indicator
    QTimer catchUpTimer_;    // single shot: the next data request while the server holds more
    InternetTransfer Inet1;  // the HTTP transfer component of every request
    std::unique_ptr<QLockFile> instanceLock_;
    bool anotherCopyRunning_ = false;
    bool loaded_ = false;
    // Stopped first when the form ends: its thread reads the tick databases.
    std::unique_ptr<TickMirror> mirror_;

    // Starts the mirror when the settings ask for one and this copy holds
    // the program folder's lock (two copies would mirror each tick twice
    // over and share one cursor file).
    void startMirror();
};

}  // namespace skyloom
