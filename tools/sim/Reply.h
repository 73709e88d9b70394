#pragma once

#include <string>
#include <vector>

#include "sim/Tick.h"

// The sections of a reply. Every line ends with "\r\n".
namespace skyloom::sim {

// "SUCCESS", or the refusal, in a login section.
std::string LoginReply(bool success);

// The data request of a user the server does not know: a refused login.
std::string InvalidUserReply();

// An error section with one line of text.
std::string ErrorSection(const std::string& text);

// A main section with one maintenance order per line; "" for no orders.
std::string MainSection(const std::vector<std::string>& orders);

// The ticks of one counter, in tick order: one counter section per trade
// date, headed "YYYY-MM-DD|CODE". "" for no ticks.
std::string CounterSections(const std::string& code, const std::vector<Tick>& ticks);

}  // namespace skyloom::sim
