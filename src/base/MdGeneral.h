#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

#include "base/AppError.h"
#include "base/Host.h"

// Small shared operations: the error reporter, pauses, file tests, the
// program folder and a few text helpers.
namespace skyloom {

// Error reporter. Builds one message box from the pending error (if any),
// gsActivity and gsErrCaption, then empties both texts. Never throws.
void ShowErrorBox(Host& host, const AppError* pending = nullptr,
                  const std::optional<QString>& activity = std::nullopt);
inline void ShowErrorBox(Host& host, const AppError& pending) {
    ShowErrorBox(host, &pending);
}
inline void ShowErrorBox(Host& host, const AppError& pending, const QString& activity) {
    ShowErrorBox(host, &pending, activity);
}
// A plain message while no error is pending: titled "Message Box".
inline void ShowErrorBox(Host& host, const QString& message) {
    ShowErrorBox(host, nullptr, message);
}

// A handler's failure path: runs fn and hands whatever it throws to the
// error reporter, so no failure leaves the handler. undo runs first, for
// what the handler must put back (the busy cursor, a busy flag).
template <typename Fn>
void RunHandler(Host& host, Fn&& fn) {
    try {
        fn();
    } catch (...) {
        ShowErrorBox(host, AppError::fromCurrentException());
    }
}
template <typename Fn, typename Undo>
void RunHandler(Host& host, Fn&& fn, Undo&& undo) {
    try {
        fn();
    } catch (...) {
        const AppError e = AppError::fromCurrentException();
        undo();
        ShowErrorBox(host, e);
    }
}

// Rounds half to even whatever the rounding mode, as whole-number
// conversions of settings, replies and answers do.
[[nodiscard]] double RoundHalfEven(double v);

// Outside text (a server's words, a counter code, a file name) made one
// line that nothing reading it splits or obeys: each line break (CR LF, CR
// or LF) becomes " / ", every other control character (C0, DEL, C1) and the
// Unicode line and paragraph separators become a visible escape ("\x00",
// "\x1b", "\u2028"). A journal ends a record at a line feed and at a NUL,
// and a terminal obeys an escape sequence: every line sink writes through it.
[[nodiscard]] QString OneLine(const QString& text);

// One line of a host that writes what the core reports: "tag: text" (text
// through OneLine) and a line feed.
[[nodiscard]] QByteArray ReportLine(const QString& tag, const QString& text);

// Title and text the reporter builds; exposed so that callers and tests see
// exactly what the box will show.
struct ErrorBoxText {
    QString title;
    QString text;
};
[[nodiscard]] ErrorBoxText BuildErrorBoxText(const AppError* pending, const QString& activity,
                                             const QString& errCaption);

// An error-log entry as the log shows it: the local date and time, ":   ",
// then the line through OneLine.
[[nodiscard]] QString ErrorLogEntry(const QString& line);

// Lets pending events run, then sleeps the given milliseconds.
void Wait(int milliseconds = 1000);
// Called after each line or bar of long work: lets pending events run (input,
// timers, the transfer's events) when the last chance they had is
// kResponsiveMs or more ago, so that none waits longer than that plus one
// step of work. It never sleeps: with nothing waiting, work goes on at once.
inline constexpr int kResponsiveMs = 5;
void KeepResponsive();
// True while the events being handled were let in by Wait or KeepResponsive
// from inside work still on the stack (a reply being stored, a chart being
// built), rather than by an event loop.
[[nodiscard]] bool InsideWork();

// True for an existing regular file, or when a pattern with "*" or "?" in its
// last component matches one. Folders, names starting with "." and failures
// give false.
[[nodiscard]] bool FileExists(const QString& path);

// The program folder without a trailing "/" (the folder of the executable
// unless overridden).
[[nodiscard]] QString ProgramFolder();
void SetProgramFolder(const QString& folder);
// The program folder with exactly one trailing "/".
[[nodiscard]] QString AppPath();

// A folder value from settings: "\" becomes "/" and a non-empty value gets a
// trailing "/" so that file names can be appended directly.
[[nodiscard]] QString NormalizeFolder(const QString& folder);

// "Jan".."Dec" for 1..12, empty otherwise.
[[nodiscard]] QString MonthAbbrev(int month);

// Replaces each occurrence of the one-character search text, compared without
// regard to letter case, scanning on after each inserted replacement.
[[nodiscard]] QString StrReplace(const QString& text, const QString& search,
                                 const QString& replacement);

// Text to 16-bit integer as the settings are converted: blanks ignored,
// decimals rounded half to even. Throws 13 for a non-number, 6 beyond 16 bits.
[[nodiscard]] qint16 TextToInt16(QStringView text);
// The same for 32-bit whole numbers, and for 32-bit floating point (the
// nearest float; beyond its range is 6).
[[nodiscard]] qint32 TextToInt32(QStringView text);
float TextToFloat32(QStringView text);
// For QString and, through it, text literals.
[[nodiscard]] inline qint16 TextToInt16(const QString& text) {
    return TextToInt16(QStringView(text));
}
[[nodiscard]] inline qint32 TextToInt32(const QString& text) {
    return TextToInt32(QStringView(text));
}
[[nodiscard]] inline float TextToFloat32(const QString& text) {
    return TextToFloat32(QStringView(text));
}

}  // namespace skyloom
