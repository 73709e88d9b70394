/*
 * Collects the state of the installation into one HealthReport and prints it as text or JSON.
 * CollectHealthReport takes its paths from the global settings, so those must be loaded before it
 * runs. It reads the counters and charts one by one, and a failure in one of them is stored as
 * text in its own entry while the others are still read. RunStatus passes the finished report to
 * one of the two renderers, which work from the report alone, and derives the exit code from the
 * stored problems.
 */
#include "commands/HealthReport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>

#include "base/AppError.h"
#include "base/DateLib.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/mdIni.h"
#include "compression/ChartBars.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

// The last tick in (DateTime, No) order: among ticks with the same DateTime the highest No wins.
// Rows without a DateTime are left out, so a table holding only such rows gives no tick instead of
// an empty stamp.
std::optional<StampedRow> NewestTick(Connection& ticks) {
    Statement q = ticks.prepare(
        QStringLiteral("SELECT [DateTime], [No] FROM [Counter] WHERE [DateTime] IS NOT NULL "
                       "ORDER BY [DateTime] DESC, [No] DESC LIMIT 1"));
    if (!q.next()) return std::nullopt;
    return StampedRow{q.value(0).toString(), q.value(1).toLongLong()};
}

// Counts by a half-open text range, from the start of `day` up to but not including DayEndText.
// `day` must carry no time of day, or the ticks before that time would be left out; the caller
// passes a dateOnly() value.
qint64 TicksOn(Connection& ticks, const DateTime& day) {
    Statement q = ticks.prepare(QStringLiteral(
        "SELECT COUNT(*) FROM [Counter] WHERE [DateTime] >= ?1 AND [DateTime] < ?2"));
    q.bind(1, day.stored()).bind(2, DayEndText(day));
    return q.next() ? q.value(0).toLongLong() : 0;
}

// Counts the ticks a chart ending at `bar` has not taken in. The pair is compared as a whole:
// after a bar at 10:00:00 No 7, a tick at 10:00:00 No 8 counts, No 7 does not, and a tick at
// 10:00:01 counts whatever its No. Without a bar every row counts, even one without a DateTime,
// which the comparison would drop because it yields NULL.
qint64 TicksAfter(const QString& tickPath, const std::optional<StampedRow>& bar) {
    if (!FileExists(tickPath)) return 0;
    Connection ticks = Connection::open(ConnectionStringFor(tickPath, true), FileKind::TickOrChart);
    Statement q = ticks.prepare(
        bar ? QStringLiteral("SELECT COUNT(*) FROM [Counter] WHERE ([DateTime], [No]) > (?1, ?2)")
            : QStringLiteral("SELECT COUNT(*) FROM [Counter]"));
    if (bar) q.bind(1, bar->dateTime).bind(2, bar->no);
    return q.next() ? q.value(0).toLongLong() : 0;
}

// Every exception ends up in `problem`, so the caller's loop goes on to the next counter. Fields
// filled before the failure stay, which lets the report name the file that could not be read.
CounterHealth ReadCounter(const QString& code, const DateTime& today) {
    CounterHealth c;
    c.code = code;
    try {
        c.path = TickDatabasePath(code);
        c.exists = FileExists(c.path);
        // A counter without a file is no problem, only `exists` false; the path is kept for the
        // report.
        if (!c.exists) return c;
        c.sizeBytes = QFileInfo(c.path).size();
        Connection ticks =
            Connection::open(ConnectionStringFor(c.path, true), FileKind::TickOrChart);
        // One transaction around both queries makes them see the same state of the database, even
        // while a client is adding ticks.
        ticks.execute(QStringLiteral("BEGIN"));
        c.newestTick = NewestTick(ticks);
        c.ticksToday = TicksOn(ticks, today);
        ticks.execute(QStringLiteral("COMMIT"));
    } catch (...) {
        c.problem = AppError::fromCurrentException().description();
    }
    return c;
}

