#include "commands/ChartAudit.h"

#include <sqlite3.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>

#include "base/AppError.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"
#include "compression/ChartBars.h"
#include "compression/ChartReset.h"
#include "compression/MinuteChartBuilder.h"
#include "compression/TickChartBuilder.h"
#include "store/DataFiles.h"
#include "store/IndexCheck.h"
#include "store/mdDb.h"

namespace skyloom {

namespace {

using Outcome = ChartAuditResult::Outcome;

// Tick order, and the order in which bars are compared: DateTime, then No.
struct TickKey {
    QString dateTime;
    qint64 no = 0;

    friend bool operator<(const TickKey& a, const TickKey& b) {
        return a.dateTime != b.dateTime ? a.dateTime < b.dateTime : a.no < b.no;
    }
    [[nodiscard]] QString text() const {
        return dateTime + QStringLiteral(" No ") + QString::number(no);
    }
};

// Cut of a chart: the ticks it has been built from. None: every tick.
using Cut = std::optional<TickKey>;

// An absent cut sorts after every real one, since it stands for all ticks. Two absent cuts are
// equal: neither is before the other, which std::stable_sort needs and which stops AuditCounter
// from copying again.
bool CutBefore(const Cut& a, const Cut& b) {
    if (!a) return false;
    if (!b) return true;
    return *a < *b;
}

// Fast processing for the length of the audit: the builders' pauses only
// keep a window responsive, and there is none.
class FastPace {
  public:
    FastPace() : saved_(fastProcessingEnabled) { fastProcessingEnabled = true; }
    ~FastPace() { fastProcessingEnabled = saved_; }
    FastPace(const FastPace&) = delete;
    FastPace& operator=(const FastPace&) = delete;

