#include "base/mdIni.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "base/AppError.h"
#include "base/PosixFile.h"

namespace skyloom {

namespace {

// Blanks are spaces and tabs only: other control characters are data.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QByteArrayView TrimBlanks(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.sliced(begin, end - begin);
}

QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.sliced(begin, end - begin);
}

[[noreturn]] void Fail(int err, const QString& what) {
    const int number = (err == EACCES || err == EPERM || err == EROFS) ? ErrNo::PermissionDenied
                                                                       : ErrNo::PathAccess;
    throw AppError(number, what + QStringLiteral(": ") + qt_error_string(err));
}

[[noreturn]] void Refuse(const QString& what) {
    throw AppError(ErrNo::PathAccess, what);
}

enum class LineKind { Blank, Comment, Header, Key, Other };

// One line of a settings file as byte offsets into the file's contents. The
// text runs from begin to contentEnd, the line ending ("\n", "\r\n", or
// nothing on a last line without one) from contentEnd to end.
struct Line {
    qsizetype begin = 0;
    qsizetype contentEnd = 0;
    qsizetype end = 0;
    LineKind kind = LineKind::Other;
    QByteArrayView name;   // trimmed: section name of a header, key name of a key line
    QByteArrayView value;  // trimmed value of a key line
};

void Classify(Line& line, QByteArrayView text) {
    const QByteArrayView t = TrimBlanks(text);
    if (t.isEmpty()) {
        line.kind = LineKind::Blank;
    } else if (t.front() == ';') {
        line.kind = LineKind::Comment;
    } else if (t.front() == '[') {
        line.kind = LineKind::Header;
        const QByteArrayView rest = t.sliced(1);
        const qsizetype close = rest.indexOf(']');
        line.name = TrimBlanks(close < 0 ? rest : rest.first(close));
    } else if (const qsizetype eq = t.indexOf('='); eq >= 0) {
        line.kind = LineKind::Key;
        line.name = TrimBlanks(t.first(eq));
        line.value = TrimBlanks(t.sliced(eq + 1));
    }
}

// The views in the lines point into data, which must outlive them.
std::vector<Line> SplitLines(const QByteArray& data) {
    std::vector<Line> lines;
    const QByteArrayView all(data);
    // A UTF-8 byte order mark is not part of the first line's text.
    const qsizetype bom = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    qsizetype pos = 0;
    while (pos < all.size()) {
        Line line;
        line.begin = pos;
        const qsizetype nl = all.indexOf('\n', pos);
        const qsizetype stop = nl < 0 ? all.size() : nl;
        line.end = nl < 0 ? all.size() : nl + 1;
        line.contentEnd = (stop > pos && all[stop - 1] == '\r') ? stop - 1 : stop;
        const qsizetype textBegin = pos == 0 ? qMin(bom, line.contentEnd) : pos;
        Classify(line, all.sliced(textBegin, line.contentEnd - textBegin));
        lines.push_back(line);
        pos = line.end;
    }
    return lines;
}

// UTF-8 text of a name or value. QString::fromUtf8 would drop a leading
// U+FEFF as a byte order mark; only the file's first bytes can be one, and
// SplitLines has taken those off already.
QString DecodeText(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    return decoder(bytes);
}

bool NameMatches(QByteArrayView inFile, const QString& wanted) {
    const QString decoded = DecodeText(inFile);
    if (decoded.compare(wanted, Qt::CaseInsensitive) != 0) return false;
    // Bytes that are not UTF-8 decode to replacement characters; no name asked
    // for can mean them.
    return QByteArrayView(decoded.toUtf8()) == inFile;
}

struct Lookup {
    std::optional<size_t> header;  // first header naming the section
    std::optional<size_t> key;     // first line of that section naming the key
    size_t lastNonBlank = 0;       // last non-blank line of the section (when no key)
};

Lookup Find(const std::vector<Line>& lines, const QString& section, const QString& key) {
    Lookup found;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (!found.header) {
            if (line.kind == LineKind::Header && NameMatches(line.name, section)) {
                found.header = i;
                found.lastNonBlank = i;
            }
            continue;
        }
        if (line.kind == LineKind::Header) break;
        if (line.kind != LineKind::Blank) found.lastNonBlank = i;
        if (line.kind == LineKind::Key && NameMatches(line.name, key)) {
            found.key = i;
            break;
        }
    }
    return found;
}

