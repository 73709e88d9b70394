/*
 * Turns the argument list into Options, or into a single reason why it cannot, and writes the help
 * and version texts. ParseOptions goes from parsing to the mode, then the values, then the check
 * of which options go together, and stops at the first failure. That check has to come last, as it
 * reads the mode and file names the earlier steps stored. Options not given leave their fields as
 * the caller passed them in, and after a failure some fields may already be filled.
 */
#include "app/CommandLine.h"

#include <curl/curl.h>
#include <sqlite3.h>

#include <QCommandLineParser>
#include <QtGlobal>
#include <optional>

#include "Version.h"
#include "base/CommandName.h"

namespace skyloom {

namespace {

// The limits hold for each side by itself and are themselves allowed: 64 and 16384 pass, 63 and
// 16385 are refused.
constexpr int kMinPictureSide = 64;
constexpr int kMaxPictureSide = 16384;

// Qt's own options (QGuiApplication, QApplication and the X11 platform), with
// a value or without one. Qt takes them out of the arguments itself.
const char* const kQtValueOptions[] = {"platform",      "platformpluginpath",
                                       "platformtheme", "plugin",
                                       "qmljsdebugger", "qwindowgeometry",
                                       "geometry",      "qwindowicon",
                                       "icon",          "qwindowtitle",
                                       "title",         "session",
                                       "display",       "name",
                                       "style",         "stylesheet",
                                       "visual"};
// An option belongs in the list that fits it: registered with a value, a flag would swallow the
// argument after it, so that "-sync --verify" would lose its mode.
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// A whole number within [low, high], or the reason naming the option.
[[nodiscard]] bool ReadNumber(const QString& option, const QString& text, int low, int high,
                              int& value, QString& error) {
    bool ok = false;
    // An empty text, letters and a number too large for an int all clear ok, so they end in the
    // same message as a number out of range.
    const int n = text.toInt(&ok);
    if (!ok || n < low || n > high) {
        // The user's text goes in last, so that a "%1" typed in it is not taken for a placeholder.
        error = QStringLiteral("%1 wants a whole number from %2 to %3, not '%4'")
                    .arg(option)
                    .arg(low)
                    .arg(high)
                    .arg(text);
        return false;
    }
    value = n;
    return true;
}

// The argument as it was given for an option name the parser did not know.
QString GivenArgument(const QStringList& arguments, const QString& name) {
    // Starts at 1, since the first argument is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString a = arguments[i];
        if (!a.startsWith(QLatin1Char('-'))) continue;
        QString bare = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        // Without a "=" indexOf gives -1, and left(-1) keeps the whole text. So both "--foo" and
        // "--foo=3" match the name foo, and the message shows the argument with its dashes and
        // value.
        bare = bare.left(bare.indexOf(QLatin1Char('=')));
        if (bare == name) return a;
    }
    // Reached when no argument matches the name; the message then shows it with two dashes.
    return QStringLiteral("--") + name;
}

// The options the program reads itself; Qt's own are only made known.
struct KnownOptions {
    QCommandLineOption headless{QStringLiteral("headless")};
    QCommandLineOption verify{QStringLiteral("verify")};
    QCommandLineOption status{QStringLiteral("status")};
    QCommandLineOption fix{QStringLiteral("fix")};
    QCommandLineOption json{QStringLiteral("json")};
    // The long name comes first, as messages built from an option use its first name.
    QCommandLineOption help{QStringList{QStringLiteral("help"), QStringLiteral("h")}};
    QCommandLineOption version{QStringList{QStringLiteral("version"), QStringLiteral("v")}};
    // The third argument, the value's name, is what makes an option take a value. The empty second
    // one is the description, which is not needed because UsageText is written by hand.
    QCommandLineOption folder{QStringLiteral("program-folder"), QString(), QStringLiteral("DIR")};
    QCommandLineOption render{QStringLiteral("render"), QString(), QStringLiteral("CHARTFILE")};
    QCommandLineOption png{QStringLiteral("png"), QString(), QStringLiteral("OUT")};
    QCommandLineOption last{QStringLiteral("last"), QString(), QStringLiteral("N")};
    QCommandLineOption width{QStringLiteral("width"), QString(), QStringLiteral("W")};
    QCommandLineOption height{QStringLiteral("height"), QString(), QStringLiteral("H")};
};

// The program's options and Qt's own, so that Qt's are no unknown argument.
void AddOptions(QCommandLineParser& parser, const KnownOptions& known) {
    // "-platform offscreen" as Qt writes its options; "--headless" as before.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // With single-dash words read as long options, -h and -v still work as names of one letter,
    // but they cannot be bunched: "-hv" is looked up as one option named hv.
    parser.addOptions({known.headless, known.verify, known.status, known.fix, known.json,
                       known.help, known.version, known.folder, known.render, known.png, known.last,
                       known.width, known.height});
    // addOption turns down a name already taken, and its result is not looked at here, so the
    // program's options are added first and win over a Qt option of the same name.
    for (const char* name : kQtValueOptions)
        parser.addOption(QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("V")));
    for (const char* name : kQtFlagOptions)
        parser.addOption(QCommandLineOption(QLatin1String(name)));
}