// Like ReadCounter, turns any exception into `problem`. A row that is not a chart type comes back
// with its entry alone, and a row whose code names no file passes its own problem on.
ChartHealth ReadChart(const ChartEntry& entry) {
    ChartHealth h;
    h.chart = entry;
    if (!entry.isChartType()) return h;  // never built; nothing to show
    if (!entry.problem.isEmpty()) {
        h.problem = entry.problem;
        return h;
    }
    try {
        h.exists = FileExists(entry.chartPath);
        if (h.exists) {
            h.sizeBytes = QFileInfo(entry.chartPath).size();
            Connection chart =
                Connection::open(ConnectionStringFor(entry.chartPath, true), FileKind::TickOrChart);
            // The bar count and the newest bar must come from the same state of the file, so they
            // share one transaction.
            chart.execute(QStringLiteral("BEGIN"));
            h.bars = CountChartRows(chart);
            if (const auto newest = NewestStoredBar(chart))
                h.newestBar = StampedRow{newest->dateTime, newest->no};
            chart.execute(QStringLiteral("COMMIT"));
        }
        // Outside the file check on purpose: without a chart file there is no newest bar, and
        // every tick held counts as behind. The ticks are read after the chart's transaction has
        // ended, so a tick arriving in between is counted too.
        h.ticksBehind = TicksAfter(entry.tickPath, h.newestBar);
    } catch (...) {
        h.problem = AppError::fromCurrentException().description();
    }
    return h;
}

// "20030115170004" as a stored date-time, when it is one.
std::optional<QString> StampDateTime(const QString& digits) {
    // Length and digits are checked first because toInt gives 0 for text that is no number, which
    // would pass for a real part such as hour 0.
    if (digits.size() != 14) return std::nullopt;
    for (QChar ch : digits)
        if (!ch.isDigit()) return std::nullopt;
    try {
        // The fixed positions split "20030115170004" into 2003, 01, 15, 17, 00 and 04.
        return DateTime::fromParts(digits.mid(0, 4).toInt(), digits.mid(4, 2).toInt(),
                                   digits.mid(6, 2).toInt(), digits.mid(8, 2).toInt(),
                                   digits.mid(10, 2).toInt(), digits.mid(12, 2).toInt())
            .stored();
    } catch (const AppError&) {
        // Digits that form no date are an answer here, not an error; the text report then shows
        // the raw stamp as unreadable.
        return std::nullopt;
    }
}

QString RowText(const StampedRow& row) {
    return row.dateTime + QStringLiteral(" No ") + QString::number(row.no);
}

QJsonValue RowJson(const std::optional<StampedRow>& row) {
    if (!row) return QJsonValue::Null;
    // The number goes into JSON as a double, which holds whole numbers exactly up to 2^53.
    return QJsonObject{{QStringLiteral("dateTime"), row->dateTime},
                       {QStringLiteral("no"), static_cast<double>(row->no)}};
}

