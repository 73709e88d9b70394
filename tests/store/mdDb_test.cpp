/*
 * Tests the layer between connection strings and SQLite: parsing the string, opening a file under
 * the rules for its kind, running statements, and turning SQLite result codes into AppError
 * numbers. Most tests open a copy of a built template in a temporary folder, so each can write to
 * it or spoil it freely. Failures are caught by helpers that give back the error or its number,
 * with 0 for none. The password and the program folder are global state, which the fixture resets
 * around each test.
 */
#include "store/mdDb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/DbTestSupport.h"
#include "support/FilePermissions.h"

using namespace skyloom;
using skyloom::test::CopyBuiltDatabase;
using skyloom::test::ErrorOf;
using skyloom::test::Scalar;
using skyloom::test::ThrownBy;

namespace {

class DbTest : public ::testing::Test {
  protected:
    // Reset on both sides of a test: before it, because another suite in the process may have left
    // values behind, and after it, because tests here set the password and the program folder.
    void SetUp() override { ResetGlobals(); }
    void TearDown() override { ResetGlobals(); }

    // Copies the built template into the temporary folder and returns the path of the copy. The
    // default name matters where a test opens the same file again as T.skr.
    QString tickFile(const QString& name = QStringLiteral("T.skr")) {
        return CopyBuiltDatabase(dir, QStringLiteral("Template1R.skr"), name);
    }
    // Hidden entries count too, so a stray dot file would also show up as something created.
    QStringList entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(DbTest, ParsesTheTemplateFormAndPathsHoldingSemicolons) {
    struct Case {
        QString text;
        QString path;
        QString password;
        bool readOnly;
    };
    // Keys match in any case and with spaces around them. A known key ends the path, as User ID
    // does, while "y=1.skr" stays in it. A password may hold a semicolon as well: "a;b" comes back
    // whole. Only Mode=Read sets readOnly; ReadWrite leaves it false.
    const Case cases[] = {
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/p/FKLI1.skr;Persist Security "
         "Info=False; Jet OLEDB:Database Password=Kestrelwood",
         "/p/FKLI1.skr", "Kestrelwood", false},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/p/FKLI1.skr;Persist Security "
         "Info=False; Jet OLEDB:Database Password=Kestrelwood;Mode=Read",
         "/p/FKLI1.skr", "Kestrelwood", true},
        // A ';' followed by anything but a known key stays in the path.
        {"Data Source=/p/a;b/x;y=1.skr;Mode=Read", "/p/a;b/x;y=1.skr", "", true},
        {"Data Source=/p/a; b.skr; Jet OLEDB:Database Password=pw", "/p/a; b.skr", "pw", false},
        {"data source=/p/x.skr;MODE=read;jet oledb:database password=pw;", "/p/x.skr", "pw", true},
        {"Data Source=/p/x.skr;Mode=ReadWrite", "/p/x.skr", "", false},
        {"Data Source= /p/x.skr ;User ID=Admin;Password=", "/p/x.skr", "", false},
        {"Data Source=/p/x.skr;Jet OLEDB:Engine Type=5;Jet OLEDB:Database Password=a;b", "/p/x.skr",
         "a;b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const ConnectionTarget t = ParseConnectionString(c.text);
        EXPECT_EQ(t.path, c.path);
        EXPECT_EQ(t.password, c.password);
        EXPECT_EQ(t.readOnly, c.readOnly);
    }
    // No text at all, no Data Source key, the key with an empty value, and the key without an
    // equals sign: none of them yields a path, so each is refused while parsing, before a file is
    // touched.
    for (const QString& bad :
         {QString(), QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0"),
          QStringLiteral("Data Source=;Mode=Read"), QStringLiteral("Data Source")}) {
        EXPECT_EQ(ThrownBy([&] { (void)ParseConnectionString(bad); }).number(),
                  ErrNo::InvalidArgument)
            << bad.toStdString();
    }
}

TEST_F(DbTest, OpeningAMissingFileFailsAndCreatesNothing) {
    const QString missing = dir.filePath("Missing.skr");
    // All four combinations matter, since SQLite by default creates a missing file when it opens
    // one for writing. The folder must still be empty afterwards.
    for (bool readOnly : {false, true}) {
        for (FileKind kind : {FileKind::Plain, FileKind::TickOrChart}) {
            const AppError e = ThrownBy(
                [&] { (void)Connection::open(ConnectionStringFor(missing, readOnly), kind); });
            EXPECT_EQ(e.number(), ErrNo::FileNotFound);
            EXPECT_EQ(e.description(), "File not found: " + missing);
        }
    }
    EXPECT_TRUE(entries().isEmpty()) << entries().join(' ').toStdString();

    // A folder is not a database file either.
    EXPECT_EQ(ThrownBy([&] { (void)Connection::open(ConnectionStringFor(dir.path())); }).number(),
              ErrNo::PathAccess);
}

TEST_F(DbTest, UnreadableFileIsPermissionDenied) {
    const test::WithoutFileOverride modesBind;
    // A user such as root reads files whatever their mode. Where that cannot be switched off, the
    // open would succeed and the test would prove nothing.
    if (!modesBind.active()) GTEST_SKIP() << "cannot make file modes bind this user";
    const QString file = tickFile();
    // Write permission alone: the file exists but cannot be read, which must give a different
    // error from a missing file.
    QFile(file).setPermissions(QFileDevice::WriteOwner);
    const AppError e = ThrownBy([&] { (void)Connection::open(ConnectionStringFor(file)); });
    EXPECT_EQ(e.number(), ErrNo::PermissionDenied);
    EXPECT_EQ(e.description(), "Permission denied: " + file);
}

TEST_F(DbTest, UriAndMemoryLikeNamesOpenAsPlainFiles) {
    // Relative names like these would be a URI or an in-memory database.
    const QString old = QDir::currentPath();
    // The names have to be relative, because behind an absolute path they would lose their special
    // meaning. The working directory belongs to the whole process and is put back at the end.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const QString& name : {QStringLiteral("file:T.skr"), QStringLiteral(":memory:")}) {
        tickFile(name);
        Connection db = Connection::open("Data Source=" + name);
        // The count of 0 shows that the copied file was opened: a new in-memory database would
        // have no Counter table, and the query would fail.
        EXPECT_EQ(Scalar(db, "SELECT count(*) FROM Counter").toLongLong(), 0) << name.toStdString();
    }
    QDir::setCurrent(old);
}

