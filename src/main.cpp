// Program entry: the one place where the core and the windows meet.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <memory>

#include "startup/AppError.h"
#include "startup/Globals.h"
#include "startup/HeadlessRun.h"
#include "startup/MdGeneral.h"
#include "ui/frmSkyloomLiveClient.h"

namespace {

struct Options {
    bool headless = false;
    QString programFolder;
};

void PrintUsage(std::FILE* out) {
    std::fputs(
        "Usage: SkyloomLive [--headless] [--program-folder DIR]\n"
        "  --headless            run without a window; events are written to standard output\n"
        "  --program-folder DIR  use DIR instead of the folder of the executable\n",
        out);
}

// Returns false (after a message on standard error) for an unknown argument.
bool ParseOptions(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--headless") == 0) {
            options.headless = true;
        } else if (std::strcmp(a, "--program-folder") == 0 && i + 1 < argc) {
            options.programFolder = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strncmp(a, "--program-folder=", 17) == 0) {
            options.programFolder = QString::fromLocal8Bit(a + 17);
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            help = true;
        } else {
            std::fprintf(stderr, "SkyloomLive: unknown argument '%s'\n", a);
            return false;
        }
    }
    return true;
}

int RunWindow() {
    using namespace skyloom;
    auto window = std::make_unique<frmSkyloomLiveClient>();
    try {
        giMaxRecord = 100;
        if (window->Load() == MainForm::LoadResult::EndProgram) return 1;
        window->show();
    } catch (...) {
        const AppError e = AppError::fromCurrentException();
        ShowErrorBox(*window, e);
    }
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!ParseOptions(argc, argv, options, help)) {
        PrintUsage(stderr);
        return 2;
    }
    if (help) {
        PrintUsage(stdout);
        return 0;
    }

    if (options.headless) {
        QCoreApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("SkyloomLive"));
        skyloom::SetProgramFolder(options.programFolder.isEmpty()
                                      ? QCoreApplication::applicationDirPath()
                                      : QFileInfo(options.programFolder).absoluteFilePath());
        return skyloom::RunHeadless();
    }

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("SkyloomLive"));
    skyloom::SetProgramFolder(options.programFolder.isEmpty()
                                  ? QCoreApplication::applicationDirPath()
                                  : QFileInfo(options.programFolder).absoluteFilePath());
    return RunWindow();
}
