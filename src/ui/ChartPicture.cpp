/*
 * Renders the bars of a chart file as a PNG: candles on top, volume below, with price, time and
 * title text around them. RunRender reads the bars, has DrawChartPicture paint them into an
 * in-memory image and saves that image to disk. The painting object first measures, fixing the
 * price range, the panes and the horizontal place of the bars in its members, and the drawing
 * methods then read those members, so the measuring must come first. Minute charts place bars by
 * their time, so breaks show as gaps; tick charts give each bar an equal slot.
 */
#include "ui/ChartPicture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/AppError.h"
#include "base/CommandName.h"
#include "base/MdGeneral.h"
#include "base/TerminationSignals.h"

namespace skyloom {

namespace {

const QColor kBackground(0xff, 0xff, 0xff);
const QColor kFrame(0xb4, 0xb4, 0xb4);
const QColor kGrid(0xec, 0xec, 0xec);
const QColor kDaySeparator(0xc8, 0xc8, 0xd8);
const QColor kText(0x30, 0x30, 0x30);
const QColor kDimText(0x70, 0x70, 0x70);

// One third of the colour and two thirds white, per channel: a red of 30 becomes (30 + 510) / 3 =
// 180.
QColor Lighter(QRgb rgb) {
    const QColor c(rgb);
    return QColor((c.red() + 2 * 255) / 3, (c.green() + 2 * 255) / 3, (c.blue() + 2 * 255) / 3);
}

// A step of 1, 2 or 5 times a power of ten giving about `count` steps over range.
double NiceStep(double range, int count) {
    // Written as !(range > 0) so that NaN is caught along with zero and negative ranges; the
    // logarithm below needs a positive number.
    if (!(range > 0) || count < 1) return 1;
    const double raw = range / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double n = raw / magnitude;
    // n lies between 1 and 10 and goes to a nearby round step. A range of 11 with count 6 gives
    // raw 1.83, magnitude 1 and a step of 2; an n of 8 becomes 10, the 1 of the next power.
    return (n < 1.5 ? 1 : n < 3 ? 2 : n < 7 ? 5 : 10) * magnitude;
}

// Decimals needed to tell neighbouring steps apart: 0.05 has logarithm -1.3, floor -2, so 2
// decimals; 500 would give -2 and is clamped to 0. The 1e-9 keeps a power of ten whose logarithm
// comes out a hair low from gaining a decimal.
int DecimalsFor(double step) {
    return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 8);
}

QString Two(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}
QString dayText(const DateTime& t) {
    return Two(t.day()) + QLatin1Char('-') + MonthAbbrev(t.month());
}
QString MinuteText(const DateTime& t) {
    return Two(t.hour()) + QLatin1Char(':') + Two(t.minute());
}
QString SecondText(const DateTime& t) {
    return MinuteText(t) + QLatin1Char(':') + Two(t.second());
}

QString Price(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}
// Seven significant digits after rounding to float, without trailing zeros: digits beyond float
// precision are dropped, so 0.1 + 0.2 shows as 0.3.
QString ShortPrice(double v) {
    return QString::number(static_cast<float>(v), 'g', 7);
}

// Where things go on the picture.
struct Layout {
    QRect price;        // candle pane
    QRect volume;       // volume pane
    int axisX = 0;      // left edge of the price axis
    int timeAxisY = 0;  // top of the time axis text
    int titleY = 0;     // baseline of the title
};

// Keeps references to the chart and the image, so both must outlive it.
class Painter {
  public:
    Painter(const ChartBars& chart, QImage& image) : chart_(chart), image_(image), p_(&image) {
        QFont font = p_.font();
        // The text grows with the picture within limits: 480 pixels high gives 10, and from 672 up
        // it stays at 14.
        font.setPixelSize(std::clamp(image.height() / 48, 9, 14));
        p_.setFont(font);
        fm_.emplace(font);
    }

    void draw() {
        image_.fill(kBackground);
        // The range comes before the layout because the width of the price axis is measured from
        // the formatted range ends. The axes come before the bars so that grid lines lie behind
        // the candles.
        priceRange();
        layout();
        drawPriceAxis();
        drawTimeAxis();
        drawFrames();
        if (chart_.bars.empty()) {
            p_.setPen(kDimText);
            p_.drawText(l_.price, Qt::AlignCenter, QStringLiteral("No bars"));
        } else {
            drawBars();
        }
        drawTitle();
    }

