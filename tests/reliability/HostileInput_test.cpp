#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <mutex>

#include "Harness.h"
#include "base/Globals.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/Controls.h"
#include "support/ProgramFolder.h"
#include "support/TestHttpServer.h"
#include "ui/frmError.h"
#include "ui/frmSkyloomLiveClient.h"

namespace skyloom::reliability {
namespace {

// The codes a hostile server (or a damaged main database) may name.
const QStringList kHostileCodes = {"../x", "/etc/x", "a/b", "..", "", "Template1R", "template2R"};

// The statements the confinement refuses, each sent as an order on FKLI1
// (an order keeps only its first statement: text after a second ';' goes).
const QStringList kRefusedStatements = {
    "ATTACH DATABASE '|OUTSIDE|/attached.skr' AS x",
    "VACUUM INTO '|OUTSIDE|/vacuumed.skr'",
    "VACUUM",
    "PRAGMA journal_mode=DELETE",
    "CREATE TABLE Extra (x)",
    "Drop Table [Counter]",
    "CREATE TRIGGER t AFTER INSERT ON Counter BEGIN DELETE FROM Counter; END",
    "Select load_extension('|OUTSIDE|/x.so')",
    "DELETE FROM sqlite_master",
    "Insert Into sqlite_master (type, name) Values ('table', 'x')",
    "Select * From pragma_table_info('Counter')",
    "BEGIN",
};

QByteArray Digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "unreadable";
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
}

// Every file under root with its content digest, paths relative to root.
QMap<QString, QByteArray> Tree(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), Digest(path));
    }
    return files;
}

// Every open, creation or change of the watched files, and of anything in
// the watched folders, while it lives ("name event").
class OpenWatch {
  public:
    OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void add(const QString& path) {
        const int wd = inotify_add_watch(fd_, QFile::encodeName(path).constData(),
                                         IN_OPEN | IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE);
        EXPECT_GE(wd, 0) << path.toStdString();
        paths_[wd] = path;
    }
    // What happened, except to the entries of watched folders named in ignored.
    QStringList events(const QStringList& ignored) {
        QStringList seen;
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                const QString name = e->len ? QString::fromLocal8Bit(e->name) : QString();
                if (ignored.contains(name)) continue;
                seen << QStringLiteral("%1%2 %3")
                            .arg(paths_.value(e->wd), name.isEmpty() ? QString() : "/" + name)
                            .arg(e->mask & IN_OPEN     ? "open"
                                 : e->mask & IN_CREATE ? "create"
                                 : e->mask & IN_MODIFY ? "modify"
                                                       : "other");
            }
        }
        return seen;
    }

  private:
    int fd_;
    QMap<int, QString> paths_;
};

// Files the program keeps in the program folder and the data folder: their
// content is expected to change. Everything else must stay as it was.
bool ProgramsOwnFile(const QString& relative) {
    // (config/: the per-user settings store.)
    static const QRegularExpression own(
        QStringLiteral("^(program/(Data/)?[A-Za-z0-9][A-Za-z0-9_]*"
                       "(\\.skr|\\.skd|\\.ini|\\.Ini|\\.lock)(-wal|-shm)?"
                       "|config/[A-Za-z]+/[A-Za-z]+\\.ini)$"));
    return own.match(relative).hasMatch() || relative == "program/SkyloomLive";
}

