/*
 * Checks how the paths of the main, template, tick and chart files are formed, which codes may
 * name a file, what the connection strings say and how a template is copied to a new database.
 * Each test works in its own temporary folder with a program and a data folder below it, set
 * through SetProgramFolder and gsDataPath before any path is asked for. Errors are caught with
 * ThrownBy and compared by number, and folder listings show that a copy leaves no extra file
 * behind, whether it succeeds or fails.
 */
#include "store/DataFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "store/DbTestSupport.h"
#include "store/mdDb.h"
#include "support/FilePermissions.h"

using namespace skyloom;
using skyloom::test::Scalar;
using skyloom::test::ThrownBy;

namespace {

class DataFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetGlobals();
        // The program folder is saved and put back by hand in TearDown, so that later tests in the
        // same process do not get a path into a deleted temporary folder.
        oldProgramFolder = ProgramFolder();
        // Both folders end in a slash because file names are appended to them directly.
        SetProgramFolder(dir.path() + "/program/");
        gsDataPath = dir.path() + "/data/";
        QDir().mkpath(dir.path() + "/program");
        QDir().mkpath(gsDataPath);
    }
    void TearDown() override {
        SetProgramFolder(oldProgramFolder);
        ResetGlobals();
    }

    // A failed ASSERT here leaves only this helper; the calling test goes on with the failure
    // recorded.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(bytes);
    }
    // A file that cannot be opened reads as empty, so the tests compare with content that is not
    // empty.
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Hidden entries are listed as well, so a leftover temporary whose name starts with a dot
    // would show up. The order by name makes the list comparable as a whole.
    QStringList entries(const QString& folder) const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    QTemporaryDir dir;
    QString oldProgramFolder;
};

}  // namespace

TEST_F(DataFilesTest, FilesAreNamedInTheirFolders) {
    // Tick databases belong to the program folder, while charts and the stock list belong to the
    // data folder.
    const QString program = dir.path() + "/program/";
    const QString data = gsDataPath;
    EXPECT_EQ(MainDatabasePath(), program + "SkyloomLive.skd");
    EXPECT_EQ(TickTemplatePath(), program + "Template1R.skr");
    EXPECT_EQ(ChartTemplatePath(), program + "Template2R.skr");
    EXPECT_EQ(TickDatabasePath("COMPOSITE"), program + "COMPOSITE.skr");
    EXPECT_EQ(StockListPath(), data + "stckinfo.skd");

    struct Chart {
        const char* code;
        qint16 compression;
        const char* type;
        const char* name;
    };
    // The name does not separate code and number: ABC 10 T and ABC1 1 T share a file.
    for (const Chart& c : {Chart{"ABC", 10, "T", "ABC10T.skd"}, Chart{"ABC1", 1, "T", "ABC11T.skd"},
                           Chart{"ABC", 0, "M", "ABC0M.skd"}, Chart{"FKLI1", 5, "M", "FKLI15M.skd"},
                           Chart{"FKLI1", 32767, "T", "FKLI132767T.skd"}})
        EXPECT_EQ(ChartFilePath(c.code, c.compression, c.type), data + c.name) << c.name;

    // Only the last extension is replaced, so A.B.skr becomes A.B.tmp and not A.tmp. The copy
    // stays in the folder of its file.
    for (const auto& [file, copy] : {std::pair{program + "FKLI1.skr", program + "FKLI1.tmp"},
                                     {data + "FKLI15M.skd", data + "FKLI15M.tmp"},
                                     {program + "A.B.skr", program + "A.B.tmp"}})
        EXPECT_EQ(CompactionCopyPath(file), copy);
}