  private:
    [[nodiscard]] const std::vector<ChartBar>& bars() const { return chart_.bars; }
    [[nodiscard]] bool minute() const { return chart_.kind == ChartKind::Minute; }

    void priceRange() {
        if (bars().empty()) {
            lo_ = 0;
            hi_ = 1;
        } else {
            lo_ = bars().front().low;
            hi_ = bars().front().high;
            for (const ChartBar& b : bars()) {
                // Open and close count too, so a bar whose low or high does not enclose them still
                // fits in the pane.
                lo_ = std::min({lo_, b.low, b.open, b.close});
                hi_ = std::max({hi_, b.high, b.open, b.close});
                maxVolume_ = std::max(maxVolume_, b.volume);
            }
        }
        // A flat chart would make priceY divide by zero. Bars all at 500 get a pad of 5, giving
        // 495 to 505, and the 5 percent margin below then makes it 494.5 to 505.5.
        if (hi_ - lo_ < 1e-9) {
            const double pad = std::max(std::abs(hi_) * 0.01, 1.0);
            lo_ -= pad;
            hi_ += pad;
        }
        const double pad = (hi_ - lo_) * 0.05;
        lo_ -= pad;
        hi_ += pad;
        step_ = NiceStep(hi_ - lo_, 6);
        decimals_ = DecimalsFor(step_);
    }

    void layout() {
        const int w = image_.width(), h = image_.height();
        const int line = fm_->height();
        // Both ends are measured, since the lower one can be the wider text, for example with a
        // minus sign.
        const int axisWidth = std::max(fm_->horizontalAdvance(Price(hi_, decimals_)),
                                       fm_->horizontalAdvance(Price(lo_, decimals_))) +
                              12;
        const int left = 8;
        // The lower bounds keep the plot at least 20 pixels wide and 30 high on a tiny image, even
        // if parts then fall outside it.
        const int right = std::max(left + 20, w - axisWidth);
        const int top = line + 12;
        const int bottom = std::max(top + 30, h - line - 10);
        const int plotHeight = bottom - top;
        const int priceHeight = plotHeight * 3 / 4;
        // A QRect built from two points includes both corners, hence the -1. A plot 400 high gives
        // the candles 300 rows, then a 6 pixel gap and 94 rows for volume.
        l_.price = QRect(QPoint(left, top), QPoint(right - 1, top + priceHeight - 1));
        l_.volume = QRect(QPoint(left, top + priceHeight + 6), QPoint(right - 1, bottom - 1));
        l_.axisX = right + 6;
        l_.timeAxisY = bottom + 4;
        l_.titleY = 6 + fm_->ascent();
        slotCentres();
    }

    // The horizontal centre of every bar and the width of a candle body.
    void slotCentres() {
        const double left = l_.price.left(), width = l_.price.width();
        x_.clear();
        const size_t n = bars().size();
        if (n == 0) return;
        if (!minute()) {
            // With 600 pixels and 100 bars a slot is 6 wide, the first centre is 3 from the left
            // edge and a body is 4 wide. With more bars than pixels the body stays at 1 and bars
            // overlap.
            const double slot = width / static_cast<double>(n);
            for (size_t i = 0; i < n; ++i)
                x_.push_back(left + (static_cast<double>(i) + 0.5) * slot);
            body_ = std::max(1, static_cast<int>(slot * 0.7));
            slot_ = slot;
            return;
        }
        // Minute bars lie on a time line; their usual spacing sets the width.
        std::vector<qint64> gaps;
        for (size_t i = 1; i < n; ++i) {
            const qint64 g =
                bars()[i].dateTime.serialSeconds() - bars()[i - 1].dateTime.serialSeconds();
            // Bars with the same time, or out of order, say nothing about the spacing and are left
            // out.
            if (g > 0) gaps.push_back(g);
        }
        qint64 spacing = 60;
        if (!gaps.empty()) {
            // The median is not moved by a few long breaks: gaps of 60, 60 and 64000 seconds give
            // 60. nth_element finds it without a full sort. With no usable gap, as for a single
            // bar, the 60 above stands.
            std::nth_element(gaps.begin(), gaps.begin() + static_cast<ptrdiff_t>(gaps.size() / 2),
                             gaps.end());
            spacing = std::max<qint64>(gaps[gaps.size() / 2], 1);
        }
        // Half a spacing is added at each end so the first and last bars are not cut at the pane's
        // edge, and so a single bar still has a time span to divide by.
        t0_ = static_cast<double>(bars().front().dateTime.serialSeconds()) -
              static_cast<double>(spacing) / 2.0;
        t1_ = static_cast<double>(bars().back().dateTime.serialSeconds()) +
              static_cast<double>(spacing) / 2.0;
        for (const ChartBar& b : bars())
            x_.push_back(timeX(static_cast<double>(b.dateTime.serialSeconds())));
        slot_ = width * static_cast<double>(spacing) / (t1_ - t0_);
        body_ = std::clamp(static_cast<int>(slot_ * 0.7), 1, 40);
    }

