#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// The files named on the command line.
namespace skyloom::sim {

using UserTable = std::map<std::string, std::string>;  // user id -> password

class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One user a line, "UID:PASSWORD", split at the first ":"; blank lines and
// lines starting with "#" are skipped, a "\r" before the line end is dropped.
// A line without ":" or with an empty user id throws ConfigError naming the
// line number (never its text: it holds a password).
UserTable ParseUsers(const std::string& text);

// Every non-blank line is one maintenance order "stamp|CODE;statement",
// kept as it is (a "\r" before the line end dropped).
std::vector<std::string> ParseOrders(const std::string& text);

// The whole file; throws ConfigError when it cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace skyloom::sim
