/*
 * Reads databases back as comparable text, drives the client as a child process and records each
 * test's figures. No event loop is assumed: waitFor() polls, and output() moves whatever the child
 * has written into one buffer that grows until the next start() clears it. The ways of ending a
 * child drain that buffer too, so a test can still examine the log after the process is gone.
 */
#include "Harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <csignal>

#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/SimStream.h"

namespace skyloom::reliability {

namespace {

void Signal(const QProcess& p, int signal) {
    // The process id is 0 once the child has ended, and kill() with pid 0 would signal the test's
    // own process group.
    if (p.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(p.processId()), signal);
}

QString Plain(const QVariant& v) {
    if (v.isNull()) return QStringLiteral("NULL");
    // Seventeen significant digits tell any two different doubles apart: 0.1 becomes
    // 0.10000000000000001.
    if (v.typeId() == QMetaType::Double) return QString::number(v.toDouble(), 'g', 17);
    return v.toString();
}

}  // namespace

QStringList ChartRows(const QString& path) {
    QStringList rows;
    Connection db = Connection::open(ConnectionStringFor(path, true));
    for (const char* sql : {"SELECT * FROM Counter ORDER BY DateTime, No, TradeDate",
                            "SELECT 'bookmark', * FROM LastCompressDateTime"}) {
        Statement q = db.prepare(QString::fromLatin1(sql));
        while (q.next()) {
            QStringList values;
            for (int c = 0; c < q.columnCount(); ++c) values << Plain(q.value(c));
            rows << values.join(QLatin1Char(','));
        }
    }
    return rows;
}

namespace {

QString IntegrityAs(const QString& path, bool readOnly) {
    Connection db = Connection::open(ConnectionStringFor(path, readOnly));
    Statement q = db.prepare("PRAGMA integrity_check");
    // A sound database yields the single row "ok", so the joined text equals "ok" only then;
    // otherwise each problem adds a row.
    QStringList lines;
    while (q.next()) lines << q.value(0).toString();
    return lines.join(QLatin1Char(' '));
}

}  // namespace

QString Integrity(const QString& path) {
    try {
        return IntegrityAs(path, true);
    } catch (const AppError& readOnly) {
        // Right after a kill the log may need the recovery that only a
        // writer can run, as the program's next open does.
        try {
            return IntegrityAs(path, false);
        } catch (const AppError& e) {
            // The two descriptions go in with one arg() call, so a percent sign followed by a
            // digit inside the first is not taken for a placeholder.
            return QStringLiteral("cannot open: %1 %2 (read-only: %3)")
                .arg(e.number())
                .arg(e.description(), readOnly.description());
        }
    }
}

QStringList DatabaseFiles(const QString& folder) {
    QStringList files;
    for (const QString& name : QDir(folder).entryList({"*.skr", "*.skd"}, QDir::Files, QDir::Name))
        files << QDir(folder).filePath(name);
    return files;
}

ClientProcess::~ClientProcess() {
    // A failed ASSERT leaves the test early, with the client possibly still running.
    if (running()) {
        Signal(p_, SIGKILL);
        p_.waitForFinished(5000);
    }
}

void ClientProcess::start(const Installation& installation, const QString& programFolder) {
    out_.clear();
    QProcessEnvironment environment = installation.environment();
    environment.insert(extra_);
    p_.setProcessEnvironment(environment);
    p_.setProcessChannelMode(QProcess::MergedChannels);
    p_.setChildProcessModifier(setup_ ? setup_ : std::function<void()>([] {}));
    p_.start(
        installation.executable(),
        QStringList{
            "--headless", "--program-folder",
            QDir(programFolder.isEmpty() ? installation.folder() : programFolder).absolutePath()});
    EXPECT_TRUE(p_.waitForStarted(10000));
}

bool ClientProcess::waitFor(const std::function<bool(const QByteArray&)>& done, int maxMs) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (done(output())) return true;
        // The condition gets a last look, since the child may have written its final lines just
        // before it ended.
        if (t.elapsed() >= maxMs || !running()) return done(output());
        // The wait is capped at 50 ms because a condition may depend on files, which change
        // without any output arriving.
        p_.waitForReadyRead(50);
    }
}

void ClientProcess::kill() {
    Signal(p_, SIGKILL);
    p_.waitForFinished(10000);
    output();
}

int ClientProcess::terminate() {
    Signal(p_, SIGTERM);
    // A client that had already ended also gives -1, whatever its exit code, because there is
    // nothing left to wait for.
    if (!p_.waitForFinished(20000)) return -1;
    output();
    return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
}

const QByteArray& ClientProcess::output() {
    // A zero timeout lets QProcess take in what is waiting in the pipe without blocking.
    if (p_.state() == QProcess::Running) p_.waitForReadyRead(0);
    out_ += p_.readAll();
    return out_;
}

void Figure(const QString& text) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is no test info, and the name becomes "?".
    const QString name = info ? QStringLiteral("%1.%2").arg(info->test_suite_name(), info->name())
                              : QStringLiteral("?");
    const QByteArray line = (name + QStringLiteral(": ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    ::testing::Test::RecordProperty("figures", text.toStdString());
    // One write with O_APPEND: lines from tests running side by side stay whole.
    const int fd = ::open(SKYLOOM_BUILD_DIR "/reliability-figures.txt",
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // If the file cannot be opened, the figures still stand on stdout and the test does not fail.
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
        ::close(fd);
    }
}

QString SelfPath() {
    return QCoreApplication::applicationFilePath();
}

}  // namespace skyloom::reliability
