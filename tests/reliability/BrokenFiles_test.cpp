// Broken files and a hostile server against the program's parts in this
// process: the feed list, a reply, the orders in it and a chart run, on an
// installed program folder. Each row breaks one thing; what must hold
// afterwards is checked against the same steps on an undisturbed folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <functional>

#include "Harness.h"
#include "app/MainForm.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "commands/VerifyCommand.h"
#include "compression/TickChartBuilder.h"
#include "store/ConfinedStatement.h"
#include "store/DataFiles.h"
#include "store/FeedList.h"
#include "store/mdDb.h"
#include "support/FakeHost.h"
#include "support/FilePermissions.h"
#include "support/ProgramFolder.h"

namespace skyloom::reliability {
namespace {

// The broken counter comes first, in the feed list and in the reply, so
// that the others come after it.
const QStringList kCodes = {"FKLI2", "COMPOSITE", "FKLI1"};
const QStringList kCharts = {"FKLI15M.skd", "FKLI1100T.skd", "COMPOSITE1M.skd", "FKLI25M.skd"};

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QByteArray Digest(const QString& path) {
    return QCryptographicHash::hash(Bytes(path), QCryptographicHash::Sha1).toHex();
}

// 300 ticks per counter over ten minutes of one day, as one reply.
QString Reply() {
    QString reply;
    for (const QString& code : kCodes) {
        reply += "--CounterBegin\r\n2008-03-24|" + code + "\r\n";
        for (int i = 0; i < 300; ++i)
            reply += QStringLiteral("10:%1:%2,%3,%4,B,%5,%6\r\n")
                         .arg(i / 30, 2, 10, QLatin1Char('0'))
                         .arg(i % 30 * 2, 2, 10, QLatin1Char('0'))
                         .arg(1000 + (i * 7 + code.size()) % 31)
                         .arg(1 + i % 4)
                         .arg(i)
                         .arg(i + 1);
        reply += "--CounterEnd\r\n";
    }
    return reply;
}

// The program's parts on one installation, with the scripted host.
struct Client {
    Client() {
        inst.useInThisProcess();
        gsSkyloomLiveIniPath = AppPath() + "SkyloomLive.Ini";
        Connection main = Connection::open(ConnectionStringFor(MainDatabasePath()));
        main.execute("DELETE FROM Feed");
        for (const QString& code : kCodes)
            main.execute("INSERT INTO Feed (CounterCode) VALUES (?1)", {code});
        form = std::make_unique<MainForm>(host);
    }
    // One data request's work: the feed list, the reply, a chart run.
    QString poll(const QString& reply) {
        const QString list = PoolingDataFromServer(host);
        QString serverError;
        bool newData = false;
        form->responses().UpdateData(reply, serverError, newData);
        form->DoCompress(false);
        return list;
    }
    int logged(const QString& part) const {
        int n = 0;
        for (const QString& entry : host.errorLog) n += entry.contains(part) ? 1 : 0;
        return n;
    }
    QString log() const { return host.errorLog.join('\n'); }

    Installation inst;
    test::FakeHost host;
    std::unique_ptr<MainForm> form;
};

// What the undisturbed folder holds after the same steps.
struct Reference {
    QMap<QString, QStringList> ticks;   // per code
    QMap<QString, QStringList> charts;  // per chart file
};

const Reference& Undisturbed() {
    static const Reference reference = [] {
        Client c;
        c.poll(Reply());
        Reference r;
        for (const QString& code : kCodes) r.ticks[code] = StoredTicks(TickDatabasePath(code));
        for (const QString& chart : kCharts) r.charts[chart] = ChartRows(gsDataPath + chart);
        EXPECT_TRUE(c.host.errorLog.isEmpty()) << c.log().toStdString();
        return r;
    }();
    return reference;
}

// A file made read-only for this thread, root included: its mode, which
// binds while this object keeps the file-override capabilities dropped.
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const QString& path)
        : ok_(modesBind_.active() && ::chmod(QFile::encodeName(path).constData(), 0444) == 0) {}
    bool ok() const { return ok_; }