TEST_F(DbTest, ReadModeRefusesWrites) {
    const QString file = tickFile();
    // The bytes from before the open, compared at the end to show that opening, reading and the
    // refused write left no trace in the file.
    const QByteArray before = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // TickOrChart is the kind that normally switches a file to WAL, which itself writes to the
    // file. Read mode has to win over that.
    Connection db = Connection::open(ConnectionStringFor(file, true), FileKind::TickOrChart);
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM Counter").toLongLong(), 0);
    EXPECT_EQ(ErrorOf(db, "INSERT INTO Counter (No) VALUES (1)"),
              ErrNo::SqliteBase + SQLITE_READONLY);
    // A read-only connection leaves the file in the mode it has.
    EXPECT_EQ(Scalar(db, "PRAGMA journal_mode").toString(), "delete");
    db.close();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

// A link in place of a database is refused and left as it is, whatever it
// points at; a link among the folders above the file is resolved.
TEST_F(DbTest, LinksAreNeverFollowedButLinkedFoldersAre) {
    // The target is a good database, so the refusals below can only come from the link itself.
    const QString target = tickFile(QStringLiteral("target.skr"));
    const QString link = dir.path() + "/link.skr";
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
    // Points at a name that does not exist. Following it for writing would create nowhere.skr,
    // which is checked for further down.
    const QString dangling = dir.path() + "/dangling.skr";
    ASSERT_EQ(::symlink("nowhere.skr", QFile::encodeName(dangling).constData()), 0);
    for (const QString& path : {link, dangling}) {
        for (const bool readOnly : {false, true}) {
            const AppError e = ThrownBy([&] {
                (void)Connection::open(ConnectionStringFor(path, readOnly), FileKind::TickOrChart);
            });
            EXPECT_EQ(e.number(), ErrNo::PathAccess) << path.toStdString();
            EXPECT_TRUE(e.description().contains("the file is a link"))
                << e.description().toStdString();
        }
        // Copying a template onto a link is refused too, and the link must survive: neither
        // replaced by a file nor written through.
        EXPECT_EQ(ThrownBy([&] { CopyTemplate(target, path); }).number(), ErrNo::PathAccess);
        EXPECT_TRUE(QFileInfo(path).isSymLink());
    }
    // No log beside the target shows that it was never switched to WAL through the link. This has
    // to be checked before the open below, which does switch the same file.
    EXPECT_FALSE(QFile::exists(target + "-wal"));
    EXPECT_FALSE(QFile::exists(dir.path() + "/nowhere.skr"));

    // The link leads back to the temporary folder itself, so target.skr is reached through a
    // linked folder while the last part of the path is a real file.
    const QString linkedFolder = dir.path() + "/folder";
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path()).constData(),
                        QFile::encodeName(linkedFolder).constData()),
              0);
    Connection db =
        Connection::open(ConnectionStringFor(linkedFolder + "/target.skr"), FileKind::TickOrChart);
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM Counter").toLongLong(), 0);
}