TEST_F(DataFilesTest, CounterCodesThatCannotNameAFileAreRefused) {
    // These are the empty code, leading dots, both kinds of path separator, control characters up
    // to 0x85, wildcards and a code one character over the limit of 200. The NUL case passes its
    // length, as a plain literal would end at the NUL and give the valid code "a".
    const QString invalid[] = {"",
                               ".",
                               "..",
                               "../x",
                               ".hidden",
                               "a/b",
                               "a\\b",
                               QString::fromLatin1("a\0b", 3),
                               "a\tb",
                               "a\nb",
                               QString("a") + QChar(0x7f),
                               QString("a") + QChar(0x85),
                               "FKLI*",
                               "FKLI?",
                               QString(201, 'A')};
    for (const QString& code : invalid) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_FALSE(IsValidCounterCode(code));
        // ThrownBy returns number 0 when nothing is thrown, so a code accepted by mistake fails
        // the comparison below.
        const AppError e = ThrownBy([&] { (void)TickDatabasePath(code); });
        EXPECT_EQ(e.number(), ErrNo::PathAccess);
        EXPECT_EQ(e.description(), "Invalid counter code: " + code);
        EXPECT_EQ(ThrownBy([&] { (void)ChartFilePath(code, 5, "M"); }).number(), ErrNo::PathAccess);
    }
    // The other side of each limit: dots inside or at the end, a blank, letters outside ASCII and
    // exactly 200 characters are accepted.
    for (const QString& code :
         {QStringLiteral("FKLI1"), QStringLiteral("A.B"), QStringLiteral("a b"),
          QStringLiteral("x.."), QStringLiteral("\u682a\u5f0f"), QString(200, 'A')}) {
        EXPECT_TRUE(IsValidCounterCode(code)) << code.toStdString();
        EXPECT_NO_THROW((void)TickDatabasePath(code));
    }

    // A template's name, in any letter case, names no tick database; the
    // chart names made from it still name charts.
    for (const QString& code : {QStringLiteral("Template1R"), QStringLiteral("template2r"),
                                QStringLiteral("TEMPLATE1R")}) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_FALSE(IsValidCounterCode(code));
        EXPECT_EQ(ThrownBy([&] { (void)TickDatabasePath(code); }).number(), ErrNo::PathAccess);
        // The number and type make it another name, Template1R5M, which cannot meet the template's
        // file.
        EXPECT_NO_THROW((void)ChartFilePath(code, 5, "M"));
    }
    // The whole name must match a template: a longer name or another digit is an ordinary code.
    EXPECT_TRUE(IsValidCounterCode("Template1RX"));
    EXPECT_TRUE(IsValidCounterCode("Template3R"));

    // The whole chart name is checked, type included, and needs the data folder.
    EXPECT_EQ(ThrownBy([] { (void)ChartFilePath("ABC", 5, "/M"); }).number(), ErrNo::PathAccess);
    // The code is short enough by itself, but 1 + 1 + 199 characters make a chart name of 201, one
    // over the limit.
    EXPECT_EQ(ThrownBy([] { (void)ChartFilePath("A", 5, QString(199, 'M')); }).number(),
              ErrNo::PathAccess);
    // With no data folder set the call must throw rather than return a bare file name, which would
    // land in the current directory.
    gsDataPath.clear();
    EXPECT_EQ(ThrownBy([] { (void)ChartFilePath("ABC", 5, "M"); }).number(), ErrNo::PathAccess);
}

TEST_F(DataFilesTest, ConnectionStringsCarryPathPasswordAndMode) {
    databasePassword = "Kestrelwood";
    // The bar after "Data Source=" marks the place where ConnectionStringFor puts the path.
    EXPECT_EQ(ConnectionTemplate(),
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=|;Persist Security Info=False; Jet "
              "OLEDB:Database Password=Kestrelwood");
    // The path holds the characters the string itself uses: semicolon, bar and equals sign. They
    // go in unquoted, so a reader that split at each semicolon would end the path at "odd".
    const QString path = dir.path() + "/odd; name|with=signs.skr";
    EXPECT_EQ(ConnectionStringFor(path),
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path +
                  ";Persist Security Info=False; Jet OLEDB:Database Password=Kestrelwood");
    EXPECT_EQ(ConnectionStringFor(path, true), ConnectionStringFor(path) + ";Mode=Read");

    // What the strings say is what the connection layer reads back.
    for (bool readOnly : {false, true}) {
        const ConnectionTarget t = ParseConnectionString(ConnectionStringFor(path, readOnly));
        EXPECT_EQ(t.path, path);
        EXPECT_EQ(t.password, "Kestrelwood");
        EXPECT_EQ(t.readOnly, readOnly);
    }
}

TEST_F(DataFilesTest, CopyTemplateReplacesTheFileWhole) {
    const QString templ = skyloom::test::CopyBuiltDatabase(dir, "Template2R.skr");
    const QString destination = gsDataPath + "FKLI15M.skd";
    // If the template were written over the old bytes without cutting the file, the tail of x's
    // would remain and the comparison would fail.
    write(destination, QByteArray(100000, 'x'));  // larger than the template

    CopyTemplate(templ, destination);
    EXPECT_EQ(read(destination), read(templ));
    EXPECT_EQ(entries(gsDataPath), QStringList{"FKLI15M.skd"});  // no temporary left behind

    // The copy must also open as a database; the view gives no row at all while there are no bars.
    Connection db = Connection::open(ConnectionStringFor(destination), FileKind::TickOrChart);
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM qFindMaxDateTimeNo").toLongLong(), 0);
}

