/*
 * Writes small chart files, renders them to PNG through RunRender and judges the pictures by their
 * pixels alone. MakeChart fills a copy of the chart template with planned bars, Render turns that
 * file into an image, and CandlePixels and CandleColumns reduce the image to colour counts and
 * candle positions that can be compared. Each test works in its own ProgramFolder, and the chart
 * has to be written before it is rendered. The last test feeds in files that hold no bars and
 * checks the return code, the message and that no picture is left.
 */
#include "ui/ChartPicture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/Globals.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "support/ProgramFolder.h"

using namespace skyloom;
using skyloom::test::ProgramFolder;

namespace {

struct PlannedBar {
    const char* dateTime;
    double open, close;
};

// The bars given, in a chart file made from the chart template; each bar's
// high and low lie one above and below its body.
QString MakeChart(const ProgramFolder& folder, const QString& name,
                  const std::vector<PlannedBar>& planned) {
    const QString path = folder.root() + "/" + name;
    CopyTemplate(ChartTemplatePath(), path);
    Connection db = Connection::open(ConnectionStringFor(path), FileKind::TickOrChart);
    int no = 0;
    for (const PlannedBar& b : planned) {
        const double high = std::max(b.open, b.close) + 1, low = std::min(b.open, b.close) - 1;
        // A braced list is evaluated left to right, so ++no takes effect before the volume at the
        // end is worked out: the first bar gets No 1 and volume 101, the second No 2 and volume
        // 102.
        db.execute(
            "INSERT INTO Counter (DateTime, No, Open, High, Low, Close, Volume, OpenInt, "
            "TradeDate, Tick) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, '', 5)",
            {b.dateTime, ++no, b.open, high, low, b.close, 100 + no});
    }
    return path;
}

struct Counts {
    int rising = 0, falling = 0;
};

// Compares whole pixel values, so a blended or smoothed pixel counts for neither colour. PNG is
// lossless, which is why an exact match still works after the picture has been through a file.
Counts CandlePixels(const QImage& image) {
    Counts c;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (p == kRisingCandle) ++c.rising;
            if (p == kFallingCandle) ++c.falling;
        }
    return c;
}

// Runs of columns holding candle pixels, left to right: one per candle.
std::vector<std::pair<int, int>> CandleColumns(const QImage& image) {
    // Candles at columns 3 to 5 and at column 9 give {3, 5} and {9, 9}. Two candles without a free
    // column between them would merge into one run, so the counts in the tests rely on pictures
    // wide enough to keep them apart.
    std::vector<std::pair<int, int>> runs;
    bool inside = false;
    for (int x = 0; x < image.width(); ++x) {
        bool candle = false;
        for (int y = 0; y < image.height() && !candle; ++y) {
            const QRgb p = image.pixel(x, y);
            candle = p == kRisingCandle || p == kFallingCandle;
        }
        if (candle && !inside) runs.push_back({x, x});
        if (candle) runs.back().second = x;
        inside = candle;
    }
    return runs;
}

// A last of 0 draws all the bars. Both checks are non-fatal, as a function that returns a value
// cannot use ASSERT; after a failure the caller goes on with a null image, in which no candles are
// found.
QImage Render(const QString& chart, const QString& png, int last, int width, int height) {
    EXPECT_EQ(RunRender(chart, png, last, width, height), 0);
    QImage image(png);
    EXPECT_FALSE(image.isNull()) << png.toStdString();
    return image;
}

// Only the second bar closes below its open. The bars are one minute apart except for the 38
// minutes between the third and the fourth.
const std::vector<PlannedBar> kFiveBars = {{"2003-01-15 09:00:59", 100, 104},
                                           {"2003-01-15 09:01:59", 104, 101},
                                           {"2003-01-15 09:02:59", 101, 103},
                                           {"2003-01-15 09:40:59", 103, 106},
                                           {"2003-01-15 09:41:59", 106, 108}};

}  // namespace