// Only the build writes the templates: a connection to one, by any name, is
// read-only and leaves its journal mode alone.
TEST_F(DbTest, TemplatesOpenReadOnly) {
    // Makes the temporary folder the program folder, so that the copy placed in it under the
    // template's name stands for the template itself.
    SetProgramFolder(dir.path());
    const QString file =
        CopyBuiltDatabase(dir, QStringLiteral("Template1R.skr"), QStringLiteral("Template1R.skr"));
    // A hard link is no symbolic link, so the refusal of links does not catch it. Its path differs
    // from the template's, and only the identity of the file tells that they are the same.
    const QString second = dir.path() + "/second-name.skr";
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(second).constData()),
              0);
    for (const QString& path : {file, second}) {
        Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
        EXPECT_EQ(Scalar(db, "PRAGMA journal_mode").toString(), "delete");
        EXPECT_EQ(ErrorOf(db, "INSERT INTO Counter (No) VALUES (1)"),
                  ErrNo::SqliteBase + SQLITE_READONLY);
    }
    EXPECT_FALSE(QFile::exists(file + "-wal"));
}

TEST_F(DbTest, TickAndChartConnectionsRunInWalMode) {
    struct Case {
        FileKind kind;
        const char* journal;
        qlonglong synchronous;
    };
    // In SQLite, synchronous 2 is FULL and 1 is NORMAL. A plain file keeps the rollback journal
    // with full syncing, and a tick or chart file runs in WAL with the lighter setting. Both wait
    // up to 2000 milliseconds for a lock.
    for (const Case& c :
         {Case{FileKind::Plain, "delete", 2}, Case{FileKind::TickOrChart, "wal", 1}}) {
        // One file for each kind, because WAL mode stays with a file and would show up in a check
        // of the other kind.
        const QString file = tickFile(QStringLiteral("K%1.skr").arg(int(c.kind)));
        Connection db = Connection::open(ConnectionStringFor(file), c.kind);
        EXPECT_EQ(Scalar(db, "PRAGMA journal_mode").toString(), c.journal);
        EXPECT_EQ(Scalar(db, "PRAGMA synchronous").toLongLong(), c.synchronous);
        EXPECT_EQ(Scalar(db, "PRAGMA busy_timeout").toLongLong(), 2000);
    }
    // WAL is a property of the file: a later read-only connection still reads it in WAL.
    const QString file = tickFile(QStringLiteral("K%1.skr").arg(int(FileKind::TickOrChart)));
    {
        Connection writer = Connection::open(ConnectionStringFor(file), FileKind::TickOrChart);
        writer.execute("INSERT INTO Counter (DateTime, No) VALUES ('2003-01-15 10:00:00', 1)");
        // The writer is still open, so its row is in the log and not yet folded into the main
        // file. The reader must use the log to count 1.
        Connection reader =
            Connection::open(ConnectionStringFor(file, true), FileKind::TickOrChart);
        EXPECT_EQ(Scalar(reader, "PRAGMA journal_mode").toString(), "wal");
        EXPECT_EQ(Scalar(reader, "SELECT count(*) FROM Counter").toLongLong(), 1);
    }
}