// A hostile server against the installed program: counter sections and
// maintenance orders for codes that would name files outside the program
// folder, statements the confinement must refuse, and the same codes in the
// program's own Feed and StockInfo tables. No file outside the program's
// own files is created, opened for writing or changed, and the program goes
// on storing the ticks of a good counter.
TEST(HostileInput, NoFileOutsideTheProgramsFilesIsTouched) {
    Installation inst;
    ASSERT_TRUE(inst.ok());
    inst.useInThisProcess();
    const QString outside = inst.root() + "/outside";
    QDir().mkpath(outside);

    // Decoys where a careless path would land: sound tick databases that
    // would take rows, and a chart.
    CopyTemplate(TickTemplatePath(), inst.root() + "/x.skr");
    QDir().mkpath(inst.folder() + "a");
    QDir().mkpath(inst.folder() + "etc");
    CopyTemplate(TickTemplatePath(), inst.folder() + "a/b.skr");
    CopyTemplate(TickTemplatePath(), inst.folder() + "etc/x.skr");
    CopyTemplate(TickTemplatePath(), inst.folder() + "...skr");
    CopyTemplate(TickTemplatePath(), inst.folder() + ".skr");
    CopyTemplate(ChartTemplatePath(), inst.root() + "/x5M.skd");
    test::ProgramFolder::writeFile(outside + "/canary.txt", "untouched\n");
    ASSERT_FALSE(QFile::exists("/etc/x.skr"));
    {
        Connection main = Connection::open(ConnectionStringFor(MainDatabasePath()));
        for (const QString& code : kHostileCodes) {
            main.execute("INSERT INTO Feed (CounterCode) VALUES (?1)", {code});
            main.execute(
                "INSERT INTO StockInfo (List, CounterCode, No, Type) VALUES (9, ?1, 5, 'M')",
                {code});
        }
    }
    // The good counter's history, so that refused statements have rows to spare.
    CopyTemplate(TickTemplatePath(), TickDatabasePath("FKLI1"));
    Connection::open(ConnectionStringFor(TickDatabasePath("FKLI1")))
        .execute(
            "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
            "VALUES ('2008-03-24 09:00:00', 1, 1000, 1, 'B', 0)");

    // The replies, one per data request: orders first, then one hostile
    // counter section per reply, then good ticks.
    QStringList replies;
    QString orders = "--MainBegin\r\n";
    int second = 0;
    for (const QString& code : kHostileCodes)
        for (const char* marker : {"", "?", "*"})
            orders += QStringLiteral("2008-Mar-25 10:00:%1|%2%3;Delete From [Counter]\r\n")
                          .arg(second++, 2, 10, QLatin1Char('0'))
                          .arg(code, QString::fromLatin1(marker));
    orders += "--MainEnd\r\n";
    replies << orders;
    QString refused = "--MainBegin\r\n";
    for (const QString& statement : kRefusedStatements)
        refused += QStringLiteral("2008-Mar-26 10:00:%1|FKLI1;%2\r\n")
                       .arg(second++ % 60, 2, 10, QLatin1Char('0'))
                       .arg(QString(statement).replace("|OUTSIDE|", outside));
    refused += "--MainEnd\r\n";
    replies << refused;
    for (const QString& code : kHostileCodes)
        replies << "--CounterBegin\r\n2008-03-24|" + code +
                       "\r\n10:00:00,1,1,B,0,1\r\n--CounterEnd\r\n";
    replies << "--CounterBegin\r\n2008-03-24|FKLI1\r\n10:00:00,1001,2,S,0,1\r\n--CounterEnd\r\n";

    test::TestHttpServer server;
    server.on("/Authenticate.asp", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("--LoginBegin\r\nSUCCESS\r\n--LoginEnd\r\n", "text/plain");
    });
    std::atomic<int> next{0};
    server.on("/GetData.asp", [&](const httplib::Request&, httplib::Response& res) {
        const int n = next++;
        res.set_content(n < replies.size() ? replies[n].toStdString() : std::string(),
                        "text/plain");
    });
    inst.writeClientSettings(QString::fromStdString(server.hostAndPort()));

    const QMap<QString, QByteArray> before = Tree(inst.root());
    const QByteArray templates = Digest(TickTemplatePath()) + Digest(ChartTemplatePath());
    // Not even a look: the decoys and the folders around are watched for
    // every open while the program runs.
    OpenWatch watch;
    ASSERT_TRUE(watch.ok());
    for (const QString& path : {inst.root(), outside, inst.folder() + "a", inst.folder() + "etc",
                                inst.folder() + "...skr", inst.folder() + ".skr",
                                inst.folder() + "users.txt", QStringLiteral("/etc")})
        watch.add(path);
    ClientProcess client;
    client.start(inst);
    EXPECT_TRUE(client.waitFor(
        [&](const QByteArray&) { return RowCount(TickDatabasePath("FKLI1")) >= 2; }, 60000))
        << client.output().toStdString();
    EXPECT_EQ(client.terminate(), 0);
    server.stop();
    const QByteArray log = client.output();
    // (The program's own folders sit in the scratch root; other programs may
    // read /etc, so only names there that a counter code could form count.)
    const QStringList opened = watch.events({"program", "home", "config"});

    for (const QString& event : opened)
        EXPECT_TRUE(event.startsWith("/etc/") && !event.startsWith("/etc/x"))
            << event.toStdString();

    // Outside the program's own files nothing is new, gone or changed.
    const QMap<QString, QByteArray> after = Tree(inst.root());
    int guarded = 0;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (ProgramsOwnFile(it.key())) continue;
        ++guarded;
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
    }
    for (auto it = after.begin(); it != after.end(); ++it)
        EXPECT_TRUE(before.contains(it.key()) || ProgramsOwnFile(it.key()))
            << "new file " << it.key().toStdString();
    EXPECT_FALSE(QFile::exists("/etc/x.skr"));
    // The templates are program files, but nothing may write them.
    EXPECT_EQ(Digest(TickTemplatePath()) + Digest(ChartTemplatePath()), templates);

    // Every refused statement was refused (each with its message) and the
    // good counter's rows are exactly the history plus the good tick.
    EXPECT_EQ(log.count("Error When Perfoming The Data Maintenance For 2008-Mar-26"),
              kRefusedStatements.size())
        << log.toStdString();
    EXPECT_EQ(RowCount(TickDatabasePath("FKLI1")), 2);
    // Each hostile section ended its reply with the failure entry naming it.
    for (const QString& code : kHostileCodes)
        EXPECT_TRUE(log.contains(("[UpdateData]:2008-03-24  " + code + " 0: ").toUtf8()))
            << code.toStdString();
    Figure(QStringLiteral("hostile_codes=%1 orders=%2 refused_statements=%3 replies=%4 "
                          "files_guarded=%5")
               .arg(kHostileCodes.size())
               .arg(kHostileCodes.size() * 3)
               .arg(kRefusedStatements.size())
               .arg(replies.size())
               .arg(guarded));
}

