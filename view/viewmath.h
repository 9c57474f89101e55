#pragma once

// The arithmetic of the waveform view that does not need a painter: axis
// layout, time-axis steps, value ranges and their ticks, zoom steps and the
// span text. Kept apart so that its rules are tested as tables.

#include "waveform/waveformdata.h"

#include <QRect>
#include <QString>
#include <QtGlobal>

#include <cmath>
#include <vector>

namespace kvq::view {

// Whether a channel is one of the lines D+, D-, CC1, CC2.
inline bool isLine(int series)
{
    return series >= waveform::DPlus && series <= waveform::CC2;
}

// The last sample before time t, or 0 when there is none (the first sample
// then opens the range). 64-bit times throughout: no limit at 24.8 days.
// The caller holds the read lock.
qint64 lastBeforeOr0(const waveform::WaveformData& s, qint64 t);

inline qint64 ceilTime(double t)
{
    return qint64(std::ceil(t));
}

// One value axis of a chart as drawn: the value at the chart's bottom edge,
// at its top and per pixel.
struct ChartAxis {
    double bottom = 0;
    double top = 0;
    double perPixel = 1;
};

// Right value axes beside the charts, and how many of them belong to the main
// chart when the auxiliary chart is shown.
struct AxisCount {
    int total = 0;
    int mainRight = 0;
};
AxisCount countRightAxes(bool current, bool power, bool resistance, bool energy, bool capacity,
                         bool auxChart);

// Where the plot and its charts lie in an item: margins of fixed size, one
// value axis on the left and `axes.total` on the right, the auxiliary chart
// (when shown) in the lower half. Never a negative size: a narrow item with
// many axes keeps a plot of 0 pixels.
struct ChartLayout {
    static constexpr int kLeft = 60, kTop = 16, kRightPadding = 5, kBottomMargin = 33, kChartGap = 10;
    static constexpr int kAxisWidth = 60; // of each value axis
    qint64 plotWidth = 0;
    qint64 plotHeight = 0;
    QRect mainRect;
    QRect auxRect;
};
ChartLayout chartLayout(double width, double height, const AxisCount& axes, bool auxChart);

// The unit a channel's values are shown in ("V", "A", "W", "R", "Wh", "Ah").
const char* channelUnit(int series);

// The time axis for a scale in ms per pixel: the scale itself (raised to the
// finest zoom), the label step in ms and the label decimals.
struct TimeStep {
    double scale = 10;
    qint64 step = 1;
    int decimals = 0;
};
TimeStep timeAxisStep(double scale);

// A value range of a chart group, widened for headroom and legibility.
struct ValueRange {
    double min = 0;
    double max = 0;
};
ValueRange autoRange(double min, double max, double headroom, bool withZero);

// Where the ticks of a value axis start and how far apart they are.
struct AxisTicks {
    double bottom = 0;   // value at the chart's bottom edge (snapped down)
    double perPixel = 0; // value per pixel
    double labelStep = 0;
};
AxisTicks axisTicks(const ValueRange& range, double chartHeight, double tickSpacing = 30);

// Decimals of the labels of an axis whose top is `max`, raised (up to 6)
// until neighbouring labels `labelStep` apart read differently.
int axisDecimals(double max, double labelStep = 0);

// The scale one wheel step away (ms per pixel).
double zoomScale(double scale, bool zoomOut);

// "1h:02m:03s:004ms" for a span in milliseconds (>= 0).
QString formatSpan(qint64 milliseconds);

// The label step of the overview strip for `msPer200px` milliseconds per 200
// pixels: rounded down to a multiple of the first of 300 000, 60 000, 30 000,
// 20 000, 10 000, 5 000, 2 000, 1 000, 500, 200, 100 ms below it, at least
// 100 ms.
qint64 overviewLabelStep(qint64 msPer200px);

// Width in pixels of the columns a trace is reduced to, from the samples in
// view over the chart's width.
int bucketWidth(qint64 samples, qint64 chartWidth);

// The gaps of a recording met by columns of rising start times: a column
// inside a gap stays empty, and one where a gap ends starts at the first
// sample after it. Neither is joined to the column before.
class GapWalk {
public:
    enum Kind { Outside, Inside, Resumes };
    GapWalk(const std::vector<waveform::Gap>& gaps, double from);
    // For the column [t, t + span); t rises from call to call. A span of 0
    // asks about the sample at t: not Outside when a gap ends there.
    Kind at(double t, double span);
    // The first of the column's samples [first, last] after a Resumes
    // answer: the last sample before the gap is not the column's.
    qint64 firstAfterGap(const qint64* times, qint64 first, qint64 last) const
    {
        return first < last && times[first] <= m_at->before ? first + 1 : first;
    }

private:
    std::vector<waveform::Gap>::const_iterator m_at, m_end;
};

} // namespace kvq::view
