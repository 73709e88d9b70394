/*
 * Parses a feed list such as "MAINTENANCE,,0|CODE,2000-Jan-01,0|" strictly. ParseFeedList() cuts
 * the text at the bars, checks the leading maintenance entry itself and passes each further entry
 * to ParseCounter(). The first mistake throws FeedListError, so a caller never gets a partly
 * filled list.
 */
#include "sim/FeedList.h"

#include <QString>
#include <charconv>

#include "base/AppError.h"
#include "base/DateLib.h"

namespace skyloom::sim {

namespace {

// In the time field this marks a counter without a last tick, whose "after" key then stays empty.
constexpr const char* kEmptyDatabase = "2000-Jan-01";

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        // Empty parts are kept, so "a,,0" gives three and an empty text gives one. On the last
        // part end is npos, and substr() clips the huge count to the end of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Parses text in any form the date library reads, then insists that `format`
// gives the text back, so only the one exact form passes.
std::optional<DateTime> ExactDateTime(const std::string& text,
                                      QString (DateTime::*format)() const) {
    const QString qtext = QString::fromStdString(text);
    try {
        const DateTime dt = ParseDateText(qtext);
        if ((dt.*format)() == qtext) return dt;
    } catch (const AppError&) {
    }
    return std::nullopt;
}

std::optional<qint32> Int32(const std::string& text) {
    qint32 value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes a leading "-" but neither "+" nor blanks.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // "12x" fails because ptr stops before the end, and 2147483648 fails as out of range.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

[[noreturn]] void Fail(std::size_t index, const std::string& entry, const std::string& why) {
    throw FeedListError("entry " + std::to_string(index + 1) + " \"" + entry + "\": " + why);
}

FeedEntry ParseCounter(std::size_t index, const std::string& entry) {
    const std::vector<std::string> fields = Split(entry, ',');
    if (fields.size() != 3) Fail(index, entry, "not CODE,TIME,NO");
    FeedEntry result{fields[0], std::nullopt};
    if (result.code.empty()) Fail(index, entry, "empty code");
    if (result.code == "MAINTENANCE") Fail(index, entry, "second maintenance entry");
    const std::optional<qint32> no = Int32(fields[2]);
    if (!no) Fail(index, entry, "bad tick number");
    // The number has already been checked, so it must be a valid integer even here, where its
    // value is dropped.
    if (fields[1] == kEmptyDatabase) return result;
    const std::optional<DateTime> time = ExactDateTime(fields[1], &DateTime::dayMonYearTime);
    if (!time) Fail(index, entry, "bad tick time");
    result.after = TickKey{time->serialSeconds(), *no};
    return result;
}

}  // namespace

FeedList ParseFeedList(const std::string& text) {
    if (text.empty()) throw FeedListError("empty");
    if (text.back() != '|') throw FeedListError("does not end with \"|\"");
    // The closing bar is cut off first; otherwise Split() would add an empty last entry, which
    // ParseCounter() would refuse.
    std::vector<std::string> entries = Split(text.substr(0, text.size() - 1), '|');

    FeedList list;
    const std::vector<std::string> head = Split(entries[0], ',');
    if (head.size() != 3 || head[0] != "MAINTENANCE" || head[2] != "0")
        Fail(0, entries[0], "not MAINTENANCE,STAMP,0");
    // An empty stamp is accepted and stored as it is.
    if (!head[1].empty() && !ExactDateTime(head[1], &DateTime::yearMonDayTime))
        Fail(0, entries[0], "bad stamp");
    list.maintenanceStamp = head[1];

    // Counters keep their order in the text, and a repeated code is kept as well.
    for (std::size_t i = 1; i < entries.size(); ++i)
        list.counters.push_back(ParseCounter(i, entries[i]));
    return list;
}

}  // namespace skyloom::sim
