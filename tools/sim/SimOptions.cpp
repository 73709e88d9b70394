/*
 * Turns the command line into a SimOptions and writes the help text. ParseOptions takes the
 * arguments in pairs of option and value, and Apply checks and stores each pair. Rules on which
 * options go together are checked only after the last pair, so the order of options does not
 * matter to them. Wrong input leaves as a UsageError, while a help request returns at once and
 * skips those final checks.
 */
#include "sim/SimOptions.h"

#include <QString>
#include <charconv>
#include <cmath>
#include <set>

#include "base/AppError.h"

namespace skyloom::sim {

namespace {

// A year of history is some 7 million ticks, about 230 MB per counter.
constexpr int kMaxHistoryDays = 366;

// The whole text must be the number: from_chars skips no blanks and takes no "+", and the ptr
// check refuses anything left over. So "5x", " 5" and "+5" give nothing, as does a value too large
// for the type, or "-1" for an unsigned one.
template <typename Number>
std::optional<Number> ParseNumber(const std::string& text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Being noreturn, it lets callers use the parsed value right after their check. "--port 70000"
// becomes "--port 70000: expected a port 0..65535".
[[noreturn]] void Bad(const std::string& option, const std::string& value,
                      const std::string& expected) {
    throw UsageError(option + " " + value + ": expected " + expected);
}

std::vector<std::string> SplitCodes(const std::string& option, const std::string& text) {
    std::vector<std::string> codes;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(',', start);
        // For the last code end is npos, and npos - start still exceeds what is left, so substr
        // takes the rest. "A,B" is cut at 0 with length 1, then from 2 to the end.
        codes.push_back(text.substr(start, end - start));
        // Refuses an empty text as well as "A,,B" and "A,", where a code between or after the
        // commas is missing.
        if (codes.back().empty()) Bad(option, text, "CODE,CODE...");
        if (end == std::string::npos) return codes;
        start = end + 1;
    }
}

// Applies one option with its value.
void Apply(SimOptions& o, const std::string& option, const std::string& value) {
    if (option == "--port") {
        const auto port = ParseNumber<int>(value);
        if (!port || *port < 0 || *port > 65535) Bad(option, value, "a port 0..65535");
        o.port = *port;
    } else if (option == "--users") {
        o.usersFile = value;
    } else if (option == "--orders") {
        o.ordersFile = value;
    } else if (option == "--error") {
        o.errorText = value;
    } else if (option == "--seed") {
        const auto seed = ParseNumber<quint64>(value);
        if (!seed) Bad(option, value, "a whole number 0..18446744073709551615");
        o.seed = *seed;
    } else if (option == "--rate") {
        const auto rate = ParseNumber<double>(value);
        // from_chars reads "inf" and "nan" as doubles, and NaN < 0 is false, so the sign check
        // alone would let both through.
        if (!rate || !std::isfinite(*rate) || *rate < 0)
            Bad(option, value, "ticks per second >= 0");
        o.rate = *rate;
    } else if (option == "--backlog") {
        const auto backlog = ParseNumber<quint64>(value);
        if (!backlog) Bad(option, value, "a whole number of ticks >= 0");
        o.backlog = *backlog;
    } else if (option == "--history") {
        const auto days = ParseNumber<int>(value);
        if (!days || *days < 0 || *days > kMaxHistoryDays)
            Bad(option, value, "days 0.." + std::to_string(kMaxHistoryDays));
        o.historyDays = *days;
    } else if (option == "--origin") {
        try {
            // A failed parse is rethrown as a UsageError, so a bad date is reported like any other
            // bad value.
            o.origin = ParseStored(QString::fromStdString(value));
        } catch (const AppError&) {
            Bad(option, value, "\"YYYY-MM-DD HH:MM:SS\"");
        }
    } else if (option == "--counters") {
        o.counters = SplitCodes(option, value);
    } else if (option == "--fault") {
        o.fault = ParseFaultMode(value);
        if (!o.fault) Bad(option, value, "one of " + FaultModeNames());
    } else if (option == "--fault-after") {
        const auto after = ParseNumber<unsigned long long>(value);
        if (!after) Bad(option, value, "a whole number of data replies >= 0");
        o.faultAfter = *after;
    } else if (option == "--fault-seconds") {
        const auto seconds = ParseNumber<double>(value);
        if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
            Bad(option, value, "seconds >= 0");
        o.faultSeconds = *seconds;
    } else if (option == "--dump") {
        // The message shows a pair of quotes, since an empty value would be invisible in it.
        if (value.empty()) Bad(option, "\"\"", "a counter code");
        // Only the mode and the code are set here; whether the other options fit a dump is known
        // once all are read.
        o.mode = SimOptions::Mode::Dump;
        o.dumpCode = value;
    } else if (option == "--count") {
        const auto count = ParseNumber<std::size_t>(value);
        if (!count) Bad(option, value, "a whole number >= 0");
        o.dumpCount = *count;
    } else {
        throw UsageError("unknown option " + option);
    }
}

}  // namespace

SimOptions ParseOptions(const std::vector<std::string>& args) {
    SimOptions o;
    std::set<std::string> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Later arguments are not looked at, but earlier ones have been applied, so a preceding
        // --counters changes the codes in the help text. Right after an option that needs a value,
        // "--help" is taken as that value.
        if (option == "--help" || option == "-h") {
            o.mode = SimOptions::Mode::Help;
            return o;
        }
        if (option.rfind("--", 0) != 0) throw UsageError("unexpected argument " + option);
        if (i + 1 == args.size()) throw UsageError(option + " needs a value");
        // Steps over the value, which may therefore begin with "--" itself. When an option is
        // repeated, the last value stands.
        Apply(o, option, args[++i]);
        // The fields alone can't tell a default from the same value typed in: "--rate 5" leaves
        // rate as it was, yet must be refused with --dump.
        given.insert(option);
    }

