/*
 * Turns configuration text into a user table and a list of orders. Reading is kept apart from
 * parsing: ReadTextFile() returns the whole file as one string, and the parsers work on any
 * string.
 */
#include "sim/ConfigFiles.h"

#include <fstream>
#include <sstream>

namespace skyloom::sim {

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // A final line break adds no empty line, and a last line without one is still returned.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

UserTable ParseUsers(const std::string& text) {
    UserTable users;
    const std::vector<std::string> lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // IsBlank() must come first, because front() is undefined on an empty line.
        if (IsBlank(line) || line.front() == '#') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            throw ConfigError("line " + std::to_string(i + 1) + " is not UID:PASSWORD");
        // "a:b:c" gives user "a" the password "b:c". A later line with the same id replaces the
        // earlier one.
        users[line.substr(0, colon)] = line.substr(colon + 1);
    }
    return users;
}

std::vector<std::string> ParseOrders(const std::string& text) {
    std::vector<std::string> orders;
    for (const std::string& line : Lines(text))
        if (!IsBlank(line)) orders.push_back(line);
    return orders;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError("cannot read " + path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw ConfigError("cannot read " + path);
    return buffer.str();
}

}  // namespace skyloom::sim
