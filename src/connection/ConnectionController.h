#pragma once

#include <QString>
#include <optional>

#include "base/DateLib.h"

namespace skyloom {

class FormState;

// The one header line of the login and data requests.
inline constexpr char kFormHeader[] = "Content-Type: application/x-www-form-urlencoded\r\n";

// The connection to the data server: connect and disconnect, the login
// request, the transfer-state handler, the login outcome and the
// connection indicator. Works through the main form's timers and its transfer component.
class ConnectionController {
  public:
    explicit ConnectionController(FormState& form) : form_(form) {}

    void lblConnect_Click();
    void LoginOK();
    void LoginKO();
    // The server's login section said `answer`, not "SUCCESS": the error
    // log and the status line name the refused login and the user id sent
    // (never the password), then LoginKO.
    void loginRefused(const QString& answer);
    void Inet1_StateChanged(int state);
    void tmConnect_Timer();

    // Texts of the transfer states 0 to 11 (state 12 keeps the current one).
    [[nodiscard]] static QString stateText(int state);

    // No new login after the next failure.
    [[nodiscard]] bool dontReconnect() const { return mbDontReconnect; }

  private:
    // The connection's own state.
    bool mbDontReconnect = false;   // no new login after the next failure
    QString msServerError;          // the server's error text of the last reply
    qint16 miConnectFrame = 0;      // frame of the connection indicator, 0 to 7
    bool mbCompressedOnce = false;  // the charts were brought up to date after the monthly check

    // Shows the reconnect dialog; a cancel ends the retrying. Then connects
    // again unless the user (or a cancel) asked not to.
    void reconnectFlow();
    void readAndProcessReply();

    FormState& form_;
    // Since when transfers fail: set by the first error of an outage, which
    // alone goes to the error log; cleared by the next complete reply.
    std::optional<DateTime> outageSince_;
    void noteOutage();
    QString refusal_;                // status line text of a refused login, while LoginKO runs
    bool responseReceived_ = false;  // the running request's reply is in
};

// Form field value as the requests send it: "%", "&", "+", "=" and every
// character outside printable ASCII percent-encoded (UTF-8), the rest as is.
[[nodiscard]] QString FormValue(const QString& value);

}  // namespace skyloom