    // Options of the other mode are refused rather than silently ignored.
    const bool dump = o.mode == SimOptions::Mode::Dump;
    // --seed, --history and --origin are not listed because a dump takes them too.
    const char* const serveOnly[] = {"--port",    "--users",       "--rate",
                                     "--backlog", "--orders",      "--error",
                                     "--fault",   "--fault-after", "--fault-seconds"};
    for (const char* option : serveOnly)
        if (dump && given.contains(option))
            throw UsageError(std::string(option) + " does not go with --dump");
    // Asks whether the option was given, not for its value, since 0 is both the default and an
    // allowed count.
    if (dump && !given.contains("--count")) throw UsageError("--dump needs --count N");
    if (!dump && given.contains("--count")) throw UsageError("--count goes with --dump only");
    // Apply accepts no negative port, so a negative one here is the untouched default of -1.
    if (!dump && o.port < 0) throw UsageError("--port is required");
    for (const char* option : {"--fault-after", "--fault-seconds"})
        if (!o.fault && given.contains(option))
            throw UsageError(std::string(option) + " goes with --fault only");
    return o;
}

std::string UsageText(const SimOptions& options) {
    std::string codes;
    for (const std::string& code : options.counters) codes += (codes.empty() ? "" : ", ") + code;
    return "usage: SkyloomLiveSim --port P [--users FILE] [--seed S] [--rate TICKS_PER_S]\n"
           "                      [--backlog TICKS] [--history DAYS]\n"
           "                      [--origin \"YYYY-MM-DD HH:MM:SS\"]\n"
           "                      [--counters CODE,CODE...] [--orders FILE] [--error TEXT]\n"
           "                      [--fault MODE [--fault-after N] [--fault-seconds S]]\n"
           "       SkyloomLiveSim --dump CODE --count N [--seed S] [--history DAYS]\n"
           "                      [--origin \"YYYY-MM-DD HH:MM:SS\"]\n"
           "\n"
           "Serves /Authenticate.asp and /GetData.asp on 127.0.0.1. Every counter code\n"
           "has its own tick stream; for example " +
           codes +
           ".\n"
           "--backlog releases that many ticks per counter after the history at once;\n"
           "--rate releases further ones each second.\n"
           "--dump prints the first N ticks of a code's stream, one per line:\n"
           "YYYY-MM-DD HH:MM:SS,PRICE,VOLUME,TYPE,OPENINT,NO\n"
           "\n"
           "--fault MODE spoils the data replies: " +
           FaultModeNames() +
           ".\n"
           "It starts after N normal data replies (default 0) and ends on SIGUSR1 or\n"
           "after S seconds; refuse closes the port to everything, logins too.\n";
}

}  // namespace skyloom::sim
