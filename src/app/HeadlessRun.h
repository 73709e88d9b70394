#pragma once

namespace skyloom {

// Runs the program without a window: start-up, timers, requests and storage,
// with every event written as a line on standard output. SIGTERM, SIGINT and
// SIGHUP end it with status 0; a missing settings file ends it with status 1.
// Needs a QCoreApplication.
[[nodiscard]] int RunHeadless();

}  // namespace skyloom
