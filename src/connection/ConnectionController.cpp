#include "connection/ConnectionController.h"

#include "base/ClientSettings.h"
#include "base/DateLib.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/SkyloomFolder.h"
#include "base/mdIni.h"
#include "connection/FormState.h"
#include "connection/InternetTransfer.h"
#include "connection/PollingCycle.h"
#include "connection/ResponseProcessor.h"
#include "connection/ServerUrl.h"
#include "store/KeptFiles.h"

namespace skyloom {

// Works on UTF-8 bytes rather than characters, so "é&" becomes "%C3%A9%26".
QString FormValue(const QString& value) {
    QString out;
    for (const char c : value.toUtf8()) {
        // Where char is signed, bytes from 0x80 up would be negative and spoil the two hex digits.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E || c == '%' || c == '&' || c == '+' || c == '=')
            out += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        else
            out += QLatin1Char(c);
    }
    return out;
}

QString ConnectionController::stateText(int state) {
    static const char* const texts[] = {
        "No state to report",
        "Looking up SkyloomLive Server IP",
        "Server IP Found",
        "Connecting to SkyloomLive Server",
        "Connected to SkyloomLive Server",
        "Sending information to SkyloomLive Server",
        "Request sent.",
        "Get data from SkyloomLive Server",
        "Response received from Server",
        "Disconnecting from SkyloomLive Server",
        "Disconnected from SkyloomLive Server",
        "Error occurred in communicating with SkyloomLive Server",
    };
    if (state < 0 || state > 11) return QString();
    return QString::fromLatin1(texts[state]);
}

void ConnectionController::lblConnect_Click() {
    Host& host = form_.host();
    RunHandler(host, [&] {
        // A refused write is not shown: the login uses the box's text all the same.
        (void)WriteIni(gsClientIniPath, QStringLiteral("Setting"),
                       QStringLiteral("ServerUserDefine"), form_.txtServer());
        if (form_.optserver() == 2) gsServer = form_.txtServer();

        if (gbLoggedIn) {
            gbLoggedIn = false;
            mbDontReconnect = true;
            LoginKO();
            if (form_.transfer().stillExecuting()) form_.transfer().cancel();
            return;
        }

        mbDontReconnect = false;
        host.setStatus(QStringLiteral("Connecting To Server"));
        const SkyloomLogin login = ResolveSkyloomFolder(host);
        const QString body =
            QStringLiteral("UID=") + FormValue(gsUserID) + QStringLiteral("&PID=") +
            FormValue(login.pid) + QStringLiteral("&PWD=") + FormValue(login.password) +
            QStringLiteral("&Lng=") + FormValue(login.language) +
            QStringLiteral("&SkyloomLiveVer=") + FormValue(FormState::versionText());
        if (form_.transfer().stillExecuting()) {
            form_.transfer().cancel();
            Wait(200);
        }
        form_.setLblConnect(QStringLiteral("Connecting....."));
        form_.transfer().execute(ServerUrl(QStringLiteral("/Authenticate.asp")),
                                 QStringLiteral("POST"), body.toLatin1(),
                                 QString::fromLatin1(kFormHeader));
    });
}

// Setting gbLoggedIn makes the next click a disconnect and keeps transport errors from starting a
// new login.
void ConnectionController::LoginOK() {
    Host& host = form_.host();
    RunHandler(
        host,
        [&] {
            host.setBusyCursor(false);
            gbLoggedIn = true;
            form_.setLblConnect(QStringLiteral("Disconnect"));
            host.setStatus(QStringLiteral("Connected To Server"));
            if (ClientSettingIsOne(QStringLiteral("AutoConnect"))) host.minimizeWindow();
            form_.startIndicator();
        },
        [&] { host.setBusyCursor(false); });
}

void ConnectionController::LoginKO() {
    Host& host = form_.host();
    RunHandler(
        host,
        [&] {
            host.setBusyCursor(false);
            form_.stopIndicator();
            form_.polling().endCatchUp();
            gbLoggedIn = false;
            form_.setLblConnect(QStringLiteral("Connect"));
            host.setStatus(QStringLiteral("Disconnected From Server"));
            if (!refusal_.isEmpty()) host.setStatus(refusal_);
            if (!mbDontReconnect &&
                host.askYesNo(
                    QStringLiteral("SkyloomLive"),
                    QStringLiteral("SkyloomLive is not able to connect to the server!  Do you "
                                   "want to retry?")))
                reconnectFlow();
        },
        [&] { host.setBusyCursor(false); });
}

void ConnectionController::loginRefused(const QString& answer) {
    constexpr int kAnswerShown = 200;  // a server's text, cut to a readable length
    const QString user = gsUserID.isEmpty() ? QStringLiteral("(empty)") : gsUserID;
    refusal_ = QStringLiteral("Login Refused For User ID ") + user;
    form_.host().addErrorLog(
        QStringLiteral("[Login] The server ") + gsServer +
        QStringLiteral(" refused the login of user id ") + user + QStringLiteral(", answering \"") +
        answer.left(kAnswerShown) + QStringLiteral("\"") +
        (user == QLatin1String("0") ? QStringLiteral(" (user 0: no UID in [User] of ") +
                                          gsSkyloomIniPath + QLatin1Char(')')
                                    : QString()));
    // The reply's last state shows the activity: the refusal, not "Response received".
    gsActivity = refusal_;
    LoginKO();
    refusal_.clear();
}

void ConnectionController::noteOutage() {
    if (outageSince_) return;  // one entry for the whole outage, not one a try
    outageSince_ = Now();
    const InternetTransfer& transfer = form_.transfer();
    form_.host().addErrorLog(QStringLiteral("[Connection] The server ") + gsServer +
                             QStringLiteral(" does not answer since ") +
                             outageSince_->yearMonDayTime() + QStringLiteral(": ") +
                             QString::number(transfer.lastErrorNumber()) + QLatin1Char(':') +
                             transfer.lastErrorDescription() +
                             QStringLiteral(" (retrying; the next reply ends the outage)"));
}

void ConnectionController::reconnectFlow() {
    if (form_.host().runReconnectDialog()) {
        form_.setLblConnect(QStringLiteral("Connect"));
        mbDontReconnect = true;
    }
    if (!mbDontReconnect) lblConnect_Click();
}

void ConnectionController::Inet1_StateChanged(int state) {
    Host& host = form_.host();
    try {
        // A server that closes its connection once it has sent the reply
        // reports the close after "Response received": the line keeps
        // saying that the reply came.
        if ((state == 9 || state == 10) && responseReceived_) {
            form_.startPolling();
            return;
        }
        responseReceived_ = state == 8;
        host.setStatusColour(StatusColour::Green);
        if (state >= 0 && state <= 8) {
            gsActivity = stateText(state);
        } else if (state == 9 || state == 10) {
            host.setStatusColour(StatusColour::Red);
            gsActivity = stateText(state);
            form_.startPolling();
        } else if (state == 11) {
            host.setStatusColour(StatusColour::Red);
            gsActivity = stateText(state);
            noteOutage();
            form_.polling().endCatchUp();  // the next try follows the speed mode
            // Before login a transport error counts down to a new attempt;
            // while logged in the polling cycle simply tries again.
            if (!gbLoggedIn && !mbDontReconnect) reconnectFlow();
            form_.startPolling();
        } else if (state == 12) {
            // Complete, however the connection ended on the way.
            outageSince_.reset();
            gsActivity = stateText(8);
            readAndProcessReply();
            form_.startPolling();
            form_.polling().afterDataReply(form_.responses().lastReplyTallies());
        }
        // While requests follow each other the transfer states would flicker
        // by too fast to read: the line says how far the backlog has come.
        if (!gsActivity.isEmpty())
            host.setStatus(form_.polling().catchingUp() ? form_.polling().catchUpText()
                           : outageSince_ && gsActivity == stateText(11)
                               ? gsActivity + QStringLiteral(" since ") +
                                     outageSince_->yearMonDayTime()
                               : gsActivity);
    } catch (...) {
        form_.polling().endCatchUp();
        form_.startPolling();
        host.setStatus(AppError::fromCurrentException().description());
    }
}

void ConnectionController::readAndProcessReply() {
    // Taken as received and read line by line: a large reply is held once.
    const QByteArray reply = form_.transfer().takeReply();
    form_.SaveSrc(reply);
    bool newData = false;
    form_.responses().updateDataUtf8(reply, msServerError, newData);
    if (!msServerError.isEmpty()) form_.host().setStatus(msServerError);
    // The first reply after the monthly check always brings the charts up
    // to date; later ones when they stored ticks (or were among the next
    // few empty ones).
    if (!mbCompressedOnce && form_.polling().purgingData()) {
        mbCompressedOnce = true;
        form_.compressAfterReply();
    } else if (newData) {
        form_.compressAfterReply();
    }
    EndFileCycle();
}

void ConnectionController::tmConnect_Timer() {
    RunHandler(form_.host(), [&] {
        ++miConnectFrame;
        // Frame 7 is followed by 0, giving the keys "Orvik0" to "Orvik7".
        if (miConnectFrame > 7) miConnectFrame = 0;
        form_.setImgConnect(QStringLiteral("Orvik") + QString::number(miConnectFrame));
    });
}

}  // namespace skyloom
