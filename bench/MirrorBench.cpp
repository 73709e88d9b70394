// The PostgreSQL mirror against a real server started for the run (initdb
// into the work folder, fsync on as a desk runs it).
//
//   skyloom_mirror_bench backlog [--counters N] [--ticks T]
//       N tick databases of T ticks each, none mirrored yet: the time until
//       the mirror holds them all, beside a plain COPY of the same rows into
//       a table without an index (the server's own floor).
//   skyloom_mirror_bench live [--counters N] [--seconds S]
//       N counters each storing one tick a second into its tick database
//       (kept open, as the feed keeps its files) and telling the mirror as
//       the feed's TickAppender does: the time from each tick's commit to
//       its insert in PostgreSQL.
//
// Prints one line of JSON with the figures.
#include <libpq-fe.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/Host.h"
#include "mirror/TickMirror.h"
#include "store/DataFiles.h"
#include "support/InstalledClient.h"
#include "support/PostgresServer.h"
#include "support/SqliteFile.h"
#include "support/Workspace.h"

namespace {

using skyloom::MirrorSettings;
using skyloom::TickMirror;
using skyloom::bench::Fail;
using skyloom::bench::Workspace;
using skyloom::test::PostgresServer;

class QuietHost : public skyloom::WindowlessHost {
  public:
    void showMessage(const QString&, const QString&) override {}
    bool askYesNo(const QString&, const QString&) override { return true; }
    std::optional<QString> prompt(const QString&, const QString&, const QString& d) override {
        return d;
    }
    void addErrorLog(const QString& line) override {
        std::fprintf(stderr, "mirror bench: %s\n", line.toUtf8().constData());
        ++errors;
    }
    bool runReconnectDialog() override { return false; }
    int errors = 0;
};

struct Options {
    QString mode;
    int counters = 100;
    int ticks = 10000;
    int seconds = 60;
};

Options ParseArgs(const QStringList& args) {
    Options o;
    o.mode = args.value(1);
    for (int i = 2; i + 1 < args.size(); i += 2) {
        if (args[i] == "--counters")
            o.counters = args[i + 1].toInt();
        else if (args[i] == "--ticks")
            o.ticks = args[i + 1].toInt();
        else if (args[i] == "--seconds")
            o.seconds = args[i + 1].toInt();
        else
            Fail("unknown option " + args[i].toStdString());
    }
    if (o.mode != "backlog" && o.mode != "live") Fail("usage: skyloom_mirror_bench backlog|live");
    return o;
}

QString Code(int i) {
    return QStringLiteral("MB%1").arg(i, 4, 10, QLatin1Char('0'));
}

MirrorSettings SettingsFor(const PostgresServer& pg) {
    MirrorSettings s;
    s.url = pg.url();
    s.password = PostgresServer::kPassword;
    return s;
}

void WaitCaughtUp(const TickMirror& mirror, int maxSeconds) {
    QElapsedTimer t;
    t.start();
    while (!mirror.caughtUp()) {
        if (t.elapsed() > maxSeconds * 1000LL) Fail("the mirror did not catch up in time");
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

// The same rows by COPY into a table of the same columns without an index.
double CopyBaseline(const PostgresServer& pg, const std::vector<skyloom::bench::BenchTick>& ticks,
                    int counters) {
    pg.query(
        "CREATE TABLE copy_floor (counter text, date_time timestamp(0), no bigint, "
        "price double precision, volume bigint, type text, open_int bigint)");
    const QByteArray info = QString("host=127.0.0.1 port=%1 dbname=postgres user=%2 password='%3'")
                                .arg(pg.port())
                                .arg(PostgresServer::kUser)
                                .arg(PostgresServer::kPassword)
                                .toUtf8();
    PGconn* c = PQconnectdb(info.constData());
    if (PQstatus(c) != CONNECTION_OK) Fail(PQerrorMessage(c));
    QElapsedTimer t;
    t.start();
    PQclear(PQexec(c, "COPY copy_floor FROM STDIN"));
    std::string chunk;
    for (int i = 0; i < counters; ++i) {
        const std::string code = Code(i).toStdString();
        for (const auto& tick : ticks) {
            chunk += code + '\t' + tick.stored() + '\t' + std::to_string(tick.no) + '\t' +
                     std::to_string(double(tick.price)) + '\t' + std::to_string(tick.volume) +
                     '\t' + tick.type + '\t' + std::to_string(tick.openInt) + '\n';
            if (chunk.size() > (1 << 20)) {
                PQputCopyData(c, chunk.data(), int(chunk.size()));
                chunk.clear();
            }
        }
    }
    PQputCopyData(c, chunk.data(), int(chunk.size()));
    PQputCopyEnd(c, nullptr);
    PGresult* r = PQgetResult(c);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQfinish(c);
    if (!ok) Fail("the COPY baseline failed");
    return double(t.elapsed()) / 1000.0;
}

int Backlog(const Options& o, const PostgresServer& pg) {
    const std::vector<skyloom::bench::BenchTick> ticks = skyloom::bench::MakeTicks(
        std::size_t(o.ticks), 1, skyloom::DateTime::fromParts(2027, 1, 4), 11);
    for (int i = 0; i < o.counters; ++i)
        skyloom::bench::WriteTickFile(skyloom::TickDatabasePath(Code(i)).toStdString(), ticks);
    QuietHost host;
    QElapsedTimer t;
    t.start();
    TickMirror mirror(host, SettingsFor(pg));
    mirror.start();
    WaitCaughtUp(mirror, 3600);
    const double seconds = double(t.elapsed()) / 1000.0;
    mirror.stop();
    const long long total = static_cast<long long>(o.counters) * o.ticks;
    if (pg.count("SELECT count(*) FROM tick") != total) Fail("not every tick was mirrored");
    const double floor = CopyBaseline(pg, ticks, o.counters);
    std::printf(
        "{\"mode\": \"backlog\", \"counters\": %d, \"ticks\": %lld, \"seconds\": %.3f, "
        "\"ticks_per_s\": %.0f, \"copy_seconds\": %.3f, \"copy_ticks_per_s\": %.0f, "
        "\"errors\": %d}\n",
        o.counters, total, seconds, double(total) / seconds, floor, double(total) / floor,
        host.errors);
    return 0;
}

int Live(const Options& o, const PostgresServer& pg) {
    // The feed keeps its files open across polling cycles: so does this
    // writer, one connection per counter, one commit per tick.
    std::vector<std::unique_ptr<skyloom::bench::SqliteFile>> files;
    std::vector<std::unique_ptr<skyloom::bench::SqliteStatement>> inserts;
    std::vector<QString> paths;
    for (int i = 0; i < o.counters; ++i) {
        paths.push_back(skyloom::TickDatabasePath(Code(i)));
        skyloom::CopyTemplate(skyloom::TickTemplatePath(), paths.back());
        files.push_back(std::make_unique<skyloom::bench::SqliteFile>(paths.back().toStdString()));
        files.back()->exec("PRAGMA journal_mode=WAL");
        files.back()->exec("PRAGMA synchronous=NORMAL");
        inserts.push_back(std::make_unique<skyloom::bench::SqliteStatement>(
            *files.back(),
            "INSERT INTO Counter (DateTime, No, Price, Volume, Type, OpenInt) "
            "VALUES (?1, 1, ?2, 1, 'B', ?3)"));
    }
    QuietHost host;
    TickMirror mirror(host, SettingsFor(pg));
    mirror.start();
    WaitCaughtUp(mirror, 60);
    // When each tick reached PostgreSQL, beside when it was committed (in open_int).
    pg.query("ALTER TABLE tick ADD COLUMN arrived timestamptz DEFAULT clock_timestamp()");
    const qint64 base = QDateTime::currentMSecsSinceEpoch();
    const skyloom::DateTime day = skyloom::DateTime::fromParts(2027, 1, 4, 9);
    QElapsedTimer t;
    t.start();
    qint64 lateRounds = 0;
    for (int s = 0; s < o.seconds; ++s) {
        const std::string when = day.addSeconds(s).stored().toStdString();
        for (int i = 0; i < o.counters; ++i) {
            sqlite3_stmt* insert = inserts[std::size_t(i)]->get();
            sqlite3_bind_text(insert, 1, when.c_str(), int(when.size()), SQLITE_STATIC);
            sqlite3_bind_double(insert, 2, 100.0 + s % 50);
            // When it is stored, as its open interest: PostgreSQL tells the delay.
            sqlite3_bind_int64(insert, 3, QDateTime::currentMSecsSinceEpoch() - base);
            inserts[std::size_t(i)]->step();
            sqlite3_reset(insert);
            // What the feed's TickAppender tells once it committed.
            mirror.ticksStored(paths[std::size_t(i)], QString::fromStdString(when), 1);
        }
        QCoreApplication::processEvents();
        const qint64 next = (s + 1) * 1000LL - t.elapsed();
        if (next > 0)
            QThread::msleep(static_cast<unsigned long>(next));
        else
            ++lateRounds;
    }
    WaitCaughtUp(mirror, 120);
    mirror.stop();
    std::vector<double> lags;
    for (const QStringList& row :
         pg.query(QString("SELECT (extract(epoch FROM arrived) * 1000)::bigint - %1 - open_int "
                          "FROM tick WHERE arrived IS NOT NULL")
                      .arg(base)))
        lags.push_back(row[0].toDouble() / 1000.0);
    const long long expected = static_cast<long long>(o.counters) * o.seconds;
    if (static_cast<long long>(lags.size()) != expected) Fail("not every tick was mirrored");
    std::sort(lags.begin(), lags.end());
    const auto at = [&](double q) {
        return lags[std::min(lags.size() - 1, static_cast<std::size_t>(q * double(lags.size())))];
    };
    std::printf(
        "{\"mode\": \"live\", \"counters\": %d, \"seconds\": %d, \"ticks\": %lld, "
        "\"lag_median_s\": %.3f, \"lag_p99_s\": %.3f, \"lag_max_s\": %.3f, "
        "\"late_rounds\": %lld, \"errors\": %d}\n",
        o.counters, o.seconds, expected, at(0.5), at(0.99), lags.back(),
        static_cast<long long>(lateRounds), host.errors);
    return 0;
}

int Run(const QCoreApplication& app) {
    const Options o = ParseArgs(app.arguments());
    try {
        PostgresServer pg(true);
        if (!pg.ok()) Fail(pg.why().toStdString());
        const std::string program = Workspace::makeProgramFolder(Workspace::get().folder("mirror"));
        Workspace::usePrograms(program);
        return o.mode == "backlog" ? Backlog(o, pg) : Live(o, pg);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    return skyloom::bench::RunReportingFailure("skyloom_mirror_bench", argc, argv, Run);
}
