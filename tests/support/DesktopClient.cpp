/*
 * Runs the client as a child process against a simulated server and gathers what a failing check
 * prints. prepare has to come before launch: it fills f, from which launch builds the program
 * folder argument, and it starts the server. From then on output drains the child's merged output
 * into log, while storedTicks looks at the tick databases on disk. An ASSERT that fails in prepare
 * or launch returns from that method only, so the calling test runs on unless it checks for it.
 */
#include "support/DesktopClient.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>
#include <csignal>

#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/SimStream.h"

namespace skyloom::test {

DesktopClient::~DesktopClient() {
    if (client.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
        // Ten seconds for an orderly end, then the kill. The second wait collects the killed
        // process, and returns at once if it had already ended.
        if (!client.waitForFinished(10000)) client.kill();
        client.waitForFinished(2000);
    }
    sim.stop();
}

void DesktopClient::prepare(bool chartWithoutTicks) {
    ASSERT_TRUE(inst.ok());
    f = inst.folder();
    SetProgramFolder(QDir(f).absolutePath());
    if (chartWithoutTicks) {
        Connection db = Connection::open("Data Source=" + f + "SkyloomLive.skd");
        db.execute(
            "INSERT INTO StockInfo (List, CounterCode, No, Type) VALUES (9, 'NOTFED', 5, 'M')");
    }
    ASSERT_TRUE(sim.start({"--users", inst.usersFile(), "--history", "0", "--rate", "20"}));
}

void DesktopClient::launch(const QProcessEnvironment& environment) {
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(inst.executable(), {"--program-folder", QDir(f).absolutePath()});
    ASSERT_TRUE(client.waitForStarted());
}

std::string DesktopClient::output() {
    while (client.waitForReadyRead(10)) log += client.readAll();
    // waitForReadyRead reports only newly arriving data, so bytes that were already buffered, or
    // left by an ended program, are fetched here.
    log += client.readAll();
    QString ending = QStringLiteral("\nwindows:");
    for (const auto& w : desktop.visibleWindowsOf("SkyloomLive"))
        ending += QStringLiteral(" '%1' %2x%3+%4+%5;")
                      .arg(w.title)
                      .arg(w.rect.width())
                      .arg(w.rect.height())
                      .arg(w.rect.x())
                      .arg(w.rect.y());
    if (client.state() == QProcess::NotRunning)
        ending += client.exitStatus() == QProcess::CrashExit
                      ? QStringLiteral("\nthe program was killed by a signal")
                      : QStringLiteral("\nthe program ended with status %1").arg(client.exitCode());
    return (QString::fromUtf8(log) + ending).toStdString();
}

qsizetype DesktopClient::storedTicks() const {
    qsizetype n = 0;
    for (const char* code : {"COMPOSITE", "FKLI1", "FKLI2"})
        n += RowCount(TickDatabasePath(QString::fromLatin1(code)));
    return n;
}

void DesktopClient::shot(const QString& step) {
    const QString folder = qEnvironmentVariable("SKYLOOM_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    // A picture that fails is recorded as a failure, but the test goes on.
    EXPECT_TRUE(desktop.screenshot(folder + "/" + shots_ + "-" + step + ".png"));
}

}  // namespace skyloom::test
