#include "connection/PollingCycle.h"

#include "connection/ConnectionController.h"
#include "connection/ServerUrl.h"
#include "startup/Globals.h"
#include "startup/MainForm.h"
#include "startup/MdGeneral.h"
#include "store/FeedList.h"
#include "store/Purge.h"

namespace skyloom {

void PollingCycle::tmDownload_Timer() {
    Host& host = form_.host();
    try {
        // A copy without the program folder's lock purges, downloads and
        // builds nothing; it tries the lock again on every tick and works
        // from the one on which it holds it.
        if (form_.anotherCopyRunning() && !form_.TakeInstanceLock()) {
            // Two copies storing into the same tick databases would store
            // every tick twice; only the copy holding the lock downloads.
            if (gbLoggedIn)
                host.setStatus(QStringLiteral("Another copy of SkyloomLive is running on this "
                                              "program folder: no data is downloaded here"));
            return;
        }
        if (!form_.mbPurgingData) {
            // The first tick of a run only makes the monthly check.
            if (IsMonthlyPurgeDay(Now())) PurgingData(host);
            form_.mbPurgingData = true;
            return;
        }
        if (!gbLoggedIn) return;
        if (form_.Inet1.StillExecuting()) return;

        host.setStatus(QStringLiteral("Waiting...."));
        if (form_.mbTickCountStarted) {
            ++form_.miTickCount;
        } else {
            form_.miTickCount = giPollTicks;
            form_.mbTickCountStarted = true;
        }
        if (form_.miTickCount >= giPollTicks) SendDataRequest();
    } catch (...) {
        host.setBusyCursor(false);
        ShowErrorBox(host, AppError::fromCurrentException());
    }
}

void PollingCycle::SendDataRequest() {
    Host& host = form_.host();
    form_.miTickCount = 0;
    host.setBusyCursor(true);
    host.setStatus(QStringLiteral("Retrieving Data From Server"));
    form_.tmDownload.stop();
    const QString body = QStringLiteral("Feed=") + PoolingDataFromServer(host) +
                         QStringLiteral("&UserID=") + FormValue(gsUserID) +
                         QStringLiteral("&MaxRecord=") + QString::number(giMaxRecord);
    form_.Inet1.Execute(ServerUrl(QStringLiteral("/GetData.asp")), QStringLiteral("POST"),
                        body.toUtf8(), QString::fromLatin1(kFormHeader));
    host.setBusyCursor(false);
}

void PollingCycle::PollNow() {
    form_.miTickCount = giPollTicks;
    tmDownload_Timer();
}

}  // namespace skyloom
