/*
 * Checks ReadIni, WriteIni and WriteIniOrThrow on real files in temporary folders, comparing raw
 * bytes so that line breaks, odd encodings and untouched lines all count. Reads follow a table of
 * file contents and expected values; writes follow a table of before and after bytes, and each
 * result is read back through ReadIni. A third table holds texts that must be refused because they
 * would not read back as written. The remaining tests cover what happens to the file itself: mode,
 * symbolic links, replacement and errors.
 */
#include "base/mdIni.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "base/AppError.h"
#include "support/FilePermissions.h"

using namespace skyloom;

namespace {

// Opened without the Text flag, so the bytes reach the disk as given. The ASSERT macros return
// from this helper only, not from the calling test.
void PutBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The marker tells a file that cannot be opened from an empty one.
QByteArray GetBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Hidden and System entries are listed too, so a leftover temporary file shows up even with a
// leading dot.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct ReadCase {
    const char* name;
    QByteArray file;
    QString section;
    QString key;
    QString expected;
    // Counts one place beyond the longest result, so 255 lets 254 UTF-16 units through.
    int size = 255;
    QString defaultValue = QStringLiteral("NONE");
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsValue) {
    const ReadCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("t.ini"));
    PutBytes(path, c.file);
    EXPECT_EQ(ReadIni(path, c.section, c.key, c.defaultValue, c.size), c.expected);
}

const QString kLong(10000, u'x');

// A value is cut to size less one, then trimmed: "ab  cd" at size 5 becomes "ab  " and then "ab",
// and the default "  abcdef" at size 4 becomes "  a" and then "a". The cut never leaves half a
// surrogate pair: size 3 has room for "a" and one unit of the emoji, so only "a" remains, while
// size 4 holds it all. OneTrailingNulRemoved passes its length, 11, because the zero bytes would
// otherwise end the text. Only the first section of a name is searched.
INSTANTIATE_TEST_SUITE_P(
    IniFiles, IniRead,
    ::testing::Values(
        ReadCase{"CrLf", "[S]\r\nk=v\r\n", "S", "k", "v"},
        ReadCase{"Lf", "[S]\nk=v\n", "S", "k", "v"},
        ReadCase{"NoFinalLineBreak", "[S]\r\nk=v", "S", "k", "v"},
        ReadCase{"NoSectionHeader", "k=v\n", "S", "k", "NONE"},
        ReadCase{"KeyInLaterSectionOnly", "[S]\n[T]\nk=v\n", "S", "k", "NONE"},
        ReadCase{"DuplicateSectionFirstWins", "[S]\nk=1\n[S]\nk=2\n", "S", "k", "1"},
        ReadCase{"OnlyFirstSectionSearched", "[S]\na=1\n[S]\nk=2\n", "S", "k", "NONE"},
        ReadCase{"DuplicateKeyFirstWins", "[S]\nk=1\nk=2\n", "S", "k", "1"},
        ReadCase{"BlanksTrimmed", "  [ S ]  \n\t k \t= \t v  w \t\n", "S", "k", "v  w"},
        ReadCase{"HeaderEndsAtFirstBracket", "[ S ]x]\nk=1\n", "S", "k", "1"},
        ReadCase{"SplitAtFirstEquals", "[S]\nk = a=b\n", "S", "k", "a=b"},
        ReadCase{"CaseBlindAscii", "[DrawSpace]\nDataPath=d\n", "Drawspace", "DATAPATH", "d"},
        ReadCase{"CaseFoldedUnicode", "[\xCE\x9B\xCE\x9F\xCE\x93\xCE\x9F\xCE\xA3]\n\xC3\x84=1\n",
                 QString::fromUtf8("λογος"), QString::fromUtf8("ä"), "1"},
        ReadCase{"CommentsNeverMatch", ";[S]\n[S]\n;k=1\n  ; k=2\nk=3\n", "S", "k", "3"},
        ReadCase{"LineWithoutEqualsIgnored", "[S]\nk\nk=2\n", "S", "k", "2"},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "1"},
        ReadCase{"LongLineWhole", "[S]\nk=" + kLong.toLatin1() + "\n", "S", "k", kLong, 32768},
        ReadCase{"LongLineCut", "[S]\nk=" + kLong.toLatin1() + "\n", "S", "k", kLong.left(254)},
        ReadCase{"NonUtf8Value", "[S]\n\xFF\xFE=1\nk=caf\xE9\n", "S", "k",
                 QStringLiteral("caf\uFFFD")},
        ReadCase{"NonUtf8NameMatchesNothing", "[S]\n\xFF=1\n", "S", QStringLiteral("\uFFFD"),
                 "NONE"},
        ReadCase{"CutToSizeLessOne", "[S]\nk=abcdef\n", "S", "k", "abc", 4},
        ReadCase{"TrimmedAfterCut", "[S]\nk=ab  cd\n", "S", "k", "ab", 5},
        ReadCase{"SizeOneGivesEmpty", "[S]\nk=abc\n", "S", "k", "", 1},
        ReadCase{"SizeZeroGivesEmpty", "[S]\nk=abc\n", "S", "k", "", 0},
        ReadCase{"SurrogatePairNotSplit", "[S]\nk=a\xF0\x9F\x98\x80\n", "S", "k", "a", 3},
        ReadCase{"SurrogatePairKept", "[S]\nk=a\xF0\x9F\x98\x80\n", "S", "k",
                 QString::fromUtf8("a\xF0\x9F\x98\x80"), 4},
        ReadCase{"OneTrailingNulRemoved", QByteArray("[S]\nk=ab\0\0\n", 11), "S", "k",
                 QString(QStringLiteral("ab")) + QChar(u'\0')},
        ReadCase{"EmptyValue", "[S]\nk=\n", "S", "k", "", 255, "D"},
        ReadCase{"MissingSection", "[S]\nk=1\n", "T", "k", "D", 255, "D"},
        ReadCase{"MissingKey", "[S]\nk=1\n", "S", "j", "D", 255, "D"},
        ReadCase{"DefaultCutAndTrimmed", "", "S", "k", "a", 4, "  abcdef"}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

TEST(IniReadFile, MissingOrNotAFileGivesDefault) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(ReadIni(dir.filePath(QStringLiteral("none.ini")), "S", "k"), "NONE");
    EXPECT_EQ(ReadIni(dir.path(), "S", "k", "D"), "D");
    EXPECT_EQ(ReadIni(QString(), "S", "k", "D"), "D");
}