TEST_F(DbTest, FileThatIsNotADatabaseIsAProviderFailure) {
    const QString file = dir.filePath("Junk.skr");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Nothing but the letter x, so the file lacks the header by which SQLite knows its
        // databases.
        f.write(QByteArray(8192, 'x'));
    }
    Connection plain = Connection::open(ConnectionStringFor(file));  // nothing read yet
    EXPECT_EQ(ErrorOf(plain, "SELECT count(*) FROM Counter"), ErrNo::ProviderFailure);
    // For this kind the failure comes from open() itself, because the switch to WAL has to read
    // the file. The plain open above reads nothing and fails only at its first statement.
    EXPECT_EQ(ThrownBy([&] {
                  (void)Connection::open(ConnectionStringFor(file), FileKind::TickOrChart);
              }).number(),
              ErrNo::ProviderFailure);
}

TEST_F(DbTest, StatementFailuresMapToTheirNumbers) {
    Connection db = Connection::open(ConnectionStringFor(tickFile()));
    struct Case {
        const char* sql;
        int number;
    };
    // A number of 0 means the statement ran. SQLite gives a missing table and a syntax error the
    // same general code, yet they must come out as different numbers. A second statement in the
    // text is refused, while a comment after the semicolon is not. Text holding only a comment
    // compiles to nothing, and that counts as rejected, not as success.
    const Case cases[] = {
        {"SELECT * FROM Nowhere", ErrNo::NoSuchTable},
        {"INSERT INTO Nowhere VALUES (1)", ErrNo::NoSuchTable},
        {"SELECT * FROM qFindMaxDateTimeNo", ErrNo::NoSuchTable},  // the view is a chart's only
        {"SELEC * FROM Counter", ErrNo::StatementRejected},
        {"SELECT Bogus FROM Counter", ErrNo::StatementRejected},
        {"SELECT 1; SELECT 2", ErrNo::StatementRejected},
        {"  -- nothing to run", ErrNo::StatementRejected},
        {"INSERT INTO Counter (No) VALUES ('x')", ErrNo::ConstraintRefused},
        {"SELECT 1; -- a trailing comment is fine", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(db, c.sql), c.number) << c.sql;

    // The authorizer's refusal.
    sqlite3_set_authorizer(
        db.handle(),
        [](void*, int, const char*, const char*, const char*, const char*) { return SQLITE_DENY; },
        nullptr);
    EXPECT_EQ(ErrorOf(db, "SELECT 1"), ErrNo::NotAuthorized);
    sqlite3_set_authorizer(db.handle(), nullptr, nullptr);

    // Another connection holding the write lock.
    Connection other = Connection::open(ConnectionStringFor(dir.filePath("T.skr")));
    // BEGIN IMMEDIATE takes the write lock at once, without having to write anything.
    other.execute("BEGIN IMMEDIATE");
    // Without this the insert would wait out the connection's timeout of 2000 milliseconds before
    // failing.
    sqlite3_busy_timeout(db.handle(), 0);
    EXPECT_EQ(ErrorOf(db, "INSERT INTO Counter (No) VALUES (1)"), ErrNo::ProviderFailure);
    other.execute("ROLLBACK");
}

TEST_F(DbTest, ResultCodesMapToTheErrorTable) {
    struct Case {
        int code;
        int number;
    };
    // Codes without a number of their own are added to a base of 3000: SQLITE_READONLY is 8 and
    // gives 3008, SQLITE_FULL is 13 and gives 3013. Extended codes count as their primary code,
    // held in the low byte: SQLITE_CONSTRAINT_CHECK is 275, or 256 + 19, and 19 is
    // SQLITE_CONSTRAINT.
    const Case cases[] = {
        {SQLITE_BUSY, ErrNo::ProviderFailure},
        {SQLITE_LOCKED, ErrNo::ProviderFailure},
        {SQLITE_CORRUPT, ErrNo::ProviderFailure},
        {SQLITE_NOTADB, ErrNo::ProviderFailure},
        {SQLITE_IOERR_READ, ErrNo::ProviderFailure},
        {SQLITE_CONSTRAINT_CHECK, ErrNo::ConstraintRefused},
        {SQLITE_AUTH, ErrNo::NotAuthorized},
        {SQLITE_ERROR, ErrNo::StatementRejected},
        {SQLITE_READONLY, 3008},
        {SQLITE_INTERRUPT, 3009},
        {SQLITE_FULL, 3013},
        {SQLITE_CANTOPEN, 3014},
    };
    for (const Case& c : cases) {
        // With no connection there is no message to take over, so the description is SQLite's
        // standard text for the code. SQLITE_ERROR then gives the general StatementRejected.
        const AppError e = SqliteError(nullptr, c.code);
        EXPECT_EQ(e.number(), c.number) << c.code;
        EXPECT_EQ(e.description(), QString::fromUtf8(sqlite3_errstr(c.code)));
    }
}

TEST_F(DbTest, PasswordNeverAppearsInAnErrorText) {
    // A word that would not turn up in a message by chance, so finding it in an error text means
    // the password got there.
    databasePassword = QStringLiteral("Zq9secret");
    const QString file = tickFile();
    std::vector<AppError> errors;
    const auto collect = [&](const std::function<void()>& action) {
        const AppError e = ThrownBy(action);
        // Number 0 would mean that the action threw nothing, and the search below would then pass
        // on an empty text. The assertion leaves only this lambda, not the test.
        ASSERT_NE(e.number(), 0);
        errors.push_back(e);
    };
    collect([&] { (void)Connection::open(ConnectionStringFor(dir.filePath("Missing.skr"))); });
    // Cutting out the Data Source part makes parsing fail on a text that still carries the rest of
    // the template.
    collect([&] { (void)ParseConnectionString(ConnectionTemplate().remove("Data Source=|;")); });
    // A misspelt key leaves the password inside the path.
    collect([&] {
        (void)Connection::open("Data Source=" + dir.filePath("x.skr") +
                               ";Jet OLEDB Database Password=Zq9secret");
    });
    // Uses the password as a column name, because SQLite quotes an unknown column in its message.
    // Text that comes from SQLite has to be cleared of the password too.
    collect([&] {
        Connection db = Connection::open(ConnectionStringFor(file));
        db.execute("SELECT Zq9secret FROM Counter");
    });
    for (const AppError& e : errors) {
        // Both texts are searched, since description() and what() are separate ways for the
        // message to reach a log or a user.
        EXPECT_FALSE(e.description().contains("Zq9secret")) << e.what();
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains("Zq9secret")) << e.what();
    }
}