    // Linear from seconds to pixels. Valid for minute charts only, once slotCentres has set t0_
    // and t1_; tick charts leave them at their defaults.
    [[nodiscard]] double timeX(double serial) const {
        return l_.price.left() + (serial - t0_) / (t1_ - t0_) * l_.price.width();
    }
    // Pixel rows grow downwards, so lo_ lands on the pane's bottom row and hi_ on its top row.
    // Relies on priceRange having kept hi_ above lo_.
    [[nodiscard]] int priceY(double v) const {
        return static_cast<int>(
            std::lround(l_.price.bottom() - (v - lo_) / (hi_ - lo_) * (l_.price.height() - 1)));
    }

    void drawPriceAxis() {
        if (bars().empty()) return;  // no prices to scale
        p_.setPen(kText);
        // The first multiple of the step at or above lo_: 99.5 with step 2 gives 100. The small
        // tolerance in the loop keeps a line at hi_ from being lost to rounding that adds up over
        // the additions.
        const double first = std::ceil(lo_ / step_) * step_;
        for (double v = first; v <= hi_ + step_ * 1e-6; v += step_) {
            const int y = priceY(v);
            p_.fillRect(QRect(l_.price.left(), y, l_.price.width(), 1), kGrid);
            p_.drawText(QPoint(l_.axisX, y + fm_->ascent() / 2 - 1), Price(v, decimals_));
        }
        if (maxVolume_ > 0) {
            p_.setPen(kDimText);
            p_.drawText(QPoint(l_.axisX, l_.volume.top() + fm_->ascent()),
                        QString::number(maxVolume_));
        }
    }

