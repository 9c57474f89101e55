/*
 * Pure arithmetic behind the waveform view: axis counts and plot rectangles, time-axis label
 * steps, value ranges and their snapped ticks, label decimals, wheel zoom steps, span text, column
 * widths and the walk over recording gaps. Every function takes plain values and returns a small
 * struct or number, with no painter or widget involved, so each rule can be checked on its own.
 */
#include "view/viewmath.h"

#include "waveform/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvq::view {

qint64 lastBeforeOr0(const waveform::WaveformData& s, qint64 t)
{
    // A negative index from lastBefore, meaning no earlier sample, becomes 0.
    return std::max<qint64>(waveform::lastBefore(s, t), 0);
}

AxisCount countRightAxes(bool current, bool power, bool resistance, bool energy, bool capacity, bool auxChart)
{
    AxisCount c;
    const int others = int(resistance) + int(energy) + int(capacity);
    if (!auxChart) {
        c.total = int(current) + int(power) + others;
        c.mainRight = c.total;
        return c;
    }
    // With the auxiliary chart, for example current, power and resistance all shown: n=1,
    // mainRight becomes 1 and then 2, and n is raised to 2, so total is 2.
    int n = others;
    if (power && n > 0)
        c.mainRight = 1;
    if (current)
        c.mainRight = (power && n > 0) ? 2 : 1;
    if (n == 1 && power && current)
        n = 2;
    else if (n == 0 && (power || current))
        n = 1;
    c.total = n;
    return c;
}

ChartLayout chartLayout(double width, double height, const AxisCount& axes, bool auxChart)
{
    using L = ChartLayout;
    L l;
    // Example: an 800×400 item with two right axes gives plotWidth 800-60-5-120=615 and plotHeight
    // 400-16-33=351.
    l.plotWidth =
        std::max<qint64>(0, qint64(width) - L::kLeft - L::kRightPadding - axes.total * L::kAxisWidth);
    l.plotHeight = std::max<qint64>(0, qint64(height) - L::kTop - L::kBottomMargin);
    const int w = int(l.plotWidth), h = int(l.plotHeight);
    // With h=351 the auxiliary chart starts at y=10+175+16=201 and is 165 high, and the main chart
    // above it is 172 high.
    l.auxRect = QRect(L::kLeft, L::kChartGap + h / 2 + L::kTop, w, std::max(0, h / 2 - L::kChartGap));
    l.mainRect =
        auxChart ? QRect(L::kLeft, L::kTop, w, std::max(0, h / 2 - 3)) : QRect(L::kLeft, L::kTop, w, h);
    return l;
}

const char* channelUnit(int series)
{
    static constexpr const char* kUnits[waveform::ChannelCount] = {"V", "A", "W", "V",  "V",
                                                                   "V", "V", "R", "Wh", "Ah"};
    // Any index outside the channel table yields an empty unit rather than reading past the array.
    return series >= 0 && series < waveform::ChannelCount ? kUnits[series] : "";
}

TimeStep timeAxisStep(double scale)
{
    static constexpr qint64 kSteps[] = {600000, 300000, 60000, 30000, 10000, 5000, 1000,
                                        500,    100,    50,    10,    5,     1};
    TimeStep t;
    // A zero or non-finite scale falls back to 10 ms per pixel.
    t.scale = scale == 0 || !std::isfinite(scale) ? 10 : scale;
    // Beyond any zoom a day's recording can reach; keeps the integer exact.
    const double spanned = std::min(t.scale * 100, 1e15);
    qint64 m = qint64(spanned);
    if (m < 5) {
        t.scale = 0.05;
        m = 5;
    }
    qint64 unit = 1;
    // Takes the largest step not above m, the milliseconds per 100 pixels. Scale 3 gives m=300 and
    // unit 100.
    for (qint64 u : kSteps) {
        if (u <= m) {
            unit = u;
            break;
        }
    }
    // Rounds m up to a whole number of units, so 300 stays 300 and 350 becomes 400.
    t.step = (m + unit - 1) / unit * unit;
    if (unit > 999) {
        t.decimals = 0;
    } else {
        const int digits = unit >= 100 ? 3 : unit >= 10 ? 2 : 1;
        // Finer units get more decimals: unit 100 gives 1 decimal and unit 5 gives 3. A scale of
        // 0.01 is first raised to 0.05, so m is 5.
        t.decimals = 4 - digits;
    }
    return t;
}