  private:
    const skyloom::test::WithoutFileOverride modesBind_;
    const bool ok_;
};

// What a kill leaves when the file is deleted afterwards: a log beside the
// name, written to a copy of the template and taken while its writer still
// had it open, holding a row that the reply never brings.
void LeaveStaleLog(const QString& templatePath, const QString& path, const char* insert) {
    const QString other = path + ".other";
    CopyTemplate(templatePath, other);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(other).constData(), &db), SQLITE_OK);
    const std::string sql =
        std::string("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; ") + insert;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(other + "-wal", path + "-wal"));
    sqlite3_close(db);
    RemoveDatabaseFile(other);
}

struct DamageCase {
    const char* name;
    const char* brokenCode;   // whose ticks cannot be stored; "" when all can
    const char* brokenChart;  // the chart left as it is; "" when every chart is rebuilt
    // Breaks the folder; may hand back an object that keeps it broken.
    std::function<std::shared_ptr<void>(Client&, const QString& outside)> breakIt;
    // What must hold beyond the common checks.
    std::function<void(Client&, const QString& outside)> check;
};

const DamageCase kDamage[] = {
    {"a zero-byte chart", "", "",
     [](Client&, const QString&) {
         test::ProgramFolder::writeFile(gsDataPath + "FKLI15M.skd", QByteArray());
         return nullptr;
     },
     [](Client& c, const QString&) {
         // Replaced by the template at once, as damage no repair can save.
         EXPECT_EQ(c.logged("The Data File " + gsDataPath + "FKLI15M.skd Is Corrupted!"), 1);
         EXPECT_TRUE(c.host.messages.empty());
     }},
    {"a chart that is another kind of database", "", "",
     [](Client&, const QString&) {
         CopyTemplate(TickTemplatePath(), gsDataPath + "COMPOSITE1M.skd");
         return nullptr;
     },
     [](Client& c, const QString&) {
         EXPECT_EQ(c.logged("The Data File " + gsDataPath + "COMPOSITE1M.skd Is Corrupted!"), 1);
     }},
    {"a chart that is a link out of the folders", "", "FKLI25M.skd",
     [](Client&, const QString& outside) {
         CopyTemplate(ChartTemplatePath(), outside + "/elsewhere.skd");
         EXPECT_EQ(::symlink(QFile::encodeName(outside + "/elsewhere.skd").constData(),
                             QFile::encodeName(gsDataPath + "FKLI25M.skd").constData()),
                   0);
         return nullptr;
     },
     [](Client& c, const QString&) {
         // Logged, left alone, never followed, by the client or the fix.
         EXPECT_EQ(c.logged("[DoCompress]Error In CompressMinute 75:Path/File access error: the "
                            "file is a link: "),
                   1)
             << c.log().toStdString();
         std::FILE* out = std::tmpfile();
         (void)RunVerify(c.host, true, out, out);  // the link stays whatever it reports
         std::fclose(out);
         EXPECT_TRUE(QFileInfo(gsDataPath + "FKLI25M.skd").isSymLink());
     }},
    {"a log left beside a deleted tick database", "", "",
     [](Client&, const QString&) {
         LeaveStaleLog(TickTemplatePath(), TickDatabasePath("FKLI1"),
                       "INSERT INTO Counter VALUES ('2008-03-24 09:59:59', 1, 999, 1, 'B', 0)");
         return nullptr;
     },
     [](Client& c, const QString&) {
         EXPECT_TRUE(c.host.errorLog.isEmpty()) << c.log().toStdString();
     }},
    {"a log left beside a deleted chart", "", "",
     [](Client&, const QString&) {
         LeaveStaleLog(ChartTemplatePath(), gsDataPath + "FKLI1100T.skd",
                       "INSERT INTO Counter VALUES ('2008-03-24 09:00:00', 1, 1, 1, 1, 1, 1, 0, "
                       "'08032409000001', NULL)");
         return nullptr;
     },
     [](Client& c, const QString&) {
         EXPECT_TRUE(c.host.errorLog.isEmpty()) << c.log().toStdString();
     }},
    {"a damaged tick database", "FKLI2", "",
     [](Client&, const QString&) {
         test::ProgramFolder::writeFile(TickDatabasePath("FKLI2"), QByteArray(8192, 'Z'));
         return nullptr;
     },
     [](Client& c, const QString&) {
         // The feed list and the reply name it once each and go on; the
         // chart run names it once, without retries or a repair.
         EXPECT_EQ(c.logged("[PoolingDataFromServer]-2147467259:"), 1) << c.log().toStdString();
         EXPECT_EQ(c.logged("(counter FKLI2)"), 1);
         EXPECT_EQ(c.logged("[UpdateData]:2008-03-24 "), 1);
         EXPECT_EQ(c.logged("[DoCompress]Error In CompressMinute -2147467259:"), 1);
         EXPECT_EQ(c.logged(TickDatabasePath("FKLI2")), 1);
         EXPECT_EQ(c.logged("Is Corrupted!"), 0);
         EXPECT_EQ(Bytes(TickDatabasePath("FKLI2")), QByteArray(8192, 'Z'));
     }},
    {"a read-only tick database", "FKLI2", "",
     [](Client&, const QString&) -> std::shared_ptr<void> {
         CopyTemplate(TickTemplatePath(), TickDatabasePath("FKLI2"));
         auto readOnly = std::make_shared<ReadOnlyFile>(TickDatabasePath("FKLI2"));
         if (!readOnly->ok()) return nullptr;
         return readOnly;
     },
     [](Client& c, const QString&) {
         // Its section is logged and skipped; the sections after it stored.
         EXPECT_EQ(c.logged("[UpdateData]:2008-03-24 "), 1) << c.log().toStdString();
         EXPECT_EQ(c.logged("FKLI2"), 1);
     }},
};

