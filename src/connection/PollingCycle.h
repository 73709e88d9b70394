#pragma once

#include <QElapsedTimer>
#include <QString>
#include <vector>

#include "base/DateLib.h"
#include "base/Globals.h"
#include "connection/ResponseProcessor.h"

namespace skyloom {

class FormState;

// The polling tick: counts idle seconds while logged in and, at the speed
// mode's interval, sends one data request with the feed list. While the
// server holds more than one reply brought (a counter came back with
// giMaxRecord ticks), it catches up: the next request follows as soon as the
// reply and its chart run are done, whatever the speed mode.
class PollingCycle {
  public:
    // Catch-up requests start at least this far apart: at most 20 a second.
    static constexpr int kCatchUpSpacingMs = 50;
    // A catch-up request asks for up to this many times giMaxRecord ticks a
    // counter, within a reply of about kCatchUpReplyTicks ticks in all (far
    // below the line limit of a reply).
    static constexpr int kCatchUpRecordFactor = 10;
    static constexpr int kCatchUpReplyTicks = 16000;

    // MaxRecord of a catch-up request for a feed list of that many counters.
    [[nodiscard]] static int catchUpMaxRecord(int counters);

    explicit PollingCycle(FormState& form) : form_(form) {}

    void tmDownload_Timer();
    // Poll now: the count jumps to the interval and one tick runs at once.
    void pollNow();

    // After a data reply and its chart run: starts (or goes on) catching up
    // when a counter came back full and its history moved forward, else ends it.
    void afterDataReply(const std::vector<ResponseProcessor::CounterTally>& tallies);
    // The catch-up request, when the polling timer still runs (no request in
    // flight, no counter editor open) and the user is logged in.
    void onCatchUpTimer();
    // Back to the speed mode's pace (an error, a failure, a disconnect).
    void endCatchUp();

    [[nodiscard]] bool catchingUp() const { return catchUpInProgress; }
    // The status line while catching up: the newest tick stored for the
    // counter furthest behind.
    [[nodiscard]] QString catchUpText() const;

    // Ticks counted since the last data request.
    [[nodiscard]] qint16 tickCount() const { return miTickCount; }
    // The first tick of the run made the monthly check (and purge).
    [[nodiscard]] bool purgingData() const { return mbPurgingData; }
    // The monthly purge ran before a data folder was known: its charts'
    // part runs on the first tick that finds one.
    [[nodiscard]] bool chartsPurgeWaiting() const { return chartsPurgeWaiting_; }

  private:
    void sendDataRequest();

    // The polling pace: ticks counted since the last data request, and
    // whether counting has begun (the first tick starts it at the interval).
    qint16 miTickCount = 0;
    bool mbTickCountStarted = false;
    bool mbPurgingData = false;
    bool chartsPurgeWaiting_ = false;

    FormState& form_;
    QElapsedTimer lastRequest_;  // since the last data request went out
    DateTime catchUpTime_;
};

}  // namespace skyloom
