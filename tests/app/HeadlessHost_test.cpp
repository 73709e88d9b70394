#include "app/HeadlessHost.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/QtPrinters.h"

using skyloom::HeadlessHost;

namespace {

// Runs the same events through a host writing to a fresh file, with
// JOURNAL_STREAM as `journal` says ("same": the file's own device:inode,
// "other": another file's, "": unset); returns what was written.
QByteArray Written(const QString& journal) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path() + "/out");
    std::FILE* out = std::fopen(path.constData(), "w");
    struct stat st {};
    ::fstat(::fileno(out), &st);
    if (journal == "same")
        qputenv("JOURNAL_STREAM", QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ":" +
                                      QByteArray::number(static_cast<qulonglong>(st.st_ino)));
    else if (journal == "other")
        qputenv("JOURNAL_STREAM", QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ":" +
                                      QByteArray::number(static_cast<qulonglong>(st.st_ino) + 1));
    else
        qunsetenv("JOURNAL_STREAM");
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
    QFile f(QFile::decodeName(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

}  // namespace

TEST(HeadlessHost, LinesCarryTheirPriorityOnlyWhenWritingToTheJournal) {
    const QByteArray plain = Written("");
    const QByteArray journal = Written("same");
    EXPECT_EQ(Written("other"), plain);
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

TEST(HeadlessHost, MalformedJournalStreamIsIgnored) {
    for (const char* value : {"", "12", "a:b", "1:2:3"}) {
        qputenv("JOURNAL_STREAM", value);
        EXPECT_FALSE(HeadlessHost::IsJournalStream(stdout)) << value;
    }
    qunsetenv("JOURNAL_STREAM");
}
