// Program entry: the one place where the core and the windows meet.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <memory>

#include "commands/CommandHost.h"
#include "commands/CommandSettings.h"
#include "commands/HealthReport.h"
#include "commands/VerifyCommand.h"
#include "startup/AppError.h"
#include "startup/Globals.h"
#include "startup/HeadlessRun.h"
#include "startup/MdGeneral.h"
#include "startup/TerminationSignals.h"
#include "ui/ChartPicture.h"
#include "ui/frmSkyloomLiveClient.h"

namespace {

// What the command line asks for. The window is the default; the others are
// sub-commands that work on the same program folder and settings.
enum class Mode { Window, Headless, Verify, Status, Render };

struct Options {
    Mode mode = Mode::Window;
    QString programFolder;
    bool help = false;
    bool fix = false;            // --verify
    bool json = false;           // --status
    QString chartFile, pngFile;  // --render
    int last = 0;
    int width = 1200;
    int height = 700;
    QStringList modeArguments;  // as given, for the message when several are
};

constexpr int kMinPictureSide = 64;
constexpr int kMaxPictureSide = 16384;

void PrintUsage(std::FILE* out) {
    std::fputs(
        "Usage: SkyloomLive [--headless] [--program-folder DIR]\n"
        "       SkyloomLive --verify [--fix] [--program-folder DIR]\n"
        "       SkyloomLive --status [--json] [--program-folder DIR]\n"
        "       SkyloomLive --render CHARTFILE --png OUT [--last N] [--width W] [--height H]\n"
        "  --headless            run without a window; events are written to standard output\n"
        "  --program-folder DIR  use DIR instead of the folder of the executable\n"
        "  --verify              rebuild every chart from its ticks in scratch files and compare\n"
        "                        it bar by bar with the chart file; exit 1 when one differs\n"
        "  --fix                 with --verify: rebuild the charts that differ\n"
        "  --status              newest ticks, charts behind their ticks, last maintenance and\n"
        "                        compression run\n"
        "  --json                with --status: the same as JSON\n"
        "  --render CHARTFILE    draw a chart file as a PNG picture (--png OUT); --last N bars\n"
        "                        only; --width/--height in pixels (default 1200 x 700)\n"
        "Exit status: 0 ok, 1 a difference found or a file that cannot be read, 2 bad arguments.\n",
        out);
}

bool Refuse(const QString& text) {
    std::fprintf(stderr, "SkyloomLive: %s\n", text.toLocal8Bit().constData());
    return false;
}

// A whole number within [low, high], or a refusal naming the option.
bool ReadNumber(const char* option, const QString& text, int low, int high, int& value) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < low || n > high)
        return Refuse(QStringLiteral("%1 wants a whole number from %2 to %3, not '%4'")
                          .arg(QLatin1String(option))
                          .arg(low)
                          .arg(high)
                          .arg(text));
    value = n;
    return true;
}

