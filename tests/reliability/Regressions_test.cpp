// Faults the reliability work found in the program, each pinned by the
// smallest case that showed it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "SmallDisk.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/mdIni.h"
#include "compression/MinuteChartBuilder.h"
#include "connection/ResponseProcessor.h"
#include "store/DataFiles.h"
#include "store/Maintenance.h"
#include "store/mdDb.h"
#include "support/FakeHost.h"
#include "support/ProgramFolder.h"
#include "support/TickRows.h"

namespace skyloom::reliability {
namespace {

QString StoredStamp() {
    Connection db = Connection::open(ConnectionStringFor(MainDatabasePath(), true));
    Statement q = db.prepare("SELECT LastDateTime FROM Maintenance");
    return q.next() ? q.value(0).toString() : QString();
}

// A counter section is committed when it ends: an order later in the same
// reply finds its tick database free instead of locked by our own write
// (it used to wait out the busy time-out and fail with the provider's
// unspecified failure, and its stamp was not stored).
TEST(ReplyRegression, OrderAfterACounterSectionOfItsCodeIsCarriedOut) {
    test::ProgramFolder folder;
    fastProcessingEnabled = true;
    CopyTemplate(TickTemplatePath(), TickDatabasePath("FKLI1"));
    test::FakeHost host;
    bool done = false;
    ResponseProcessor processor(host, {[] {}, [](const QString&) {},
                                       [&](const QString& order, const QString& stamp) {
                                           done = DoMaintenance(host, order, stamp);
                                           return done;
                                       }});
    QString serverError;
    bool newData = false;
    processor.UpdateData(
        "--CounterBegin\r\n2008-03-24|FKLI1\r\n10:00:00,1,1,B,0,1\r\n10:00:01,2,1,B,0,1\r\n"
        "--CounterEnd\r\n--MainBegin\r\n"
        "2008-Mar-25 10:00:00|FKLI1;Delete From [Counter] Where [DateTime] > #24-Mar-2008 "
        "10:00:00#\r\n"
        "--MainEnd\r\n",
        serverError, newData);
    EXPECT_TRUE(done) << host.calls.join(QLatin1Char(10)).toStdString();
    EXPECT_TRUE(host.messages.empty()) << host.calls.join('\n').toStdString();
    EXPECT_EQ(StoredStamp(), "2008-03-25 10:00:00");
    EXPECT_EQ(test::TickRows(TickDatabasePath("FKLI1")).size(), 1);
}

// U+FEFF is a byte order mark only at the very start of a file: a name or a
// value that begins with it reads back whole (the reader used to drop it,
// and the blanks after it, from every value, and never found such a name).
TEST(SettingsRegression, TextsStartingWithFeffReadBackAsWritten) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/settings.ini";
    const QString feff(QChar(0xFEFF));
    const struct {
        QString section, key, value;
    } cases[] = {
        {"Setting", "Value", feff + "\t x"},
        {"Setting", feff + "Key", "1"},
        {feff + "Section", "Key", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section.toStdString() + "/" + c.key.toStdString());
        ASSERT_TRUE(WriteIni(file, c.section, c.key, c.value));
        EXPECT_EQ(ReadIni(file, c.section, c.key), c.value);
    }
}

// A writer killed before its rename leaves its temporary file; the next
// write removes those of writers that are gone and keeps a live writer's
// (repeated crashes used to fill the folder with them).
TEST(SettingsRegression, TemporaryFilesOfDeadWritersAreRemoved) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/SkyloomLiveClient.ini";
    ASSERT_TRUE(WriteIni(file, "Setting", "A", "1"));
    QProcess gone;
    gone.start("sleep", {"0.1"});
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 goneId = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    const QString dead = QStringLiteral("/.SkyloomLiveClient.ini.%1-x1.tmp").arg(goneId);
    const QString live = QStringLiteral("/.SkyloomLiveClient.ini.%1-x2.tmp").arg(::getppid());
    const QString other = QStringLiteral("/.Skyloom.ini.%1-x3.tmp").arg(goneId);
    for (const QString& name : {dead, live, other})
        test::ProgramFolder::writeFile(dir.path() + name, "[Setting]\r\nA=");
    ASSERT_TRUE(WriteIni(file, "Setting", "A", "2"));
    EXPECT_FALSE(QFile::exists(dir.path() + dead));
    EXPECT_TRUE(QFile::exists(dir.path() + live));
    EXPECT_TRUE(QFile::exists(dir.path() + other)) << "another file's writer is not ours to judge";
    EXPECT_EQ(ReadIni(file, "Setting", "A"), "2");
}

QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// On a full disk SQLite cannot open a database at all ("disk I/O error",
// the same failure as damage). A sound chart is then left as it is: not
// retried for seconds, not reported as corrupted, not "repaired", and not
// replaced by the empty template (which still fitted in what was left).
TEST(ChartRegression, SoundChartOnAFullDiskIsLeftAlone) {
    SmallDisk disk(8 * 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "needs a file system of its own (mount)";
    const QString program = disk.path() + "/program";
    QDir().mkpath(program + "/Data");
    ResetGlobals();
    SetProgramFolder(program);
    gsDataPath = program + "/Data/";
    fastProcessingEnabled = true;
    for (const char* name : {"Template1R.skr", "Template2R.skr"})
        test::ProgramFolder::copyBuiltFile(name, program + "/" + name);
    const QString ticks = TickDatabasePath("FKLI1");
    const QString chart = ChartFilePath("FKLI1", 5, "M");
    CopyTemplate(TickTemplatePath(), ticks);
    const auto addTicks = [&](int from, int count) {
        Connection db = Connection::open(ConnectionStringFor(ticks), FileKind::TickOrChart);
        db.execute("BEGIN");
        for (int i = from; i < from + count; ++i)
            db.execute(
                "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
                "VALUES (?1, 1, ?2, 1, 'B', 0)",
                {DateTime::fromParts(2008, 3, 24, 9).addSeconds(i * 20).stored(), 1000.0 + i});
        db.execute("COMMIT");
    };
    addTicks(0, 600);
    test::FakeHost host;
    QString error, last;
    ASSERT_TRUE(CompressMinute(host, ticks, chart, "FKLI1", 5, error, last)) << error.toStdString();
    addTicks(600, 300);
    const QByteArray bars = Bytes(chart);

    ASSERT_TRUE(disk.fill(0, 24 * 1024));
    EXPECT_FALSE(CompressMinute(host, ticks, chart, "FKLI1", 5, error, last));
    EXPECT_EQ(Bytes(chart), bars);
    EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('\n').toStdString();
    EXPECT_TRUE(host.messages.empty()) << host.calls.join('\n').toStdString();
    disk.roomy();
    EXPECT_TRUE(CompressMinute(host, ticks, chart, "FKLI1", 5, error, last)) << error.toStdString();
}

}  // namespace
}  // namespace skyloom::reliability