// The reason for a failed parse: an unknown option as it was written, or an
// option without its value.
QString ParseFailure(const QCommandLineParser& parser, const QStringList& arguments) {
    // Unknown options are reported ahead of a missing value, and only the first of them is named.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        return QStringLiteral("unknown argument '%1'").arg(GivenArgument(arguments, unknown[0]));
    // The one other failure: "Missing value after '--last'."
    const QString text = parser.errorText();
    const qsizetype open = text.indexOf(QLatin1Char('\''));
    const qsizetype close = text.lastIndexOf(QLatin1Char('\''));
    // Cuts out what stands between the quotes: in the example they are at 20 and 27, so mid(21, 6)
    // gives "--last". If the parser's text has no such pair, it is passed on unchanged.
    return open >= 0 && close > open
               ? QStringLiteral("%1 wants a value").arg(text.mid(open + 1, close - open - 1))
               : text;
}

// The mode option named by `name`, or nothing for an option that is no mode.
std::optional<Mode> ModeNamed(const QString& name) {
    // The names have to match those in KnownOptions; a mode added there but not here would be
    // accepted and have no effect.
    if (name == QLatin1String("headless")) return Mode::Headless;
    if (name == QLatin1String("verify")) return Mode::Verify;
    if (name == QLatin1String("status")) return Mode::Status;
    if (name == QLatin1String("render")) return Mode::Render;
    return std::nullopt;
}

// At most one mode, repeated or not; the modes in the order given, for the
// message when several are.
bool ReadMode(const QCommandLineParser& parser, Options& options, QString& error) {
    QStringList modes;
    // optionNames lists an option once for each time it was given, so "--verify --verify" has to
    // be folded into one entry to pass, while "--verify --status" leaves two and is refused.
    for (const QString& name : parser.optionNames()) {
        const std::optional<Mode> mode = ModeNamed(name);
        if (!mode) continue;
        if (!modes.contains(QStringLiteral("--") + name)) modes << QStringLiteral("--") + name;
        // Written even when a second mode leads to a refusal, so the mode means nothing after a
        // false result. With no mode option given it keeps the caller's value.
        options.mode = *mode;
    }
    if (modes.size() > 1) {
        error = QStringLiteral("%1 cannot be combined").arg(modes.join(QStringLiteral(" and ")));
        return false;
    }
    return true;
}

// A repeated option: the last one counts.
QString LastValue(const QCommandLineParser& parser, const QCommandLineOption& option) {
    // The option has to be set, since constLast needs a list that is not empty; the callers ask
    // isSet first.
    return parser.values(option).constLast();
}

// A number option's value when it is given; false with the reason for a bad one.
bool ReadNumberOption(const QCommandLineParser& parser, const QCommandLineOption& option, int low,
                      int high, int& value, QString& error) {
    // An option not given is no error: value keeps the default it came with.
    if (!parser.isSet(option)) return true;
    return ReadNumber(QStringLiteral("--") + option.names().constFirst(), LastValue(parser, option),
                      low, high, value, error);
}

// The flags and the values given; false with the reason for a bad value.
bool ReadValues(const QCommandLineParser& parser, const KnownOptions& known, Options& options,
                QString& error) {
    options.help = parser.isSet(known.help);
    options.version = parser.isSet(known.version);
    options.fix = parser.isSet(known.fix);
    options.json = parser.isSet(known.json);
    // Asked for by name because it is one of Qt's options and has no member in KnownOptions.
    // WindowSystemAvailable relies on it.
    options.platformGiven = parser.isSet(QStringLiteral("platform"));
    if (parser.isSet(known.folder)) {
        options.programFolder = LastValue(parser, known.folder);
        // An empty text arrives from "--program-folder=" or from a shell variable that is not set.
        // Empty names for --render and --png are caught later, in CheckCombination.
        if (options.programFolder.isEmpty()) {
            error = QStringLiteral("--program-folder wants a folder, not an empty text");
            return false;
        }
    }
    if (parser.isSet(known.render)) options.chartFile = LastValue(parser, known.render);
    if (parser.isSet(known.png)) options.pngFile = LastValue(parser, known.png);
    // The && stops at the first bad number, so error holds the reason for that one only.
    return ReadNumberOption(parser, known.last, 1, 1000000000, options.last, error) &&
           ReadNumberOption(parser, known.width, kMinPictureSide, kMaxPictureSide, options.width,
                            error) &&
           ReadNumberOption(parser, known.height, kMinPictureSide, kMaxPictureSide, options.height,
                            error);
}