TEST_F(DbTest, ValuesKeepTheirTypesBothWays) {
    Connection db = Connection::open(ConnectionStringFor(tickFile()));
    struct Case {
        QVariant in;
        QVariant out;
    };
    // Integers come back as 64-bit whatever went in, true as 1 and a float as a double. 4000000000
    // does not fit a signed 32-bit integer, so it must be bound as 64-bit. Only an invalid
    // QVariant becomes NULL; a null QString is stored as empty text. The bytes 0 and 255 must pass
    // through a blob unchanged.
    const Case cases[] = {
        {QVariant(), QVariant()},
        {QVariant(42), QVariant(qlonglong(42))},
        {QVariant(qint64(1) << 40), QVariant(qlonglong(1) << 40)},
        {QVariant(uint(4000000000u)), QVariant(qlonglong(4000000000LL))},
        {QVariant(true), QVariant(qlonglong(1))},
        {QVariant(2.5), QVariant(2.5)},
        {QVariant(float(1.25f)), QVariant(1.25)},
        {QVariant(QStringLiteral("Kuala Lumpur \u00e9\u682a")),
         QVariant(QStringLiteral("Kuala Lumpur \u00e9\u682a"))},
        {QVariant(QString()), QVariant(QString(""))},
        {QVariant(QByteArray("\x00\xff", 2)), QVariant(QByteArray("\x00\xff", 2))},
    };
    Statement s = db.prepare("SELECT ?1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.typeName() ? c.in.typeName() : "null");
        s.reset();
        s.bind(1, c.in);
        ASSERT_TRUE(s.next());
        const QVariant v = s.value(0);
        // Types are compared on their own because QVariant's equality converts between numeric
        // types and would let an int pass for a 64-bit integer.
        EXPECT_EQ(v.typeId(), c.out.typeId());
        EXPECT_EQ(v.isNull(), c.out.isNull());
        EXPECT_EQ(v, c.out);
    }
    // A type without a mapping is refused, not turned into text in silence.
    EXPECT_EQ(ThrownBy([&] { s.bind(1, QVariant(QDate(2003, 1, 15))); }).number(),
              ErrNo::InvalidArgument);
    // 2 to the power 63 is one more than the largest signed 64-bit integer, the widest that SQLite
    // stores.
    EXPECT_EQ(ThrownBy([&] { s.bind(1, QVariant(qulonglong(1) << 63)); }).number(),
              ErrNo::Overflow);
    // The statement has a single parameter, so index 2 is out of range.
    EXPECT_EQ(ThrownBy([&] { s.bind(2, 1); }).number(), ErrNo::SqliteBase + SQLITE_RANGE);
    // Two parameters but one value: refused, where SQLite alone would run the statement with the
    // second one as NULL.
    EXPECT_EQ(ThrownBy([&] { db.execute("SELECT ?1, ?2", {1}); }).number(), ErrNo::InvalidArgument);
}