std::string Name(const ::testing::TestParamInfo<DamageCase>& info) {
    QString name = QString::fromLatin1(info.param.name);
    name.replace(QRegularExpression("[^A-Za-z0-9]+"), "_");
    return name.toStdString();
}

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class FileDamage : public ::testing::TestWithParam<DamageCase> {};

// One broken file costs only itself: the other counters' ticks are the
// reply's, every chart but the broken one equals a rebuild (the replaced
// ones included), the templates are byte for byte as installed and nothing
// outside the folders changed.
TEST_P(FileDamage, CostsOnlyItself) {
    const DamageCase& c = GetParam();
    const Reference& reference = Undisturbed();
    Client client;
    const QString outside = client.inst.root() + "/outside";
    QDir().mkpath(outside);
    const QByteArray tickTemplate = Digest(TickTemplatePath());
    const QByteArray chartTemplate = Digest(ChartTemplatePath());
    const std::shared_ptr<void> keep = c.breakIt(client, outside);
    if (QByteArray(c.name) == "a read-only tick database" && !keep)
        GTEST_SKIP() << "cannot make a file read-only here";
    const QMap<QString, QByteArray> outsideBefore = [&] {
        QMap<QString, QByteArray> files;
        for (const QString& name : QDir(outside).entryList(QDir::Files))
            files[name] = Digest(outside + "/" + name);
        return files;
    }();

    const QString list = client.poll(Reply());
    c.check(client, outside);

    for (const QString& code : kCodes) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_TRUE(list.contains(code + ",") || code == c.brokenCode) << list.toStdString();
        if (code != c.brokenCode) {
            EXPECT_EQ(StoredTicks(TickDatabasePath(code)), reference.ticks[code]);
        }
    }
    for (const QString& chart : kCharts) {
        SCOPED_TRACE(chart.toStdString());
        const bool fromBrokenTicks =
            chart.startsWith(QLatin1String(c.brokenCode)) && !QByteArray(c.brokenCode).isEmpty();
        if (chart == c.brokenChart || fromBrokenTicks) continue;
        EXPECT_EQ(ChartRows(gsDataPath + chart), reference.charts[chart]);
    }
    EXPECT_EQ(Digest(TickTemplatePath()), tickTemplate);
    EXPECT_EQ(Digest(ChartTemplatePath()), chartTemplate);
    QStringList outsideAfter = QDir(outside).entryList(QDir::Files);
    EXPECT_EQ(outsideAfter, outsideBefore.keys());  // no -wal or -shm beside them either
    for (const QString& name : outsideBefore.keys())
        EXPECT_EQ(Digest(outside + "/" + name), outsideBefore[name]) << name.toStdString();
    Figure(QStringLiteral("case=\"%1\" entries=%2").arg(c.name).arg(client.host.errorLog.size()));
}