TEST(ChartPicture, WritesAPngOfTheRequestedSizeWithCandlesOfBothColours) {
    ProgramFolder folder;
    struct Case {
        const char* name;
        std::vector<PlannedBar> bars;
        int width, height;
        bool candles;
    };
    // The contents of the full charts are the same; only the file name tells a tick chart (5T)
    // from a minute chart (1M).
    const Case cases[] = {
        {"ABC5T.skd", {}, 640, 360, false},
        {"ABC5M.skd", {}, 300, 200, false},
        {"ABC5T.skd", kFiveBars, 1200, 700, true},
        {"ABC1M.skd", kFiveBars, 801, 433, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.bars.empty() ? " empty" : " full"));
        const QString chart = MakeChart(folder, c.name, c.bars);
        const QImage image = Render(chart, folder.root() + "/out.png", 0, c.width, c.height);
        EXPECT_EQ(image.size(), QSize(c.width, c.height));
        const Counts n = CandlePixels(image);
        EXPECT_EQ(n.rising > 0, c.candles);
        EXPECT_EQ(n.falling > 0, c.candles);
        if (!c.candles) {
            EXPECT_EQ(n.rising + n.falling, 0);
        }
        // The name ABC5T.skd occurs twice in the cases, so the file is removed to let the next one
        // start from a fresh template.
        QFile::remove(chart);
    }
}

TEST(ChartPicture, LastDrawsOnlyTheNewestBars) {
    ProgramFolder folder;
    const QString chart = MakeChart(folder, "ABC5T.skd", kFiveBars);
    const QImage all = Render(chart, folder.root() + "/all.png", 0, 600, 400);
    const QImage newest = Render(chart, folder.root() + "/last.png", 2, 600, 400);
    EXPECT_EQ(CandleColumns(all).size(), 5u);
    ASSERT_EQ(CandleColumns(newest).size(), 2u);
    EXPECT_EQ(CandlePixels(newest).falling, 0);  // the one falling bar is the second
}

// The same five bars, three in the first minutes and two after a pause: a
// tick chart puts them side by side, a minute chart on a time line.
TEST(ChartPicture, MinuteChartPlacesBarsOnTheirTime) {
    ProgramFolder folder;
    const auto gaps = [&](const char* name) {
        const QString chart = MakeChart(folder, name, kFiveBars);
        const auto runs = CandleColumns(Render(chart, folder.root() + "/p.png", 0, 900, 500));
        std::vector<int> g;
        // Measures from left edge to left edge, so five candles give four gaps. Starting at 1 also
        // keeps an empty list of runs from being indexed.
        for (size_t i = 1; i < runs.size(); ++i) g.push_back(runs[i].first - runs[i - 1].first);
        EXPECT_EQ(runs.size(), 5u) << name;
        return g;
    };
    const std::vector<int> tick = gaps("ABC5T.skd");
    const std::vector<int> minute = gaps("ABC1M.skd");
    ASSERT_EQ(tick.size(), 4u);
    ASSERT_EQ(minute.size(), 4u);
    // One pixel of tolerance allows for rounding when bar positions become whole columns.
    for (int g : tick) EXPECT_NEAR(g, tick[0], 1);
    EXPECT_NEAR(minute[0], minute[1], 1);
    EXPECT_NEAR(minute[3], minute[0], 1);
    // 38 minutes against 1: the pause shows.
    EXPECT_GT(minute[2], 30 * minute[0]);
}

TEST(ChartPicture, AFileThatIsNoChartIsRefused) {
    ProgramFolder folder;
    const QString png = folder.root() + "/out.png";
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(RunRender(folder.root() + "/missing5T.skd", png, 0, 400, 300, err), 1);
    ProgramFolder::writeFile(folder.root() + "/junk5T.skd", QByteArray(2048, 'j'));
    EXPECT_EQ(RunRender(folder.root() + "/junk5T.skd", png, 0, 400, 300, err), 1);
    EXPECT_EQ(RunRender(TickTemplatePath(), png, 0, 400, 300, err), 1);  // ticks, not bars
    // The three refusals wrote to the same stream, so the line read back after rewinding is the
    // first one, about the missing file.
    std::rewind(err);
    char line[512];
    ASSERT_TRUE(std::fgets(line, sizeof line, err));
    EXPECT_TRUE(QString(line).startsWith("SkyloomLive: cannot read the chart file ")) << line;
    std::fclose(err);
    EXPECT_FALSE(QFile::exists(png));
}