ValueRange autoRange(double min, double max, double headroom, bool withZero)
{
    if (withZero)
        min = 0;
    ValueRange r;
    const double spread = std::fabs(max - min);
    // Example: min 2, max 4, headroom 0 gives r.min 1.96 and r.max 4+0.1×2.04=4.204.
    if (spread > 0.0005) {
        r.min = std::max(0.0, min - 0.02 * spread);
        r.max = max + (headroom + 0.1) * std::fabs(max - r.min);
    } else if (min < 0.1) {
        r.min = 0;
        // A flat trace near zero, such as min=max=0.05, gets the range [0, 0.065].
        r.max = max >= 0.1 ? max + 0.1001 : max <= 0 ? 0.103 : 1.3 * max;
    } else {
        r.min = min - 0.1;
        r.max = max + 0.1;
    }
    return r;
}

AxisTicks axisTicks(const ValueRange& range, double chartHeight, double tickSpacing)
{
    AxisTicks t;
    // A chart squeezed to nothing still gets a finite scale.
    const double height = std::max(1.0, chartHeight);
    const double perTick = tickSpacing * (range.max - range.min) / height;
    // A zero, negative, NaN or infinite step would make the snapping below meaningless, so fixed
    // fallbacks are returned.
    if (!(perTick > 0) || !std::isfinite(perTick)) {
        t.bottom = range.min;
        t.perPixel = 0.00001;
        t.labelStep = 0.00025;
        return t;
    }
    // Snapped to a multiple of the tick value (in 1/10000), computed in 64
    // bits: a value beyond 214 748 would overflow the 32-bit original.
    constexpr double kLimit = 9.0e14;
    // A hair above the product: 0.2 / 600 * 30 is 0.00999…97 in binary, and
    // truncating it would put the ticks on 0.0099 steps instead of 0.01.
    constexpr double kHair = 1e-6;
    const qint64 q = std::max<qint64>(1, qint64(std::min(std::floor(perTick * 10000 + kHair), kLimit)));
    const qint64 v = qint64(std::clamp(std::floor(range.min * 10000 + kHair), -kLimit, kLimit));
    // Example: range [1.23, 3] over 600 px gives perTick 0.0885, so q=885 and v=12300, and bottom
    // becomes 11505/10000=1.1505.
    t.bottom = double(v - v % q) / 10000.0;
    t.perPixel = (range.max - t.bottom) / height;
    if (!(t.perPixel > 0))
        t.perPixel = 0.00001;
    t.labelStep = tickSpacing * t.perPixel;
    return t;
}

int axisDecimals(double max, double labelStep)
{
    const double top = std::fabs(std::ceil(max));
    int digits = 1;
    for (double limit = 10; top >= limit && digits < 20; limit *= 10)
        ++digits;
    // Fewer decimals as the integer part grows: top 13 has 2 digits, so 3 decimals. A labelStep of
    // 0.0006 then raises this to 4.
    int decimals = digits < 4 ? 3 : digits == 4 ? 2 : digits == 5 ? 1 : 0;
    // A zoomed-in axis 0.0006 A a tick would print "0.449A" twice in a row.
    if (labelStep > 0 && std::isfinite(labelStep))
        decimals = std::max(decimals, std::min(6, int(std::ceil(-std::log10(labelStep) - 1e-9))));
    return decimals;
}