QJsonValue TextOrNull(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Has no default case, so a compiler can warn when a level is added. Missing leaves the switch for
// the final return, which also gives the function a result on every path.
QString LevelName(ReadinessItem::Level level) {
    switch (level) {
        case ReadinessItem::Level::Ok:
            return QStringLiteral("ok");
        case ReadinessItem::Level::Note:
            return QStringLiteral("note");
        case ReadinessItem::Level::Missing:
            break;
    }
    return QStringLiteral("missing");
}

// Notes do not count as missing. Both renderers decide "ready" by this count, so text and JSON
// agree.
qsizetype MissingCount(const std::vector<ReadinessItem>& items) {
    qsizetype n = 0;
    for (const ReadinessItem& item : items)
        if (item.level == ReadinessItem::Level::Missing) ++n;
    return n;
}

// "ready: no, 2 missing" and one indented line per piece.
void ReadinessText(const std::vector<ReadinessItem>& items, QStringList& lines) {
    const qsizetype missing = MissingCount(items);
    lines << (missing == 0 ? QStringLiteral("ready: yes")
                           : QStringLiteral("ready: no, %1 missing").arg(missing));
    for (const ReadinessItem& item : items) {
        QString line = QStringLiteral("  ") + item.name + QStringLiteral(": ");
        // A missing piece shows its advice in place of a value; any other shows its value, with
        // the advice in brackets when there is some.
        if (item.level == ReadinessItem::Level::Missing)
            line += QStringLiteral("missing: ") + item.advice;
        else
            line += item.value + (item.advice.isEmpty()
                                      ? QString()
                                      : QStringLiteral(" (") + item.advice + QLatin1Char(')'));
        lines << line;
    }
}

// Empty text means "none" in the report structures and becomes null in JSON, so a reader need not
// test for empty strings.
QJsonValue ProblemJson(const QString& problem) {
    return problem.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(problem);
}

QStringList MirrorLines(const MirrorReport& m) {
    QStringList lines;
    // Both texts go into one arg() call, which fills the places in a single pass: a "%1" or "%2"
    // inside the error time or message is printed as it is, not replaced.
    lines << QStringLiteral("mirror: ") + m.url +
                 (m.behind() ? QStringLiteral(", Mirror behind") : QString()) +
                 (m.lastError.isEmpty()
                      ? QStringLiteral(", no error")
                      : QStringLiteral(", last error at %1: %2").arg(m.lastErrorTime, m.lastError));
    for (const MirrorLag& c : m.counters) {
        QString line = QStringLiteral("mirror ") + c.code + QStringLiteral(": ");
        // The time lag is looked at only when ticks are outstanding, for instance "12 ticks
        // behind, 30 s behind". Outstanding ticks without a time lag mean the mirror has not seen
        // the counter.
        if (c.ticksBehind == 0)
            line += QStringLiteral("up to date");
        else
            line += QStringLiteral("%1 ticks behind, ").arg(c.ticksBehind) +
                    (c.secondsBehind ? QStringLiteral("%1 s behind").arg(*c.secondsBehind)
                                     : QStringLiteral("not seen by the mirror yet"));
        if (!c.error.isEmpty()) line += QStringLiteral(", last error: ") + c.error;
        lines << line;
    }
    return lines;
}

// Carries the same facts as MirrorLines. Keys are always present: a time lag that is not known and
// an empty error are written as null.
QJsonObject MirrorJson(const MirrorReport& m) {
    QJsonArray counters;
    for (const MirrorLag& c : m.counters)
        counters.append(QJsonObject{
            {QStringLiteral("code"), c.code},
            {QStringLiteral("ticksBehind"), static_cast<double>(c.ticksBehind)},
            {QStringLiteral("secondsBehind"),
             c.secondsBehind ? QJsonValue(static_cast<double>(*c.secondsBehind)) : QJsonValue()},
            {QStringLiteral("error"), ProblemJson(c.error)},
        });
    return QJsonObject{
        {QStringLiteral("url"), m.url},
        {QStringLiteral("behind"), m.behind()},
        {QStringLiteral("lastError"), ProblemJson(m.lastError)},
        {QStringLiteral("lastErrorTime"), ProblemJson(m.lastErrorTime)},
        {QStringLiteral("counters"), counters},
    };
}

}  // namespace

// Only failures to read count. A missing file, a chart that is behind, a missing readiness piece
// or a mirror error leaves this false, and with it the exit code of RunStatus at 0.
bool HealthReport::hasProblems() const {
    if (!problem.isEmpty()) return true;
    for (const CounterHealth& c : counters)
        if (!c.problem.isEmpty()) return true;
    for (const ChartHealth& c : charts)
        if (!c.problem.isEmpty()) return true;
    return false;
}