// The result buffer of a profile-string lookup: size - 1 characters at most,
// never half a surrogate pair; then blanks and one trailing NUL go.
QString ThroughBuffer(QString text, int size) {
    if (size <= 1) return {};
    qsizetype keep = qsizetype(size) - 1;
    if (text.size() > keep) {
        if (text[keep - 1].isHighSurrogate() && text[keep].isLowSurrogate()) --keep;
        text.truncate(keep);
    }
    text = TrimBlanks(text);
    if (text.endsWith(QChar(u'\0'))) text.chop(1);
    return text;
}

// Whole contents of a regular file; nullopt with errno set otherwise.
std::optional<QByteArray> ReadWhole(const QByteArray& path) {
    // O_NONBLOCK so that a FIFO in place of the file cannot hang us.
    UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    QByteArray data;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        data.append(chunk, n);
    }
    return data;
}

// The file behind path: symlinks followed, also a dangling one so that the
// file it names gets created.
QString ResolveTarget(const QString& path) {
    QFileInfo info(path);
    if (info.exists()) return info.canonicalFilePath();
    for (int hops = 0; info.isSymLink(); ++hops) {
        if (hops == 40) Fail(ELOOP, QStringLiteral("Cannot resolve ") + path);
        info.setFile(info.symLinkTarget());
    }
    return info.absoluteFilePath();
}

