#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>

#include "Harness.h"
#include "SmallDisk.h"
#include "base/DateLib.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/ProgramFolder.h"
#include "support/SettingsFiles.h"

namespace skyloom::reliability {
namespace {

const QStringList kCodes = {"COMPOSITE", "FKLI1", "FKLI2"};
const QStringList kCharts = {"FKLI15M.skd", "FKLI1100T.skd", "COMPOSITE1M.skd", "FKLI25M.skd"};

// Less than SQLite needs to make a file's shared-memory index (32 KB), more
// than the chart template: the disk is full for every database, yet a
// template copy would still fit.
constexpr qint64 kAlmostNothing = 24 * 1024;

// A program folder (Skyloom's folder as well) on the small disk, taken from
// an installation: everything but the executable. The globals of this
// process point there.
QString LayOut(const Installation& inst, const QString& disk, const QString& server) {
    const QString program = disk + "/program/";
    QDir().mkpath(program + "Data");
    for (const char* name :
         {"Template1R.skr", "Template2R.skr", "SkyloomLive.skd", "SkyloomLive.Ini", "Skyloom.ini"})
        EXPECT_TRUE(QFile::copy(inst.folder() + name, program + name)) << name;
    EXPECT_TRUE(QFile::copy(inst.data() + "stckinfo.skd", program + "Data/stckinfo.skd"));
    test::ClientSettings::polling(server, program + "Data/").writeIn(program);
    SetProgramFolder(QDir(program).absolutePath());
    gsDataPath = program + "Data/";
    return program;
}

qsizetype Ticks() {
    qsizetype n = 0;
    for (const QString& code : kCodes) n += RowCount(TickDatabasePath(code));
    return n;
}

QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The disk fills up while the program downloads: storing fails with the
// failure entries, nothing committed before is lost (no chart is "repaired"
// or replaced because of it), the program keeps running, and once there is
// room again it catches up by itself.
TEST(DiskFull, IngestFailsKeepsWhatWasCommittedAndContinuesWhenThereIsRoom) {
    Installation inst;
    ASSERT_TRUE(inst.ok());
    SmallDisk disk(16 * 1024 * 1024);
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--users", inst.usersFile(), "--history", "0", "--rate", "60"}));
    const QString program = LayOut(inst, disk.path(), sim.address());
    const QString data = program + "Data/";

    ClientProcess client;
    client.setChildSetup(disk.childSetup());
    client.start(inst, program);
    ASSERT_TRUE(client.waitFor(
        [&](const QByteArray&) {
            if (Ticks() < 300) return false;
            for (const QString& chart : kCharts)
                if (RowCount(data + chart) == 0) return false;
            return true;
        },
        40000))
        << client.output().toStdString();

    QMap<QString, QStringList> committed;
    for (const QString& code : kCodes) committed[code] = StoredTicks(TickDatabasePath(code));
    const qsizetype logBefore = client.output().size();
    ASSERT_TRUE(disk.fill(client.pid(), kAlmostNothing));

    // While full: failure entries for the data that cannot be stored.
    ASSERT_TRUE(client.waitFor(
        [&](const QByteArray& out) {
            const QByteArray since = out.mid(logBefore);
            return since.count("[UpdateData]") + since.count("[PoolingDataFromServer]") >= 2;
        },
        60000))
        << client.output().mid(logBefore).toStdString();
    ASSERT_TRUE(client.running());
    const QByteArray fullLog = client.output().mid(logBefore);
    // No chart became the empty template, and a full disk is not damage.
    const QByteArray emptyChart = Bytes(program + "Template2R.skr");
    for (const QString& chart : kCharts)
        EXPECT_NE(Bytes(data + chart), emptyChart) << chart.toStdString();
    if (disk.mounted()) {
        EXPECT_FALSE(fullLog.contains("Is Corrupted")) << fullLog.toStdString();
        EXPECT_FALSE(fullLog.contains("message:")) << fullLog.toStdString();
        // Every store entry says that the disk is full, not only "disk I/O error".
        for (const QByteArray& line : fullLog.split('\n')) {
            if (line.contains("[UpdateData]") || line.contains("[PoolingDataFromServer]")) {
                EXPECT_TRUE(line.contains("disk is full")) << line.toStdString();
            }
        }
    }

    disk.roomy();
    const qsizetype atRoom = Ticks();
    EXPECT_TRUE(client.waitFor([&](const QByteArray&) { return Ticks() >= atRoom + 300; }, 40000))
        << client.output().mid(logBefore).toStdString();
    EXPECT_EQ(client.terminate(), 0) << client.output().toStdString();
    sim.stop();

    qsizetype compared = 0;
    for (const QString& code : kCodes) {
        SCOPED_TRACE(code.toStdString());
        const QStringList stored = StoredTicks(TickDatabasePath(code));
        EXPECT_EQ(stored.mid(0, committed[code].size()), committed[code]) << "kept what was there";
        EXPECT_EQ(stored, DumpedStream(code, int(stored.size())));
        compared += stored.size();
    }
    int checked = 0;
    for (const QString& file : DatabaseFiles(program) + DatabaseFiles(data)) {
        EXPECT_EQ(Integrity(file), "ok") << file.toStdString();
        ++checked;
    }
    Figure(QStringLiteral("disk=%1 store_failure_entries_while_full=%2 "
                          "chart_failure_entries_while_full=%3 ticks_compared=%4 files_checked=%5")
               .arg(disk.kind())
               .arg(fullLog.count("[UpdateData]") + fullLog.count("[PoolingDataFromServer]"))
               .arg(fullLog.count("[DoCompress]"))
               .arg(compared)
               .arg(checked));
}

// A month of ticks for FKLI1, all of them kept by the purge: the purge run
// below only compacts.
void FillTicks(int rows) {
    CopyTemplate(TickTemplatePath(), TickDatabasePath("FKLI1"));
    Connection db =
        Connection::open(ConnectionStringFor(TickDatabasePath("FKLI1")), FileKind::TickOrChart);
    db.execute("BEGIN");
    for (int i = 0; i < rows; ++i)
        db.execute(
            "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
            "VALUES (?1, ?2, ?3, ?4, 'B', ?5)",
            {DateTime::fromParts(2008, 3, 3, 9).addSeconds(i * 90).stored(), i % 3 + 1,
             1000.0 + (i % 17) * 0.25, 1 + i % 9, i});
    db.execute("COMMIT");
}

// Runs the monthly purge in a child process (this executable, see
// ChildJobs.h); its output.
QByteArray Purge(const SmallDisk& disk, const QString& program) {
    QProcess job;
    job.setProcessChannelMode(QProcess::MergedChannels);
    job.setChildProcessModifier(disk.childSetup());
    job.start(SelfPath(), {"--child", "purge", program, program + "Data/"});
    EXPECT_TRUE(job.waitForStarted(10000));
    EXPECT_TRUE(job.waitForFinished(120000));
    return job.readAll();
}

// Compaction on a full disk fails with one error-log entry naming the full
// disk (no box) and leaves the file as
// it was, whether the copy could not be made or the VACUUM could not finish;
// it leaves no half copy behind to eat the space; and once there is room
// the next purge compacts.
TEST(DiskFull, CompactionFailsKeepsTheFileAndWorksOnceThereIsRoom) {
    Installation inst;
    ASSERT_TRUE(inst.ok());
    SmallDisk disk(12 * 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "needs a file system of its own (mount)";
    const QString program = LayOut(inst, disk.path(), "127.0.0.1:1");
    FillTicks(20000);
    const QString ticks = TickDatabasePath("FKLI1");
    const QStringList rows = StoredTicks(ticks);
    const qint64 size = QFileInfo(ticks).size();
    ASSERT_GT(size, 1024 * 1024);

    struct Case {
        const char* what;
        qint64 leave;
    };
    // No room for the copy; room for the copy but not for the VACUUM.
    const Case cases[] = {{"copy", size / 2}, {"vacuum", size + 256 * 1024}};
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(CompactionCopyPath(ticks));
        ASSERT_TRUE(disk.fill(0, c.leave));
        const QByteArray out = Purge(disk, program);
        // One error-log entry naming the file and the cause; no box.
        EXPECT_FALSE(out.contains("message:")) << out.toStdString();
        EXPECT_EQ(out.count("error-log: "), 1) << out.toStdString();
        EXPECT_TRUE(out.contains("Error while compacting database, filename = " + ticks.toUtf8()))
            << out.toStdString();
        EXPECT_TRUE(out.contains("disk is full")) << out.toStdString();
        failures += static_cast<int>(out.count("Error while compacting database"));
        disk.roomy();
        EXPECT_EQ(Integrity(ticks), "ok");
        EXPECT_EQ(StoredTicks(ticks), rows);
        // A copy is either whole or not there.
        const QString copy = CompactionCopyPath(ticks);
        if (QFile::exists(copy)) {
            EXPECT_EQ(QFileInfo(copy).size(), size);
        }
    }

    const QByteArray out = Purge(disk, program);
    EXPECT_FALSE(out.contains("message:")) << out.toStdString();
    EXPECT_TRUE(out.contains("Maintencance done on FKLI1")) << out.toStdString();
    EXPECT_EQ(Integrity(ticks), "ok");
    EXPECT_EQ(StoredTicks(ticks), rows);
    Figure(QStringLiteral("disk=%1 file_bytes=%2 compactions_refused=%3 rows_compared=%4")
               .arg(disk.kind())
               .arg(size)
               .arg(failures)
               .arg(rows.size() * 3));
}

}  // namespace
}  // namespace skyloom::reliability