HealthReport CollectHealthReport() {
    HealthReport r;
    r.programFolder = AppPath();
    r.dataFolder = gsDataPath;
    r.runStampFile = gsSkyloomLiveIniPath;
    // The empty default replaces ReadIni's "NONE", so a stamp that was never written stays empty
    // and is reported as "never" or null. The raw text is kept beside the parsed time to show a
    // stamp that cannot be parsed.
    r.downloadNow = ReadIni(gsSkyloomLiveIniPath, QStringLiteral("Last"),
                            QStringLiteral("DownloadNow"), QString());
    r.lastCompressionRun = StampDateTime(r.downloadNow);

    r.readiness = CheckReadiness();
    // Taken once, so that all counters are counted for the same day even if midnight passes during
    // the run.
    const DateTime today = Now().dateOnly();
    try {
        Connection main = Connection::open(ConnectionStringFor(MainDatabasePath(), true));
        Statement q = main.prepare(
            QStringLiteral("SELECT LastDateTime FROM [Maintenance] ORDER BY rowid LIMIT 1"));
        // Without a row, or with a null in it, the value stays unset and the text report says
        // "never".
        if (q.next() && !q.value(0).isNull()) r.lastMaintenance = q.value(0).toString();
        for (const QString& code : ReadFeedCodes()) r.counters.push_back(ReadCounter(code, today));
        for (const ChartEntry& entry : ReadChartEntries()) r.charts.push_back(ReadChart(entry));
    } catch (...) {
        // ReadCounter and ReadChart keep their own failures, so what arrives here comes from the
        // main database. Entries collected before the failure remain in the report.
        r.problem = QStringLiteral("cannot read the main database: ") +
                    AppError::fromCurrentException().description();
    }
    std::vector<std::pair<QString, QString>> files;
    // A counter without a tick database is passed on with an empty path. This runs after a main
    // database failure too, with whatever counters had been read by then.
    for (const CounterHealth& c : r.counters)
        files.emplace_back(c.code, c.exists ? c.path : QString());
    r.mirror = CollectMirrorReport(files);
    return r;
}