TEST_F(DbTest, ColumnsByNameOrPositionAndResetRunsAgain) {
    Connection db = Connection::open(ConnectionStringFor(tickFile()));
    for (int no : {1, 2, 3})
        db.execute("INSERT INTO Counter (DateTime, No, Price, Type) VALUES (?1, ?2, 9.5, 'B')",
                   {"2003-01-15 10:00:00", no});
    EXPECT_EQ(db.lastInsertRowId(), 3);
    // Rows 2 and 3 match, so changes() reports 2.
    db.execute("UPDATE Counter SET Type = 'S' WHERE No >= ?1", {2});
    EXPECT_EQ(db.changes(), 2);

    // Backquotes and square brackets are both accepted by SQLite as quotes around a name. The
    // second column can be reached only by its alias, and names match in any case.
    Statement s = db.prepare(
        "SELECT `DateTime`, [No] AS Number, Price FROM Counter WHERE No > ?1 "
        "ORDER BY No");
    s.bind(1, 1);
    EXPECT_EQ(s.columnCount(), 3);
    EXPECT_EQ(s.columnName(1), "Number");
    ASSERT_TRUE(s.next());
    EXPECT_EQ(s.value("datetime").toString(), "2003-01-15 10:00:00");
    EXPECT_EQ(s.value("NUMBER").toLongLong(), 2);
    EXPECT_EQ(s.value(2).toDouble(), 9.5);
    // Valid positions are 0 to 2, so 3 and -1 lie just outside. A name that was not selected gets
    // the same error number as a bad position.
    for (const auto& bad : std::initializer_list<std::function<void()>>{
             [&] { (void)s.value("Volume"); }, [&] { (void)s.value(3); },
             [&] { (void)s.value(-1); }, [&] { (void)s.columnName(3); }})
        EXPECT_EQ(ThrownBy(bad).number(), ErrNo::StatementRejected);
    ASSERT_TRUE(s.next());
    EXPECT_FALSE(s.next());

    s.reset();  // the bound value stays
    // Had the bound 1 been lost, "No > NULL" would match no row. The run starts again at row 2.
    ASSERT_TRUE(s.next());
    EXPECT_EQ(s.value(1).toLongLong(), 2);
}

TEST_F(DbTest, ConnectionsAndStatementsMoveAndClose) {
    Connection first = Connection::open(ConnectionStringFor(tickFile()));
    Statement s = first.prepare("SELECT count(*) FROM Counter");
    // The statement was prepared before the move and is still used after it, so moving a
    // connection must hand over the same database handle and not open a new one.
    Connection second = std::move(first);
    EXPECT_FALSE(
        first.isOpen());  // NOLINT(bugprone-use-after-move): a moved-from connection is closed
    ASSERT_TRUE(second.isOpen());
    EXPECT_EQ(Scalar(second, "SELECT 7").toLongLong(), 7);

    Statement moved = std::move(s);
    EXPECT_FALSE(s.isValid());  // NOLINT(bugprone-use-after-move)
    // A moved-from statement reports an error of its own when used and does not pass a null handle
    // on to SQLite.
    EXPECT_EQ(ThrownBy([&] { (void)s.next(); }).number(), ErrNo::InvalidArgument);

    ASSERT_TRUE(moved.next());
    EXPECT_EQ(moved.value(0).toLongLong(), 0);

    // A statement may outlive the close of its connection: the handle is
    // released when the statement goes.
    second.close();
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(ThrownBy([&] { (void)second.prepare("SELECT 1"); }).number(), ErrNo::InvalidArgument);
}

