#include "connection/PollingCycle.h"

#include <algorithm>

#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"
#include "connection/ConnectionController.h"
#include "connection/FormState.h"
#include "connection/ServerUrl.h"
#include "store/FeedList.h"
#include "store/Purge.h"

namespace skyloom {

void PollingCycle::tmDownload_Timer() {
    Host& host = form_.host();
    RunHandler(
        host,
        [&] {
            // A program that is ending begins nothing more.
            if (EndRequested()) return;
            // A copy without the program folder's lock purges, downloads and
            // builds nothing; it tries the lock again on every tick and works
            // from the one on which it holds it.
            if (form_.anotherCopyRunning() && !form_.takeInstanceLock()) {
                // Two copies storing into the same tick databases would store
                // every tick twice; only the copy holding the lock downloads.
                if (gbLoggedIn)
                    host.setStatus(
                        QStringLiteral("Another copy of SkyloomLive is running on this "
                                       "program folder: no data is downloaded here"));
                return;
            }
            // A chart run holds its chart's write transaction across its
            // pauses, and a tick can fire inside one: the purge would meet a
            // locked chart, so it waits for the first tick after the run.
            const bool purgeDue = !mbPurgingData || (chartsPurgeWaiting_ && !gsDataPath.isEmpty());
            if (purgeDue && form_.compressing()) return;
            if (!mbPurgingData) {
                // The first tick of a run only makes the monthly check.
                if (IsMonthlyPurgeDay(Now())) chartsPurgeWaiting_ = !PurgingData(host);
                mbPurgingData = true;
                return;
            }
            if (chartsPurgeWaiting_ && !gsDataPath.isEmpty()) {
                chartsPurgeWaiting_ = false;
                // The data folder is known here, so the charts are covered.
                (void)PurgingData(host, false);
                return;
            }
            if (!gbLoggedIn) return;
            if (form_.transfer().stillExecuting()) return;

            if (catchUpInProgress) {
                if (form_.catchUpPending()) return;  // the next request is due at once
                endCatchUp();
            }
            host.setStatus(form_.mirrorBehind() ? QStringLiteral("Mirror behind")
                                                : QStringLiteral("Waiting...."));
            if (mbTickCountStarted) {
                ++miTickCount;
            } else {
                miTickCount = giPollTicks;
                mbTickCountStarted = true;
            }
            if (miTickCount >= giPollTicks) sendDataRequest();
        },
        [&] { host.setBusyCursor(false); });
}

void PollingCycle::sendDataRequest() {
    Host& host = form_.host();
    miTickCount = 0;
    host.setBusyCursor(true);
    host.setStatus(catchUpInProgress ? catchUpText()
                                     : QStringLiteral("Retrieving Data From Server"));
    form_.stopPolling();
    lastRequest_.start();
    const QString feed = PoolingDataFromServer(host);
    // Every request costs the same few file syncs per tick database and
    // chart whatever it brings: a backlog goes in larger pieces.
    const int maxRecord = catchUpInProgress
                              ? catchUpMaxRecord(static_cast<int>(feed.count(QLatin1Char('|'))) - 1)
                              : giMaxRecord;
    const QString body = QStringLiteral("Feed=") + feed + QStringLiteral("&UserID=") +
                         FormValue(gsUserID) + QStringLiteral("&MaxRecord=") +
                         QString::number(maxRecord);
    form_.transfer().execute(ServerUrl(QStringLiteral("/GetData.asp")), QStringLiteral("POST"),
                             body.toUtf8(), QString::fromLatin1(kFormHeader));
    host.setBusyCursor(false);
}

void PollingCycle::afterDataReply(const std::vector<ResponseProcessor::CounterTally>& tallies) {
    DateTime furthestBehind;
    bool holdsMore = false;
    for (const ResponseProcessor::CounterTally& t : tallies) {
        // Full, and its history moved forward: a server that answers a full
        // reply of what is stored already (or older) gets the speed mode's pace.
        if (t.received < giMaxRecord || giMaxRecord <= 0 || !t.advanced) continue;
        if (!holdsMore || t.newest < furthestBehind) furthestBehind = t.newest;
        holdsMore = true;
    }
    if (!holdsMore || !catchUpEnabled) {
        endCatchUp();
        return;
    }
    catchUpInProgress = true;
    catchUpTime_ = furthestBehind;
    const qint64 left = lastRequest_.isValid() ? kCatchUpSpacingMs - lastRequest_.elapsed() : 0;
    form_.scheduleCatchUp(static_cast<int>(std::clamp<qint64>(left, 0, kCatchUpSpacingMs)));
}

void PollingCycle::onCatchUpTimer() {
    Host& host = form_.host();
    RunHandler(
        host,
        [&] {
            // The polling timer runs exactly while a request may go out: it is
            // stopped while one is in flight and while the counter editor is open.
            if (EndRequested() || !catchUpInProgress || !gbLoggedIn || !form_.pollingActive() ||
                form_.transfer().stillExecuting() || form_.anotherCopyRunning()) {
                endCatchUp();
                return;
            }
            sendDataRequest();
        },
        [&] {
            endCatchUp();
            host.setBusyCursor(false);
        });
}

void PollingCycle::endCatchUp() {
    form_.cancelCatchUp();
    catchUpInProgress = false;
}

int PollingCycle::catchUpMaxRecord(int counters) {
    const int most = kCatchUpRecordFactor * giMaxRecord;
    return std::max<int>(giMaxRecord, std::min(most, kCatchUpReplyTicks / std::max(1, counters)));
}

QString PollingCycle::catchUpText() const {
    return QStringLiteral("Catching Up With Server, Ticks Stored Up To ") +
           catchUpTime_.yearMonDayTime();
}

void PollingCycle::pollNow() {
    miTickCount = giPollTicks;
    tmDownload_Timer();
}

}  // namespace skyloom
