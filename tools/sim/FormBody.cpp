/*
 * Cuts a form body at its separators while it is still encoded and decodes each name and value
 * only afterwards, so an escaped "%26" or "%3D" becomes data and never splits a field.
 */
#include "sim/FormBody.h"

namespace skyloom::sim {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a "+"; skipping both digits keeps that result from
            // being read again as a blank.
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

FormFields ParseFormBody(const std::string& body) {
    FormFields fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            const std::string name = decode(pair.substr(0, eq));
            // Without "=", eq is npos and eq + 1 would wrap to 0, making the name its own value.
            const std::string value = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
            fields.emplace(name, value);  // keeps the first
        }
        // After the last field this is size + 1, which ends the loop.
        start = end + 1;
    }
    return fields;
}

std::string Field(const FormFields& fields, const std::string& name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

}  // namespace skyloom::sim
