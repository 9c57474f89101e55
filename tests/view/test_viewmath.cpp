/*
 * Checks the view's pure layout and scaling functions: right-axis counts, chart rectangles,
 * time-axis steps, value ranges, ticks, label decimals, zoom steps, span texts and bucket widths.
 * Every test is table-driven: each row is passed through one function and each result field is
 * compared, with the inputs streamed into the failure message. No state is shared between tests.
 */
#include "view/viewmath.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kvq::view;

TEST(ViewMath, RightAxesWithAndWithoutTheAuxiliaryChart)
{
    struct Case {
        bool i, p, r, e, c, aux;
        int total, mainRight;
    };
    // The fields are passed to countRightAxes in declaration order, with aux last. When aux is
    // false, total and mainRight are equal in every row.
    const Case cases[] = {
        {false, false, false, false, false, false, 0, 0},
        {true, true, false, false, true, false, 3, 3},
        {true, true, true, true, true, false, 5, 5},
        // Voltage, current, power and capacity with the auxiliary chart: current
        // and power beside the main chart, capacity beside the auxiliary one.
        {true, true, false, false, true, true, 2, 2},
        {true, false, false, false, false, true, 1, 1},
        {false, true, false, false, false, true, 1, 0},
        {false, true, true, true, false, true, 2, 1},
        {true, false, true, true, true, true, 3, 1},
        {false, false, true, false, false, true, 1, 0},
    };
    for (const Case& c : cases) {
        const AxisCount a = countRightAxes(c.i, c.p, c.r, c.e, c.c, c.aux);
        // The six bools print as 0 or 1, so a failing row shows up as a six-digit pattern.
        EXPECT_EQ(a.total, c.total) << c.i << c.p << c.r << c.e << c.c << c.aux;
        EXPECT_EQ(a.mainRight, c.mainRight) << c.i << c.p << c.r << c.e << c.c << c.aux;
    }
}

TEST(ViewMath, ChartLayout)
{
    // Row one as numbers: 1185 wide minus a 1000-pixel plot leaves 185, which is 65 plus 60 for
    // each of 2 axes. 600 high minus 16 above and 33 below leaves 551.
    const struct {
        double width, height;
        int axes;
        bool aux;
        qint64 plotWidth, plotHeight;
        // auxRect is compared even without the auxiliary chart, and holds the same values as when
        // it is shown. In the second row, the main height 272 is 551/2 - 3 = 275 - 3. The
        // auxiliary chart starts at y = 10 + 275 + 16 = 301 and is 275 - 10 = 265 high.
        QRect main, aux2;
    } cases[] = {
        // One chart over the whole plot.
        {1185, 600, 2, false, 1000, 551, QRect(60, 16, 1000, 551), QRect(60, 301, 1000, 265)},
        // The auxiliary chart takes the lower half, with a gap between them.
        {1125, 600, 1, true, 1000, 551, QRect(60, 16, 1000, 272), QRect(60, 301, 1000, 265)},
        // Too small for its margins and axes: an empty plot, never a negative one.
        {100, 30, 5, true, 0, 0, QRect(60, 16, 0, 0), QRect(60, 26, 0, 0)},
    };
    for (const auto& c : cases) {
        // Both fields of AxisCount get the same number, so every axis sits beside the main chart.
        const ChartLayout l = chartLayout(c.width, c.height, AxisCount{c.axes, c.axes}, c.aux);
        EXPECT_EQ(l.plotWidth, c.plotWidth) << c.width;
        EXPECT_EQ(l.plotHeight, c.plotHeight) << c.width;
        EXPECT_EQ(l.mainRect, c.main) << c.width;
        EXPECT_EQ(l.auxRect, c.aux2) << c.width;
    }
}

