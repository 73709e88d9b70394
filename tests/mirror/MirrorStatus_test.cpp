#include "mirror/MirrorStatus.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "base/DateLib.h"
#include "commands/HealthReport.h"
#include "store/DataFiles.h"
#include "support/EventWait.h"
#include "support/MirrorFolder.h"
#include "support/PinnedClock.h"

namespace skyloom::test {
namespace {

TEST(MirrorStatus, ShowsTicksAndSecondsBehindAndTheLastErrorInTextAndJson) {
    PostgresServer pg;
    ASSERT_TRUE(pg.ok()) << pg.why().toStdString();
    MirrorFolder f(pg);
    PinnedClock clock(ParseStored("2027-01-04 10:00:00"));
    const QString path = f.makeTickDatabase("FKLI1");
    f.storeTicks("FKLI1", "2027-01-04", 0, 30);
    const std::vector<std::pair<QString, QString>> files{{"FKLI1", path}};

    // Never mirrored: behind by every tick, for a time nobody measured.
    std::optional<MirrorReport> r = CollectMirrorReport(files);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->url, pg.url());
    EXPECT_EQ(r->counters.at(0).ticksBehind, 30);
    EXPECT_FALSE(r->counters.at(0).secondsBehind.has_value());

    {
        auto mirror = f.startMirror();
        ASSERT_TRUE(WaitUntil([&] { return mirror->caughtUp(); }, 30000));
    }
    r = CollectMirrorReport(files);
    EXPECT_EQ(r->counters.at(0).ticksBehind, 0);
    EXPECT_EQ(r->counters.at(0).secondsBehind, 0);
    EXPECT_FALSE(r->behind());

    // The server goes away; ticks go on arriving; 90 s later.
    pg.stop();
    {
        auto mirror = f.startMirror();
        f.storeTicks("FKLI1", "2027-01-04", 10, 5);
        ASSERT_TRUE(WaitUntil([&] { return !f.host.errorLog.isEmpty(); }, 20000));
    }
    clock.set(ParseStored("2027-01-04 10:01:30"));
    r = CollectMirrorReport(files);
    EXPECT_EQ(r->counters.at(0).ticksBehind, 5);
    EXPECT_EQ(r->counters.at(0).secondsBehind, 90);
    EXPECT_TRUE(r->behind());
    EXPECT_FALSE(r->lastError.isEmpty());
    EXPECT_EQ(r->lastErrorTime, "2027-01-04 10:00:00");

    HealthReport report;
    report.mirror = r;
    const QString text = HealthReportText(report);
    EXPECT_TRUE(text.contains("mirror: " + pg.url() + ", Mirror behind, last error at "))
        << text.toStdString();
    EXPECT_TRUE(text.contains("mirror FKLI1: 5 ticks behind, 90 s behind")) << text.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(HealthReportJson(report)).object();
    const QJsonObject m = json["mirror"].toObject();
    EXPECT_TRUE(m["behind"].toBool());
    EXPECT_EQ(m["lastError"].toString(), r->lastError);
    const QJsonObject c = m["counters"].toArray().at(0).toObject();
    EXPECT_EQ(c["ticksBehind"].toInt(), 5);
    EXPECT_EQ(c["secondsBehind"].toInt(), 90);
}

TEST(MirrorStatus, IsAbsentWhenNoMirrorIsSetUp) {
    ProgramFolder folder;
    HealthReport report;
    EXPECT_FALSE(CollectMirrorReport({}).has_value());
    EXPECT_FALSE(HealthReportText(report).contains("mirror"));
    EXPECT_TRUE(QJsonDocument::fromJson(HealthReportJson(report)).object()["mirror"].isNull());
}

}  // namespace
}  // namespace skyloom::test