    void drawTimeAxis() {
        if (bars().empty()) return;
        p_.setPen(kText);
        std::optional<DateTime> previous;
        int lastRight = -1000;
        const auto label = [&](int x, const DateTime& t, bool withSeconds) {
            QString text = withSeconds ? SecondText(t) : MinuteText(t);
            if (!previous || previous->dateOnly() != t.dateOnly())
                text = dayText(t) + QLatin1Char(' ') + text;
            previous = t;
            const int w = fm_->horizontalAdvance(text);
            // Text near an edge is pushed inside the pane while its grid line stays at x. A label
            // that would come within 8 pixels of the last one drawn is dropped together with its
            // grid lines and tick mark.
            const int left = std::clamp(x - w / 2, l_.price.left(), l_.price.right() - w);
            if (left <= lastRight + 8) return;
            lastRight = left + w;
            p_.fillRect(QRect(x, l_.price.top(), 1, l_.price.height()), kGrid);
            p_.fillRect(QRect(x, l_.volume.top(), 1, l_.volume.height()), kGrid);
            p_.fillRect(QRect(x, l_.volume.bottom() + 1, 1, 3), kFrame);
            p_.drawText(QPoint(left, l_.timeAxisY + fm_->ascent()), text);
        };
        const int minSpacing = fm_->horizontalAdvance(QStringLiteral("00-Mmm 00:00:00")) + 12;

        if (minute()) {
            static const qint64 steps[] = {60,     120,    300,     600,     900,     1800,
                                           3600,   7200,   10800,   21600,   43200,   86400,
                                           172800, 604800, 1209600, 2592000, 7776000, 31536000};
            const double perSecond = l_.price.width() / (t1_ - t0_);
            // The smallest step wide enough for a label wins; the largest is the fallback. If 600
            // pixels cover 21600 seconds and a label needs 90, then 1800 seconds give 50 pixels,
            // too few, and 3600 give 100.
            qint64 step = steps[std::size(steps) - 1];
            for (qint64 s : steps)
                if (static_cast<double>(s) * perSecond >= minSpacing) {
                    step = s;
                    break;
                }
            for (qint64 t = static_cast<qint64>(std::ceil(t0_ / static_cast<double>(step))) * step;
                 static_cast<double>(t) <= t1_; t += step)
                label(static_cast<int>(timeX(static_cast<double>(t))),
                      DateTime::fromSerialSeconds(t), false);
            return;
        }
        // Tick charts: a label every k bars, k a round number; a line where a day begins.
        const qint64 raw = static_cast<qint64>(std::ceil(minSpacing / slot_));
        // k climbs 1, 2, 5, 10, 20 and so on, and stops at the first value not below raw: 100
        // pixels needed at 6 per slot gives raw 17 and k 20.
        qint64 k = 1;
        for (qint64 power = 1; k < raw; power *= 10)
            for (qint64 m : {1, 2, 5})
                if (k < raw) k = m * power;
        for (size_t i = 1; i < bars().size(); ++i)
            if (bars()[i].dateTime.dateOnly() != bars()[i - 1].dateTime.dateOnly()) {
                // Halfway between the last bar of one day and the first of the next, so the line
                // touches neither centre.
                const int x = static_cast<int>((x_[i - 1] + x_[i]) / 2);
                p_.fillRect(QRect(x, l_.price.top(), 1, l_.price.height()), kDaySeparator);
                p_.fillRect(QRect(x, l_.volume.top(), 1, l_.volume.height()), kDaySeparator);
            }
        for (size_t i = 0; i < bars().size(); i += static_cast<size_t>(k))
            label(static_cast<int>(x_[i]), bars()[i].dateTime, true);
    }

    void drawFrames() {
        p_.setPen(kFrame);
        p_.setBrush(Qt::NoBrush);
        // drawRect with a thin pen paints one pixel beyond the rectangle's right and bottom, so
        // with this shift the outline runs just outside the pane on all four sides and covers no
        // pane pixels.
        p_.drawRect(l_.price.adjusted(-1, -1, 0, 0));
        p_.drawRect(l_.volume.adjusted(-1, -1, 0, 0));
    }

    void drawBars() {
        p_.save();
        // Keeps wide bodies at the edges off the axis text. The restore at the end matters: the
        // title sits above the panes and would be clipped away.
        p_.setClipRect(l_.price.united(l_.volume));
        const int volumeHeight = l_.volume.height() - 2;
        for (size_t i = 0; i < bars().size(); ++i) {
            const ChartBar& b = bars()[i];
            const QRgb colour = b.close >= b.open ? kRisingCandle : kFallingCandle;
            const int cx = static_cast<int>(std::floor(x_[i]));
            const int left = cx - (body_ - 1) / 2;
            if (maxVolume_ > 0 && b.volume > 0) {
                // Scaled to the largest volume, but at least one pixel so that a small volume
                // stays visible: 50 of 200 in 92 rows gives 23.
                const int vh = std::max(
                    1,
                    static_cast<int>(std::lround(static_cast<double>(b.volume) /
                                                 static_cast<double>(maxVolume_) * volumeHeight)));
                p_.fillRect(QRect(left, l_.volume.bottom() - vh + 1, body_, vh), Lighter(colour));
            }
            const int high = priceY(b.high), low = priceY(b.low);
            p_.fillRect(QRect(cx, high, 1, low - high + 1), QColor(colour));
            const int top = priceY(std::max(b.open, b.close));
            const int bottom = priceY(std::min(b.open, b.close));
            // Rows count inclusively, hence the +1; a bar with equal open and close still gets a
            // body one pixel high, in the rising colour.
            p_.fillRect(QRect(left, top, body_, std::max(1, bottom - top + 1)), QColor(colour));
        }
        p_.restore();
    }

