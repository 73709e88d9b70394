/*
 * Rewrites a Jet statement as SQLite text, and supplies the date functions that text may still
 * call. Translation splits the statement into typed tokens whose strings, dates and quoted names
 * are converted at once, so the later passes, which match bare words and punctuation, can't touch
 * their content. Those passes change, blank or insert tokens in place, and joining the token texts
 * gives the result. The functions run later, inside SQLite: each goes through one guard that
 * answers NULL for a NULL argument and turns exceptions into SQL errors. Nothing is shared between
 * the two halves, but a connection needs the functions registered before a statement using them is
 * prepared.
 */
#include "store/JetDialect.h"

#include <sqlite3.h>

#include <QStringView>
#include <cmath>
#include <vector>

#include "base/AppError.h"
#include "base/DateLib.h"
#include "base/MdGeneral.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

// ---- Translator

enum class Kind {
    Space,    // blanks; also a removed token (empty text)
    Word,     // keyword, bare name or number
    Literal,  // a finished SQLite literal: string or date
    Name,     // a finished SQLite quoted name
    Other     // one punctuation character, or text the translator added
};

// The text is what goes into the final statement, already in SQLite form for Literal and Name; the
// passes decide by kind first, so a column written [Top] is never taken for the keyword TOP.
struct Token {
    Kind kind;
    QString text;
};

using Tokens = std::vector<Token>;

[[noreturn]] void Reject(const QString& why) {
    throw AppError(ErrNo::StatementRejected, why);
}

// Letters and digits of any script count, so bare names with accents stay whole. A point doesn't:
// 1.5 becomes the tokens 1, . and 5, which join again unchanged.
bool IsWordChar(QChar c) {
    return c == QLatin1Char('_') || c.isLetterOrNumber();
}

