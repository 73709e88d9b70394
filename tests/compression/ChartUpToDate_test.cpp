// A compression run passes over the charts whose tick database and chart
// file are as they were when the chart was last brought up to date. Over
// random tick streams, written between runs by the reply processing, by
// server orders and by another program, every chart must still equal a
// rebuild from its ticks, and the feed list must name every counter's last
// tick.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <random>

#include "ChartTestSupport.h"
#include "app/MainForm.h"
#include "base/Globals.h"
#include "base/mdIni.h"
#include "compression/MinuteChartBuilder.h"
#include "compression/TickChartBuilder.h"
#include "connection/ResponseProcessor.h"
#include "store/FeedList.h"
#include "store/FileStamp.h"
#include "store/Maintenance.h"

using namespace skyloom;

namespace {

// How long files take to settle here, and the pause that lets them.
constexpr int kSettleMs = 30;

struct StreamTick {
    DateTime when;
    int no = 0;
    double price = 0;
    int volume = 0;
    int openInt = 0;
};

// A counter's stream in time order: ticks sharing a second go by number, the
// trading day moves on now and then.
class Stream {
  public:
    explicit Stream(std::mt19937& rng)
        : rng_(rng), when_(DateTime::fromParts(2003, 1, 13, 9, 0, 0)) {}

    StreamTick next() {
        const int step = Pick(0, 40) == 0 ? -1 : Pick(0, 2);
        if (step < 0) {
            when_ =
                DateTime::fromParts(when_.year(), when_.month(), when_.day(), 9, 0, 0).addDays(1);
            no_ = 1;
        } else if (step == 0 && started_) {
            ++no_;
        } else {
            when_ = when_.addSeconds(step == 0 ? 0 : step * Pick(1, 50));
            no_ = 1;
        }
        started_ = true;
        price_ = std::max(1.0, price_ + Pick(-5, 5) * 0.25);
        return {when_, no_, price_, Pick(1, 50), Pick(0, 9000)};
    }

  private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::mt19937& rng_;
    DateTime when_;
    int no_ = 0;
    double price_ = 100;
    bool started_ = false;
};

QString Price(double p) {
    return QString::number(p, 'f', 2);
}

class ChartUpToDateTest : public ::testing::Test, public test::ChartFixture {
  protected:
    ChartUpToDateTest() {
        folder.useEmptyLiveIni();
        clock.set(DateTime::fromParts(2003, 2, 20, 16, 0, 0));
        SetStampSettleForTesting(qint64(kSettleMs) * 1'000'000 / 2);
    }
    ~ChartUpToDateTest() override { ClearStampSettleForTesting(); }

    void follow(const QStringList& codes) {
        Connection db = Connection::open(ConnectionStringFor(MainDatabasePath()));
        db.execute("DELETE FROM StockInfo");
        db.execute("DELETE FROM Feed");
        int list = 0;
        for (const QString& code : codes) {
            db.execute("INSERT INTO Feed (CounterCode) VALUES (?1)", {code});
            for (const auto& [no, type] : kCharts)
                db.execute(
                    "INSERT INTO StockInfo (List, CounterCode, No, Type) "
                    "VALUES (?1, ?2, ?3, ?4)",
                    {++list, code, no, type});
        }
    }

    // The ticks as one reply of the data server, a section per day.
    void ingest(const QString& code, const std::vector<StreamTick>& ticks) {
        QString reply;
        QString day;
        for (const StreamTick& t : ticks) {
            const QString tickDay = t.when.stored().left(10);
            if (tickDay != day) {
                if (!day.isEmpty()) reply += "--CounterEnd\r\n";
                reply += "--CounterBegin\r\n" + tickDay + "|" + code + "\r\n";
                day = tickDay;
            }
            reply += QStringLiteral("%1,%2,%3,B,%4,%5\r\n")
                         .arg(t.when.stored().mid(11), Price(t.price))
                         .arg(t.volume)
                         .arg(t.openInt)
                         .arg(t.no);
        }
        reply += "--CounterEnd\r\n";
        QString serverError;
        bool newData = false;
        form.responses().UpdateData(reply, serverError, newData);
        ASSERT_TRUE(newData);
    }

