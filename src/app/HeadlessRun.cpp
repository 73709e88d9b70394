#include "app/HeadlessRun.h"

#include <QCoreApplication>

#include "app/HeadlessHost.h"
#include "app/MainForm.h"
#include "base/ClientSettings.h"
#include "base/Globals.h"
#include "base/TerminationSignals.h"

namespace skyloom {

int RunHeadless() {
    HeadlessHost host;
    MainForm form(host);
    // A signal ends the run as the window's Exit does: the request in
    // flight cancelled, then out of the event loop.
    EndOnTerminationSignals(form, [&form] {
        form.cancelTransferForExit();
        QCoreApplication::exit(0);
    });
    giMaxRecord = 100;
    if (form.load() == MainForm::LoadResult::endProgram) return 1;
    // Without a window nobody clicks Connect.
    if (!ClientSettingIsOne(QStringLiteral("AutoConnect")))
        host.showSetupNotice({QStringLiteral("auto-connect is off, so headless mode does not log "
                                             "in: set AutoConnect=1 in [Setting] of ") +
                              gsClientIniPath});
    if (TerminationRequested()) return 0;
    return QCoreApplication::exec();
}

}  // namespace skyloom
