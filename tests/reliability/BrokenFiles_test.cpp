// Broken files and a hostile server against the program's parts in this
// process: the feed list, a reply, the orders in it and a chart run, on an
// installed program folder. Each row breaks one thing; what must hold
// afterwards is checked against the same steps on an undisturbed folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/mount.h>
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
#include "commands/VerifyCommand.h"
#include "compression/TickChartBuilder.h"
#include "startup/Globals.h"
#include "startup/MainForm.h"
#include "startup/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/FeedList.h"
#include "store/mdDb.h"
#include "support/FakeHost.h"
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

// A file made read-only for this process, root included: a read-only bind
// mount of the file over itself, or its mode for anyone else.
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const QString& path) : path_(QFile::encodeName(path)) {
        if (::geteuid() != 0) {
            ok_ = ::chmod(path_.constData(), 0444) == 0;
            return;
        }
        mounted_ = ::mount(path_.constData(), path_.constData(), nullptr, MS_BIND, nullptr) == 0;
        ok_ = mounted_ && ::mount(nullptr, path_.constData(), nullptr,
                                  MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFile() {
        if (mounted_) ::umount(path_.constData());
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool ok() const { return ok_; }

  private:
    QByteArray path_;
    bool mounted_ = false;
    bool ok_ = false;
};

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
         RunVerify(c.host, true, out, out);
         std::fclose(out);
         EXPECT_TRUE(QFileInfo(gsDataPath + "FKLI25M.skd").isSymLink());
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
         EXPECT_EQ(c.logged("[UpdateData]:2008-03-24 ") , 1);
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
        const bool fromBrokenTicks = chart.startsWith(QLatin1String(c.brokenCode)) &&
                                     !QByteArray(c.brokenCode).isEmpty();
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

}  // namespace
}  // namespace skyloom::reliability