double zoomScale(double s, bool zoomOut)
{
    if (s > 1) {
        const double e = s >= 6000   ? 2500
                         : s >= 1200 ? 500
                         : s >= 500  ? 200
                         : s >= 100  ? 50
                         : s >= 50   ? 10
                         : s >= 10   ? 5
                                     : 10;
        const double rest = std::fmod(s, e);
        // Example: s=120 gives e=50 and rest=20. Zooming out gives 150. Zooming in gives 100,
        // because rest exceeds 15. At s=110 the rest of 10 is too small, so zooming in jumps to
        // 50.
        double next = zoomOut ? s + e - rest : (rest > 0.3 * e ? s - rest : s - e - rest);
        return std::max(next, 1.0);
    }
    static constexpr double kSteps[] = {0.05, 0.1, 0.5, 1, 5};
    constexpr int n = int(sizeof kSteps / sizeof kSteps[0]);
    // At or below 1 ms per pixel the scale moves along the fixed table. A value not in the table
    // goes to its nearest neighbour in the wheel's direction.
    for (int i = 0; i < n; ++i) {
        if (std::fabs(s - kSteps[i]) < 0.0001) {
            if (zoomOut)
                return i + 1 < n ? kSteps[i + 1] : s;
            return i > 0 ? kSteps[i - 1] : s;
        }
    }
    if (zoomOut) {
        for (double step : kSteps)
            if (step > s + 0.0001)
                return step;
        return s;
    }
    for (int i = n - 1; i >= 0; --i)
        if (kSteps[i] < s - 0.0001)
            return kSteps[i];
    return s;
}

QString formatSpan(qint64 a)
{
    struct Unit {
        const char* name;
        qint64 divisor;
        int width;
    };
    static constexpr Unit kUnits[] = {
        {"ms", 1000, 3}, {"s", 60, 2}, {"m", 60, 2}, {"h", 24, 2}, {"d", 99999999, 2}};
    a = std::max<qint64>(a, 0);
    QString text;
    // Each unit takes the remainder of a division, and the quotient carries on to the next unit.
    // Example: 3723004 gives "1h:02m:03s:004ms", and 7 gives "7ms".
    for (const Unit& u : kUnits) {
        if (!text.isEmpty())
            text.prepend(QLatin1Char(':'));
        if (a < u.divisor) {
            text.prepend(QString::number(a) + QLatin1String(u.name));
            break;
        }
        const qint64 r = a % u.divisor;
        a /= u.divisor;
        text.prepend(QStringLiteral("%1").arg(r, u.width, 10, QLatin1Char('0')) + QLatin1String(u.name));
    }
    return text;
}

int bucketWidth(qint64 samples, qint64 chartWidth)
{
    const double perPixel = double(samples) / double(std::max<qint64>(1, chartWidth));
    // Example: 300000 samples over 100 px is 3000 per pixel, which gives columns 4 px wide.
    return perPixel >= 4096 ? 8 : perPixel >= 1024 ? 4 : perPixel >= 256 ? 2 : 1;
}

qint64 overviewLabelStep(qint64 msPer200px)
{
    static const qint64 units[] = {300000, 60000, 30000, 20000, 10000, 5000, 2000, 1000, 500, 200, 100};
    qint64 step = msPer200px;
    for (qint64 u : units)
        if (u < msPer200px) {
            // Example: 45000 rounds down to a multiple of 30000, giving 30000. Below 100 no unit
            // applies, so the result is 100.
            step = msPer200px - msPer200px % u;
            break;
        }
    return std::max<qint64>(step, 100);
}

GapWalk::GapWalk(const std::vector<waveform::Gap>& gaps, double from)
    : m_at(std::lower_bound(gaps.begin(), gaps.end(), from,
                            [](const waveform::Gap& g, double t) { return double(g.after) < t; })),
      m_end(gaps.end())
{}

GapWalk::Kind GapWalk::at(double t, double span)
{
    // Moves past every gap that has ended before t. Because t rises, the walk never goes back.
    while (m_at != m_end && double(m_at->after) < t)
        ++m_at;
    if (m_at == m_end || !(double(m_at->before) < t))
        return Outside;
    // Inside when the gap covers the whole column. Resumes when the gap ends within it.
    return double(m_at->after) >= t + span ? Inside : Resumes;
}

} // namespace kvq::view