    // The ticks as server orders, one insert each.
    void order(const QString& code, const std::vector<StreamTick>& ticks) {
        for (const StreamTick& t : ticks)
            ASSERT_TRUE(DoMaintenance(
                host,
                QStringLiteral("%1;Insert Into [Counter] ([DateTime], [No], [Price], [Volume], "
                               "[Type], [OpenInt]) Values (#%2#, %3, %4, %5, 'S', %6)")
                    .arg(code, t.when.stored())
                    .arg(t.no)
                    .arg(Price(t.price))
                    .arg(t.volume)
                    .arg(t.openInt),
                "2003-Feb-20 10:00:00"));
    }

    // The ticks written by another program, the SQLite shell, in one transaction.
    void another(const QString& code, const std::vector<StreamTick>& ticks) {
        QString sql = "BEGIN;";
        for (const StreamTick& t : ticks)
            sql += QStringLiteral(
                       "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
                       "VALUES ('%1', %2, %3, %4, 'B', %5);")
                       .arg(t.when.stored())
                       .arg(t.no)
                       .arg(Price(t.price))
                       .arg(t.volume)
                       .arg(t.openInt);
        sql += "COMMIT;";
        QProcess shell;
        shell.start("sqlite3", {tickPath(code), sql});
        ASSERT_TRUE(shell.waitForFinished(30000));
        ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    }

    // The chart as a build from nothing makes it from the ticks held now.
    QStringList rebuilt(const QString& code, int no, const QString& type) {
        const QString scratch = gsDataPath + "Rebuilt.skd";
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(scratch + suffix);
        test::FakeHost quiet;
        QString errorText, lastTime;
        const bool ok = type == "T" ? CompressTick(quiet, tickPath(code), scratch, code, qint16(no),
                                                   errorText, lastTime)
                                    : CompressMinute(quiet, tickPath(code), scratch, code,
                                                     qint16(no), errorText, lastTime);
        EXPECT_TRUE(ok) << errorText.toStdString();
        return bars(scratch);
    }

    // Every counter's entry of the feed list, from its last tick read directly.
    QStringList expectedEntries(const QStringList& codes) {
        QStringList entries;
        for (const QString& code : codes) {
            Connection db = Connection::open(ConnectionStringFor(tickPath(code), true));
            Statement q = db.prepare(
                "SELECT DateTime, No FROM Counter ORDER BY DateTime DESC, No DESC LIMIT 1");
            entries << (q.next() ? code + "," +
                                       ParseStored(q.value(0).toString())
                                           .dayMonYearTime()
                                           .replace(' ', "%20") +
                                       "," + q.value(1).toString()
                                 : code + ",2000-Jan-01,0");
        }
        return entries;
    }

    QStringList feedEntries() {
        QStringList entries = PoolingDataFromServer(host).split('|', Qt::SkipEmptyParts);
        entries.removeFirst();  // the maintenance entry
        return entries;
    }

    void expectEveryChartAsRebuilt(const QStringList& codes) {
        for (const QString& code : codes)
            for (const auto& [no, type] : kCharts) {
                SCOPED_TRACE((code + " " + QString::number(no) + type).toStdString());
                EXPECT_EQ(bars(chartPath(code, no, type)), rebuilt(code, no, type));
            }
    }

    // The charts whose builders showed their progress since the host's calls
    // were cleared ("Tick Chart(5)FKLI1"). A tick chart's builder always
    // shows it; a minute chart's only when it found a new tick.
    QSet<QString> built() const {
        QSet<QString> charts;
        for (const QString& c : host.calls)
            if (c.startsWith("status: ") && c.contains(" Chart("))
                charts.insert(c.mid(8).section(' ', 0, 1));
        return charts;
    }

    static void settle() { QThread::msleep(kSettleMs); }

    const std::vector<std::pair<int, QString>> kCharts = {{5, "T"}, {3, "T"}, {1, "M"}, {5, "M"}};
    MainForm form{host};
};

}  // namespace