// Takes the bare content, without delimiters or doubling: it's becomes 'it''s'. Passing text that
// is already doubled would double it again.
QString QuoteString(const QString& inner) {
    QString s = inner;
    s.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// The same for names: a"b becomes "a""b".
QString QuoteName(const QString& inner) {
    QString s = inner;
    s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Index of the closing quote of a quoted run that starts at open, where a
// doubled quote stands for one; -1 when it is not closed.
qsizetype ClosingQuote(const QString& text, qsizetype open) {
    // The delimiter is whatever character stands at open, so one function serves both string
    // forms; open must be a valid index.
    const QChar q = text[open];
    for (qsizetype j = open + 1; j < text.size(); ++j) {
        if (text[j] != q) continue;
        // Skips both halves of a doubled quote. In 'a''b' with open at 0, the pair at 2 and 3 is
        // passed over and 5 is returned.
        if (j + 1 < text.size() && text[j + 1] == q) {
            ++j;
            continue;
        }
        return j;
    }
    return -1;
}

// One pass from left to right, where the first character of each run selects the branch. A quoted
// run is consumed whole, so a # or [ inside a string never starts a date or a name. Each branch
// moves i past what it read, and blanks are kept as tokens so that the statement keeps its
// spacing.
Tokens Tokenize(const QString& jet) {
    Tokens out;
    const qsizetype n = jet.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = jet[i];
        if (c == QLatin1Char('\'')) {
            const qsizetype close = ClosingQuote(jet, i);
            if (close < 0) Reject(QStringLiteral("Unterminated string in: ") + jet.mid(i));
            // Copied with its quotes and doubled quotes, because SQLite reads this form by the
            // same rule.
            out.push_back({Kind::Literal, jet.mid(i, close - i + 1)});
            i = close + 1;
        } else if (c == QLatin1Char('"')) {
            // Jet's other string delimiter.
            const qsizetype close = ClosingQuote(jet, i);
            if (close < 0) Reject(QStringLiteral("Unterminated string in: ") + jet.mid(i));
            QString inner = jet.mid(i + 1, close - i - 1);
            // The doubling belongs to the old delimiter and is undone before the new one is
            // applied: "a""b'c" holds a"b'c and becomes 'a"b''c'.
            inner.replace(QStringLiteral("\"\""), QStringLiteral("\""));
            out.push_back({Kind::Literal, QuoteString(inner)});
            i = close + 1;
        } else if (c == QLatin1Char('#')) {
            // Dates have no escape, so the next # always ends the literal.
            const qsizetype close = jet.indexOf(QLatin1Char('#'), i + 1);
            if (close < 0) Reject(QStringLiteral("Syntax error in date: ") + jet.mid(i));
            const QString literal = jet.mid(i, close - i + 1);
            DateTime value;
            try {
                value =
                    ParseDateText(literal.mid(1, literal.size() - 2), DateTextContext::JetLiteral);
            } catch (const AppError&) {
                // Replaces the parser's own error so that the message shows the literal as
                // written, with its # signs.
                throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch: ") + literal);
            }
            // Stored dates are texts, so the literal has to take the same form for comparisons
            // with them to work.
            out.push_back({Kind::Literal, QuoteString(value.stored())});
            i = close + 1;
        } else if (c == QLatin1Char('[') || c == QLatin1Char('`')) {
            const QChar closer = c == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('`');
            // No doubling here: the first closer ends the name, and a bracketed name can't contain
            // a ].
            const qsizetype close = jet.indexOf(closer, i + 1);
            if (close < 0) Reject(QStringLiteral("Unterminated name in: ") + jet.mid(i));
            out.push_back({Kind::Name, QuoteName(jet.mid(i + 1, close - i - 1))});
            i = close + 1;
        } else if (c.isSpace()) {
            qsizetype j = i;
            while (j < n && jet[j].isSpace()) ++j;
            out.push_back({Kind::Space, jet.mid(i, j - i)});
            i = j;
        } else if (IsWordChar(c)) {
            qsizetype j = i;
            while (j < n && IsWordChar(jet[j])) ++j;
            out.push_back({Kind::Word, jet.mid(i, j - i)});
            i = j;
        } else {
            // One character a token, so operators such as <= are two tokens that join again
            // without a gap.
            out.push_back({Kind::Other, QString(c)});
            // "a--1" is a minus a minus in Jet, and "a/*b" a syntax error;
            // SQLite would read a comment that could hide the rest.
            const QChar next = i + 1 < n ? jet[i + 1] : QChar();
            // The blank goes in after the first character alone; the second gets its own turn in
            // the loop. So a---1 becomes a- - -1, with no pair left adjacent.
            if ((c == QLatin1Char('-') && next == QLatin1Char('-')) ||
                (c == QLatin1Char('/') && next == QLatin1Char('*')))
                out.push_back({Kind::Space, QStringLiteral(" ")});
            ++i;
        }
    }
    return out;
}

// Signed, so that token indexes can be compared with it directly and a backward scan can run down
// to -1.
qsizetype Size(const Tokens& t) {
    return qsizetype(t.size());
}

// False for an index outside the list, which lets callers pass the end value of NextSolid
// unchecked.
bool IsWord(const Tokens& t, qsizetype i, const char* word) {
    return i >= 0 && i < Size(t) && t[size_t(i)].kind == Kind::Word &&
           t[size_t(i)].text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool IsOther(const Tokens& t, qsizetype i, char c) {
    return i >= 0 && i < Size(t) && t[size_t(i)].kind == Kind::Other &&
           t[size_t(i)].text == QLatin1Char(c);
}

// The next token after i that is not blank, or the end.
qsizetype NextSolid(const Tokens& t, qsizetype i) {
    // Removed tokens have kind Space too, so later searches step over them as if they were gone.
    ++i;
    while (i < Size(t) && t[size_t(i)].kind == Kind::Space) ++i;
    return i;
}

// Removes tokens from..to and the blank after them.
void Remove(Tokens& t, qsizetype from, qsizetype to) {
    // Taking one following blank as well avoids a double gap: DELETE * FROM becomes DELETE FROM
    // with a single space.
    if (to + 1 < Size(t) && t[size_t(to + 1)].kind == Kind::Space) ++to;
    // Tokens are emptied, not erased, so the list keeps its length and indexes the caller already
    // holds stay valid.
    for (qsizetype i = from; i <= to; ++i) t[size_t(i)] = {Kind::Space, QString()};
}

// First token of the parenthesised level that holds i (0 at the top).
qsizetype StartOfLevel(const Tokens& t, qsizetype i) {
    // Walking left, a ) enters a nested group and its ( leaves it; a ( met at depth 0 is the one
    // that opened this level.
    int depth = 0;
    for (qsizetype m = i - 1; m >= 0; --m) {
        if (IsOther(t, m, ')')) ++depth;
        if (IsOther(t, m, '(')) {
            if (depth == 0) return m + 1;
            --depth;
        }
    }
    return 0;
}

// The ")" that closes the level holding i, or the end.
qsizetype EndOfLevel(const Tokens& t, qsizetype i) {
    // The mirror of StartOfLevel: a ) at depth 0 closes this level, and nested pairs cancel out.
    int depth = 0;
    for (qsizetype m = i + 1; m < Size(t); ++m) {
        if (IsOther(t, m, '(')) ++depth;
        if (IsOther(t, m, ')')) {
            if (depth == 0) return m;
            --depth;
        }
    }
    return Size(t);
}

bool AllDigits(const QString& s) {
    // An empty text would otherwise pass the loop and count as a number.
    if (s.isEmpty()) return false;
    for (const QChar c : s) {
        // Compared with ASCII digits because a word token may hold digits of other scripts, which
        // SQLite wouldn't read as a number.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

// SELECT [ALL|DISTINCT] TOP n ... -> SELECT [ALL|DISTINCT] ... LIMIT n. SQLite
// takes LIMIT only at the end of a whole compound, so TOP beside UNION,
// INTERSECT or EXCEPT would limit other rows than Jet does: refused.
void PlaceTop(Tokens& t) {
    // Every SELECT is handled in its own turn, subqueries included. The size is read again each
    // time because the LIMIT insertion lengthens the list.
    for (qsizetype i = 0; i < Size(t); ++i) {
        if (!IsWord(t, i, "SELECT")) continue;
        qsizetype top = NextSolid(t, i);
        if (IsWord(t, top, "ALL") || IsWord(t, top, "DISTINCT") || IsWord(t, top, "DISTINCTROW"))
            top = NextSolid(t, top);
        if (!IsWord(t, top, "TOP")) continue;
        const qsizetype count = NextSolid(t, top);
        // The kind is tested as well as the text: for TOP -5 the next token is the minus, and the
        // statement is refused.
        if (count >= Size(t) || t[size_t(count)].kind != Kind::Word ||
            !AllDigits(t[size_t(count)].text))
            Reject(QStringLiteral("TOP needs a whole number"));
        if (IsWord(t, NextSolid(t, count), "PERCENT"))
            Reject(QStringLiteral("TOP ... PERCENT cannot be translated"));

        // The scan begins at the start of the level, not at this SELECT, so that a UNION standing
        // before it is found too.
        const qsizetype start = StartOfLevel(t, i);
        // For a subquery this is its closing parenthesis: (SELECT TOP 3 a FROM u) becomes (SELECT
        // a FROM u LIMIT 3), leaving the outer SELECT unlimited.
        const qsizetype end = EndOfLevel(t, count);
        int depth = 0;
        for (qsizetype m = start; m < end; ++m) {
            if (IsOther(t, m, '(')) ++depth;
            if (IsOther(t, m, ')')) --depth;
            // Words inside nested parentheses belong to other SELECTs; a UNION or LIMIT there
            // doesn't conflict with this TOP.
            if (depth != 0) continue;
            if (IsWord(t, m, "UNION") || IsWord(t, m, "INTERSECT") || IsWord(t, m, "EXCEPT"))
                Reject(QStringLiteral("TOP in a compound SELECT cannot be translated"));
            if (IsWord(t, m, "LIMIT"))
                Reject(QStringLiteral("TOP in a SELECT with LIMIT cannot be translated"));
        }
        // Copied first, since Remove empties the token.
        const QString n = t[size_t(count)].text;
        Remove(t, top, count);
        // Remove left the length alone, so end still points at the right place, and inserting
        // after i doesn't disturb the loop.
        t.insert(t.begin() + end, Token{Kind::Other, QStringLiteral(" LIMIT ") + n});
    }
}

// DELETE * FROM t and DELETE t.* FROM t: Jet's optional field list.
void DropDeleteFieldList(Tokens& t) {
    for (qsizetype i = 0; i < Size(t); ++i) {
        if (!IsWord(t, i, "DELETE")) continue;
        const qsizetype first = NextSolid(t, i);
        // For DELETE * the star is the first token itself; for DELETE t.* it is two solid tokens
        // further on, after the name and the point.
        qsizetype star = first;
        if (first < Size(t) &&
            (t[size_t(first)].kind == Kind::Word || t[size_t(first)].kind == Kind::Name) &&
            IsOther(t, NextSolid(t, first), '.'))
            star = NextSolid(t, NextSolid(t, first));
        // Both the star and the FROM after it are required, so a plain DELETE FROM t passes
        // through unchanged.
        if (IsOther(t, star, '*') && IsWord(t, NextSolid(t, star), "FROM")) Remove(t, first, star);
    }
}

// ---- Jet functions

QString TextOf(sqlite3_value* v) {
    // The text has to be fetched before the byte count: this call may convert the value, and
    // sqlite3_value_bytes then gives the length of the converted UTF-8.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return text ? QString::fromUtf8(text, sqlite3_value_bytes(v)) : QString();
}

[[noreturn]] void ThrowNotADate(const QString& what) {
    throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch: ") + what);
}

// A Jet date number: whole days from 1899-12-30, the fraction the time of day
// (counted forward also for days before the origin).
DateTime FromJetNumber(double v) {
    // NaN and infinity are refused, and the bound, some 8,200 years either way, keeps the
    // conversion to whole seconds far inside qint64.
    if (!std::isfinite(v) || std::fabs(v) > 3.0e6) ThrowNotADate(QString::number(v));
    const double days = std::trunc(v);
    // The fraction is taken without its sign, so -1.25 is day -1 at 06:00: -86400 + 21600 = -64800
    // seconds, not -108000.
    const double fraction = std::fabs(v - days);
    return DateTime::fromSerialSeconds(qint64(days) * 86400 + std::llround(fraction * 86400.0));
}

// NULL doesn't get this far, because Guarded answers it first; a blob ends in the default branch.
DateTime DateArg(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_TEXT:
            return ParseDateText(TextOf(v), DateTextContext::Text);
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return FromJetNumber(sqlite3_value_double(v));
        default:
            ThrowNotADate(QStringLiteral("a date was expected"));
    }
}

// A whole number of intervals: other numbers are rounded (half to even), as
// Jet converts them.
qint64 CountArg(sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_INTEGER) {
        const qint64 n = sqlite3_value_int64(v);
        // The bound of 1e15 lets AddInterval multiply without overflow: its largest factor, 3600
        // for hours, gives 3.6e18, below the qint64 limit of about 9.2e18.
        if (n > qint64(1e15) || n < -qint64(1e15))
            throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
        return n;
    }
    double d = 0;
    if (sqlite3_value_type(v) == SQLITE_FLOAT) {
        d = sqlite3_value_double(v);
    } else {
        bool ok = false;
        // Text is accepted when the whole of it, blanks at the ends aside, reads as a number.
        d = TextOf(v).trimmed().toDouble(&ok);
        if (!ok) throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch: ") + TextOf(v));
    }
    if (!std::isfinite(d) || std::fabs(d) > 1e15)
        throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
    // Ties go to the even neighbour: 2.5 counts as 2 and 3.5 as 4. The range test above must come
    // first, as converting an oversized double to an integer is undefined.
    return qint64(RoundHalfEven(d));
}

bool AnyNull(int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
    }
    return false;
}

void ResultText(sqlite3_context* ctx, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy; the byte array is destroyed when this
    // function returns.
    sqlite3_result_text64(ctx, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
}

// Runs a function body; its failure becomes the statement's SQL error.
template <typename Body>
void Guarded(sqlite3_context* ctx, int argc, sqlite3_value** argv, Body body) {
    try {
        // Tested before the body, so a NULL wins over other bad arguments, and the bodies may
        // assume that every argument has a value. With no arguments the test is false and the body
        // runs.
        if (AnyNull(argc, argv)) {
            sqlite3_result_null(ctx);
            return;
        }
        body();
    } catch (const AppError& e) {
        const QByteArray message = e.description().toUtf8();
        sqlite3_result_error(ctx, message.constData(), int(message.size()));
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(ctx);
    } catch (...) {
        // No exception may cross into SQLite: the statement fails instead.
        sqlite3_result_error(ctx, "Invalid procedure call or argument", -1);
    }
}

[[noreturn]] void ThrowBadArgument(const QString& what) {
    throw AppError(ErrNo::InvalidArgument,
                   QStringLiteral("Invalid procedure call or argument: ") + what);
}

// The interval is compared without regard to case. Note that m is months and n is minutes, and
// that y, d and w all add single days.
DateTime AddInterval(const QString& interval, qint64 n, const DateTime& d) {
    const QString i = interval.toLower();
    auto months = [&d](qint64 m) {
        // Limits the shift to 10,000 years either way, and must precede the narrowing to int,
        // which a count of up to 1.2e16 months wouldn't fit.
        if (m > 120000 || m < -120000) ThrowBadArgument(QString::number(m));
        return d.addMonths(int(m));
    };
    if (i == QLatin1String("yyyy")) return months(n * 12);
    if (i == QLatin1String("q")) return months(n * 3);
    if (i == QLatin1String("m")) return months(n);
    if (i == QLatin1String("y") || i == QLatin1String("d") || i == QLatin1String("w"))
        return d.addDays(n);
    if (i == QLatin1String("ww")) return d.addDays(n * 7);
    if (i == QLatin1String("h")) return d.addSeconds(n * 3600);
    if (i == QLatin1String("n")) return d.addSeconds(n * 60);
    if (i == QLatin1String("s")) return d.addSeconds(n);
    ThrowBadArgument(interval);
}

// Pads with zeros on the left, so 7 at width 2 gives 07; a longer number isn't cut.
QString Pad(int value, int width) {
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

// Deliberately narrow: FormatDate treats these letters as pattern codes, and letters outside ASCII
// are copied as plain text.
bool IsAsciiLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

QString MonthName(int month) {
    static const char* const names[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
    // The month must be 1 to 12; nothing checks it here. Names are English whatever the locale.
    return QString::fromLatin1(names[month - 1]);
}

QString WeekdayName(const DateTime& d) {
    static const char* const names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    // Day 0, 1899-12-30, was a Saturday.
    const qint64 day = d.dateOnly().serialSeconds() / 86400;
    // Adding 6 puts day 0 on Saturday, and adding 7 keeps the index from going negative before the
    // origin. Day 1 gives 14 % 7 = 0, Sunday; day -1 gives 12 % 7 = 5, Friday.
    return QString::fromLatin1(names[((day % 7) + 7 + 6) % 7]);
}

// Walks the pattern once, taking escapes, quoted text and the AM/PM marker before runs of letters.
// A letter run of an unknown kind or length throws, so a pattern never yields a partly formatted
// date.
QString FormatDate(const DateTime& d, const QString& pattern) {
    auto unsupported = [&pattern]() -> void {
        throw AppError(ErrNo::InvalidArgument,
                       QStringLiteral("Format pattern not supported: ") + pattern);
    };
    // Looked up before the walk because the marker usually follows the hour it affects, as in h:nn
    // AM/PM.
    const bool twelveHour = pattern.contains(QLatin1String("AM/PM"), Qt::CaseInsensitive) ||
                            pattern.contains(QLatin1String("A/P"), Qt::CaseInsensitive);
    const qsizetype n = pattern.size();
    QString out;
    bool afterHour = false;  // m and mm right after an hour are minutes
    qsizetype i = 0;
    while (i < n) {
        const QChar c = pattern[i];
        const QStringView rest = QStringView(pattern).sliced(i);
        if (c == QLatin1Char('\\')) {
            // A backslash at the very end adds nothing, and stepping by 2 then simply ends the
            // loop.
            if (i + 1 < n) out += pattern[i + 1];
            i += 2;
        } else if (c == QLatin1Char('"')) {
            const qsizetype close = pattern.indexOf(QLatin1Char('"'), i + 1);
            if (close < 0) unsupported();
            out += pattern.mid(i + 1, close - i - 1);
            i = close + 1;
        } else if (rest.startsWith(QLatin1String("AM/PM"), Qt::CaseInsensitive) ||
                   rest.startsWith(QLatin1String("A/P"), Qt::CaseInsensitive)) {
            // This branch has to precede the letter runs, where the A would be refused as an
            // unknown code.
            const bool full = rest.startsWith(QLatin1String("AM/PM"), Qt::CaseInsensitive);
            QString marker = d.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            if (!full) marker.truncate(1);
            // The case of the marker's first letter decides the case of the output: am/pm gives
            // pm, A/P gives P.
            out += c.isLower() ? marker.toLower() : marker;
            i += full ? 5 : 3;
        } else if (!IsAsciiLetter(c)) {
            // Separators leave afterHour as it is, which is what lets the mm in hh:mm still see
            // the hour before the colon.
            out += c;
            ++i;
        } else {
            const QChar letter = c.toLower();
            qsizetype end = i;
            while (end < n && pattern[end].toLower() == letter) ++end;
            // The run length selects the form, and case is ignored: Mmm counts as one run of
            // three.
            const qsizetype run = end - i;
            bool hour = false;
            switch (letter.toLatin1()) {
                case 'y':
                    if (run == 4)
                        out += Pad(d.year(), 4);
                    else if (run == 2)
                        out += Pad(d.year() % 100, 2);
                    else
                        unsupported();
                    break;
                case 'm':
                    if (run <= 2) {
                        // In yyyy-mm-dd hh:mm the first mm follows a year and gives the month,
                        // while the second follows the hour and gives the minute.
                        const int value = afterHour ? d.minute() : d.month();
                        out += run == 2 ? Pad(value, 2) : QString::number(value);
                    } else if (run == 3) {
                        out += MonthAbbrev(d.month());
                    } else if (run == 4) {
                        out += MonthName(d.month());
                    } else {
                        unsupported();
                    }
                    break;
                case 'd':
                    if (run <= 2)
                        out += run == 2 ? Pad(d.day(), 2) : QString::number(d.day());
                    else if (run == 3)
                        out += WeekdayName(d).left(3);
                    else if (run == 4)
                        out += WeekdayName(d);
                    else
                        unsupported();
                    break;
                case 'h': {
                    if (run > 2) unsupported();
                    int h = d.hour();
                    // On the twelve-hour clock 0 and 12 both show as 12, and 13 shows as 1.
                    if (twelveHour) h = h % 12 == 0 ? 12 : h % 12;
                    out += run == 2 ? Pad(h, 2) : QString::number(h);
                    hour = true;
                    break;
                }
                case 'n':
                case 's': {
                    if (run > 2) unsupported();
                    const int value = letter == QLatin1Char('n') ? d.minute() : d.second();
                    out += run == 2 ? Pad(value, 2) : QString::number(value);
                    break;
                }
                default:
                    unsupported();
            }
            // Set after every letter run, so only the run directly following an hour is affected:
            // in hh:nn:mm the nn clears it and mm is the month.
            afterHour = hour;
            i = end;
        }
    }
    return out;
}

void JetDateDiff(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // Capturing by reference is fine here and in the functions below, since Guarded runs the body
    // before it returns.
    Guarded(ctx, argc, argv, [&] {
        sqlite3_result_int64(ctx, DateDiff(TextOf(argv[0]), DateArg(argv[1]), DateArg(argv[2])));
    });
}

void JetDateAdd(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Guarded(ctx, argc, argv, [&] {
        ResultText(ctx, AddInterval(TextOf(argv[0]), CountArg(argv[1]), DateArg(argv[2])).stored());
    });
}

// Registered for any number of arguments so that it replaces SQLite's
// format() (printf) entirely instead of sharing its name.
void JetFormat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Guarded(ctx, argc, argv, [&] {
        // Registration accepts any argument count, so the count is enforced here. The NULL test
        // comes earlier, so a NULL argument gives NULL even with a wrong count.
        if (argc != 2) ThrowBadArgument(QStringLiteral("Format takes a date and a pattern"));
        ResultText(ctx, FormatDate(DateArg(argv[0]), TextOf(argv[1])));
    });
}

void JetNow(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // Reads the clock at each call, so two calls within one statement may differ.
    Guarded(ctx, argc, argv, [&] { ResultText(ctx, Now().stored()); });
}

void JetDate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Guarded(ctx, argc, argv, [&] { ResultText(ctx, Now().dateOnly().stored()); });
}

void JetYear(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Guarded(ctx, argc, argv, [&] { sqlite3_result_int(ctx, DateArg(argv[0]).year()); });
}

void JetMonth(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Guarded(ctx, argc, argv, [&] { sqlite3_result_int(ctx, DateArg(argv[0]).month()); });
}

void JetDay(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Guarded(ctx, argc, argv, [&] { sqlite3_result_int(ctx, DateArg(argv[0]).day()); });
}

}  // namespace

// For example, SELECT TOP 2 [a b] FROM t WHERE ok = True becomes SELECT "a b" FROM t WHERE ok = 1
// LIMIT 2. A statement that can't be translated throws, and no partial text is returned.
QString TranslateJetSql(const QString& jet) {
    Tokens tokens = Tokenize(jet);
    for (Token& t : tokens) {
        if (t.kind == Kind::Other && t.text == QLatin1String("&")) {
            t.text = QStringLiteral("||");  // Jet's & joins texts; SQLite's is a bitwise and
            continue;
        }
        // Names and literals are passed over, so [True] stays a column and 'Mod' stays a text.
        if (t.kind != Kind::Word) continue;
        if (t.text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            t.text = QStringLiteral("1");
        else if (t.text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            t.text = QStringLiteral("0");
        else if (t.text.compare(QLatin1String("Mod"), Qt::CaseInsensitive) == 0)
            t.text = QStringLiteral("%");
    }
    DropDeleteFieldList(tokens);
    PlaceTop(tokens);
    QString sql;
    sql.reserve(jet.size() + 16);
    // Removed tokens contribute empty text, and untouched ones reproduce the original spelling and
    // spacing.
    for (const Token& t : tokens) sql += t.text;
    return sql;
}

// Registration belongs to the one connection passed in, so each connection that runs translated
// statements needs its own call.
void RegisterJetFunctions(sqlite3* db) {
    struct Function {
        const char* name;
        int arguments;  // -1: any number
        // Tells SQLite that equal arguments give equal results, so it may evaluate a call with
        // constant arguments once. Now and Date read the clock and must not claim this.
        bool deterministic;
        void (*body)(sqlite3_context*, int, sqlite3_value**);
    };
    // Date() takes no argument, so SQLite's date(x, ...) keeps working beside it.
    static const Function kFunctions[] = {
        {"DateDiff", 3, true, JetDateDiff}, {"DateAdd", 3, true, JetDateAdd},
        {"Format", -1, true, JetFormat},    {"Now", 0, false, JetNow},
        {"Date", 0, false, JetDate},        {"Year", 1, true, JetYear},
        {"Month", 1, true, JetMonth},       {"Day", 1, true, JetDay},
    };
    for (const Function& f : kFunctions) {
        // Innocuous: no side effects, so views and checks may use them even
        // with an untrusted schema.
        const int flags =
            SQLITE_UTF8 | SQLITE_INNOCUOUS | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
        const int rc = sqlite3_create_function_v2(db, f.name, f.arguments, flags, nullptr, f.body,
                                                  nullptr, nullptr, nullptr);
        // Stops at the first failure by throwing; functions registered before it stay on the
        // connection.
        if (rc != SQLITE_OK) throw SqliteError(db, rc);
    }
}

}  // namespace skyloom