TEST(ViewMath, TimeAxisSteps)
{
    struct Case {
        double scale;
        double scaleAfter;
        qint64 step;
        int decimals;
    };
    // scaleAfter shows the clamping: 0.01 rises to the 0.05 floor, and 0 becomes 10. At the
    // resulting scale, every step in the table spans at least 100 pixels, for example 200 / 1.66 ≈
    // 120.
    const Case cases[] = {
        {10, 10, 1000, 0},  {1.66, 1.66, 200, 1}, {0.37, 0.37, 40, 2},        {0.05, 0.05, 5, 3},
        {0.01, 0.05, 5, 3}, {0, 10, 1000, 0},     {18000, 18000, 1800000, 0}, {7, 7, 1000, 1},
        {60, 60, 10000, 0}, {3.2, 3.2, 400, 1},
    };
    for (const Case& c : cases) {
        const TimeStep t = timeAxisStep(c.scale);
        EXPECT_DOUBLE_EQ(t.scale, c.scaleAfter) << c.scale;
        EXPECT_EQ(t.step, c.step) << c.scale;
        EXPECT_EQ(t.decimals, c.decimals) << c.scale;
    }
}

TEST(ViewMath, AutoRange)
{
    struct Case {
        double min, max, headroom;
        bool zero;
        double lo, hi;
    };
    // Second fitted row, traced: a span of 1 is widened to 11.98 … 13, which is 1.02 wide. The top
    // then gains 0.1 of that width plus the headroom, so 0.12 of headroom gives 0.22 × 1.02. A
    // constant at or below zero (0 or -1) gives 0 … 0.103.
    const Case cases[] = {
        {5.0, 5.0, 0, false, 4.9, 5.1},            // constant trace
        {0.0, 0.0, 0, false, 0.0, 0.103},          // trace at 0 V
        {12.0, 13.0, 0, true, 0.0, 13 + 0.1 * 13}, // with zero
        {12.0, 13.0, 0, false, 11.98, 13 + 0.1 * 1.02},
        {12.0, 13.0, 0.12, false, 11.98, 13 + 0.22 * 1.02},
        {0.05, 0.05, 0, false, 0.0, 0.065},
        {0.05, 0.2, 0, true, 0.0, 0.2 + 0.1 * 0.2},
        {-1.0, -1.0, 0, false, 0.0, 0.103},
        {0.0, 0.0003, 0, false, 0.0, 0.00039},
        {0.3, 0.3, 0, false, 0.2, 0.4},
    };
    for (const Case& c : cases) {
        const ValueRange r = autoRange(c.min, c.max, c.headroom, c.zero);
        // The expected values are computed in double arithmetic, so an exact comparison would fail
        // on rounding.
        EXPECT_NEAR(r.min, c.lo, 1e-9) << c.min << " " << c.max;
        EXPECT_NEAR(r.max, c.hi, 1e-9) << c.min << " " << c.max;
    }
}

TEST(ViewMath, TicksSnapTheBottomAndStayFinite)
{
    AxisTicks t = axisTicks({4.9, 5.1}, 600);
    EXPECT_NEAR(t.bottom, 4.9, 1e-9);
    EXPECT_NEAR(t.perPixel, 0.2 / 600, 1e-12);
    EXPECT_NEAR(t.labelStep, 0.01, 1e-12);

    // The bottom may snap below the minimum, but by less than one tick.
    t = axisTicks({11.98, 13.102}, 300); // 0.1122 per tick
    EXPECT_LE(t.bottom, 11.98);
    EXPECT_GT(t.bottom, 11.98 - 0.1122);
    EXPECT_NEAR(t.perPixel, (13.102 - t.bottom) / 300, 1e-12);

    // A zero-width range falls back to fixed values instead of dividing by zero.
    t = axisTicks({2.0, 2.0}, 300); // nothing to spread
    EXPECT_DOUBLE_EQ(t.perPixel, 0.00001);
    EXPECT_DOUBLE_EQ(t.labelStep, 0.00025);

    // A chart without height and values beyond 32 bits of 1/10000 units.
    for (double h : {0.0, -5.0})
        EXPECT_TRUE(std::isfinite(axisTicks({0, 10}, h).perPixel));
    t = axisTicks({5e6, 9e6}, 500);
    EXPECT_LE(t.bottom, 5e6);
    // 9e6 in 1/10000 units is 9e10, which is beyond 32 bits. The snapped bottom must still land
    // within one tick of 5e6.
    EXPECT_GT(t.bottom, 5e6 - 240000.5);
    EXPECT_TRUE(std::isfinite(t.perPixel) && t.perPixel > 0);
}

