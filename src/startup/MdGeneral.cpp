/*
 * Holds shared helpers for error boxes, log lines, waits, file tests, folder paths and strict
 * text-to-number conversion. Error reporting works through shared state: callers may fill
 * gsActivity and gsErrCaption beforehand, and ShowErrorBox turns them into a box and clears them.
 * AppPath() builds on the folder given to SetProgramFolder(), which has to be called first. The
 * number conversions throw an AppError on bad text or overflow instead of returning a substitute.
 */
#include "startup/MdGeneral.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QThread>
#include <cfenv>
#include <cmath>
#include <limits>

#include "startup/Globals.h"

namespace skyloom {

namespace {

QString g_programFolder;

struct Category {
    QString title;
    QString firstLine;
};

// A number that fits no range, such as 1500, 4000 or a negative one, falls to the custom controls
// text. 31000 itself falls there too, while 31001 is a system error.
Category CategoryOf(int n) {
    const QString code = QString::number(n);
    if (n >= 1 && n <= 999)
        return {QStringLiteral("Application/System Error "),
                QStringLiteral("Application error ,code = ") + code};
    if (n >= 2000 && n <= 2999)
        return {QStringLiteral("Application/Jet Engine Error "),
                QStringLiteral("Application error ,code = ") + code};
    if (n >= 3000 && n <= 3999)
        return {QStringLiteral("Database Access Error "),
                QStringLiteral("Database access error ,code = ") + code};
    if (n > 31000)
        return {QStringLiteral("Application/System Error "),
                QStringLiteral("Application/System error ,code = ") + code};
    return {QStringLiteral("Custom Controls Error "),
            QStringLiteral("Custom controls error ,code = ") + code};
}

bool IsRegularVisibleFile(const QByteArray& path, const QByteArray& name) {
    if (name.isEmpty() || name.startsWith('.')) return false;
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ErrorBoxText BuildErrorBoxText(const AppError* pending, const QString& activity,
                               const QString& errCaption) {
    // A bare carriage return separates the lines; HeadlessHost::writeLine shows it as " / ".
    const QChar cr(13);
    ErrorBoxText box;
    // Number 0 counts as no error, so the box then shows the activity alone.
    const int n = pending ? pending->number() : 0;
    if (n != 0) {
        const Category c = CategoryOf(n);
        box.title = c.title;
        box.text = c.firstLine + cr + activity + cr + pending->description();
    } else {
        box.title = errCaption.isEmpty() ? QStringLiteral("Message Box") : QString();
        box.text = activity;
    }
    box.title += QLatin1Char(' ') + errCaption;
    return box;
}

void ShowErrorBox(Host& host, const AppError* pending, const std::optional<QString>& activity) {
    // Without an activity argument the text already in gsActivity is used.
    if (activity) gsActivity = *activity;
    try {
        host.setBusyCursor(true);
        const ErrorBoxText box = BuildErrorBoxText(pending, gsActivity, gsErrCaption);
        host.showMessage(box.title, box.text);
    } catch (...) {
        // The reporter never fails its caller.
    }
    // Cleared even when the box failed, so that the next report does not pick up this one's texts.
    gsActivity.clear();
    gsErrCaption.clear();
    try {
        host.setBusyCursor(false);
    } catch (...) {
    }
}

QString ErrorLogEntry(const QString& line) {
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           now.time().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(":   ") + line;
}

// Pending events are handled once, before the sleep; the thread then answers nothing until it
// wakes. Zero or less handles events without sleeping.
void Wait(int milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (milliseconds > 0) QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void PaceWait(int milliseconds) {
    if (gbFastProcessing)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    else
        Wait(milliseconds);
}

// Tells whether a visible regular file exists; wildcards work in the last path part only.
// "/data/a*.db" is split into "/data/" and "a*.db". A path ending in "/" has an empty last part
// and gives false.
bool FileExists(const QString& path) {
    try {
        if (path.isEmpty()) return false;
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString dir = slash >= 0 ? path.left(slash + 1) : QString();
        const QString last = path.mid(slash + 1);
        const bool wildcard = last.contains(QLatin1Char('*')) || last.contains(QLatin1Char('?'));
        if (!wildcard) return IsRegularVisibleFile(path.toUtf8(), last.toUtf8());

        // Only "*" and "?" are wildcards; brackets and backslashes are literal.
        QByteArray pattern;
        for (const char c : last.toUtf8()) {
            if (c == '[' || c == ']' || c == '\\') pattern += '\\';
            pattern += c;
        }
        // opendir() needs a name for the current directory, while the join below works with the
        // empty prefix.
        const QByteArray dirBytes = dir.isEmpty() ? QByteArray(".") : dir.toUtf8();
        DIR* d = ::opendir(dirBytes.constData());
        if (!d) return false;
        bool found = false;
        while (!found) {
            const dirent* e = ::readdir(d);
            if (!e) break;
            const QByteArray name(e->d_name);
            if (::fnmatch(pattern.constData(), name.constData(), FNM_PERIOD) != 0) continue;
            found = IsRegularVisibleFile(dir.toUtf8() + name, name);
        }
        ::closedir(d);
        return found;
    } catch (...) {
        return false;
    }
}

QString ProgramFolder() { return g_programFolder; }

// Trailing slashes go, except that "/" stays whole; AppPath() adds one back when needed.
void SetProgramFolder(const QString& folder) {
    QString f = folder;
    while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
    g_programFolder = f;
}

QString AppPath() {
    QString p = g_programFolder;
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}

QString NormalizeFolder(const QString& folder) {
    QString f = folder;
    f.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An empty folder stays empty, since a lone slash would name the root.
    if (!f.isEmpty() && !f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
    return f;
}

QString MonthAbbrev(int month) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (month < 1 || month > 12) return QString();
    return QString::fromLatin1(names[month - 1]);
}

QString StrReplace(const QString& text, const QString& search, const QString& replacement) {
    // at(0) below needs at least one character.
    if (search.isEmpty()) return text;
    const QChar s = search.at(0).toCaseFolded();
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.toCaseFolded() == s)
            out += replacement;
        else
            out += c;
    }
    return out;
}

namespace {

double TextToNumber(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);  // "." decimal separator whatever the locale
    if (!ok || !std::isfinite(v))
        throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch"));
    return v;
}

// Rounds half to even, as whole-number conversions of settings and replies do.
double RoundHalfEven(double v) {
    // nearbyint() follows the current rounding mode, so it is set for the call and then put back:
    // 2.5 gives 2 and 3.5 gives 4.
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v);
    std::fesetround(previous);
    return r;
}

AppError OverflowError() { return AppError(ErrNo::Overflow, QStringLiteral("Overflow")); }

}  // namespace

qint16 TextToInt16(const QString& text) {
    const double r = RoundHalfEven(TextToNumber(text));
    // Tested after rounding and before the cast, which is undefined out of range: 32767.4 rounds
    // to 32767 and passes, 32767.5 rounds to 32768 and overflows.
    if (r < -32768.0 || r > 32767.0) throw OverflowError();
    return static_cast<qint16>(r);
}

qint32 TextToInt32(const QString& text) {
    const double r = RoundHalfEven(TextToNumber(text));
    if (r < -2147483648.0 || r > 2147483647.0) throw OverflowError();
    return static_cast<qint32>(r);
}

float TextToFloat32(const QString& text) {
    const double v = TextToNumber(text);
    // The fraction is kept, unlike in the integer conversions; "1e39" is beyond a float's range
    // and overflows.
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) throw OverflowError();
    return static_cast<float>(v);
}

}  // namespace skyloom