TEST_F(DbTest, CachedStatementsAreCompiledOnceAndHandedOutFresh) {
    Connection db = Connection::open(ConnectionStringFor(tickFile()));
    for (int no : {1, 2, 3})
        db.execute("INSERT INTO Counter (DateTime, No) VALUES ('2003-01-15 10:00:00', ?1)", {no});
    // The second column shows whether a value is bound: 0 while ?1 has one, 1 when it is NULL
    // because nothing is bound.
    const QString sql = QStringLiteral("SELECT No, ?1 IS NULL FROM Counter ORDER BY No");

    Statement& first = db.cached(sql);
    sqlite3_stmt* const compiled = first.handle();
    first.bindInt(1, 7);
    ASSERT_TRUE(first.next());
    EXPECT_EQ(first.value(0).toLongLong(), 1);
    EXPECT_EQ(first.value(1).toLongLong(), 0);

    // The same statement again, part way through its rows and with a value
    // bound: back at the first row with nothing bound.
    Statement& again = db.cached(QString(sql));  // equal text, another string
    // Both references name one object, so asking for the same text again rewinds the statement for
    // whoever still holds it. A caller must finish its rows before the text is asked for again,
    // and the same text cannot be run twice at once.
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(again.handle(), compiled);
    ASSERT_TRUE(again.next());
    EXPECT_EQ(again.value(0).toLongLong(), 1);
    EXPECT_EQ(again.value(1).toLongLong(), 1);

    // Other text is another statement; the first stays usable.
    Statement& other = db.cached(QStringLiteral("SELECT count(*) FROM Counter"));
    EXPECT_NE(other.handle(), compiled);
    ASSERT_TRUE(other.next());
    EXPECT_EQ(other.value(0).toLongLong(), 3);
    // Adding another statement must not drop or recompile the first one.
    EXPECT_EQ(db.cached(sql).handle(), compiled);

    // Text that does not compile is refused each time and never kept.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ThrownBy([&] { (void)db.cached(QStringLiteral("SELEC 1")); }).number(),
                  ErrNo::StatementRejected);
}

TEST_F(DbTest, CachedStatementsGoWithTheirConnection) {
    // A connection closes for good only once its statements are gone: the
    // last one on a WAL file then folds the log back and removes it.
    const QString file = tickFile();
    const QString wal = file + "-wal";
    // Runs the insert through the cache, so that a cached statement exists when the connection
    // closes. next() is what executes it, and it returns false because an INSERT yields no rows.
    const auto useCache = [](Connection& db) {
        Statement& insert = db.cached(QStringLiteral("INSERT INTO Counter (No) VALUES (?1)"));
        insert.bindInt(1, 1);
        EXPECT_FALSE(insert.next());
    };
    {
        Connection db = Connection::open(ConnectionStringFor(file), FileKind::TickOrChart);
        useCache(db);
        // The log has to exist here, or its absence after close() would prove nothing.
        ASSERT_TRUE(QFile::exists(wal));
        db.close();
        EXPECT_FALSE(QFile::exists(wal));
        EXPECT_EQ(ThrownBy([&] { (void)db.cached(QStringLiteral("SELECT 1")); }).number(),
                  ErrNo::InvalidArgument);
    }
    {
        Connection db = Connection::open(ConnectionStringFor(file), FileKind::TickOrChart);
        useCache(db);
        Connection moved = std::move(db);  // the statements move with it
        useCache(moved);
        // Assigning over an open connection must release its cached statements before its handle,
        // or the log of the first file would stay behind. The new connection uses a different file
        // so that it cannot keep that log in place itself.
        moved = Connection::open(ConnectionStringFor(tickFile("Other.skr")), FileKind::TickOrChart);
        EXPECT_FALSE(QFile::exists(wal));  // the replaced connection is closed for good
        // Same text, new connection: the statement must be compiled afresh for Other.skr, not
        // taken from the replaced connection.
        useCache(moved);
    }
    EXPECT_FALSE(QFile::exists(wal));
    Connection check = Connection::open(ConnectionStringFor(file));
    // Three inserts reached this file: one in the first block, then one before and one after the
    // move. The fourth went to Other.skr.
    EXPECT_EQ(Scalar(check, "SELECT count(*) FROM Counter").toLongLong(), 3);
}

