#include "base/UserSettings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "base/AppError.h"
#include "base/mdIni.h"

namespace skyloom {

namespace {

// Values are long texts such as folders; the buffer only guards against junk.
constexpr int kValueBuffer = 32768;

[[noreturn]] void Fail(int err, const QString& what) {
    const int number = (err == EACCES || err == EPERM || err == EROFS) ? ErrNo::PermissionDenied
                                                                       : ErrNo::PathAccess;
    throw AppError(number, what + QStringLiteral(": ") + qt_error_string(err));
}

QString ConfigHome() {
    // Relative values are invalid by the XDG rules and would depend on the
    // working folder.
    QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            home = QFile::decodeName(pw->pw_dir);
    }
    return home + QStringLiteral("/.config");
}

// The name becomes a folder and a file name, so it must not reach elsewhere.
bool IsPlainName(const QString& application) {
    return !application.isEmpty() && application != u"." && application != u".." &&
           !application.contains(u'/') && !application.contains(QChar(u'\0'));
}

// Creates folder and its missing parents, each private to the user.
void MakePrivateFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    if (::stat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        Fail(ENOTDIR, QStringLiteral("Cannot create folder ") + folder);
    }
    if (errno != ENOENT) Fail(errno, QStringLiteral("Cannot open folder ") + folder);
    const QString parent = QFileInfo(folder).path();
    if (parent != folder) MakePrivateFolder(parent);
    if (::mkdir(path.constData(), 0700) == 0) {
        // The umask may have taken bits the owner needs.
        ::chmod(path.constData(), 0700);
    } else if (errno != EEXIST) {
        Fail(errno, QStringLiteral("Cannot create folder ") + folder);
    }
}

}  // namespace

QString UserSettingsPath(const QString& application) {
    QString base = ConfigHome();
    while (base.endsWith(u'/')) base.chop(1);
    return base + u'/' + application + u'/' + application + QStringLiteral(".ini");
}

QString GetUserSetting(const QString& application, const QString& section, const QString& key) {
    if (!IsPlainName(application)) return {};
    return ReadIni(UserSettingsPath(application), section, key, QString(), kValueBuffer);
}

void SaveUserSetting(const QString& application, const QString& section, const QString& key,
                     const QString& value) {
    if (!IsPlainName(application))
        throw AppError(ErrNo::PathAccess,
                       QStringLiteral("Invalid application name: ") + application);
    const QString path = UserSettingsPath(application);
    MakePrivateFolder(QFileInfo(path).path());

    // An empty file made here first gives the written file its private mode:
    // WriteIni keeps the mode of the file it replaces.
    const QByteArray encoded = QFile::encodeName(path);
    bool created = false;
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        created = true;
        const bool moded = ::fchmod(fd, 0600) == 0;
        const int err = errno;
        ::close(fd);
        if (!moded) {
            ::unlink(encoded.constData());
            Fail(err, QStringLiteral("Cannot set the mode of ") + path);
        }
    } else if (errno != EEXIST) {
        Fail(errno, QStringLiteral("Cannot create ") + path);
    }
    try {
        WriteIniOrThrow(path, section, key, value);
    } catch (...) {
        if (created) ::unlink(encoded.constData());
        throw;
    }
}

}  // namespace skyloom
