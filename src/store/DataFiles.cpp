#include "store/DataFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>

#include "base/AppError.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/PosixFile.h"
#include "store/KeptFiles.h"

namespace skyloom {

namespace {

constexpr qsizetype kMaxCodeLength = 200;
constexpr const char* kTemplateNames[] = {"Template1R", "Template2R"};

void CheckFileName(const QString& name, const QString& shown) {
    if (!IsValidCounterCode(name))
        throw AppError(ErrNo::PathAccess, QStringLiteral("Invalid counter code: ") + shown);
}

// A new hidden file beside destination, so that the file test never sees it.
int CreateTemporary(const QString& destination, QString& temporaryPath) {
    const QFileInfo info(destination);
    for (;;) {
        temporaryPath =
            info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
            QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".part");
        const int fd = ::open(QFile::encodeName(temporaryPath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

// Removes the files SQLite keeps beside path; the first failure other than
// a missing file, 0 when none.
int UnlinkJournals(const QString& path) {
    int failure = 0;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        if (::unlink(QFile::encodeName(path + QLatin1String(suffix)).constData()) != 0 &&
            errno != ENOENT && failure == 0)
            failure = errno;
    }
    return failure;
}

QString AsciiUpper(const QString& text) {
    QString upper = text;
    for (QChar& c : upper)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 0x20);
    return upper;
}

bool Exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The entry of folder (ending in "/") that stem and extension name whatever
// their letter case; the stem in upper case and the extension as given when
// there is none. One look-up when that file exists; the folder is read only
// for a name in another case.
QString FileWhateverItsCase(const QString& folder, const QString& stem, QLatin1String extension) {
    const QString usual = AsciiUpper(stem) + extension;
    if (Exists(folder + usual)) return folder + usual;
    const QString upper = AsciiUpper(usual);
    QString found;
    if (DIR* d = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* e = ::readdir(d)) {
            const QString entry = QFile::decodeName(e->d_name);
            if (AsciiUpper(entry) != upper) continue;
            // The same choice on every call, whatever order the folder lists.
            if (found.isEmpty() || entry < found) found = entry;
        }
        ::closedir(d);
    }
    return folder + (found.isEmpty() ? usual : found);
}

}  // namespace

bool IsValidCounterCode(const QString& code) {
    if (code.isEmpty() || code.size() > kMaxCodeLength) return false;
    if (code.startsWith(QLatin1Char('.'))) return false;  // also "." and ".."
    // The templates share the tick databases' folder and extension: a code
    // naming one would store into every file made from it later. Compared
    // without case, as a folder that ignores case would open it.
    for (const char* name : kTemplateNames) {
        if (code.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return false;
    }
    for (const QChar c : code) {
        // Wildcards would turn the file test into a pattern match.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('*') ||
            c == QLatin1Char('?') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString MainDatabasePath() {
    return ProgramFolder() + QStringLiteral("/SkyloomLive.skd");
}

QString TickTemplatePath() {
    return AppPath() + QStringLiteral("Template1R.skr");
}

QString InstanceLockPath() {
    return AppPath() + QStringLiteral("SkyloomLive.lock");
}

QString ChartTemplatePath() {
    return AppPath() + QStringLiteral("Template2R.skr");
}

QString MirrorStatePath() {
    return AppPath() + QStringLiteral("SkyloomLive.mirror");
}

QString CounterCodeOfTickDatabase(const QString& path) {
    QString name = QFileInfo(path).fileName();
    if (name.endsWith(QStringLiteral(".skr"), Qt::CaseInsensitive)) name.chop(4);
    return name;
}

QString TickDatabasePath(const QString& code) {
    CheckFileName(code, code);
    return FileWhateverItsCase(AppPath(), code, QLatin1String(".skr"));
}

QString DataFolder() {
    if (gsDataPath.isEmpty())
        throw AppError(ErrNo::PathAccess, QStringLiteral("The data folder is not set"));
    return gsDataPath;
}

QString ChartFilePath(const QString& code, qint16 compression, const QString& type) {
    const QString folder = DataFolder();
    const QString name = code + QString::number(compression) + type;
    // The number alone never names a chart: the code must be there too.
    CheckFileName(code.isEmpty() ? QString() : name, name);
    return FileWhateverItsCase(folder, name, QLatin1String(".skd"));
}

QString StockListPath() {
    return gsDataPath + QStringLiteral("stckinfo.skd");
}

QString CompactionCopyPath(const QString& file) {
    QString copy = file;
    copy.chop(4);
    return copy + QStringLiteral(".tmp");
}

QString ConnectionTemplate() {
    return QStringLiteral(
               "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=|;Persist Security Info=False; Jet "
               "OLEDB:Database Password=") +
           databasePassword;
}

QString ConnectionStringFor(const QString& path, bool readOnly) {
    QString text = StrReplace(ConnectionTemplate(), QStringLiteral("|"), path);
    if (readOnly) text += QStringLiteral(";Mode=Read");
    return text;
}

void CopyTemplate(const QString& templatePath, const QString& destination) {
    UniqueFd in(::open(QFile::encodeName(templatePath).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) ThrowFileError(errno, templatePath);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) ThrowFileError(errno, templatePath);
    if (!S_ISREG(st.st_mode))
        throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found: ") + templatePath);

    // A link in the folders is left as it is, dangling or not.
    struct stat link {};
    if (::lstat(QFile::encodeName(destination).constData(), &link) == 0 && S_ISLNK(link.st_mode))
        throw AppError(ErrNo::PathAccess, QStringLiteral("Path/File access error: the file is a "
                                                         "link: ") +
                                              destination);

    QString temporaryPath;
    UniqueFd out(CreateTemporary(destination, temporaryPath));
    if (out.get() < 0) ThrowFileError(errno, destination, true);
    const QByteArray temporaryName = QFile::encodeName(temporaryPath);
    // Every failure from here on removes the partial copy first.
    const auto fail = [&](int err, const QString& path) {
        if (out.get() >= 0) ::close(out.release());
        ::unlink(temporaryName.constData());
        ThrowFileError(err, path, path == destination);
    };

    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, templatePath);
        }
        if (!WriteAll(out.get(), buffer, n)) fail(errno, destination);
    }
    // On disk before the rename, so a crash leaves the old file or the whole new one.
    if (::fsync(out.get()) != 0) fail(errno, destination);
    if (::close(out.release()) != 0) fail(errno, destination);
    ReleaseFile(destination);  // a connection kept to the old file goes with it
    // A log that stays would be played back onto the copy.
    if (const int err = UnlinkJournals(destination); err != 0) fail(err, destination);
    if (::rename(temporaryName.constData(), QFile::encodeName(destination).constData()) != 0)
        fail(errno, destination);
}

void RemoveJournals(const QString& path) {
    ReleaseFile(path);
    UnlinkJournals(path);
}

void RemoveDatabaseFile(const QString& path) {
    QFile::remove(path);
    RemoveJournals(path);
}

}  // namespace skyloom
