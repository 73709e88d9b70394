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
        host.askYesNo("SkyloomLive", "Rebuild?");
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
