#include "app/HeadlessHost.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/ProgramFolder.h"
#include "support/QtPrinters.h"

using skyloom::HeadlessHost;

namespace {

// Runs the same events through a host writing to a fresh file, with
// JOURNAL_STREAM set to `journal` in which "D" and "I" stand for the file's
// own device and inode numbers ("D:I": this file; unset when empty), the
// inode moved by `inodeOffset` (1: another file's); returns what was written.
QByteArray Written(const QByteArray& journal, qulonglong inodeOffset = 0) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/out";
    std::FILE* out = std::fopen(QFile::encodeName(path).constData(), "w");
    struct stat st {};
    ::fstat(::fileno(out), &st);
    if (journal.isEmpty()) {
        qunsetenv("JOURNAL_STREAM");
    } else {
        QByteArray value = journal;
        value.replace('D', QByteArray::number(static_cast<qulonglong>(st.st_dev)));
        value.replace('I', QByteArray::number(static_cast<qulonglong>(st.st_ino) + inodeOffset));
        qputenv("JOURNAL_STREAM", value);
    }
    {
        HeadlessHost host(out);
        host.setStatus("Connecting To Server");
        host.setCaption("SkyloomLive V1.512");
        host.showMessage("Message Box ", "No server\nresponse");
        host.addErrorLog("[UpdateData] 13 Type mismatch");
        (void)host.askYesNo("SkyloomLive", "Rebuild?");
    }
    std::fclose(out);
    qunsetenv("JOURNAL_STREAM");
    return skyloom::test::ProgramFolder::readFile(path);
}

}  // namespace

TEST(HeadlessHost, LinesCarryTheirPriorityOnlyWhenWritingToTheJournal) {
    const QByteArray plain = Written("");
    const QByteArray journal = Written("D:I");
    EXPECT_EQ(Written("D:I", 1), plain);
    EXPECT_EQ(plain.count('\n'), 5);
    const QList<QByteArray> plainLines = plain.split('\n');
    const QList<QByteArray> journalLines = journal.split('\n');
    ASSERT_EQ(journalLines.size(), plainLines.size());
    const char* const prefixes[] = {"<7>", "<6>", "<4>", "<3>", "<6>"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(plainLines[i].toStdString());
        EXPECT_EQ(journalLines[i], prefixes[i] + plainLines[i]);
    }
    EXPECT_TRUE(plainLines[0].startsWith("status: Connecting To Server"));
    EXPECT_TRUE(plainLines[2].startsWith("message: Message Box : No server / response"));
    EXPECT_TRUE(plainLines[3].startsWith("error-log: "));
}

// Variants of the file's own device:inode that are not one: no line gets a
// priority prefix.
TEST(HeadlessHost, MalformedJournalStreamIsIgnored) {
    const QByteArray plain = Written("");
    ASSERT_EQ(plain.count('\n'), 5);
    for (const char* value : {"D:I:3", "D:I:", "D:Ix", "D", ":I", "D:"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Written(value), plain);
    }
}

// Outside text in every kind of line, with every control character, under
// the journal: each line stays one record with the program's own priority,
// whatever a server put into a text ("\0<0>" would start an emergency record).
TEST(HeadlessHost, OutsideTextNeverStartsAJournalRecord) {
    QString hostile = QStringLiteral("text");
    for (char16_t c = 0; c < 0x20; ++c) hostile += QChar(c) + QStringLiteral("<0>x");
    for (char16_t c : {u'\x7f', u'\x85', u'\x9b', u'\u2028', u'\u2029'})
        hostile += QChar(c) + QStringLiteral("<0>x");
    QTemporaryDir dir;
    const QString path = dir.path() + "/out";
    std::FILE* out = std::fopen(QFile::encodeName(path).constData(), "w");
    struct stat st {};
    ::fstat(::fileno(out), &st);
    qputenv("JOURNAL_STREAM", QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
                                  QByteArray::number(static_cast<qulonglong>(st.st_ino)));
    {
        HeadlessHost host(out);
        host.setStatus(hostile);
        host.setCaption(hostile);
        host.showMessage(hostile, hostile);
        host.addErrorLog(hostile);
        (void)host.askYesNo(hostile, hostile);
        host.prompt(hostile, hostile, hostile);
    }
    std::fclose(out);
    qunsetenv("JOURNAL_STREAM");
    const QByteArray written = skyloom::test::ProgramFolder::readFile(path);
    ASSERT_TRUE(written.endsWith('\n'));
    const QList<QByteArray> lines = written.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 6);
    const char* const prefixes[] = {"<7>status: ",    "<6>caption: ",  "<4>message: ",
                                    "<3>error-log: ", "<6>question: ", "<6>prompt: "};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        EXPECT_TRUE(lines[i].startsWith(prefixes[i]));
        for (const char c : lines[i]) {
            const auto u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u >= 0x20 && u != 0x7f) << int(u);
        }
        // Neither C1 controls nor the separators in their UTF-8 form.
        EXPECT_FALSE(lines[i].contains("\xc2\x85") || lines[i].contains("\xc2\x9b") ||
                     lines[i].contains("\xe2\x80\xa8") || lines[i].contains("\xe2\x80\xa9"));
    }
}

TEST(HeadlessHost, AnErrorRepeatedWithinAMinuteIsWrittenOnceThenItsCount) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/out";
    std::FILE* out = std::fopen(QFile::encodeName(path).constData(), "w");
    {
        HeadlessHost host(out);
        for (int i = 0; i < 5; ++i) host.addErrorLog("[UpdateData]:disk I/O error");
        host.addErrorLog("[DoCompress]other");
    }  // ending: the count of what came again
    std::fclose(out);
    const QList<QByteArray> lines = skyloom::test::ProgramFolder::readFile(path).split('\n');
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("error-log: ") &&
                lines[0].endsWith(":   [UpdateData]:disk I/O error"));
    EXPECT_TRUE(lines[1].endsWith(":   [DoCompress]other"));
    EXPECT_TRUE(lines[2].endsWith(":   [UpdateData]:disk I/O error (repeated 4 times)"))
        << lines[2].toStdString();
    EXPECT_EQ(lines[3], "");
}