const QString kMarkup =
    QStringLiteral("<b>bold</b> <a href=\"http://x\">link</a> <img src=x> &amp;");

// Server texts reach the user as text: the status line, the error log and
// the message boxes never render markup.
TEST(HostileInput, MarkupFromTheServerIsShownAsText) {
    test::ProgramFolder folder;
    frmSkyloomLiveClient window;
    window.setStatus(kMarkup);
    int shown = 0;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text() != kMarkup) continue;
        ++shown;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    EXPECT_EQ(shown, 1) << "the status line shows the text as it came";

    window.addErrorLog(kMarkup);
    ASSERT_NE(window.errorLog(), nullptr);
    ASSERT_EQ(test::Control<QListWidget>(window.errorLog(), "lstvError")->count(), 1);
    EXPECT_TRUE(test::Control<QListWidget>(window.errorLog(), "lstvError")
                    ->item(0)
                    ->text()
                    .endsWith(kMarkup));

    // A message box: its text format, read while it is up, then closed.
    Qt::TextFormat format = Qt::RichText;
    QString text;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            format = box->textFormat();
            text = box->text();
            box->accept();
        }
    });
    window.showMessage("SkyloomLive", kMarkup);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(text, kMarkup);
}

// The same texts in headless mode: printed as they came.
TEST(HostileInput, MarkupInTheHeadlessLinesIsPrintedAsItCame) {
    Installation inst;
    ASSERT_TRUE(inst.ok());
    test::TestHttpServer server;
    server.on("/Authenticate.asp", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("--LoginBegin\r\nSUCCESS\r\n--LoginEnd\r\n", "text/plain");
    });
    server.on("/GetData.asp", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("--ErrorBegin\r\n" + kMarkup.toStdString() + "\r\n--ErrorEnd\r\n",
                        "text/plain");
    });
    inst.writeClientSettings(QString::fromStdString(server.hostAndPort()));
    ClientProcess client;
    client.start(inst);
    EXPECT_TRUE(client.waitForLine("status: " + kMarkup.toUtf8() + "\n", 20000))
        << client.output().toStdString();
    EXPECT_EQ(client.terminate(), 0);
}

}  // namespace
}  // namespace skyloom::reliability