TEST_F(ChartUpToDateTest, ChartsPassedOverOrBuiltEqualARebuildWhoeverWroteTheTicks) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const QStringList codes = {QStringLiteral("A%1").arg(seed), QStringLiteral("B%1").arg(seed),
                                   QStringLiteral("C%1").arg(seed)};
        follow(codes);
        std::vector<Stream> streams(static_cast<std::size_t>(codes.size()), Stream(rng));
        feedEntries();  // makes the tick databases
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            for (qsizetype c = 0; c < codes.size(); ++c) {
                const int count = std::uniform_int_distribution<int>(-4, 12)(rng);
                if (count <= 0) continue;  // nothing new for this counter
                std::vector<StreamTick> ticks;
                for (int i = 0; i < count; ++i) ticks.push_back(streams[size_t(c)].next());
                switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
                    case 0:
                        ingest(codes[c], ticks);
                        break;
                    case 1:
                        order(codes[c], ticks);
                        break;
                    default:
                        another(codes[c], ticks);
                        break;
                }
            }
            settle();
            // The feed list reads what changed and keeps what did not.
            EXPECT_EQ(feedEntries(), expectedEntries(codes));
            EXPECT_EQ(feedEntries(), expectedEntries(codes));
            form.DoCompress(false);
            expectEveryChartAsRebuilt(codes);
            // Once the files have settled, a run with nothing new builds nothing.
            settle();
            form.DoCompress(false);
            settle();
            host.calls.clear();
            form.DoCompress(false);
            EXPECT_TRUE(built().isEmpty()) << host.calls.join('\n').toStdString();
            expectEveryChartAsRebuilt(codes);
            EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('\n').toStdString();
        }
    }
}

TEST_F(ChartUpToDateTest, AChangedOrMissingChartFileAndARebuildAreNeverPassedOver) {
    const QStringList codes = {"FKLI1"};
    follow(codes);
    addDayTicks("FKLI1", "2003-01-15", 12);
    form.DoCompress(false);
    settle();
    form.DoCompress(false);
    settle();

    // Another program empties a chart: the next run builds it again.
    const QString chart = chartPath("FKLI1", 5, "T");
    QProcess shell;
    shell.start("sqlite3", {chart, "DELETE FROM Counter;"});
    ASSERT_TRUE(shell.waitForFinished(30000));
    ASSERT_EQ(shell.exitCode(), 0);
    settle();
    form.DoCompress(false);
    expectEveryChartAsRebuilt(codes);

    // A chart file that went away is made again.
    settle();
    form.DoCompress(false);
    settle();
    ASSERT_TRUE(QFile::remove(chartPath("FKLI1", 1, "M")));
    host.calls.clear();
    form.DoCompress(false);
    EXPECT_EQ(built(), QSet<QString>{"Minute Chart(1)FKLI1"})
        << host.calls.join('\n').toStdString();
    expectEveryChartAsRebuilt(codes);

    // A rebuild builds every chart whatever it holds.
    settle();
    host.calls.clear();
    form.DoCompress(true);
    EXPECT_EQ(built().size(), qsizetype(kCharts.size())) << host.calls.join('\n').toStdString();
    expectEveryChartAsRebuilt(codes);
}

// A tick chart whose latest bar is today's looks at that day only: ticks of
// the next day wait for the date to move on. Once it has, the chart is
// built again though neither file changed.
TEST_F(ChartUpToDateTest, TheDateMovingOnIsAChangeForATodayOnlyChart) {
    const QStringList codes = {"FKLI1"};
    follow(codes);
    clock.set(DateTime::fromParts(2003, 1, 16, 12, 0, 0));
    addDayTicks("FKLI1", "2003-01-16", 5);
    form.DoCompress(false);
    addDayTicks("FKLI1", "2003-01-17", 2);
    settle();
    form.DoCompress(false);  // today only: the 17th waits
    settle();
    form.DoCompress(false);
    ASSERT_EQ(bars(chartPath("FKLI1", 5, "T")).size(), 1);

    clock.set(DateTime::fromParts(2003, 1, 17, 0, 0, 1));
    host.calls.clear();
    form.DoCompress(false);
    EXPECT_TRUE(built().contains("Tick Chart(5)FKLI1")) << host.calls.join('\n').toStdString();
    EXPECT_EQ(bars(chartPath("FKLI1", 5, "T")).size(), 2);
    expectEveryChartAsRebuilt(codes);
}
