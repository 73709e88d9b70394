#include "compression/CompressionDriver.h"

#include <gtest/gtest.h>

#include <QFile>

#include "ChartTestSupport.h"
#include "startup/Globals.h"
#include "startup/MainForm.h"
#include "startup/mdIni.h"

using namespace skyloom;

namespace {

class DoCompressTest : public ::testing::Test, public test::ChartFixture {
protected:
    DoCompressTest() {
        gsSkyloomLiveIniPath = folder.programFolder() + "/SkyloomLive.Ini";
        test::ProgramFolder::writeFile(gsSkyloomLiveIniPath, "[Last]\r\n");
        SetClockForTesting(DateTime::fromParts(2003, 1, 20, 16, 59, 59));
    }
    void charts(const QList<std::tuple<QString, int, QString>>& rows) {
        Connection db = Connection::open(ConnectionStringFor(MainDatabasePath()));
        db.execute("DELETE FROM StockInfo");
        int list = 0;
        for (const auto& [code, no, type] : rows)
            db.execute("INSERT INTO StockInfo (List, CounterCode, No, Type) VALUES (?1, ?2, ?3, ?4)",
                       {++list, code, no, type});
    }
    QString stamp() { return ReadIni(gsSkyloomLiveIniPath, "Last", "DownloadNow"); }

    MainForm form{host};
};

}  // namespace

TEST_F(DoCompressTest, BuildsEveryChartOfItsTypeAndStampsTheRun) {
    addDayTicks("FKLI1", "2003-01-15", 12);
    addDayTicks("COMPOSITE", "2003-01-16", 3);
    charts({{"FKLI1", 5, "T"}, {"FKLI1", 1, "M"}, {"COMPOSITE", 2, "T"}, {"FKLI1", 3, "m"},
            {"FKLI1", 4, "t"}});
    form.DoCompress(false);
    EXPECT_EQ(bars(chartPath("FKLI1", 5, "T")).size(), 3);
    EXPECT_EQ(bars(chartPath("FKLI1", 1, "M")).size(), 1);
    EXPECT_EQ(bars(chartPath("COMPOSITE", 2, "T")).size(), 2);
    EXPECT_FALSE(QFile::exists(chartPath("FKLI1", 3, "m")));  // lower-case types are passed over
    EXPECT_FALSE(QFile::exists(chartPath("FKLI1", 4, "t")));
    EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('\n').toStdString();
    // The title shows the newest tick converted in the run.
    EXPECT_EQ(host.caption, "SkyloomLive V1.512 2003-Jan-16 09:00:02");
    EXPECT_EQ(stamp(), "20030120170000");  // end of the run plus one second
    EXPECT_FALSE(form.mbCompressing);
}

TEST_F(DoCompressTest, TitleOnlyMovesForwardAndARunningRunIsNotRepeated) {
    addDayTicks("FKLI1", "2003-01-15", 2);
    charts({{"FKLI1", 5, "T"}});
    form.DoCompress(false);
    EXPECT_EQ(host.caption, "SkyloomLive V1.512 2003-Jan-15 09:00:01");
    host.caption.clear();
    form.DoCompress(false);  // nothing new: the title stays
    EXPECT_EQ(host.caption, "");

    form.mbCompressing = true;
    test::ProgramFolder::writeFile(gsSkyloomLiveIniPath, "[Last]\r\n");
    addDayTicks("FKLI1", "2003-01-16", 2);
    form.DoCompress(false);
    EXPECT_EQ(stamp(), "NONE");  // nothing written, built or logged
    EXPECT_EQ(bars(chartPath("FKLI1", 5, "T")).size(), 1);
}

TEST_F(DoCompressTest, ABuilderFailureIsLoggedOnceAndTheRestIsBuilt) {
    addDayTicks("FKLI1", "2003-01-15", 2);
    charts({{"NOTICKS", 5, "T"}, {"FKLI1", 5, "M"}});
    form.DoCompress(false);
    ASSERT_EQ(host.errorLog.size(), 1);
    EXPECT_TRUE(host.errorLog[0].startsWith("[DoCompress]Error In CompressTick 53:"))
        << host.errorLog[0].toStdString();
    EXPECT_EQ(bars(chartPath("FKLI1", 5, "M")).size(), 1);
}

TEST_F(DoCompressTest, AFollowedCounterWithoutTicksYetIsPassedOverUnlessNotFollowed) {
    // FKLI2 is in table Feed (the shipped rows): its first data request has not
    // created its tick database yet. NOTFED is followed by no one.
    const struct {
        const char* code;
        bool rebuild;
        bool logged;
    } cases[] = {
        {"FKLI2", false, false},
        {"fkli2", true, false},  // codes compare without case, as the table does
        {"NOTFED", false, true},
        {"NOTFED", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + (c.rebuild ? " rebuild" : ""));
        host.errorLog.clear();
        ASSERT_FALSE(QFile::exists(TickDatabasePath(c.code)));
        charts({{c.code, 5, "M"}});
        form.DoCompress(c.rebuild);
        if (c.logged) {
            ASSERT_EQ(host.errorLog.size(), 1);
            EXPECT_TRUE(host.errorLog[0].startsWith("[DoCompress]Error In CompressMinute 53:"))
                << host.errorLog[0].toStdString();
        } else {
            EXPECT_TRUE(host.errorLog.isEmpty()) << host.errorLog.join('\n').toStdString();
            EXPECT_FALSE(QFile::exists(chartPath(c.code, 5, "M")));  // nothing built
        }
        EXPECT_EQ(stamp(), "20030120170000");  // the run completed
    }
}

TEST_F(DoCompressTest, RebuildEmptiesEachChartJustBeforeItsBuild) {
    addDayTicks("ABC1", "2003-01-15", 4);
    addDayTicks("ABC", "2003-01-15", 2);
    // Both rows name ABC11T.skd: with rebuild the second row's chart is what stays.
    charts({{"ABC1", 1, "T"}, {"ABC", 11, "T"}});
    form.DoCompress(true);
    const QStringList b = bars(chartPath("ABC", 11, "T"));
    ASSERT_EQ(b.size(), 1);
    EXPECT_TRUE(b[0].endsWith("|2")) << b[0].toStdString();

    // A rebuild after a late tick converts it too.
    charts({{"ABC1", 1, "T"}});
    form.DoCompress(true);
    EXPECT_EQ(bars(chartPath("ABC1", 1, "T")).size(), 4);
}

TEST_F(DoCompressTest, NoDataFolderStopsTheRun) {
    gsDataPath.clear();
    charts({{"FKLI1", 5, "T"}});
    form.DoCompress(false);
    ASSERT_EQ(host.errorLog.size(), 1);
    EXPECT_TRUE(host.errorLog[0].startsWith("[DoCompress]75:"));
    EXPECT_FALSE(form.mbCompressing);
}
