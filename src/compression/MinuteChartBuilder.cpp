#include "compression/MinuteChartBuilder.h"

#include <optional>

#include "compression/ChartFile.h"
#include "startup/AppError.h"
#include "startup/MdGeneral.h"
#include "store/DataFiles.h"

namespace skyloom {

namespace {

constexpr int kBarsPerCommit = 1000;
// The record set error for a bar to top up that is not there.
constexpr int kNoCurrentRecord = 3021;

class MinuteChartBuild {
public:
    MinuteChartBuild(Host& host, const QString& tickPath, const QString& chartPath,
                     const QString& code, qint16 n, QString& lastTime)
        : host_(host), tickPath_(tickPath), chartPath_(chartPath), code_(code), n_(n),
          lastTime_(lastTime) {}

    void run() {
        try {
            build();
        } catch (...) {
            if (KeepWrittenBars(chart_) && !pendingLastTime_.isEmpty()) lastTime_ = pendingLastTime_;
            throw;
        }
    }

private:
    void build();
    void writeBar(const DateTime& start);

    Host& host_;
    QString tickPath_, chartPath_, code_;
    qint16 n_;
    QString& lastTime_;

    Connection chart_, ticks_;
    Bar bar_;
    qint64 row_ = 0;  // the row being topped up, 0 for a new bar
    bool bookmarkRow_ = false;
    int uncommitted_ = 0;
    QString pendingLastTime_;
};

void MinuteChartBuild::build() {
    if (!FileExists(chartPath_)) CopyTemplate(ChartTemplatePath(), chartPath_);
    chart_ = Connection::open(ConnectionStringFor(chartPath_), FileKind::TickOrChart);
    const std::optional<StoredBar> resume = LatestBar(chart_);
    std::optional<DateTime> bookmark;
    {
        Statement q = chart_.prepare(QStringLiteral("SELECT LastDateTime FROM [LastCompressDateTime]"));
        if (q.next()) {
            bookmarkRow_ = true;
            if (!q.value(0).isNull()) bookmark = ParseStored(q.value(0).toString());
        }
    }
    ticks_ = Connection::open(ConnectionStringFor(tickPath_, true), FileKind::TickOrChart);

    Statement q = ticks_.prepare(
        resume ? QStringLiteral("SELECT [DateTime], [No], [Price], [Volume], [OpenInt] FROM [Counter] "
                                "WHERE ([DateTime], [No]) > (?1, ?2) ORDER BY [DateTime], [No]")
               : QStringLiteral("SELECT [DateTime], [No], [Price], [Volume], [OpenInt] FROM [Counter] "
                                "ORDER BY [DateTime], [No]"));
    if (resume) q.bind(1, resume->bar.dateTime.stored()).bind(2, resume->bar.no);
    if (!q.next()) return;  // nothing new: not even the bookmark is written

    TickRow tick = ReadTick(q);
    DateTime start = tick.dateTime;
    bar_ = Bar();
    bar_.open = bar_.high = bar_.low = tick.price;
    if (bookmark && MinuteDifference(*bookmark, tick.dateTime) <= n_ - 1) {
        // The first new tick still falls into the latest bar's window.
        const std::optional<StoredBar> latest = LatestBarByTradeDate(chart_);
        if (!latest)
            throw AppError(kNoCurrentRecord,
                           QStringLiteral("No current record: the chart holds no bar to top up"));
        start = *bookmark;
        bar_ = latest->bar;
        bar_.openInt = 0;
        row_ = latest->rowid;
    } else if (bookmark || bookmarkRow_) {
        bar_.close = tick.price;
    }

    chart_.execute(QStringLiteral("BEGIN IMMEDIATE"));
    bool more = true;
    while (more) {
        while (more && MinuteDifference(start, tick.dateTime) <= n_ - 1) {
            if (tick.price < bar_.low) bar_.low = tick.price;
            if (tick.price > bar_.high) bar_.high = tick.price;
            bar_.volume += tick.volume;
            bar_.openInt = tick.openInt;
            bar_.close = tick.price;
            bar_.dateTime = tick.dateTime;
            bar_.no = tick.no;
            more = q.next();
            if (more) tick = ReadTick(q);
        }
        writeBar(start);
        const QString written = bar_.dateTime.yearMonDayTime();
        if (more) {
            // The tick that did not fit starts the next bar.
            start = tick.dateTime;
            bar_ = Bar();
            bar_.open = bar_.high = bar_.low = bar_.close = tick.price;
            row_ = 0;
        }
        host_.setStatus(QStringLiteral("Minute Chart(%1)%2 %3").arg(n_).arg(code_, written));
        PaceWait(20);
    }
    chart_.execute(QStringLiteral("COMMIT"));
    lastTime_ = pendingLastTime_;
}

void MinuteChartBuild::writeBar(const DateTime& start) {
    if (row_ != 0)
        UpdateBar(chart_, row_, bar_, false);
    else
        InsertBar(chart_, bar_, false);
    if (!bookmarkRow_) {
        chart_.execute(QStringLiteral("INSERT INTO [LastCompressDateTime] (LastDateTime) VALUES (?1)"),
                       {start.stored()});
        bookmarkRow_ = true;
    } else {
        chart_.execute(QStringLiteral("UPDATE [LastCompressDateTime] SET LastDateTime = ?1"),
                       {start.stored()});
    }
    pendingLastTime_ = bar_.dateTime.yearMonDayTime();
    if (++uncommitted_ >= kBarsPerCommit) {
        chart_.execute(QStringLiteral("COMMIT"));
        lastTime_ = pendingLastTime_;
        uncommitted_ = 0;
        chart_.execute(QStringLiteral("BEGIN IMMEDIATE"));
    }
}

}  // namespace

qint64 MinuteDifference(const DateTime& a, const DateTime& b) {
    return DateDiff(QStringLiteral("n"), a, b);
}

bool CompressMinute(Host& host, const QString& tickPath, const QString& chartPath,
                    const QString& counterCode, qint16 n, QString& errorText, QString& lastTime) {
    try {
        if (n < 1)
            throw AppError(ErrNo::InvalidArgument, QStringLiteral("Invalid procedure call or argument"));
        RunChartBuild(host, chartPath, [&] {
            MinuteChartBuild build(host, tickPath, chartPath, counterCode, n, lastTime);
            build.run();
        });
        return true;
    } catch (...) {
        const AppError e = AppError::fromCurrentException();
        errorText = QStringLiteral("Error In CompressMinute ") + QString::number(e.number()) +
                    QLatin1Char(':') + e.description();
        return false;
    }
}

}  // namespace skyloom
