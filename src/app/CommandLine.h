#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace skyloom {

// What the command line asks for. The window is the default; the others are
// sub-commands that work on the same program folder and settings.
enum class Mode { Window, Headless, Verify, Status, Render };

struct Options {
    Mode mode = Mode::Window;
    QString programFolder;
    bool help = false;
    bool version = false;
    bool fix = false;            // --verify
    bool json = false;           // --status
    QString chartFile, pngFile;  // --render
    int last = 0;
    int width = 1200;
    int height = 700;
    bool platformGiven = false;  // Qt's -platform
};

// Parses the arguments (the program's name first) with QCommandLineParser.
// Qt's own options (-platform offscreen, -style fusion, ...) are accepted and
// left for Qt, which reads them from the same arguments. Returns false with
// the reason in `error` for an unknown argument, a missing or bad value, or a
// combination that makes no sense.
[[nodiscard]] bool ParseOptions(const QStringList& arguments, Options& options, QString& error);

// The --help text.
[[nodiscard]] QString UsageText();

// The --version text: the program's version and the versions of Qt, SQLite
// and libcurl it runs with (the libraries loaded, not the headers built with).
[[nodiscard]] QString VersionReport();

// Whether Qt can open windows: a display (DISPLAY, WAYLAND_DISPLAY) or a
// platform named by -platform or QT_QPA_PLATFORM.
[[nodiscard]] bool WindowSystemAvailable(const Options& options,
                                         const QProcessEnvironment& environment);

}  // namespace skyloom