// One line per fact, each counter and chart on its own line. A stored problem takes the place of
// the figures in its line, as the fields may be only partly filled after a failure.
QString HealthReportText(const HealthReport& r) {
    QStringList lines;
    lines << QStringLiteral("program folder: ") + r.programFolder;
    lines << QStringLiteral("data folder: ") +
                 (r.dataFolder.isEmpty() ? QStringLiteral("(not set)") : r.dataFolder);
    if (!r.problem.isEmpty()) lines << QStringLiteral("error: ") + r.problem;
    ReadinessText(r.readiness, lines);
    lines << QStringLiteral("last maintenance: ") +
                 r.lastMaintenance.value_or(QStringLiteral("never"));
    // Three cases: a stamp that parsed, no stamp at all, and a stamp with unusable text, which is
    // quoted as found.
    lines << QStringLiteral("last compression run: ") +
                 (r.lastCompressionRun ? *r.lastCompressionRun
                  : r.downloadNow.isEmpty()
                      ? QStringLiteral("never")
                      : QStringLiteral("unreadable stamp \"%1\"").arg(r.downloadNow)) +
                 QStringLiteral(" (") + r.runStampFile + QLatin1Char(')');

    for (const CounterHealth& c : r.counters) {
        QString line = QStringLiteral("counter ") + c.code + QStringLiteral(": ");
        if (!c.problem.isEmpty())
            line += QStringLiteral("error: ") + c.problem;
        else if (!c.exists)
            line += QStringLiteral("no tick database");
        else
            line += (c.newestTick ? QStringLiteral("newest tick ") + RowText(*c.newestTick)
                                  : QStringLiteral("no ticks")) +
                    QStringLiteral(", %1 ticks today, %2 bytes").arg(c.ticksToday).arg(c.sizeBytes);
        if (!c.path.isEmpty()) line += QStringLiteral(" (") + c.path + QLatin1Char(')');
        lines << line;
    }
    for (const ChartHealth& h : r.charts) {
        QString line = QStringLiteral("chart ") + h.chart.label() + QStringLiteral(": ");
        if (!h.chart.isChartType()) {
            lines << line + QStringLiteral("not a chart type, never built");
            continue;
        }
        if (!h.problem.isEmpty()) {
            line += QStringLiteral("error: ") + h.problem;
        } else {
            line += !h.exists     ? QStringLiteral("no chart file, ")
                    : h.bars == 1 ? QStringLiteral("1 bar, ")
                                  : QStringLiteral("%1 bars, ").arg(h.bars);
            if (h.newestBar)
                line +=
                    QStringLiteral("newest bar ") + RowText(*h.newestBar) + QStringLiteral(", ");
            // Being behind is tested before the file's existence, so a chart without a file still
            // shows how many ticks wait for it. Only a chart that is not behind is told apart by
            // its file.
            line += h.behind() ? (h.ticksBehind == 1
                                      ? QStringLiteral("behind by 1 tick")
                                      : QStringLiteral("behind by %1 ticks").arg(h.ticksBehind))
                    : h.exists ? QStringLiteral("up to date")
                               : QStringLiteral("no ticks to build it from yet");
            if (h.exists) line += QStringLiteral(", %1 bytes").arg(h.sizeBytes);
        }
        if (!h.chart.chartPath.isEmpty())
            line += QStringLiteral(" (") + h.chart.chartPath + QLatin1Char(')');
        lines << line;
    }
    if (r.mirror) lines << MirrorLines(*r.mirror);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Unlike the text form, an entry with a problem keeps all its keys, so after a failure the figures
// may be defaults or partial; check "error" before using them. Rows that are not chart types are
// listed as well.
QByteArray HealthReportJson(const HealthReport& r) {
    QJsonArray counters;
    for (const CounterHealth& c : r.counters)
        counters.append(QJsonObject{
            {QStringLiteral("code"), c.code},
            {QStringLiteral("file"), c.path},
            {QStringLiteral("exists"), c.exists},
            {QStringLiteral("sizeBytes"), static_cast<double>(c.sizeBytes)},
            {QStringLiteral("newestTick"), RowJson(c.newestTick)},
            {QStringLiteral("ticksToday"), static_cast<double>(c.ticksToday)},
            {QStringLiteral("error"), ProblemJson(c.problem)},
        });
    QJsonArray charts;
    for (const ChartHealth& h : r.charts)
        charts.append(QJsonObject{
            {QStringLiteral("counterCode"), h.chart.code},
            {QStringLiteral("compression"), h.chart.no},
            {QStringLiteral("type"), h.chart.type},
            {QStringLiteral("file"), h.chart.chartPath},
            {QStringLiteral("exists"), h.exists},
            {QStringLiteral("sizeBytes"), static_cast<double>(h.sizeBytes)},
            {QStringLiteral("bars"), static_cast<double>(h.bars)},
            {QStringLiteral("newestBar"), RowJson(h.newestBar)},
            {QStringLiteral("behind"), h.behind()},
            {QStringLiteral("ticksBehind"), static_cast<double>(h.ticksBehind)},
            {QStringLiteral("error"), ProblemJson(h.problem)},
        });
    QJsonArray readiness;
    for (const ReadinessItem& item : r.readiness)
        readiness.append(QJsonObject{{QStringLiteral("name"), item.name},
                                     {QStringLiteral("level"), LevelName(item.level)},
                                     {QStringLiteral("value"), item.value},
                                     {QStringLiteral("advice"), item.advice}});
    // QJsonObject keeps its keys sorted, so the output does not follow the order written here.
    const QJsonObject root{
        {QStringLiteral("programFolder"), r.programFolder},
        {QStringLiteral("dataFolder"), r.dataFolder},
        {QStringLiteral("runStampFile"), r.runStampFile},
        {QStringLiteral("lastMaintenance"), TextOrNull(r.lastMaintenance)},
        {QStringLiteral("downloadNow"),
         r.downloadNow.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.downloadNow)},
        {QStringLiteral("lastCompressionRun"), TextOrNull(r.lastCompressionRun)},
        {QStringLiteral("ready"), MissingCount(r.readiness) == 0},
        {QStringLiteral("readiness"), readiness},
        {QStringLiteral("counters"), counters},
        {QStringLiteral("charts"), charts},
        {QStringLiteral("mirror"), r.mirror ? QJsonValue(MirrorJson(*r.mirror)) : QJsonValue()},
        {QStringLiteral("error"), ProblemJson(r.problem)},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

int RunStatus(bool json, std::FILE* out) {
    const HealthReport report = CollectHealthReport();
    // JSON escapes control characters itself; each text line goes through OneLine.
    QByteArray bytes;
    if (json) {
        bytes = HealthReportJson(report);
    } else {
        // Splitting first keeps the report's own line breaks out of OneLine. The text ends in a
        // newline, so the last piece is empty and the join puts that newline back.
        QStringList lines = HealthReportText(report).split(QLatin1Char('\n'));
        for (QString& line : lines) line = OneLine(line);
        bytes = lines.join(QLatin1Char('\n')).toUtf8();
    }
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
    std::fflush(out);
    // The report is written in either case; the code 1 only tells the calling script that
    // something could not be read.
    return report.hasProblems() ? 1 : 0;
}

}  // namespace skyloom
