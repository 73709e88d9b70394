#include "support/SettingsFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include "ChildJobs.h"
#include "Harness.h"
#include "Random.h"
#include "base/mdIni.h"

namespace skyloom::reliability {
namespace {

constexpr int kBig = 65536;  // a read size that never cuts a round's value

// The whole file after round k of the writing job.
QByteArray Content(int round) {
    return test::ClientSettings()
        .useServer("3")
        .line("; written by the test")
        .set("Round", SettingsRoundValue(round).toUtf8())
        .set("Other", "keep")
        .bytes();
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The last "wrote N" a job printed; fallback when it printed none.
int LastRound(const QByteArray& output, int fallback) {
    static const QRegularExpression wrote(QStringLiteral("wrote (\\d+)\\n"));
    int last = fallback;
    for (auto it = wrote.globalMatch(QString::fromUtf8(output)); it.hasNext();)
        last = it.next().captured(1).toInt();
    return last;
}

// A settings write killed at any moment leaves the file whole: exactly the
// previous round's content or the new round's, with its mode kept.
TEST(SettingsFiles, KilledWritesLeaveTheOldOrTheNewFileNeverACutOne) {
    constexpr int kKills = 50;
    QTemporaryDir dir;
    const QString file = dir.path() + "/SkyloomLiveClient.ini";
    WriteBytes(file, Content(0));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    TestRandom random;

    int confirmed = 0, kills = 0, newSeen = 0, oldSeen = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (kills < kKills && elapsed.elapsed() < 120000) {
        QProcess job;
        job.setProcessChannelMode(QProcess::MergedChannels);
        job.start(SelfPath(), {"--child", "writeini", file, QString::number(confirmed + 1),
                               QString::number(confirmed + 100000)});
        ASSERT_TRUE(job.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(random.between(20, 400)));
        ::kill(static_cast<pid_t>(job.processId()), SIGKILL);
        job.waitForFinished(10000);
        ++kills;

        const int printed = LastRound(job.readAll(), confirmed);
        const QByteArray now = ReadBytes(file);
        if (now == Content(printed)) {
            ++oldSeen;
            confirmed = printed;
        } else if (now == Content(printed + 1)) {
            ++newSeen;  // written, killed before it could say so
            confirmed = printed + 1;
        } else {
            ADD_FAILURE() << "after kill " << kills << " (round " << printed
                          << " confirmed) the file holds " << now.size()
                          << " bytes: " << now.left(80).toStdString();
            break;
        }
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    EXPECT_EQ(kills, kKills);
    // A kill may leave the writer's hidden temporary file behind, at most
    // the last one: each write clears those of writers that are gone.
    const auto leftovers = [&] {
        return int(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size()) - 1;
    };
    const int left = leftovers();
    EXPECT_LE(left, 1);
    ASSERT_TRUE(WriteIni(file, "Setting", "Round", SettingsRoundValue(confirmed + 1)));
    EXPECT_EQ(leftovers(), 0);
    Figure(QStringLiteral("kills=%1 rounds_written=%2 file_was_previous=%3 file_was_new=%4 "
                          "temporary_files_left_by_the_last_kill=%5 seed=%6")
               .arg(kills)
               .arg(confirmed)
               .arg(oldSeen)
               .arg(newSeen)
               .arg(left)
               .arg(random.seed()));
}

// Another program rewrites the file between our reads, in every way such a
// program may (in place or by rename, shorter or longer, either line ending,
// a byte order mark, within the same second): each read gives what is in
// the file now, and a write of ours keeps what the other program put there.
TEST(SettingsFiles, RewrittenByAnotherProgramBetweenOurReads) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/Skyloom.ini";
    const QString side = dir.path() + "/Skyloom.ini.new";
    int rounds = 0;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        const QString value = QStringLiteral("v%1").arg(i) + QString(i % 7 * 40, QChar(u'x'));
        const QByteArray eol = i % 2 ? "\r\n" : "\n";
        QByteArray bytes = (i % 5 == 0 ? QByteArray("\xEF\xBB\xBF") : QByteArray()) +
                           "; rewritten elsewhere" + eol + "[User]" + eol +
                           "UID=" + value.toUtf8() + eol + "PID=p" + QByteArray::number(i) + eol;
        switch (i % 4) {
            case 0:  // in place, by this process
            case 1:
                WriteBytes(file, bytes);
                break;
            case 2: {  // a new file renamed over it
                WriteBytes(side, bytes);
                ASSERT_TRUE(QFile::remove(file));
                ASSERT_TRUE(QFile::rename(side, file));
                break;
            }
            default: {  // another process, in place
                QProcess sh;
                sh.start("sh", {"-c", "cat > \"$0\"", file});
                sh.write(bytes);
                sh.closeWriteChannel();
                ASSERT_TRUE(sh.waitForFinished(10000));
            }
        }
        EXPECT_EQ(ReadIni(file, "User", "UID", "NONE", kBig), value);
        EXPECT_EQ(ReadIni(file, "user", "pid"), QStringLiteral("p%1").arg(i));
        // Our write changes our key only.
        ASSERT_TRUE(WriteIni(file, "Last", "Seen", QString::number(i)));
        EXPECT_EQ(ReadIni(file, "User", "UID", "NONE", kBig), value);
        EXPECT_EQ(ReadIni(file, "Last", "Seen"), QString::number(i));
        ++rounds;
    }
    Figure(QStringLiteral("rewrites=%1 reads=%2").arg(rounds).arg(rounds * 4));
}

// Reads while another copy keeps writing the file: every read sees one
// whole round, never a missing key or a cut value.
TEST(SettingsFiles, ReadsWhileAnotherProcessWritesSeeWholeRounds) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/SkyloomLiveClient.ini";
    WriteBytes(file, Content(0));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::MergedChannels);
    writer.start(SelfPath(), {"--child", "writeini", file, "1", "1000000"});
    ASSERT_TRUE(writer.waitForStarted());
    static const QRegularExpression round(QStringLiteral("^round-(\\d+)-"));
    int reads = 0, rounds = 0, last = -1;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        const QString value = ReadIni(file, "Setting", "Round", "NONE", kBig);
        const QRegularExpressionMatch m = round.match(value);
        ASSERT_TRUE(m.hasMatch()) << value.left(60).toStdString();
        const int k = m.captured(1).toInt();
        ASSERT_EQ(value, SettingsRoundValue(k));
        ASSERT_EQ(ReadIni(file, "Setting", "Other"), "keep");
        rounds += k != last;
        last = k;
        ++reads;
    }
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    writer.waitForFinished(10000);
    EXPECT_GT(rounds, 10) << "the writer made progress";
    Figure(QStringLiteral("reads=%1 rounds_seen=%2").arg(reads).arg(rounds));
}

}  // namespace
}  // namespace skyloom::reliability