// Returns false (after a message on standard error) for an unknown argument
// or a combination that makes no sense.
bool ParseOptions(int argc, char** argv, Options& options) {
    const auto setMode = [&options](Mode mode, const char* argument) {
        if (options.mode != Mode::Window && options.mode != mode)
            options.modeArguments << QString::fromLatin1(argument);
        else if (options.modeArguments.isEmpty())
            options.modeArguments << QString::fromLatin1(argument);
        options.mode = mode;
    };
    bool pictureOptions = false;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // "--name value" or "--name=value"; a missing value is refused.
        QString value;
        bool missingValue = false;
        const auto takes = [&](const char* name) {
            const QString option = QLatin1String(name);
            if (a == option) {
                if (i + 1 >= argc) {
                    missingValue = true;
                    return false;
                }
                value = QString::fromLocal8Bit(argv[++i]);
                return true;
            }
            if (!a.startsWith(option + QLatin1Char('='))) return false;
            value = a.mid(option.size() + 1);
            return true;
        };
        if (a == QLatin1String("--headless")) {
            setMode(Mode::Headless, "--headless");
        } else if (a == QLatin1String("--verify")) {
            setMode(Mode::Verify, "--verify");
        } else if (a == QLatin1String("--status")) {
            setMode(Mode::Status, "--status");
        } else if (a == QLatin1String("--fix")) {
            options.fix = true;
        } else if (a == QLatin1String("--json")) {
            options.json = true;
        } else if (takes("--program-folder")) {
            options.programFolder = value;
        } else if (takes("--render")) {
            setMode(Mode::Render, "--render");
            options.chartFile = value;
        } else if (takes("--png")) {
            options.pngFile = value;
            pictureOptions = true;
        } else if (takes("--last")) {
            if (!ReadNumber("--last", value, 1, 1000000000, options.last)) return false;
            pictureOptions = true;
        } else if (takes("--width")) {
            if (!ReadNumber("--width", value, kMinPictureSide, kMaxPictureSide, options.width))
                return false;
            pictureOptions = true;
        } else if (takes("--height")) {
            if (!ReadNumber("--height", value, kMinPictureSide, kMaxPictureSide, options.height))
                return false;
            pictureOptions = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            options.help = true;
        } else if (missingValue) {
            return Refuse(QStringLiteral("%1 wants a value").arg(a));
        } else {
            return Refuse(QStringLiteral("unknown argument '%1'").arg(a));
        }
    }
    if (options.modeArguments.size() > 1)
        return Refuse(QStringLiteral("%1 cannot be combined")
                          .arg(options.modeArguments.join(QStringLiteral(" and "))));
    if (options.fix && options.mode != Mode::Verify)
        return Refuse(QStringLiteral("--fix goes with --verify"));
    if (options.json && options.mode != Mode::Status)
        return Refuse(QStringLiteral("--json goes with --status"));
    if (pictureOptions && options.mode != Mode::Render)
        return Refuse(QStringLiteral("--png, --last, --width and --height go with --render"));
    if (options.mode == Mode::Render && (options.chartFile.isEmpty() || options.pngFile.isEmpty()))
        return Refuse(QStringLiteral("--render wants a chart file and --png OUT"));
    return true;
}

void UseProgramFolder(const Options& options) {
    skyloom::SetProgramFolder(options.programFolder.isEmpty()
                                  ? QCoreApplication::applicationDirPath()
                                  : QFileInfo(options.programFolder).absoluteFilePath());
}

// --verify and --status: the settings as the window reads them, no window.
int RunCommand(const Options& options) {
    using namespace skyloom;
    RemoveScratchOnTerminationSignals();
    CommandHost host;
    QString error;
    if (!LoadCommandSettings(host, error)) {
        std::fprintf(stderr, "SkyloomLive: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return options.mode == Mode::Verify ? RunVerify(host, options.fix) : RunStatus(options.json);
}

int RunWindow() {
    using namespace skyloom;
    auto window = std::make_unique<frmSkyloomLiveClient>();
    // A signal ends the program as the Exit label does.
    EndOnTerminationSignals(*window, [w = window.get()] { w->lblExit_Click(); });
    try {
        giMaxRecord = 100;
        if (window->Load() == MainForm::LoadResult::EndProgram) return 1;
        window->show();
    } catch (...) {
        const AppError e = AppError::fromCurrentException();
        ShowErrorBox(*window, e);
    }
    if (TerminationRequested()) return 0;
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs("Run 'SkyloomLive --help' for the usage.\n", stderr);
        return 2;
    }
    if (options.help) {
        PrintUsage(stdout);
        return 0;
    }

    switch (options.mode) {
        case Mode::Headless: {
            QCoreApplication app(argc, argv);
            app.setApplicationName(QStringLiteral("SkyloomLive"));
            UseProgramFolder(options);
            return skyloom::RunHeadless();
        }
        case Mode::Verify:
        case Mode::Status: {
            QCoreApplication app(argc, argv);
            app.setApplicationName(QStringLiteral("SkyloomLive"));
            UseProgramFolder(options);
            return RunCommand(options);
        }
        case Mode::Render: {
            // Drawing needs fonts, not a display.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QGuiApplication app(argc, argv);
            app.setApplicationName(QStringLiteral("SkyloomLive"));
            skyloom::RemoveScratchOnTerminationSignals();
            return skyloom::RunRender(options.chartFile, options.pngFile, options.last,
                                      options.width, options.height);
        }
        case Mode::Window:
            break;
    }

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("SkyloomLive"));
    UseProgramFolder(options);
    return RunWindow();
}
