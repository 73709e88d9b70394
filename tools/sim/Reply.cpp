/*
 * Builds reply text from framed blocks. The callers of Section form complete lines, line breaks
 * included, and Section puts the Begin and End lines around them.
 */
#include "sim/Reply.h"

namespace skyloom::sim {

namespace {

constexpr const char* kEol = "\r\n";

std::string Section(const char* name, const std::string& lines) {
    return std::string("--") + name + "Begin" + kEol + lines + "--" + name + "End" + kEol;
}

}  // namespace

std::string LoginReply(bool success) {
    return Section("Login", std::string(success ? "SUCCESS" : "Invalid user or password") + kEol);
}

std::string InvalidUserReply() {
    return Section("Login", std::string("Invalid user") + kEol);
}

std::string ErrorSection(const std::string& text) {
    return Section("Error", text + kEol);
}

std::string MainSection(const std::vector<std::string>& orders) {
    if (orders.empty()) return {};
    std::string lines;
    for (const std::string& order : orders) lines += order + kEol;
    return Section("Main", lines);
}

std::string CounterSections(const std::string& code, const std::vector<Tick>& ticks) {
    std::string out;
    std::string lines;
    std::string date;
    // A section closes when the date differs from the previous tick's, so ticks of days 1, 1, 2
    // give two sections, but 1, 2, 1 would give three.
    for (const Tick& tick : ticks) {
        const std::string tickDate = TickDate(tick);
        if (tickDate != date) {
            if (!date.empty()) out += Section("Counter", lines);
            date = tickDate;
            lines = date + '|' + code + kEol;
        }
        lines += TickLine(tick) + kEol;
    }
    // The last date's section is still open here; date is empty only if no tick came.
    if (!date.empty()) out += Section("Counter", lines);
    return out;
}

}  // namespace skyloom::sim