// The options that belong to one mode are refused with another.
bool CheckCombination(const Options& options, bool pictureOptions, QString& error) {
    // Only the first rule broken is reported. Help and version are no modes and get no exception:
    // "--status --fix --help" is refused just as it is without --help.
    if (options.fix && options.mode != Mode::Verify) {
        error = QStringLiteral("--fix goes with --verify");
        return false;
    }
    if (options.json && options.mode != Mode::Status) {
        error = QStringLiteral("--json goes with --status");
        return false;
    }
    // Whether a picture option was given comes in as a flag of its own, because the numbers in
    // options cannot show it: a width typed in may equal the default.
    if (pictureOptions && options.mode != Mode::Render) {
        error = QStringLiteral("--png, --last, --width and --height go with --render");
        return false;
    }
    // Catches a missing --png as well as an empty name for either file.
    if (options.mode == Mode::Render &&
        (options.chartFile.isEmpty() || options.pngFile.isEmpty())) {
        error = QStringLiteral("--render wants a chart file and --png OUT");
        return false;
    }
    return true;
}

}  // namespace

bool ParseOptions(const QStringList& arguments, Options& options, QString& error) {
    QCommandLineParser parser;
    const KnownOptions known;
    AddOptions(parser, known);
    // parse, unlike process, neither prints nor ends the program on an error, so the caller
    // decides what to do with the reason. It expects the program's name as the first argument and
    // skips it.
    if (!parser.parse(arguments)) {
        error = ParseFailure(parser, arguments);
        return false;
    }
    // No bare word is accepted. A folder put after a flag, as in "--verify DIR", also ends up
    // here, because the flag takes no value.
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unknown argument '%1'").arg(parser.positionalArguments().first());
        return false;
    }
    if (!ReadMode(parser, options, error) || !ReadValues(parser, known, options, error))
        return false;
    // isSet tells what was really typed, whatever the values are.
    const bool pictureOptions = parser.isSet(known.png) || parser.isSet(known.last) ||
                                parser.isSet(known.width) || parser.isSet(known.height);
    return CheckCombination(options, pictureOptions, error);
}

QString UsageText() {
    const QString name = CommandName();
    // A single arg call replaces every %1 at once. Sizes, defaults and exit codes in the text are
    // written out by hand and follow no constant here, so they have to be changed together with
    // the code they describe.
    return QStringLiteral(
               "Usage: %1 [--headless] [--program-folder DIR]\n"
               "       %1 --verify [--fix] [--program-folder DIR]\n"
               "       %1 --status [--json] [--program-folder DIR]\n"
               "       %1 --render CHARTFILE --png OUT [--last N] [--width W] [--height H]\n"
               "       %1 --help | --version\n"
               "  --headless            run without a window; events are written to standard "
               "output\n"
               "  --program-folder DIR  use DIR instead of the folder of the executable\n"
               "  --verify              rebuild every chart from its ticks in scratch files and "
               "compare\n"
               "                        it bar by bar with the chart file; exit 1 when one "
               "differs\n"
               "  --fix                 with --verify: rebuild the charts that differ\n"
               "  --status              set-up still missing, newest ticks, charts behind their "
               "ticks,\n"
               "                        last maintenance and compression run\n"
               "  --json                with --status: the same as JSON\n"
               "  --render CHARTFILE    draw a chart file as a PNG picture (--png OUT); --last N "
               "bars\n"
               "                        only; --width/--height in pixels (default 1200 x 700)\n"
               "  -h, --help            this text\n"
               "  -v, --version         the program's version and those of Qt, SQLite and "
               "libcurl\n"
               "Qt's own options are taken too, e.g. -platform offscreen, -style fusion.\n"
               "Exit status: 0 ok, 1 a difference found, a file that cannot be read or a "
               "program\n"
               "folder that cannot work, 2 bad arguments.\n")
        .arg(name);
}

QString VersionReport() {
    // libcurl owns this data, so it is not freed. Like qVersion and sqlite3_libversion it
    // describes the library loaded at run time, which can be newer than the headers used for the
    // build.
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    return QStringLiteral("SkyloomLive %1.%2.%3\nQt %4\nSQLite %5\nlibcurl %6\n")
        .arg(kVersionMajor)
        .arg(kVersionMinor)
        .arg(kVersionRevision)
        .arg(QLatin1String(qVersion()), QLatin1String(sqlite3_libversion()),
             QLatin1String(curl != nullptr && curl->version != nullptr ? curl->version : "?"));
}

// Looks only at whether a display is named and does not try to connect to it. A platform given on
// the command line is enough by itself, so "-platform offscreen" passes without a display, and a
// variable that is set but empty counts as missing.
bool WindowSystemAvailable(const Options& options, const QProcessEnvironment& environment) {
    if (options.platformGiven) return true;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!environment.value(QLatin1String(name)).isEmpty()) return true;
    return false;
}

}  // namespace skyloom