TEST_F(DataFilesTest, CopyTemplateFailuresLeaveTheDestinationAlone) {
    const QString templ = skyloom::test::CopyBuiltDatabase(dir, "Template1R.skr");
    const QString destination = gsDataPath + "FKLI1.skr";
    write(destination, "ticks");

    // The source fails first here: a missing file and a folder both count as not found, and the
    // old content stays.
    const AppError missing = ThrownBy([&] { CopyTemplate(dir.path() + "/None.skr", destination); });
    EXPECT_EQ(missing.number(), ErrNo::FileNotFound);
    EXPECT_EQ(missing.description(), "File not found: " + dir.path() + "/None.skr");
    EXPECT_EQ(ThrownBy([&] { CopyTemplate(gsDataPath, destination); }).number(),
              ErrNo::FileNotFound);  // a folder is no template
    EXPECT_EQ(read(destination), "ticks");

    // Now the template is good and the destination fails, once because its folder does not exist
    // and once because a folder already has its name.
    EXPECT_EQ(ThrownBy([&] { CopyTemplate(templ, dir.path() + "/nowhere/FKLI1.skr"); }).number(),
              ErrNo::PathAccess);
    QDir().mkpath(gsDataPath + "Folder.skr");
    EXPECT_EQ(ThrownBy([&] { CopyTemplate(templ, gsDataPath + "Folder.skr"); }).number(),
              ErrNo::PathAccess);
    // Neither failure left a partial or temporary file next to the destination.
    EXPECT_EQ(entries(gsDataPath), (QStringList{"FKLI1.skr", "Folder.skr"}));
}

TEST_F(DataFilesTest, CopyTemplateWithoutPermissionIsError70) {
    // A privileged user may pass over file modes, and then the copies below would succeed; the
    // test is skipped when that cannot be switched off.
    const test::WithoutFileOverride modesBind;
    if (!modesBind.active()) GTEST_SKIP() << "cannot make file modes bind this user";
    const QString templ = skyloom::test::CopyBuiltDatabase(dir, "Template1R.skr");
    const QString destination = gsDataPath + "FKLI1.skr";
    write(destination, "ticks");

    // The folder loses its write permission while the old file keeps its own. Writing over that
    // file in place would still work, so the expected error shows that the copy needs to create an
    // entry in the folder.
    QFile(gsDataPath).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const AppError folder = ThrownBy([&] { CopyTemplate(templ, destination); });
    // Given back before the checks, because the second case needs a writable folder to fail on the
    // template alone, and the temporary folder must be removable at the end.
    QFile(gsDataPath)
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(folder.number(), ErrNo::PermissionDenied);
    EXPECT_EQ(read(destination), "ticks");

    // The template can now be written but not read, so this time the source is what denies
    // permission.
    QFile(templ).setPermissions(QFileDevice::WriteOwner);
    EXPECT_EQ(ThrownBy([&] { CopyTemplate(templ, destination); }).number(),
              ErrNo::PermissionDenied);
    EXPECT_EQ(entries(gsDataPath), QStringList{"FKLI1.skr"});
}

// A code names its counter's files whatever its letter case: the file that
// exists under any case of the name (upper case first), else the upper-case
// name, so that a new file is named in upper case.
TEST_F(DataFilesTest, ACodeNamesTheExistingFileWhateverItsCase) {
    const QString program = dir.path() + "/program/";
    struct Case {
        QStringList existing;  // files in both folders before the look-up
        const char* code;
        const char* tickFile;
        const char* chartFile;  // of compression 5, type "m"
    };
    // In the first case nothing exists and "fkli1" with type "m" gives upper-case names. In the
    // fourth, Fkli1.skr wins over fkli1.SKR because "F" sorts before "f". In the fifth only tick
    // files exist, so the chart still gets a new upper-case name. The test needs a file system
    // that tells letter cases apart.
    const Case cases[] = {
        {{}, "fkli1", "FKLI1.skr", "FKLI15M.skd"},
        {{"FKLI1.skr", "FKLI15M.skd"}, "fKlI1", "FKLI1.skr", "FKLI15M.skd"},
        {{"fkli1.skr", "fkli15m.skd"}, "FKLI1", "fkli1.skr", "fkli15m.skd"},
        {{"Fkli1.skr", "fkli1.SKR", "fkli15m.skd"}, "fkli1", "Fkli1.skr", "fkli15m.skd"},
        {{"fkli1.skr", "FKLI1.skr"}, "fkli1", "FKLI1.skr", "FKLI15M.skd"},
        // Only ASCII letters fold, as the databases compare codes.
        {{"\u00e9.skr"}, "\u00c9", "\u00c9.skr", "\u00c95M.skd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Files of the case before would match the next code too, so both folders are emptied
        // first.
        for (const QString& folder : {program, gsDataPath})
            for (const QString& name : entries(folder)) QFile::remove(folder + name);
        for (const QString& name : c.existing) {
            // Every name goes into both folders, so a look-up also has to pass over files with the
            // other extension.
            write(program + name, "x");
            write(gsDataPath + name, "x");
        }
        EXPECT_EQ(TickDatabasePath(QString::fromUtf8(c.code)),
                  program + QString::fromUtf8(c.tickFile));
        EXPECT_EQ(ChartFilePath(QString::fromUtf8(c.code), 5, "m"),
                  gsDataPath + QString::fromUtf8(c.chartFile));
    }
}
