#include "base/MdGeneral.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QLocale>
#include <QThread>
#include <QTime>
#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/DateLib.h"
#include "base/Globals.h"

namespace skyloom {

namespace {

QString g_programFolder;

struct Category {
    QString title;
    QString firstLine;
};

// Numbers outside the four tested ranges, such as 1500, 4000, 31000 or a negative one, fall
// through to the last return. 13 is an application/system error, 3021 a database access error, and
// 31001 is system again.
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

// path is what stat opens; name is its last component, used for the hidden-name test. stat follows
// symbolic links, so a link to a regular file counts and a dangling one does not.
bool IsRegularVisibleFile(const QByteArray& path, const QByteArray& name) {
    if (name.isEmpty() || name.startsWith('.')) return false;
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ErrorBoxText BuildErrorBoxText(const AppError* pending, const QString& activity,
                               const QString& errCaption) {
    const QChar cr(13);
    ErrorBoxText box;
    // An error numbered 0 is treated like no error: its description is not shown, and the activity
    // alone becomes the text.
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

namespace {

bool NeedsEscape(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString OneLine(const QString& text) {
    const auto first =
        std::find_if(text.cbegin(), text.cend(), [](QChar c) { return NeedsEscape(c.unicode()); });
    if (first == text.cend()) return text;  // the usual case: no copy
    QString line;
    line.reserve(text.size() + 8);
    line.append(QStringView(text.cbegin(), first));
    for (auto it = first; it != text.cend(); ++it) {
        const char16_t c = it->unicode();
        if (!NeedsEscape(c)) {
            line.append(*it);
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && it + 1 != text.cend() && it[1] == u'\n') ++it;
            line.append(QStringLiteral(" / "));
        } else if (c <= 0xff) {
            line.append(QStringLiteral("\\x"));
            line.append(QString::number(c, 16).rightJustified(2, QLatin1Char('0')));
        } else {
            line.append(QStringLiteral("\\u"));
            line.append(QString::number(c, 16));
        }
    }
    return line;
}

QByteArray ReportLine(const QString& tag, const QString& text) {
    return (tag + QStringLiteral(": ") + OneLine(text) + QLatin1Char('\n')).toUtf8();
}

void ShowErrorBox(Host& host, const AppError* pending, const std::optional<QString>& activity) {
    if (activity) gsActivity = *activity;
    try {
        host.setBusyCursor(true);
        const ErrorBoxText box = BuildErrorBoxText(pending, gsActivity, gsErrCaption);
        host.showMessage(box.title, box.text);
    } catch (...) {
        // The reporter never fails its caller.
    }
    // Cleared even when showMessage threw, so the next box does not inherit these texts. The
    // pointer has its own try for the same reason: a failed box must not leave it busy.
    gsActivity.clear();
    gsErrCaption.clear();
    try {
        host.setBusyCursor(false);
    } catch (...) {
        // As above: the reporter never fails its caller.
    }
}

QString ErrorLogEntry(const QString& line) {
    // The program's one clock, so that a pinned clock pins the entries too.
    const DateTime now = Now();
    const QLocale locale = QLocale::system();
    return locale.toString(QDate(now.year(), now.month(), now.day()), QLocale::ShortFormat) +
           QLatin1Char(' ') +
           QTime(now.hour(), now.minute(), now.second()).toString(QStringLiteral("HH:mm:ss")) +
           QStringLiteral(":   ") + OneLine(line);
}

namespace {

// Events let in from inside work (Wait, KeepResponsive): how deep, and the
// event loop level at the innermost of them.
thread_local int gNestedEvents = 0;
thread_local int gNestedLoopLevel = 0;

// Lets pending events run from inside the work that calls it.
void ProcessEventsInsideWork() {
    const int savedLevel = gNestedLoopLevel;
    gNestedLoopLevel = QThread::currentThread()->loopLevel();
    ++gNestedEvents;
    struct restore {
        int level;
        ~restore() {
            --gNestedEvents;
            gNestedLoopLevel = level;
        }
    } restore{savedLevel};
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

void Wait(int milliseconds) {
    ProcessEventsInsideWork();
    if (milliseconds > 0) QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void KeepResponsive() {
    // One clock for the thread that runs the window; the look costs far less
    // than a pass through the event loop.
    thread_local QElapsedTimer sinceEvents;
    if (sinceEvents.isValid() && sinceEvents.elapsed() < kResponsiveMs) return;
    ProcessEventsInsideWork();
    sinceEvents.start();
}

bool InsideWork() {
    // A loop begun above the innermost pause (a dialog's) is not the work's:
    // ending the program ends that loop, and the work goes on from there.
    return gNestedEvents > 0 && QThread::currentThread()->loopLevel() <= gNestedLoopLevel;
}

bool FileExists(const QString& path) {
    try {
        if (path.isEmpty()) return false;
        // "logs/a*.txt" splits into "logs/" and "a*.txt". Without a slash the index is -1, so dir
        // is empty and last is the whole path.
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString dir = slash >= 0 ? path.left(slash + 1) : QString();
        const QString last = path.mid(slash + 1);
        const bool wildcard = last.contains(QLatin1Char('*')) || last.contains(QLatin1Char('?'));
        if (!wildcard) return IsRegularVisibleFile(path.toUtf8(), last.toUtf8());

        // Only "*" and "?" are wildcards; brackets and backslashes are literal.
        QByteArray pattern;
        // fnmatch gives brackets and backslashes a special meaning, so each gets a backslash:
        // "a[1]*.txt" becomes "a\[1\]*.txt".
        for (const char c : last.toUtf8()) {
            if (c == '[' || c == ']' || c == '\\') pattern += '\\';
            pattern += c;
        }
        const QByteArray dirBytes = dir.isEmpty() ? QByteArray(".") : dir.toUtf8();
        DIR* d = ::opendir(dirBytes.constData());
        if (!d) return false;
        bool found = false;
        while (!found) {
            const dirent* e = ::readdir(d);
            if (!e) break;
            const QByteArray name(e->d_name);
            if (::fnmatch(pattern.constData(), name.constData(), FNM_PERIOD) != 0) continue;
            // Uses dir, not dirBytes, so an empty folder leaves the bare name, relative to the
            // current directory. A matching subfolder does not end the search.
            found = IsRegularVisibleFile(dir.toUtf8() + name, name);
        }
        ::closedir(d);
        return found;
    } catch (...) {
        // Like the system's own test: a path that cannot be looked at is
        // not there.
        return false;
    }
}

QString ProgramFolder() {
    return g_programFolder;
}

void SetProgramFolder(const QString& folder) {
    // "/opt/app//" becomes "/opt/app"; the size test keeps the root "/" from becoming empty.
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
    // Backslashes go first, so a value ending in one is seen as already ended and gets no second
    // slash. Empty stays empty instead of turning into the root folder.
    f.replace(QLatin1Char('\\'), QLatin1Char('/'));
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
    if (search.isEmpty()) return text;
    // Only the first character of search is used. Replacing "A" by "o" in "Banana" gives "Bonono".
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

// Blanks as QString::trimmed() takes them off, within ASCII.
bool IsAsciiSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Longest plain decimal read without the general conversion.
constexpr qsizetype kMaxPlainDecimal = 64;

// A plain decimal in ASCII between ASCII blanks: an optional sign, digits with
// at most one point, at least one digit ("-12", "3.25", ".5", "5."). Read
// with std::from_chars, which rounds to nearest exactly as toDouble() does,
// so both give the same double. Anything else (exponents, other blanks or
// digits, out of range) gives nothing and takes the general conversion.
// whole tells that the text has no point.
std::optional<double> PlainDecimal(QStringView text, bool& whole) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && IsAsciiSpace(text[begin].unicode())) ++begin;
    while (end > begin && IsAsciiSpace(text[end - 1].unicode())) --end;
    // Remembered so that "+-5" is refused below; with the plus merely skipped it would read as -5.
    const bool plus = begin < end && text[begin] == u'+';
    if (plus) ++begin;  // from_chars takes no plus sign
    // Must come before the copy loop, since it keeps length within the digits buffer.
    if (end - begin > kMaxPlainDecimal) return std::nullopt;

    char digits[kMaxPlainDecimal];
    qsizetype length = 0, points = 0, digitCount = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9')
            ++digitCount;
        else if (c == u'.')
            ++points;
        else if (!(c == u'-' && i == begin && !plus))
            return std::nullopt;
        digits[length++] = static_cast<char>(c);
    }
    if (digitCount == 0 || points > 1) return std::nullopt;
    double value = 0;
    const auto [stop, error] = std::from_chars(digits, digits + length, value);
    if (error != std::errc() || stop != digits + length) return std::nullopt;
    whole = points == 0;
    return value;
}

double TextToNumber(QStringView text, bool& whole) {
    if (const std::optional<double> plain = PlainDecimal(text, whole)) return *plain;
    // Text such as "1e3" arrives here; whole stays false, so the integer conversions round it,
    // which leaves 1000 unchanged.
    whole = false;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);  // "." decimal separator whatever the locale
    if (!ok || !std::isfinite(v))
        throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch"));
    return v;
}

AppError OverflowError() {
    return AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
}

}  // namespace

double RoundHalfEven(double v) {
    // nearbyint obeys the current rounding mode, so it is set for this call and then restored. 2.5
    // gives 2, 3.5 gives 4.
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v);
    std::fesetround(previous);
    return r;
}

qint16 TextToInt16(QStringView text) {
    bool whole = false;
    const double v = TextToNumber(text, whole);
    const double r = whole ? v : RoundHalfEven(v);  // a whole number's double is whole
    // Tested after rounding and before the cast, which is undefined for a value that does not fit.
    // "32767.4" gives 32767, "32767.5" rounds to 32768 and overflows, and "-32768.5" rounds to
    // -32768 and passes.
    if (r < -32768.0 || r > 32767.0) throw OverflowError();
    return static_cast<qint16>(r);
}

qint32 TextToInt32(QStringView text) {
    bool whole = false;
    const double v = TextToNumber(text, whole);
    const double r = whole ? v : RoundHalfEven(v);
    // A double holds every 32-bit integer exactly, so both limits compare without error.
    if (r < -2147483648.0 || r > 2147483647.0) throw OverflowError();
    return static_cast<qint32>(r);
}

float TextToFloat32(QStringView text) {
    bool whole = false;
    const double v = TextToNumber(text, whole);
    // Compared as double, before narrowing could lose the excess. Values too small for a float
    // raise no error and become zero or a less precise number.
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
        throw OverflowError();
    return static_cast<float>(v);
}

}  // namespace skyloom