struct WriteCase {
    const char* name;
    QByteArray before;
    QString section;
    QString key;
    QString value;
    QByteArray after;
};

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, ChangesOnlyWhatItMust) {
    const WriteCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("t.ini"));
    PutBytes(path, c.before);
    ASSERT_TRUE(WriteIni(path, c.section, c.key, c.value));
    EXPECT_EQ(GetBytes(path), c.after);
    // Blanks around a value are stored but trimmed on reading, hence trimmed(). The size exceeds
    // the longest value here, so nothing is cut.
    EXPECT_EQ(ReadIni(path, c.section, c.key, "NONE", 32768), c.value.trimmed());
    // No temporary file may stay behind.
    EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("t.ini")});
}

// A replaced line keeps the key's spelling and its own line break but loses the blanks around the
// names: "  K = old  \n" becomes "K=new\n" even among CRLF lines. A new key goes after the last
// line of its section that is not blank, so z=3 lands below "; note" and above the two empty
// lines. With a section name that occurs twice, the first is changed. Added lines use the file's
// own kind of break, or CRLF when it has none, and a last line without a break gets one first.
INSTANTIATE_TEST_SUITE_P(
    IniFiles, IniWrite,
    ::testing::Values(
        WriteCase{"ReplaceKeepsEveryOtherByte",
                  "; top\r\n[Other]\r\nk=x\r\n\xFF odd \xFE line\r\n[s]\r\n  K = old  \n"
                  "k=dup\r\n\r\n[S]\r\nk=second",
                  "S", "k", "new",
                  "; top\r\n[Other]\r\nk=x\r\n\xFF odd \xFE line\r\n[s]\r\nK=new\n"
                  "k=dup\r\n\r\n[S]\r\nk=second"},
        WriteCase{"ReplaceKeepsKeySpelling", "[DrawSpace]\nDataPath=a\n", "drawspace", "DATAPATH",
                  "b", "[DrawSpace]\nDataPath=b\n"},
        WriteCase{"ReplaceEmptyValue", "[S]\nk=a\n", "S", "k", "", "[S]\nk=\n"},
        WriteCase{"ReplaceInFirstOfDuplicateSections", "[S]\nk=1\n[S]\nk=2\n", "S", "k", "9",
                  "[S]\nk=9\n[S]\nk=2\n"},
        WriteCase{"NewKeyAfterLastLineOfSection", "[A]\nx=1\n; note\n\n\n[B]\ny=2\n", "A", "z", "3",
                  "[A]\nx=1\n; note\nz=3\n\n\n[B]\ny=2\n"},
        WriteCase{"NewKeyIntoFirstOfDuplicateSections", "[S]\na=1\n[S]\nk=2\n", "S", "k", "9",
                  "[S]\na=1\nk=9\n[S]\nk=2\n"},
        WriteCase{"NewKeyAfterLastLineWithoutBreak", "[A]\r\nx=1", "A", "z", "3",
                  "[A]\r\nx=1\r\nz=3\r\n"},
        WriteCase{"NewKeyIntoEmptySection", "[A]\n\n[B]\n", "A", "z", "3", "[A]\nz=3\n\n[B]\n"},
        WriteCase{"NewSectionAfterFinalBreak", "[A]\r\nx=1\r\n", "B", "y", "2",
                  "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
        WriteCase{"NewSectionWithoutFinalBreak", "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
        WriteCase{"FileWithoutLineBreakGetsCrLf", "; only", "S", "k", "v",
                  "; only\r\n[S]\r\nk=v\r\n"},
        WriteCase{"EmptyFile", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
        WriteCase{"NamesTrimmed", "", " S ", "\tk ", " v ", "[S]\r\nk= v \r\n"},
        WriteCase{"UnicodeText", "[S]\n", QString::fromUtf8("Δ"), QString::fromUtf8("ключ"),
                  QString::fromUtf8("wert ü \xF0\x9F\x98\x80"),
                  "[S]\n[\xCE\x94]\n\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87=wert \xC3\xBC "
                  "\xF0\x9F\x98\x80\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& p) { return std::string(p.param.name); });

class IniWriteFile : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

TEST_F(IniWriteFile, NewFileUsesCrLfAndUmask) {
    // A new file's usual 0666 becomes 0640 under this mask. The old mask is put back before any
    // ASSERT can leave the test.
    const mode_t old = ::umask(027);
    const bool ok = WriteIni(path("new.ini"), "App", "Path", "/opt/x/");
    ::umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(GetBytes(path("new.ini")), "[App]\r\nPath=/opt/x/\r\n");
    EXPECT_EQ(ModeOf(path("new.ini")), mode_t(0640));
    EXPECT_EQ(Entries(dir_.path()), QStringList{QStringLiteral("new.ini")});
}

TEST_F(IniWriteFile, KeepsModeOfExistingFile) {
    PutBytes(path("t.ini"), "[S]\nk=1\n");
    // An unusual mode, which a new file would not get by chance. Since a write replaces the file,
    // the mode has to be carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(path("t.ini")).constData(), 0604), 0);
    ASSERT_TRUE(WriteIni(path("t.ini"), "S", "k", "2"));
    EXPECT_EQ(ModeOf(path("t.ini")), mode_t(0604));
    EXPECT_EQ(GetBytes(path("t.ini")), "[S]\nk=2\n");
}

TEST_F(IniWriteFile, WritesThroughSymlink) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("real")));
    PutBytes(path("real/t.ini"), "[S]\nk=1\n");
    // The target is relative to the link's folder, so the test also covers working out the real
    // path.
    ASSERT_TRUE(QFile::link(QStringLiteral("real/t.ini"), path("link.ini")));
    ASSERT_TRUE(WriteIni(path("link.ini"), "S", "k", "2"));
    // A replacement made at the link's own path would turn it into a plain file.
    EXPECT_TRUE(QFileInfo(path("link.ini")).isSymLink());
    EXPECT_EQ(GetBytes(path("real/t.ini")), "[S]\nk=2\n");
    EXPECT_EQ(Entries(path("real")), QStringList{QStringLiteral("t.ini")});

    // A dangling link: the file it names is created.
    ASSERT_TRUE(QFile::link(QStringLiteral("real/new.ini"), path("dangling.ini")));
    ASSERT_TRUE(WriteIni(path("dangling.ini"), "S", "k", "3"));
    EXPECT_TRUE(QFileInfo(path("dangling.ini")).isSymLink());
    EXPECT_EQ(GetBytes(path("real/new.ini")), "[S]\r\nk=3\r\n");
}

TEST_F(IniWriteFile, UnchangedValueLeavesFileAlone) {
    PutBytes(path("t.ini"), "[S]\nk=1\n");
    const auto inode = [](const QString& p) {
        struct stat st {};
        ::stat(QFile::encodeName(p).constData(), &st);
        return st.st_ino;
    };
    const auto ino = inode(path("t.ini"));
    // Names differ in case but the value is the same, so the call succeeds without writing.
    ASSERT_TRUE(WriteIni(path("t.ini"), "s", "K", "1"));
    EXPECT_EQ(inode(path("t.ini")), ino);
    ASSERT_TRUE(WriteIni(path("t.ini"), "S", "k", "2"));
    EXPECT_NE(inode(path("t.ini")), ino);  // replaced, not rewritten in place
}

struct Refused {
    const char* name;
    QString section;
    QString key;
    QString value;
};

class IniWriteRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(IniWriteRefused, LeavesFileUntouched) {
    const Refused& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("t.ini"));
    const QByteArray original = "[S]\r\nk=v\r\n";
    PutBytes(path, original);
    EXPECT_FALSE(WriteIni(path, c.section, c.key, c.value));
    EXPECT_EQ(GetBytes(path), original);
    // A refusal must not create a file either.
    EXPECT_FALSE(WriteIni(dir.filePath(QStringLiteral("new.ini")), c.section, c.key, c.value));
    EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("t.ini")});
}

