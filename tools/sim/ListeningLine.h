#pragma once

#include <string>
#include <string_view>

// The first line SkyloomLiveSim prints once it listens: "listening
// 127.0.0.1:PORT". The programs that start it (tests, benchmarks, the demo)
// read its address from that line; this is the one place that forms it.
namespace skyloom::sim {

inline constexpr std::string_view kListeningPrefix = "listening ";

inline std::string ListeningLine(int port) {
    return std::string(kListeningPrefix) + "127.0.0.1:" + std::to_string(port);
}

// "127.0.0.1:PORT" of a listening line (trailing line break allowed); empty
// for any other line.
inline std::string ListeningAddress(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.starts_with(kListeningPrefix)) return {};
    line.remove_prefix(kListeningPrefix.size());
    if (!line.starts_with("127.0.0.1:") || line.size() == 10) return {};
    return std::string(line);
}

}  // namespace skyloom::sim