TEST_F(DbTest, TypedValuesBindAsTheirVariants) {
    Connection db = Connection::open(ConnectionStringFor(tickFile()));
    // typeof() gives SQLite's own storage class, which tells text from a blob or an integer from a
    // real even where the values read back compare equal.
    Statement s = db.prepare("SELECT ?1, typeof(?1)");
    // Runs one binding and returns the value with its storage class. The reset ends the run, so
    // that the next binding starts on an idle statement.
    const auto bound = [&s](const std::function<void()>& bind) {
        bind();
        EXPECT_TRUE(s.next());
        const QVariant v = s.value(0);
        const QString type = s.value(1).toString();
        s.reset();
        return std::pair(v, type);
    };
    // The only character outside ASCII comes last: 101 characters, but 102 bytes in UTF-8. A
    // length taken in characters would cut the text short.
    const QString longText = QString(100, 'x') + QStringLiteral("\u00e9");
    struct Case {
        std::function<void()> typed;
        QVariant variant;
    };
    // Each typed call stands beside the variant that must give the same result. The explicit
    // lengths count bytes: 19 for the date and time, and 4 for a text that runs on past a zero
    // byte. A null QString becomes empty text here as well; only bindNull() gives NULL.
    const Case cases[] = {
        {[&] { s.bindInt(1, qint64(1) << 40); }, QVariant(qlonglong(1) << 40)},
        {[&] { s.bindInt(1, -7); }, QVariant(-7)},
        {[&] { s.bindDouble(1, 2.5); }, QVariant(2.5)},
        {[&] { s.bindDouble(1, -0.0); }, QVariant(-0.0)},
        {[&] { s.bindText(1, "2003-01-15 10:00:00", 19); }, QVariant("2003-01-15 10:00:00")},
        {[&] { s.bindText(1, "ab\0c", 4); }, QVariant(QString::fromLatin1("ab\0c", 4))},
        {[&] { s.bindText(1, QStringView(u"B")); }, QVariant(QStringLiteral("B"))},
        {[&] { s.bindText(1, QStringView(u"Kuala \u00e9\u682a")); },
         QVariant(QStringLiteral("Kuala \u00e9\u682a"))},
        {[&] { s.bindText(1, longText); }, QVariant(longText)},
        {[&] { s.bindText(1, QString(QLatin1String(""))); }, QVariant(QString(QLatin1String("")))},
        {[&] { s.bindText(1, QString()); }, QVariant(QString())},
        {[&] { s.bindNull(1); }, QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant.toString().toStdString());
        const auto typed = bound(c.typed);
        // Binds through the same statement as the typed call, so any difference comes from the
        // binding alone.
        const auto variant = bound([&] { s.bind(1, c.variant); });
        EXPECT_EQ(typed.second, variant.second);
        EXPECT_EQ(typed.first, variant.first);
        EXPECT_EQ(typed.first.isNull(), variant.first.isNull());
    }
    EXPECT_EQ(ThrownBy([&] { s.bindInt(2, 1); }).number(), ErrNo::SqliteBase + SQLITE_RANGE);

    // New values start a new run, as with bind().
    Statement rows = db.prepare(
        "SELECT value FROM (SELECT 1 AS value UNION ALL SELECT 2) "
        "WHERE value >= ?1 ORDER BY value");
    rows.bindInt(1, 1);
    ASSERT_TRUE(rows.next());
    // Bound in the middle of a run and without a reset(). SQLite refuses to bind to a running
    // statement, so the typed call has to reset it first. With ?1 at 2, the only row left is 2.
    rows.bindInt(1, 2);
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toLongLong(), 2);
    EXPECT_FALSE(rows.next());
}
