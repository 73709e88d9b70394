#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include "base/mdIni.h"
#include "targets/FuzzTargets.h"

namespace skyloom::fuzz {

namespace {

constexpr int kSize = 4096;  // large enough that no value here is cut

// Blanks are spaces and tabs, as the reader trims them.
QString TrimBlanks(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    return text.sliced(begin, end - begin);
}

// What ReadIni gives back for a stored value: blanks and one trailing NUL off.
QString AsRead(const QString& value) {
    QString text = TrimBlanks(value);
    if (text.endsWith(QChar(u'\0'))) text.chop(1);
    return text;
}

QString FilePath() {
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/skyloom-fuzz-ini-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/skyloom-fuzz-ini-XXXXXX"));
    return dir.path() + QStringLiteral("/settings.ini");
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        Fail("cannot write the scratch settings file");
}

struct Name {
    QString section;
    QString key;
};

// Section and key names as they appear in the file, paired each key with
// the section above it: the settings that a write elsewhere must leave alone.
QList<Name> NamesIn(const QByteArray& bytes) {
    QList<Name> names;
    QString section;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = TrimBlanks(QString::fromUtf8(raw).remove(u'\r'));
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            section = TrimBlanks(close < 0 ? line.mid(1) : line.mid(1, close - 1));
        } else if (const qsizetype eq = line.indexOf(u'='); eq > 0 && !line.startsWith(u';')) {
            names.append({section, TrimBlanks(line.left(eq))});
        }
        if (names.size() > 64) break;
    }
    return names;
}

bool Same(const QString& a, const QString& b) {
    return TrimBlanks(a).compare(TrimBlanks(b), Qt::CaseInsensitive) == 0;
}

// Quoted, with control characters as \xNN so that a NUL cannot cut the message.
std::string Show(const QString& text) {
    std::string out = "\"";
    for (const char c : text.toStdString()) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 15];
        } else {
            out += c;
        }
    }
    return out + '"';
}

}  // namespace

// The input: section, key and value on the first three lines, then the file.
int IniInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<QByteArray> parts;
    qsizetype pos = 0;
    for (int i = 0; i < 3; ++i) {
        const qsizetype nl = input.indexOf('\n', pos);
        parts.append(input.mid(pos, nl < 0 ? -1 : nl - pos));
        pos = nl < 0 ? input.size() : nl + 1;
    }
    const QString section = QString::fromUtf8(parts[0]);
    const QString key = QString::fromUtf8(parts[1]);
    // The value may hold a line break written as "\n" (refused by the writer).
    const QString value =
        QString::fromUtf8(parts[2]).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    const QByteArray file = input.mid(pos);

    const QString path = FilePath();
    WriteBytes(path, file);
    (void)ReadIni(path, section, key);
    const QList<Name> others = NamesIn(file);
    QList<QString> before;
    for (const Name& n : others)
        before.append(ReadIni(path, n.section, n.key, QStringLiteral("\x01"), kSize));

    const bool written = WriteIni(path, section, key, value);
    const QByteArray after = ReadBytes(path);
    if (!written) {
        if (after != file) Fail("a refused write changed the file");
        return 0;
    }
    const QString read = ReadIni(path, section, key, QStringLiteral("\x01"), kSize);
    if (value.size() < kSize - 1 && read != AsRead(value))
        Fail("wrote " + Show(value) + " under [" + Show(section) + "] " + Show(key) +
             ", read back " + Show(read));
    for (qsizetype i = 0; i < others.size(); ++i) {
        const Name& n = others[i];
        if (Same(n.section, section) && Same(n.key, key)) continue;
        const QString now = ReadIni(path, n.section, n.key, QStringLiteral("\x01"), kSize);
        if (now != before[i])
            Fail("writing [" + Show(section) + "] " + Show(key) + " changed [" + Show(n.section) +
                 "] " + Show(n.key) + " from " + Show(before[i]) + " to " + Show(now));
    }
    // Writing the same value again changes nothing.
    if (!WriteIni(path, section, key, value) || ReadBytes(path) != after)
        Fail("a second identical write changed the file");
    return 0;
}

}  // namespace skyloom::fuzz