TEST(ViewMath, AxisDecimals)
{
    // 999.0 keeps 3 decimals but 999.5 gets 2. A negative maximum gets 3.
    const std::pair<double, int> cases[] = {{0.103, 3}, {5.1, 3},   {999.0, 3},  {999.5, 2},
                                            {1500, 2},  {12345, 1}, {123456, 0}, {-20, 3}};
    for (auto [max, decimals] : cases)
        EXPECT_EQ(axisDecimals(max), decimals) << max;
    // Raised for close ticks, never lowered, at most six.
    const std::tuple<double, double, int> stepped[] = {{0.45, 0.0006, 4}, {5.1, 0.01, 3},    {5.1, 0.001, 3},
                                                       {12345, 100, 1},   {0.1, 0.00001, 5}, {0.1, 1e-9, 6}};
    for (auto [max, step, decimals] : stepped)
        EXPECT_EQ(axisDecimals(max, step), decimals) << max << " " << step;
}

TEST(ViewMath, ZoomSteps)
{
    struct Case {
        double s;
        bool out;
        double next;
    };
    // Values off the ladder move to its next rung, so 0.3 goes to 0.1 or 0.5. At or below 0.05,
    // zooming in leaves the scale unchanged. 56 and 53 sit on either side of a threshold.
    const Case cases[] = {
        {100, false, 50},     {7, false, 1},    {1, false, 0.5},    {0.5, false, 0.1},   {0.1, false, 0.05},
        {0.05, false, 0.05},  {1, true, 5},     {5, true, 10},      {10, true, 15},      {15, true, 20},
        {20, true, 25},       {100, true, 150}, {6000, true, 7500}, {6000, false, 5000}, {1300, false, 1000},
        {0.3, false, 0.1},    {0.3, true, 0.5}, {5, false, 1},      {0.02, true, 0.05},  {0.02, false, 0.02},
        {18000, true, 20000}, {56, false, 50},  {53, false, 40},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(zoomScale(c.s, c.out), c.next, 1e-9) << c.s << (c.out ? " out" : " in");
}

TEST(ViewMath, SpanTexts)
{
    // Fields start at the largest non-zero unit, with every lower unit zero-padded. 3723004 ms is
    // 1 h, 2 m, 3 s and 4 ms.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0ms"},
        {500, "500ms"},
        {5000, "5s:000ms"},
        {60000, "1m:00s:000ms"},
        {3723004, "1h:02m:03s:004ms"},
        {86400000, "1d:00h:00m:00s:000ms"},
        {-5, "0ms"},
    };
    for (auto [ms, text] : cases)
        EXPECT_EQ(formatSpan(ms), QString::fromLatin1(text)) << ms;
}

TEST(ViewMath, BucketWidths)
{
    // A zero width gives 1 instead of dividing by zero. 255999 samples, just under 256 per pixel,
    // still gives 1. 86400000 over 1535 px gives 8, the same as 4096 per pixel.
    const std::tuple<qint64, qint64, int> cases[] = {{400000, 1000, 2},  {4096000, 1000, 8},
                                                     {1024000, 1000, 4}, {255999, 1000, 1},
                                                     {10, 0, 1},         {86400000, 1535, 8}};
    for (auto [samples, width, bucket] : cases)
        EXPECT_EQ(bucketWidth(samples, width), bucket) << samples << "/" << width;
}