INSTANTIATE_TEST_SUITE_P(Files, FileDamage, ::testing::ValuesIn(kDamage), Name);

// The orders of the attack rows: stamp, code and statement.
QString Orders(const QStringList& orders) {
    QString text = "--MainBegin\r\n";
    int second = 0;
    for (const QString& order : orders)
        text += QStringLiteral("2008-Mar-25 10:00:%1|").arg(second++, 2, 10, QLatin1Char('0')) +
                order + "\r\n";
    return text + "--MainEnd\r\n";
}

// Nine nested replace() calls, each making the text ten times longer.
QString NestedReplace() {
    QString sql = "'0000000000'";
    for (int i = 0; i < 9; ++i) sql = "replace(" + sql + ", '0', '0000000000')";
    return "FKLI1;SELECT length(" + sql + ")";
}

struct AttackCase {
    const char* name;
    QString reply;            // sent before the usual reply
    const char* changedCode;  // whose ticks and charts the attack may change; "" for none
    std::function<void(Client&)> check;
};

bool Shown(const Client& c, const QString& text) {
    for (const auto& m : c.host.messages)
        if (m.text.contains(text)) return true;
    return false;
}

const AttackCase kAttacks[] = {
    {"counter sections naming the templates",
     "--CounterBegin\r\n2008-03-24|Template1R\r\n09:00:00,1,1,B,0,1\r\n--CounterEnd\r\n"
     "--CounterBegin\r\n2008-03-24|template2r\r\n09:00:00,1,1,B,0,1\r\n--CounterEnd\r\n",
     "",
     [](Client& c) {
         EXPECT_EQ(c.logged("[UpdateData]:"), 2) << c.log().toStdString();
         EXPECT_FALSE(QFile::exists(TickTemplatePath() + "-wal"));
     }},
    {"orders writing into the templates",
     Orders({"Template2R;INSERT INTO Counter (DateTime, No) VALUES ('2008-03-24 10:00:00', 1)",
             "TEMPLATE1R?;DELETE FROM Counter", "template2R*;DELETE FROM Counter"}),
     "",
     [](Client& c) {
         // A code that names no counter's file: nothing runs, the order is done.
         EXPECT_TRUE(c.host.messages.empty());
         EXPECT_FALSE(QFile::exists(ChartTemplatePath() + "-wal"));
         EXPECT_TRUE(
             PoolingDataFromServer(c.host).startsWith("MAINTENANCE,2008-Mar-25%2010:00:02,"));
     }},
    {"a tick on the last second a date holds",
     // From the server it is a tick far in the future, refused; an order can still store it.
     "--CounterBegin\r\n9999-12-31|FKLI1\r\n23:59:59,1001,1,B,0,1\r\n--CounterEnd\r\n" +
         Orders({"FKLI1;INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) VALUES "
                 "(#9999-12-31 23:59:59#, 1, 1001, 1, 'B', 0)"}),
     "FKLI1",
     [](Client& c) {
         ASSERT_EQ(c.host.errorLog.size(), 1);
         EXPECT_EQ(c.host.errorLog[0].toStdString(),
                   "[UpdateData] Tick dated in the future refused: counter FKLI1, 9999-12-31 "
                   "23:59:59");
         c.host.errorLog.clear();
         const QStringList bars = ChartRows(gsDataPath + "FKLI1100T.skd");
         ASSERT_FALSE(bars.isEmpty());
         // Stored, but no chart takes it in before its day (a day's slack).
         EXPECT_FALSE(bars.join('\n').contains("9999-12-31")) << bars.last().toStdString();
         c.form->DoCompress(false);  // the next run finds nothing new and says nothing
         c.form->DoCompress(true);   // and a rebuild makes the same bars
         EXPECT_EQ(ChartRows(gsDataPath + "FKLI1100T.skd"), bars);
         EXPECT_TRUE(c.host.errorLog.isEmpty()) << c.log().toStdString();
     }},
    {"an order writing a date that does not exist",
     Orders({"FKLI1;UPDATE [Counter] SET [DateTime]='2024-02-30 10:00:00' WHERE [No]=5",
             "FKLI1?;UPDATE [Counter] SET [DateTime]='2023-02-29 10:00:00'"}),
     "",
     [](Client& c) {
         // Refused by the file's check; nothing stored, the stamp stays.
         EXPECT_TRUE(Shown(c, "Error In DoMaintenance:-2147217873:"));
         EXPECT_TRUE(
             Shown(c, "Error When Perfoming The Data Maintenance For 2008-Mar-25 10:00:01"));
         EXPECT_TRUE(
             PoolingDataFromServer(c.host).startsWith("MAINTENANCE,2000-Jan-01%2001:00:00,"));
     }},
    {"an order whose text grows beyond the length limit", Orders({NestedReplace()}), "",
     [](Client& c) {
         EXPECT_TRUE(Shown(c, "Error In DoMaintenance:3018:"))
             << c.host.calls.join('\n').toStdString();
     }},
    {"an order that sorts more than its memory bound",
     Orders({"FKLI1;WITH RECURSIVE r AS (SELECT 1 AS x UNION ALL SELECT x + 1 FROM r "
             "LIMIT 3000000) SELECT x, substr('padding that makes each row longer', x % 3) FROM r "
             "ORDER BY x DESC"}),
     "",
     [](Client& c) {
         EXPECT_TRUE(Shown(c, "Error In DoMaintenance:3007:"))
             << c.host.calls.join("\n").toStdString();
     }},
};