// Replaces target with data through a temporary file in its folder, so that a
// reader sees either the old or the new contents, never a mix.
// A writer killed between creating its temporary file and the rename leaves
// that file behind. The writer's process number is part of the name, so the
// next write removes the ones whose writer is gone (and leaves alone those of
// a writer still at work).
void RemoveDeadWritersFiles(const QString& folder, const QString& fileName) {
    const QString prefix = QLatin1Char('.') + fileName + QLatin1Char('.');
    const QStringList names = QDir(folder).entryList({prefix + QStringLiteral("*.tmp")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString middle = name.mid(prefix.size()).section(QLatin1Char('-'), 0, 0);
        bool isNumber = false;
        const qint64 pid = middle.toLongLong(&isNumber);
        if (!isNumber || pid <= 0 || pid == ::getpid()) continue;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            ::unlink(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
    }
}

void ReplaceFile(const QString& target, const QByteArray& data, const struct stat* existing) {
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    RemoveDeadWritersFiles(folder, info.fileName());
    QString tempName;
    int raw = -1;
    for (int attempt = 0; raw < 0; ++attempt) {
        tempName = folder + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
                   QString::number(::getpid()) + QLatin1Char('-') +
                   QString::number(QRandomGenerator::global()->generate64(), 36) +
                   QStringLiteral(".tmp");
        // A new file gets the usual 0644 less the umask; an existing file's mode
        // is copied below, so start private.
        raw = ::open(QFile::encodeName(tempName).constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existing ? 0600 : 0644);
        if (raw < 0 && (errno != EEXIST || attempt == 100))
            Fail(errno, QStringLiteral("Cannot create a file in ") + folder);
    }
    UniqueFd fd(raw);
    const QByteArray tempPath = QFile::encodeName(tempName);
    try {
        if (existing) {
            if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
                // Best effort: only a privileged writer can hand the file back.
                if (::fchown(fd.get(), existing->st_uid, existing->st_gid) != 0) {
                }
            }
            if (::fchmod(fd.get(), existing->st_mode & 07777) != 0)
                Fail(errno, QStringLiteral("Cannot set the mode of ") + tempName);
        }
        if (!WriteAll(fd.get(), data.constData(), data.size()))
            Fail(errno, QStringLiteral("Cannot write ") + tempName);
        if (::fsync(fd.get()) != 0) Fail(errno, QStringLiteral("Cannot flush ") + tempName);
        if (::close(fd.release()) != 0) Fail(errno, QStringLiteral("Cannot write ") + tempName);
        if (::rename(tempPath.constData(), QFile::encodeName(target).constData()) != 0)
            Fail(errno, QStringLiteral("Cannot replace ") + target);
    } catch (...) {
        ::unlink(tempPath.constData());
        throw;
    }
    // Makes the rename itself durable. The new contents are in place already, and
    // some file systems cannot sync a folder, so a failure here is not reported.
    UniqueFd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

QByteArray LineEndingOf(const QByteArray& data) {
    const qsizetype nl = data.indexOf('\n');
    if (nl < 0) return QByteArrayLiteral("\r\n");
    return (nl > 0 && data[nl - 1] == '\r') ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

// What must precede a new line inserted at offset at: nothing at the start of
// the file or after a line break, "\n" to complete a lone "\r", else a break.
QByteArray BreakBefore(const QByteArray& data, qsizetype at, const QByteArray& eol) {
    if (at == 0 || data[at - 1] == '\n') return {};
    if (data[at - 1] == '\r') return QByteArrayLiteral("\n");
    return eol;
}

bool HasLineBreak(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

}  // namespace

QString ReadIni(const QString& file, const QString& section, const QString& key,
                const QString& defaultValue, int size) {
    const std::optional<QByteArray> data = ReadWhole(QFile::encodeName(file));
    if (!data) return ThroughBuffer(defaultValue, size);
    const std::vector<Line> lines = SplitLines(*data);
    const Lookup found = Find(lines, TrimBlanks(section), TrimBlanks(key));
    if (!found.key) return ThroughBuffer(defaultValue, size);
    return ThroughBuffer(DecodeText(lines[*found.key].value), size);
}

void WriteIniOrThrow(const QString& file, const QString& section, const QString& key,
                     const QString& value) {
    // Texts that would read back as other lines than the one written.
    const QString sectionName = TrimBlanks(section);
    const QString keyName = TrimBlanks(key);
    if (sectionName.contains(u']') || HasLineBreak(sectionName))
        Refuse(QStringLiteral("Section name cannot be stored: ") + section);
    if (keyName.isEmpty() || keyName.contains(u'=') || HasLineBreak(keyName) ||
        keyName.startsWith(u';') || keyName.startsWith(u'['))
        Refuse(QStringLiteral("Key name cannot be stored: ") + key);
    if (HasLineBreak(value)) Refuse(QStringLiteral("A value cannot hold a line break"));

    const QString target = ResolveTarget(file);
    const QByteArray targetPath = QFile::encodeName(target);
    struct stat st {};
    const bool exists = ::stat(targetPath.constData(), &st) == 0;
    if (!exists && errno != ENOENT) Fail(errno, QStringLiteral("Cannot open ") + file);
    QByteArray old;
    if (exists) {
        if (!S_ISREG(st.st_mode)) Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, file);
        // The replacement would succeed on a read-only file; honour its mode.
        if (::access(targetPath.constData(), W_OK) != 0)
            Fail(errno, QStringLiteral("Cannot write ") + file);
        std::optional<QByteArray> data = ReadWhole(targetPath);
        if (!data) Fail(errno, QStringLiteral("Cannot read ") + file);
        old = std::move(*data);
    }

    const std::vector<Line> lines = SplitLines(old);
    const Lookup found = Find(lines, sectionName, keyName);
    const QByteArray eol = LineEndingOf(old);
    QByteArray updated;
    if (found.key) {
        const Line& line = lines[*found.key];
        updated = old.first(line.begin) + line.name.toByteArray() + '=' + value.toUtf8() +
                  old.sliced(line.contentEnd);
    } else if (found.header) {
        const qsizetype at = lines[found.lastNonBlank].end;
        updated = old.first(at) + BreakBefore(old, at, eol) + keyName.toUtf8() + '=' +
                  value.toUtf8() + eol + old.sliced(at);
    } else {
        updated = old + BreakBefore(old, old.size(), eol) + '[' + sectionName.toUtf8() + ']' + eol +
                  keyName.toUtf8() + '=' + value.toUtf8() + eol;
    }
    if (exists && updated == old) return;
    ReplaceFile(target, updated, exists ? &st : nullptr);
}

bool WriteIni(const QString& file, const QString& section, const QString& key,
              const QString& value) {
    try {
        WriteIniOrThrow(file, section, key, value);
        return true;
    } catch (...) {
        // The result is the report: callers that need the reason use
        // WriteIniOrThrow.
        return false;
    }
}

}  // namespace skyloom