// Each text would change meaning when read back. A key "a=b" with value "v" would read as key "a"
// with value "b=v", "a]b" would end the header at "a", ";k" would be a comment, and a line break
// would start a new line. Blank keys are refused because trimming leaves nothing.
INSTANTIATE_TEST_SUITE_P(
    IniTexts, IniWriteRefused,
    ::testing::Values(
        Refused{"SectionWithBracket", "a]b", "k", "v"}, Refused{"SectionWithLf", "a\nb", "k", "v"},
        Refused{"SectionWithCr", "a\rb", "k", "v"}, Refused{"EmptyKey", "S", "", "v"},
        Refused{"BlankKey", "S", " \t", "v"}, Refused{"KeyWithEquals", "S", "a=b", "v"},
        Refused{"KeyWithLineBreak", "S", "a\r\nb", "v"},
        Refused{"KeyReadAsComment", "S", ";k", "v"}, Refused{"KeyReadAsHeader", "S", "[k", "v"},
        Refused{"ValueWithLf", "S", "k", "a\nb"}, Refused{"ValueWithCr", "S", "k", "a\r"}),
    [](const ::testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

TEST_F(IniWriteFile, MissingFolderOrFolderAsFileFails) {
    const QString missing = path("no/such/t.ini");
    EXPECT_FALSE(WriteIni(missing, "S", "k", "v"));
    // The missing folder is not created on the way.
    EXPECT_FALSE(QFileInfo::exists(path("no")));
    try {
        WriteIniOrThrow(missing, "S", "k", "v");
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::PathAccess);
    }
    EXPECT_FALSE(WriteIni(dir_.path(), "S", "k", "v"));
}

TEST_F(IniWriteFile, ReadOnlyFileRefused) {
    // A user who can override file modes could write to a 0444 file, so the test means something
    // only with that power switched off.
    const test::WithoutFileOverride modesBind;
    if (!modesBind.active()) GTEST_SKIP() << "cannot make file modes bind this user";
    PutBytes(path("t.ini"), "[S]\nk=1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path("t.ini")).constData(), 0444), 0);
    // Replacing a file needs write access only to its folder, so the file's own mode must be
    // checked for this to fail.
    EXPECT_FALSE(WriteIni(path("t.ini"), "S", "k", "2"));
    EXPECT_EQ(GetBytes(path("t.ini")), "[S]\nk=1\n");
    try {
        WriteIniOrThrow(path("t.ini"), "S", "k", "2");
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::PermissionDenied);
    }
}

}  // namespace