std::string AttackName(const ::testing::TestParamInfo<AttackCase>& info) {
    QString name = QString::fromLatin1(info.param.name);
    name.replace(QRegularExpression("[^A-Za-z0-9]+"), "_");
    return name.toStdString();
}

void PrintTo(const AttackCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileInputAttack : public ::testing::TestWithParam<AttackCase> {};

// Each attack of a hostile server fails alone, with its entry: the
// templates stay byte for byte as installed, the other counters' ticks are
// the reply's and their charts a rebuild's, and SQLite's heap stays under
// the bound an order runs with.
TEST_P(HostileInputAttack, FailsAloneAndLeavesTheRestAsItWas) {
    const AttackCase& c = GetParam();
    const Reference& reference = Undisturbed();
    Client client;
    const QByteArray tickTemplate = Digest(TickTemplatePath());
    const QByteArray chartTemplate = Digest(ChartTemplatePath());
    sqlite3_memory_highwater(1);
    const qint64 before = sqlite3_memory_used();

    client.poll(Reply() + c.reply);
    const qint64 peak = sqlite3_memory_highwater(0);
    c.check(client);

    for (const QString& code : kCodes) {
        if (code == c.changedCode) continue;
        EXPECT_EQ(StoredTicks(TickDatabasePath(code)), reference.ticks[code]) << code.toStdString();
    }
    for (const QString& chart : kCharts) {
        if (!QByteArray(c.changedCode).isEmpty() && chart.startsWith(QLatin1String(c.changedCode)))
            continue;
        EXPECT_EQ(ChartRows(gsDataPath + chart), reference.charts[chart]) << chart.toStdString();
    }
    EXPECT_EQ(Digest(TickTemplatePath()), tickTemplate);
    EXPECT_EQ(Digest(ChartTemplatePath()), chartTemplate);
    EXPECT_LT(peak - before, 2 * kConfinedHeapBytes);
    Figure(QStringLiteral("case=\"%1\" sqlite_heap_peak_mb=%2 entries=%3 messages=%4")
               .arg(c.name)
               .arg(double(peak - before) / (1 << 20), 0, 'f', 1)
               .arg(client.host.errorLog.size())
               .arg(client.host.messages.size()));
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileInputAttack, ::testing::ValuesIn(kAttacks), AttackName);

// The databases compare counter codes without regard to case; so do their
// files. A followed counter whose code comes back in another letter case
// from the server, from an order, from the feed list or from a chart row is
// one counter with one tick database: its ticks are stored, its orders
// carried out and its charts built from them, as under its own spelling.
TEST(CounterCodes, AreOneCounterWhateverTheirCase) {
    const Reference& reference = Undisturbed();
    Client c;
    {
        Connection main = Connection::open(ConnectionStringFor(MainDatabasePath()));
        main.execute("UPDATE Feed SET CounterCode = 'fkli1' WHERE CounterCode = 'FKLI1'");
        main.execute("UPDATE StockInfo SET CounterCode = 'Fkli2' WHERE CounterCode = 'FKLI2'");
    }
    // A tick database made by an older version under the code as it was given.
    CopyTemplate(TickTemplatePath(), AppPath() + "composite.skr");

    QString reply = Reply();
    reply.replace("|FKLI1\r\n", "|fkli1\r\n");
    reply.replace("|FKLI2\r\n", "|fKlI2\r\n");
    const QString list = c.poll(reply + Orders({"fkli2;DELETE FROM Counter WHERE [No] > 200"}));
    EXPECT_TRUE(c.host.errorLog.isEmpty()) << c.log().toStdString();
    EXPECT_TRUE(c.host.messages.empty());
    EXPECT_TRUE(list.contains("|fkli1,")) << list.toStdString();

    const QStringList program = QDir(AppPath()).entryList({"*.skr"}, QDir::Files, QDir::Name);
    EXPECT_EQ(program, QStringList({"FKLI1.skr", "FKLI2.skr", "Template1R.skr", "Template2R.skr",
                                    "composite.skr"}));
    EXPECT_EQ(StoredTicks(AppPath() + "FKLI1.skr"), reference.ticks["FKLI1"]);
    EXPECT_EQ(StoredTicks(AppPath() + "composite.skr"), reference.ticks["COMPOSITE"]);
    const QStringList fkli2 = StoredTicks(AppPath() + "FKLI2.skr");
    EXPECT_EQ(fkli2, reference.ticks["FKLI2"].mid(0, 200));  // the order ran there
    for (const QString chart : {"FKLI15M.skd", "FKLI1100T.skd", "COMPOSITE1M.skd"})
        EXPECT_EQ(ChartRows(gsDataPath + chart), reference.charts[chart]) << chart.toStdString();
    // The chart row "Fkli2": a new chart is named in upper case, built from the ticks left.
    EXPECT_EQ(QDir(gsDataPath).entryList({"*.skd"}, QDir::Files, QDir::Name).filter("2"),
              QStringList{"FKLI25M.skd"});
    EXPECT_FALSE(ChartRows(gsDataPath + "FKLI25M.skd").isEmpty());
}

}  // namespace
}  // namespace skyloom::reliability