    void drawTitle() {
        p_.setRenderHint(QPainter::TextAntialiasing, true);
        QString title = chart_.name + (minute() ? QStringLiteral("  minute chart")
                                                : QStringLiteral("  tick chart"));
        if (bars().empty()) {
            title += QStringLiteral(", no bars");
        } else {
            // The arguments are filled in before the text is appended, so a '%1' inside the
            // chart's name is left alone.
            title += QStringLiteral(", %1 bars, %2 to %3")
                         .arg(bars().size())
                         .arg(bars().front().dateTime.yearMonDayTime(),
                              bars().back().dateTime.yearMonDayTime());
        }
        QFont bold = p_.font();
        bold.setBold(true);
        p_.save();
        p_.setFont(bold);
        p_.setPen(kText);
        p_.drawText(QPoint(l_.price.left(), l_.titleY), title);
        // Measured with the bold font, as the title is wider than fm_ would say. The last bar's
        // figures are drawn only if they leave more than 16 pixels after it.
        const int titleRight = l_.price.left() + QFontMetrics(bold).horizontalAdvance(title);
        p_.restore();
        if (bars().empty()) return;
        const ChartBar& b = bars().back();
        const QString last =
            QStringLiteral("O %1  H %2  L %3  C %4  V %5")
                .arg(ShortPrice(b.open), ShortPrice(b.high), ShortPrice(b.low), ShortPrice(b.close))
                .arg(b.volume);
        const int w = fm_->horizontalAdvance(last);
        const int x = l_.price.right() - w;
        if (x > titleRight + 16) {
            // A darker shade: the candle colours are the candles' alone.
            p_.setPen(QColor(b.close >= b.open ? kRisingCandle : kFallingCandle).darker(125));
            p_.drawText(QPoint(x, l_.titleY), last);
        }
    }

    const ChartBars& chart_;
    QImage& image_;
    QPainter p_;
    std::optional<QFontMetrics> fm_;
    Layout l_;
    double lo_ = 0, hi_ = 1, step_ = 1;
    int decimals_ = 0;
    qint64 maxVolume_ = 0;
    // One centre per bar, at the same index as in bars().
    std::vector<double> x_;
    int body_ = 1;
    double slot_ = 1;
    double t0_ = 0, t1_ = 1;
};

void PrintError(std::FILE* err, const QString& text) {
    const QByteArray line =
        (CommandName() + QStringLiteral(": ") + OneLine(text) + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), err);
    std::fflush(err);
}

}  // namespace

QImage DrawChartPicture(const ChartBars& chart, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The temporary ends with this statement, and its QPainter with it, so painting on the image
    // is over before the image is returned.
    Painter(chart, image).draw();
    return image;
}

// Returns 0 on success and 1 on failure, after printing one message to err.
int RunRender(const QString& chartPath, const QString& pngPath, int last, int width, int height,
              std::FILE* err) {
    ChartBars chart;
    try {
        chart = ReadChartBars(chartPath, last);
    } catch (const NotAChartFile& e) {
        PrintError(err, chartPath + QStringLiteral(" is ") + e.description());
        return 1;
    } catch (...) {
        PrintError(err, QStringLiteral("cannot read the chart file ") + chartPath +
                            QStringLiteral(": ") + AppError::fromCurrentException().description());
        return 1;
    }
    const QImage image = DrawChartPicture(chart, width, height);
    // Written beside the picture and renamed over it, so that a reader (or
    // an interruption) never meets half a picture.
    const QString part =
        pngPath + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
    const ScratchPath scratch(part);
    // The format is named because Qt would otherwise guess it from the suffix, which is ".part"
    // here. A failed save skips the rename, so a picture already at pngPath stays as it was.
    const bool saved =
        image.save(part, "PNG") && std::rename(QFile::encodeName(part).constData(),
                                               QFile::encodeName(pngPath).constData()) == 0;
    if (!saved) {
        QFile::remove(part);
        PrintError(err, QStringLiteral("cannot write the picture ") + pngPath);
        return 1;
    }
    return 0;
}

}  // namespace skyloom
