// Program entry: the one place where the core and the windows meet.
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "app/CommandLine.h"
#include "app/HeadlessRun.h"
#include "base/AppError.h"
#include "base/CommandName.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"
#include "commands/CommandHost.h"
#include "commands/CommandSettings.h"
#include "commands/HealthReport.h"
#include "commands/VerifyCommand.h"
#include "store/PowerCutVfs.h"
#include "ui/ChartPicture.h"
#include "ui/frmSkyloomLiveClient.h"

namespace {

using skyloom::Mode;
using skyloom::Options;

// Needs the application object in place, since applicationDirPath() works only once Qt has one. A
// relative folder is made absolute against the working directory of this moment.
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
        std::fprintf(stderr, "%s: %s\n", CommandName().toLocal8Bit().constData(),
                     skyloom::OneLine(error).toLocal8Bit().constData());
        return 1;
    }
    // Only Verify and Status reach this function, so any mode but Verify means Status; `fix`
    // counts only for the first and `json` only for the second.
    return options.mode == Mode::Verify ? RunVerify(host, options.fix) : RunStatus(options.json);
}

int RunWindow() {
    using namespace skyloom;
    // Owned here, so the window is destroyed before the QApplication in main. The signal handler
    // below holds only a bare pointer to it.
    auto window = std::make_unique<frmSkyloomLiveClient>();
    // A signal ends the program as the Exit label does.
    EndOnTerminationSignals(*window, [w = window.get()] { w->lblExit_Click(); });
    try {
        giMaxRecord = 100;
        if (window->load() == MainForm::LoadResult::endProgram) return 1;
        window->show();
    } catch (...) {
        // fromCurrentException() reads the exception being handled, so it has to stay inside the
        // catch. After the box, control goes on to the check below and does not return from here.
        const AppError e = AppError::fromCurrentException();
        ShowErrorBox(*window, e);
    }
    // A signal may have come during load() or while the box was open. A quit asked for before
    // exec() has no effect on the loop that starts later, so the loop is not entered at all.
    if (TerminationRequested()) return 0;
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The tests' power cut, when asked for; false only says it was not.
        (void)skyloom::InstallPowerCutVfsFromEnvironment();
    } catch (const skyloom::AppError& e) {
        // The command name is set only after this step, so the message carries a fixed one.
        std::fprintf(stderr, "SkyloomLive: %s\n", e.what());
        return 1;
    }
    Options options;
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (argc > 0) skyloom::SetCommandName(QString::fromLocal8Bit(argv[0]));
    const QByteArray name = skyloom::CommandName().toLocal8Bit();
    QString error;
    if (!skyloom::ParseOptions(arguments, options, error)) {
        std::fprintf(stderr, "%s: %s\nRun '%s --help' for the usage.\n", name.constData(),
                     skyloom::OneLine(error).toLocal8Bit().constData(), name.constData());
        // A command line that cannot be parsed exits with 2; the failures that main reports itself
        // exit with 1.
        return 2;
    }
    // Answered before any application object is made. With both options given, the help text wins.
    if (options.help || options.version) {
        const QString text = options.help ? skyloom::UsageText() : skyloom::VersionReport();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }

    // Qt allows one application object at a time, so each case builds the kind its mode needs in
    // its own block and returns while it is still alive. Only Window leaves the switch.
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
        // The platform variable must be set before QGuiApplication is built, because Qt picks its
        // platform plugin there. The program folder is not set in this mode.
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

    // Without a window system Qt would abort with its platform-plugin advice.
    if (!skyloom::WindowSystemAvailable(options, QProcessEnvironment::systemEnvironment())) {
        std::fprintf(stderr,
                     "%s: no display for the window (DISPLAY and WAYLAND_DISPLAY are not set)."
                     " Run '%s --headless' to record without a window.\n",
                     name.constData(), name.constData());
        return 1;
    }
    // The window is made of widgets, which need a full QApplication.
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("SkyloomLive"));
    UseProgramFolder(options);
    return RunWindow();
}
