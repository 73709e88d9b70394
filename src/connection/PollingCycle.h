#pragma once

namespace skyloom {

class MainForm;

// The polling tick: counts idle seconds while logged in and, at the speed
// mode's interval, sends one data request with the feed list.
class PollingCycle {
public:
    explicit PollingCycle(MainForm& form) : form_(form) {}

    void tmDownload_Timer();
    // Poll now: the count jumps to the interval and one tick runs at once.
    void PollNow();

private:
    void SendDataRequest();

    MainForm& form_;
};

}  // namespace skyloom
