#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <string>
#include <utility>

#include "support/Installation.h"
#include "support/SimProcess.h"
#include "support/XDesktop.h"

namespace skyloom::test {

// The installed program run in window mode on a real desktop against the
// simulated server, as the real-desktop tests drive it.
class DesktopClient {
  public:
    // Pictures (shot) are named "<shots>-<step>.png".
    DesktopClient(QSize screen, QString shots) : desktop(screen), shots_(std::move(shots)) {}
    // Ends the program (a termination signal, then a kill) and the server.
    ~DesktopClient();
    DesktopClient(const DesktopClient&) = delete;
    DesktopClient& operator=(const DesktopClient&) = delete;

    // Points this process at the installation and starts the server (20
    // ticks a second). With chartWithoutTicks the main database lists a
    // chart whose counter nobody follows and which has no tick database:
    // every compression run logs its failure.
    void prepare(bool chartWithoutTicks);
    // Starts the program with the environment and waits until it runs.
    void launch(const QProcessEnvironment& environment);
    bool running() const { return client.state() == QProcess::Running; }
    // The program's output, its windows, and how it ended if it did (a
    // crash shows here): what a failing check prints.
    std::string output();
    // The ticks stored so far, over the simulated server's counters.
    qsizetype storedTicks() const;
    // With SKYLOOM_SCREENSHOTS set, the step pictured into that folder.
    void shot(const QString& step);

    XDesktop desktop;
    Installation inst;
    QString f;  // inst.folder()
    SimProcess sim;
    QProcess client;
    QByteArray log;

  private:
    QString shots_;
};

}  // namespace skyloom::test