  private:
    bool saved_;
};

// Stored values as text: a price is shown as the 32-bit value it was written as.
QString ValueText(const QVariant& v) {
    if (v.isNull()) return QStringLiteral("null");
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        const float f = static_cast<float>(d);
        char buffer[64];
        // A 32-bit 0.1 read back as a double is 0.10000000149011612. It survives the round trip
        // through float, so the shortest float form, "0.1", is printed; a value that needs all 64
        // bits is printed as a double.
        const auto r = static_cast<double>(f) == d
                           ? std::to_chars(buffer, buffer + sizeof buffer, f)
                           : std::to_chars(buffer, buffer + sizeof buffer, d);
        // std::to_chars writes no terminating NUL, so the length comes from the returned end
        // pointer.
        return QString::fromLatin1(buffer, r.ptr - buffer);
    }
    return v.toString();
}

bool SameValue(const QVariant& a, const QVariant& b) {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    // Equality is exact, with no tolerance, and includes the storage type: the integer 5 and the
    // real 5.0 count as different. Null matches only null.
    return a.typeId() == b.typeId() && a == b;
}

TickKey KeyOf(const StoredBars& bar) {
    return {bar.value(0).toString(), bar.value(1).toLongLong()};
}

// Walks both charts in (DateTime, No) order: a bar of one that the other
// lacks is extra or missing, bars with the same key are compared field by
// field.
void CompareBars(StoredBars chart, StoredBars rebuilt, ChartAuditResult& r) {
    const auto note = [&r](const QString& text) {
        // Counts each differing bar but keeps the text of the first one only.
        if (++r.differences == 1) r.firstDifference = text;
    };
    // A merge of two sorted lists: the side with the smaller key steps forward alone, equal keys
    // step together. Both sides must come in the order of TickKey, or bars present in both would
    // be reported as extra and missing.
    while (!chart.atEnd() || !rebuilt.atEnd()) {
        if (rebuilt.atEnd() || (!chart.atEnd() && KeyOf(chart) < KeyOf(rebuilt))) {
            note(QStringLiteral("bar %1 (%2): extra, not in the rebuilt chart")
                     .arg(chart.position())
                     .arg(KeyOf(chart).text()));
            chart.advance();
        } else if (chart.atEnd() || KeyOf(rebuilt) < KeyOf(chart)) {
            // position() is the number of the current bar, counted from 1, and at the end the
            // number of bars. With chart keys A, C and rebuilt keys A, B, C, the walk stands on
            // chart bar 2 when B turns up, so B is reported as missing after bar 1.
            const qint64 after = chart.atEnd() ? chart.position() : chart.position() - 1;
            note(after == 0 ? QStringLiteral("before bar 1: missing bar %1 of the rebuilt chart")
                                  .arg(KeyOf(rebuilt).text())
                            : QStringLiteral("after bar %1: missing bar %2 of the rebuilt chart")
                                  .arg(after)
                                  .arg(KeyOf(rebuilt).text()));
            rebuilt.advance();
        } else {
            QStringList fields;
            // Columns 0 and 1 are the key and already match. All differing fields go into one
            // note, so a bar counts once however many of its fields differ.
            for (int i = 2; i < kStoredBarColumnCount; ++i) {
                if (SameValue(chart.value(i), rebuilt.value(i))) continue;
                fields << QStringLiteral("%1 %2, rebuilt %3")
                              .arg(QLatin1String(kStoredBarColumns[i]), ValueText(chart.value(i)),
                                   ValueText(rebuilt.value(i)));
            }
            if (!fields.isEmpty())
                note(QStringLiteral("bar %1 (%2): %3")
                         .arg(chart.position())
                         .arg(KeyOf(chart).text(), fields.join(QStringLiteral("; "))));
            chart.advance();
            rebuilt.advance();
        }
    }
    // Both walks have reached their ends, so the positions are the total numbers of bars.
    r.bars = chart.position();
    r.rebuiltBars = rebuilt.position();
}

// One chart of the counter being audited.
struct Member {
    // Place in the results vector, which stays right when the members are sorted.
    size_t index = 0;
    Cut cut;
    Connection chart;  // holds the read transaction; closed for a chart without a file
    QString rebuiltPath;
    // Set only after a successful rebuild; just these charts are compared.
    bool built = false;
};

// The ticks of the source after `after` up to `upTo` (none: without that
// bound) go into the scratch copy. The first copy also takes ticks without a
// DateTime or a No: a full rebuild reads them too.
void CopyTicks(Connection& source, Connection& copy, const Cut& after, const Cut& upTo,
               bool first) {
    // Each later copy starts strictly after the previous cut and includes its own, so the tick at
    // a cut is copied once. A NULL DateTime makes the row comparison NULL, which WHERE rejects;
    // hence the explicit IS NULL tests.
    QStringList where;
    if (first) {
        if (upTo)
            where << QStringLiteral(
                "([DateTime] IS NULL OR [No] IS NULL OR ([DateTime], [No]) <= (?3, ?4))");
    } else {
        where << QStringLiteral("([DateTime], [No]) > (?1, ?2)");
        if (upTo) where << QStringLiteral("([DateTime], [No]) <= (?3, ?4)");
    }
    Statement q = source.prepare(
        QStringLiteral(
            "SELECT [DateTime], [No], [Price], [Volume], [Type], [OpenInt] FROM [Counter]") +
        (where.isEmpty() ? QString()
                         : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "))));
    // A later call must come with a real `after`: unbound parameters are NULL and would select
    // nothing. AuditCounter keeps to this, because nothing sorts after an absent cut.
    if (!first && after) q.bind(1, after->dateTime).bind(2, after->no);
    if (upTo) q.bind(3, upTo->dateTime).bind(4, upTo->no);

    Statement insert = copy.prepare(QStringLiteral(
        "INSERT INTO [Counter] ([DateTime], [No], [Price], [Volume], [Type], [OpenInt]) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    // Values go across as SQLite holds them, with no conversion on the way.
    sqlite3_stmt* from = q.handle();
    sqlite3_stmt* to = insert.handle();
    // One transaction around all inserts, instead of one for each tick.
    copy.execute(QStringLiteral("BEGIN IMMEDIATE"));
    while (q.next()) {
        // Result columns count from 0, parameters from 1.
        for (int i = 0; i < 6; ++i) sqlite3_bind_value(to, i + 1, sqlite3_column_value(from, i));
        const int rc = sqlite3_step(to);
        if (rc != SQLITE_DONE) throw SqliteError(copy.handle(), rc);
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        sqlite3_reset(to);
    }
    // The builders open the scratch file by its path, so the ticks must be committed before they
    // run.
    copy.execute(QStringLiteral("COMMIT"));
}

void Fail(ChartAuditResult& r, const QString& problem) {
    r.outcome = Outcome::Unreadable;
    r.problem = problem;
}

// Builds a chart from the ticks of `tickPath` into `chartPath` with the
// builder of its type. False with the reason.
bool BuildChart(Host& host, const ChartEntry& chart, const QString& tickPath,
                const QString& chartPath, QString& error) {
    QString lastTime;
    return chart.type == QLatin1String("T")
               ? CompressTick(host, tickPath, chartPath, chart.code, chart.no, error, lastTime)
               : CompressMinute(host, tickPath, chartPath, chart.code, chart.no, error, lastTime);
}

// Each chart's latest bar, in a read transaction kept until it is compared.
// A chart whose file cannot be read fails here and takes no further part.
std::vector<Member> OpenCharts(const std::vector<size_t>& indices,
                               std::vector<ChartAuditResult>& results) {
    std::vector<Member> members;
    for (size_t index : indices) {
        ChartAuditResult& r = results[index];
        Member m;
        m.index = index;
        try {
            if (FileExists(r.chart.chartPath)) {
                r.chartFileExists = true;
                m.chart = Connection::open(ConnectionStringFor(r.chart.chartPath, true),
                                           FileKind::TickOrChart);
                m.chart.execute(QStringLiteral("BEGIN"));
                // The table's own newest bar: an index that lost its newest
                // entries would hide bars from the comparison.
                if (const auto newest = NewestStoredBar(m.chart, BarRead::FromTable))
                    m.cut = TickKey{newest->dateTime, newest->no};
            }
        } catch (const AppError& e) {
            Fail(r, QStringLiteral("cannot read the chart file: ") + e.description());
            continue;
        }
        members.push_back(std::move(m));
    }
    return members;
}

// The scratch tick database, empty, from the template.
Connection OpenScratchCopy(const QString& copyPath) {
    CopyTemplate(TickTemplatePath(), copyPath);
    // A scratch file: no journal and no syncs; a crash loses nothing of value.
    Connection copy = Connection::open(ConnectionStringFor(copyPath));
    copy.execute(QStringLiteral("PRAGMA journal_mode=OFF"));
    copy.execute(QStringLiteral("PRAGMA synchronous=OFF"));
    copy.execute(QStringLiteral("PRAGMA cache_size=-65536"));
    return copy;
}

// Where the scratch files of one counter go.
struct ScratchFiles {
    QString folder;
    int serial = 0;
    QString copyPath;
    std::vector<std::unique_ptr<ScratchPath>> rebuilt;  // kept until the comparisons end
};

// Rebuilds every chart, in the order of their cuts, from the scratch copy
// extended cut by cut in one forward pass over the tick database. Throws
// AppError when the tick database or the copy cannot be read or written.
void RebuildCharts(Host& host, const QString& tickPath, ScratchFiles& scratch,
                   std::vector<Member>& members, std::vector<ChartAuditResult>& results) {
    Connection source =
        Connection::open(ConnectionStringFor(tickPath, true), FileKind::TickOrChart);
    source.execute(QStringLiteral("BEGIN"));
    Connection copy = OpenScratchCopy(scratch.copyPath);

    Cut copied;
    bool first = true;
    for (size_t i = 0; i < members.size(); ++i) {
        Member& m = members[i];
        if (first || CutBefore(copied, m.cut)) {
            CopyTicks(source, copy, copied, m.cut, first);
            copied = m.cut;
            first = false;
        }
        ChartAuditResult& r = results[m.index];
        m.rebuiltPath =
            QStringLiteral("%1/chart%2-%3.skd").arg(scratch.folder).arg(scratch.serial).arg(i);
        scratch.rebuilt.push_back(std::make_unique<ScratchPath>(m.rebuiltPath));
        QString error;
        if (BuildChart(host, r.chart, scratch.copyPath, m.rebuiltPath, error))
            m.built = true;
        else
            Fail(r, QStringLiteral("the rebuild failed: ") + error);
    }
    source.execute(QStringLiteral("COMMIT"));
}

// Compares a rebuilt chart with its chart file, bars and indexes.
void CompareWithRebuild(Member& m, ChartAuditResult& r) {
    Connection rebuilt =
        Connection::open(ConnectionStringFor(m.rebuiltPath, true), FileKind::TickOrChart);
    CompareBars(m.chart.isOpen() ? StoredBars(m.chart, BarRead::FromTable) : StoredBars(),
                StoredBars(rebuilt), r);
    // The builders and the charting program read through the
    // indexes: one that lost entries, or holds keys the rows do not,
    // makes the chart differ even where its table equals the rebuild.
    QString index;
    if (m.chart.isOpen() && !IndexesAgreeWithTables(m.chart.handle(), &index) &&
        ++r.differences == 1)
        r.firstDifference = QStringLiteral("index %1 does not agree with the table").arg(index);
    if (!r.chartFileExists && r.differences > 0)
        r.firstDifference = QStringLiteral("no chart file");
    r.outcome = r.differences == 0 ? Outcome::Same : Outcome::Differs;
}

// The audit of the charts of one tick database.
void AuditCounter(Host& host, const QString& scratchFolder, int serial,
                  const std::vector<size_t>& indices, std::vector<ChartAuditResult>& results) {
    const QString tickPath = results[indices.front()].chart.tickPath;
    std::vector<Member> members = OpenCharts(indices, results);
    if (members.empty()) return;
    if (!FileExists(tickPath)) {
        for (const Member& m : members)
            Fail(results[m.index], QStringLiteral("no tick database ") + tickPath);
        return;
    }

    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return CutBefore(a.cut, b.cut); });
    const QString copyPath = QStringLiteral("%1/ticks%2.skr").arg(scratchFolder).arg(serial);
    const ScratchPath copyScratch(copyPath);
    ScratchFiles scratch{scratchFolder, serial, copyPath, {}};
    try {
        RebuildCharts(host, tickPath, scratch, members, results);
    } catch (const AppError& e) {
        for (const Member& m : members)
            if (!m.built && results[m.index].outcome != Outcome::Unreadable)
                Fail(results[m.index],
                     QStringLiteral("cannot read the tick database: ") + e.description());
    }
    RemoveDatabaseFile(copyPath);

    for (Member& m : members) {
        if (!m.built) continue;
        ChartAuditResult& r = results[m.index];
        try {
            CompareWithRebuild(m, r);
        } catch (const AppError& e) {
            Fail(r, QStringLiteral("cannot read the chart file: ") + e.description());
        }
        m.chart.close();
        RemoveDatabaseFile(m.rebuiltPath);
    }
}

}  // namespace

}  // namespace skyloom

namespace skyloom {

std::vector<ChartAuditResult> AuditCharts(Host& host, const std::vector<ChartEntry>& charts) {
    // Result i belongs to charts[i], whatever order the audit works in.
    std::vector<ChartAuditResult> results(charts.size());
    std::vector<QString> order;  // tick databases in the order of their first chart
    std::map<QString, std::vector<size_t>> byTicks;
    for (size_t i = 0; i < charts.size(); ++i) {
        ChartAuditResult& r = results[i];
        r.chart = charts[i];
        if (!r.chart.isChartType()) {
            r.outcome = Outcome::Skipped;
            r.problem = QStringLiteral("not a chart type (T or M): the compression passes it over");
        } else if (!r.chart.problem.isEmpty()) {
            Fail(r, r.chart.problem);
        } else {
            auto& list = byTicks[r.chart.tickPath];
            // The map sorts by path, so `order` keeps the sequence of first appearance: rows with
            // tick files b, a, b give the order b, a and the groups {0, 2} and {1}.
            if (list.empty()) order.push_back(r.chart.tickPath);
            list.push_back(i);
        }
    }
    // With nothing to audit, no scratch folder is made.
    if (order.empty()) return results;

    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/SkyloomLive-verify-XXXXXX"));
    if (!scratch.isValid())
        throw AppError(ErrNo::PathAccess,
                       QStringLiteral("Cannot make a scratch folder in ") + QDir::tempPath());
    const ScratchPath scratchFolder(scratch.path(), true);
    FastPace fast;
    int serial = 0;
    for (const QString& ticks : order)
        AuditCounter(host, scratch.path(), ++serial, byTicks[ticks], results);
    return results;
}

bool RebuildChart(Host& host, const ChartEntry& chart, QString& error) {
    FastPace fast;
    try {
        ResetChart(chart.chartPath);
    } catch (...) {
        error = AppError::fromCurrentException().description();
        return false;
    }
    return BuildChart(host, chart, chart.tickPath, chart.chartPath, error);
}

qint64 CountBars(const QString& chartPath) {
    // A missing chart counts 0 without a connection being opened.
    if (!FileExists(chartPath)) return 0;
    Connection chart =
        Connection::open(ConnectionStringFor(chartPath, true), FileKind::TickOrChart);
    return CountChartRows(chart);
}

}  // namespace skyloom
