#include "app/CommandLine.h"

#include <curl/curl.h>
#include <sqlite3.h>

#include <QCommandLineParser>
#include <QtGlobal>

#include "Version.h"
#include "base/CommandName.h"

namespace skyloom {

namespace {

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
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// A whole number within [low, high], or the reason naming the option.
bool ReadNumber(const QString& option, const QString& text, int low, int high, int& value,
                QString& error) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < low || n > high) {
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
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString a = arguments[i];
        if (!a.startsWith(QLatin1Char('-'))) continue;
        QString bare = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        bare = bare.left(bare.indexOf(QLatin1Char('=')));
        if (bare == name) return a;
    }
    return QStringLiteral("--") + name;
}

}  // namespace

bool ParseOptions(const QStringList& arguments, Options& options, QString& error) {
    QCommandLineParser parser;
    // "-platform offscreen" as Qt writes its options; "--headless" as before.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption verify(QStringLiteral("verify"));
    const QCommandLineOption status(QStringLiteral("status"));
    const QCommandLineOption fix(QStringLiteral("fix"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    const QCommandLineOption version(QStringList{QStringLiteral("version"), QStringLiteral("v")});
    const QCommandLineOption folder(QStringLiteral("program-folder"), QString(),
                                    QStringLiteral("DIR"));
    const QCommandLineOption render(QStringLiteral("render"), QString(),
                                    QStringLiteral("CHARTFILE"));
    const QCommandLineOption png(QStringLiteral("png"), QString(), QStringLiteral("OUT"));
    const QCommandLineOption last(QStringLiteral("last"), QString(), QStringLiteral("N"));
    const QCommandLineOption width(QStringLiteral("width"), QString(), QStringLiteral("W"));
    const QCommandLineOption height(QStringLiteral("height"), QString(), QStringLiteral("H"));
    parser.addOptions({headless, verify, status, fix, json, help, version, folder, render, png,
                       last, width, height});
    for (const char* name : kQtValueOptions)
        parser.addOption(QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("V")));
    for (const char* name : kQtFlagOptions)
        parser.addOption(QCommandLineOption(QLatin1String(name)));

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            error =
                QStringLiteral("unknown argument '%1'").arg(GivenArgument(arguments, unknown[0]));
        } else {
            // The one other failure: "Missing value after '--last'."
            const QString text = parser.errorText();
            const qsizetype open = text.indexOf(QLatin1Char('\''));
            const qsizetype close = text.lastIndexOf(QLatin1Char('\''));
            error =
                open >= 0 && close > open
                    ? QStringLiteral("%1 wants a value").arg(text.mid(open + 1, close - open - 1))
                    : text;
        }
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unknown argument '%1'").arg(parser.positionalArguments().first());
        return false;
    }

    // The modes in the order given, for the message when several are.
    QStringList modes;
    for (const QString& name : parser.optionNames()) {
        Mode mode = Mode::Window;
        if (name == QLatin1String("headless"))
            mode = Mode::Headless;
        else if (name == QLatin1String("verify"))
            mode = Mode::Verify;
        else if (name == QLatin1String("status"))
            mode = Mode::Status;
        else if (name == QLatin1String("render"))
            mode = Mode::Render;
        else
            continue;
        if (!modes.contains(QStringLiteral("--") + name)) modes << QStringLiteral("--") + name;
        options.mode = mode;
    }
    if (modes.size() > 1) {
        error = QStringLiteral("%1 cannot be combined").arg(modes.join(QStringLiteral(" and ")));
        return false;
    }

    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    options.fix = parser.isSet(fix);
    options.json = parser.isSet(json);
    options.platformGiven = parser.isSet(QStringLiteral("platform"));
    // A repeated option: the last one counts.
    if (parser.isSet(folder)) {
        options.programFolder = parser.values(folder).constLast();
        if (options.programFolder.isEmpty()) {
            error = QStringLiteral("--program-folder wants a folder, not an empty text");
            return false;
        }
    }
    if (parser.isSet(render)) options.chartFile = parser.values(render).constLast();
    if (parser.isSet(png)) options.pngFile = parser.values(png).constLast();
    if (parser.isSet(last) && !ReadNumber(QStringLiteral("--last"), parser.values(last).constLast(),
                                          1, 1000000000, options.last, error))
        return false;
    if (parser.isSet(width) &&
        !ReadNumber(QStringLiteral("--width"), parser.values(width).constLast(), kMinPictureSide,
                    kMaxPictureSide, options.width, error))
        return false;
    if (parser.isSet(height) &&
        !ReadNumber(QStringLiteral("--height"), parser.values(height).constLast(), kMinPictureSide,
                    kMaxPictureSide, options.height, error))
        return false;
    const bool pictureOptions =
        parser.isSet(png) || parser.isSet(last) || parser.isSet(width) || parser.isSet(height);

    if (options.fix && options.mode != Mode::Verify) {
        error = QStringLiteral("--fix goes with --verify");
        return false;
    }
    if (options.json && options.mode != Mode::Status) {
        error = QStringLiteral("--json goes with --status");
        return false;
    }
    if (pictureOptions && options.mode != Mode::Render) {
        error = QStringLiteral("--png, --last, --width and --height go with --render");
        return false;
    }
    if (options.mode == Mode::Render &&
        (options.chartFile.isEmpty() || options.pngFile.isEmpty())) {
        error = QStringLiteral("--render wants a chart file and --png OUT");
        return false;
    }
    return true;
}

QString UsageText() {
    const QString name = CommandName();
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
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    return QStringLiteral("SkyloomLive %1.%2.%3\nQt %4\nSQLite %5\nlibcurl %6\n")
        .arg(kVersionMajor)
        .arg(kVersionMinor)
        .arg(kVersionRevision)
        .arg(QLatin1String(qVersion()), QLatin1String(sqlite3_libversion()),
             QLatin1String(curl != nullptr && curl->version != nullptr ? curl->version : "?"));
}

bool WindowSystemAvailable(const Options& options, const QProcessEnvironment& environment) {
    if (options.platformGiven) return true;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!environment.value(QLatin1String(name)).isEmpty()) return true;
    return false;
}

}  // namespace skyloom
