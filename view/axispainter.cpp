/*
 * Paints the axes of a waveform view. renderBackground draws the fill and each chart's striped
 * grid, and builds the one-pixel dashed strips that drawTimeAxis blits at every time tick.
 * drawValueAxis computes a channel's range and ticks and returns the mapping the traces use; it
 * usually paints the axis into a per-channel image that is reused while its key is unchanged. All
 * text goes through label(), a cache of prepared QStaticText. renderBackground has to run first,
 * so that the strips exist and match the current chart heights.
 */
#include "view/axispainter.h"

#include "base/helpers.h"
#include "view/viewstyle.h"

#include <QFontMetricsF>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace kvq::view {

using namespace kvq::waveform;

const QStaticText& AxisPainter::label(const QFont& font, const QString& text)
{
    // Axis labels repeat from paint to paint: laid out once, then drawn as
    // prepared glyph runs.
    const QString key = QString::number(font.pixelSize()) + QLatin1Char('\x1f') + text;
    auto it = m_labels.find(key);
    if (it == m_labels.end()) {
        // When the cache holds more than 4096 labels it is emptied wholesale rather than evicted
        // entry by entry. Callers therefore use a returned reference before calling label() again.
        if (m_labels.size() > 4096)
            m_labels.clear();
        QStaticText prepared(text);
        prepared.setTextFormat(Qt::PlainText);
        prepared.setPerformanceHint(QStaticText::AggressiveCaching);
        prepared.prepare(QTransform(), font);
        it = m_labels.insert(key, prepared);
    }
    return *it;
}

void AxisPainter::drawLabel(QPainter& p, const QPointF& baseline, const QStaticText& text)
{
    // drawStaticText places the text's top-left corner, so the ascent is subtracted to put the
    // baseline at `baseline`.
    p.drawStaticText(QPointF(baseline.x(), baseline.y() - QFontMetricsF(p.font()).ascent()), text);
}

void AxisPainter::renderBackground(const QSize& size, const QSizeF& deviceScale, const QColor& fill,
                                   const QRect& mainChart, const QRect& auxChart)
{
    // An empty size leaves a null background; the dash strips keep what they held before.
    if (size.isEmpty()) {
        m_background = QImage();
        return;
    }
    // On an opaque fill colour the whole item is opaque: the scene copies it
    // instead of blending it over the window in every frame, and the layer
    // takes the item's opaque format so that handing it over is a copy.
    const bool opaque = fill.alpha() == 255;
    m_background = QImage(size, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    m_background.fill(opaque ? fill : QColor(Qt::transparent));
    QPainter p(&m_background);
    // The grid is drawn in logical pixels and scaled to device pixels, so at a scale of 2 each
    // 30-px band covers 60 device rows.
    p.scale(deviceScale.width(), deviceScale.height());
    drawGrid(p, auxChart);
    drawGrid(p, mainChart);
    // A one-pixel column as tall as the chart: four grid-coloured rows, then two transparent ones,
    // repeating to match drawGrid's 4,2 dash. A chart of height 0 still gets a one-pixel
    // transparent image.
    const auto strip = [](int height) {
        QImage image(1, std::max(1, height), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < image.height(); ++y)
            image.setPixel(0, y, y % 6 < 4 && y < height ? ViewStyle::grid.rgba() : 0);
        return image;
    };
    m_dashMain = strip(mainChart.height());
    m_dashAux = strip(auxChart.height());
}

void AxisPainter::drawGrid(QPainter& p, const QRect& r)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    QPen dash(ViewStyle::grid, 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    dash.setCosmetic(true);
    dash.setDashPattern({4, 2});
    const double bottom = r.y() + r.height();
    const double band = kTickSpacing;
    // Fills every other band, counting up from the bottom. With bottom 300 and top 0, i=1 fills
    // 240..270 and i=3 fills 180..210. The top band is clipped to the chart's top, and the loop
    // ends once a band's lower edge reaches it.
    for (int i = 1;; i += 2) {
        const double lower = bottom - i * band; // bottom edge of the filled band
        const double upper = std::max<double>(lower - band, r.y());
        if (lower <= r.y())
            break;
        p.fillRect(QRectF(r.x(), upper, r.width(), lower - upper), ViewStyle::stripe);
        p.setPen(dash);
        // floor + 0.5 puts the one-pixel cosmetic line on the centre of a pixel row, so it is not
        // smeared across two rows.
        p.drawLine(QPointF(r.x(), std::floor(upper) + 0.5),
                   QPointF(r.x() + r.width(), std::floor(upper) + 0.5));
        p.drawLine(QPointF(r.x(), std::floor(lower) + 0.5),
                   QPointF(r.x() + r.width(), std::floor(lower) + 0.5));
    }
    p.setPen(QPen(ViewStyle::grid, 1));
    p.setBrush(Qt::NoBrush);
    // Inset by half a pixel so the one-pixel frame lies inside r.
    p.drawRect(QRectF(r.x() + 0.5, r.y() + 0.5, r.width() - 1, r.height() - 1));
}

void AxisPainter::drawTimeAxis(QPainter& p, const ChartLayout& l, bool auxChart, qint64 start, double scale)
{
    const TimeStep ts = timeAxisStep(scale);
    p.setPen(ViewStyle::axis);
    p.setFont(ViewStyle::font(12));
    const double y0 = std::floor(double(l.plotHeight + ChartLayout::kTop)) + 0.5;
    p.drawLine(QPointF(ChartLayout::kLeft, y0), QPointF(double(ChartLayout::kLeft + l.plotWidth), y0));
    if (l.plotWidth <= 0)
        return;
    const bool aux = auxChart;
    // The first tick is the first multiple of step at or after start: start 2500 with step 1000
    // gives 3000, and start -2500 gives -(2000) = -2000.
    qint64 t = start >= 0 ? (start + ts.step - 1) / ts.step * ts.step : -(-start / ts.step * ts.step);
    // Continuing that example with ts.scale 10 ms per pixel, the first tick sits (3000 - 2500) /
    // 10 = 50 px right of the plot's left edge.
    double x = double(t - start) / ts.scale + ChartLayout::kLeft;
    const double dx = double(ts.step) / ts.scale;
    const double right = double(ChartLayout::kLeft + l.plotWidth);
    for (; x < right; t += ts.step, x += dx) {
        // The dashed grid line is a strip rendered with the background: a
        // blit instead of stroking a dash pattern in every paint.
        const int gx = int(std::floor(x));
        p.drawImage(QPoint(gx, l.mainRect.top()), m_dashMain);
        if (aux)
            p.drawImage(QPoint(gx, l.auxRect.top()), m_dashAux);
        // A 4-px tick hangs just below the axis line.
        p.fillRect(QRect(gx, int(y0) + 1, 1, 4), ViewStyle::axis);
        const QStaticText& text = label(p.font(), formatDuration(t, ts.decimals));
        // Each label is centred on its tick, shifted 4 px right, with its baseline 20 px below the
        // plot's bottom.
        drawLabel(
            p, QPointF(int(x - text.size().width() / 2 + 4), double(l.plotHeight + ChartLayout::kTop + 20)),
            text);
    }
}

ChartAxis AxisPainter::drawValueAxis(QPainter& p, int series, const QColor& colour, const QRect& chart,
                                     bool left, int slot, double lo, double hi, double headroom,
                                     bool withZero)
{
    // The range and mapping are returned even when nothing is drawn, as happens for a chart of
    // zero height.
    const ValueRange r = autoRange(lo, hi, headroom, withZero);
    const AxisTicks t = axisTicks(r, chart.height(), kTickSpacing);
    ChartAxis axis;
    axis.bottom = t.bottom;
    axis.top = r.max;
    axis.perPixel = t.perPixel;
    if (chart.height() <= 0)
        return axis;
    // An axis keeps its range for many frames while the traces move: its
    // labels are laid out and drawn once into an image of its own, at the
    // device's pixels, and copied into every frame until it changes.
    const QTransform device = p.deviceTransform();
    // The key holds everything the image depends on, including the device transform's scale and
    // offset, so moving the item, a new pixel ratio or a new colour redraws the image.
    const AxisKey key{chart,        left,        slot,        r.min,         r.max,
                      t.bottom,     t.perPixel,  t.labelStep, colour.rgba(), device.m11(),
                      device.m22(), device.dx(), device.dy()};
    // Transforms beyond scale and translation, and series outside the cache array, are painted
    // directly in every frame.
    if (device.type() > QTransform::TxScale || series < 0 || series >= ChannelCount) {
        paintValueAxis(p, series, colour, chart, left, slot, r, t);
        return axis;
    }
    AxisImage& cached = m_axisImages[size_t(series)];
    // Labels reach beyond the axis' own strip: above its top, below its
    // bottom, and a wide one past its side.
    const QRect region = (left ? QRect(chart.left() - ChartLayout::kAxisWidth, chart.top(),
                                       ChartLayout::kAxisWidth, chart.height())
                               : QRect(chart.left() + chart.width() + slot * ChartLayout::kAxisWidth,
                                       chart.top(), ChartLayout::kAxisWidth, chart.height()))
                             .adjusted(-40, -16, 40, 16);
    // The region's top-left corner in device pixels, rounded, so the image lands on whole device
    // pixels and is copied without resampling.
    const QPoint origin(int(std::lround(region.left() * device.m11() + device.dx())),
                        int(std::lround(region.top() * device.m22() + device.dy())));
    if (!(cached.key == key) || cached.image.isNull()) {
        cached.key = key;
        // One extra device pixel each way covers the rounding of the origin.
        cached.image =
            QImage(int(std::ceil(region.width() * device.m11())) + 1,
                   int(std::ceil(region.height() * device.m22())) + 1, QImage::Format_ARGB32_Premultiplied);
        cached.image.fill(Qt::transparent);
        QPainter ap(&cached.image);
        ap.setRenderHint(QPainter::TextAntialiasing, true);
        // The device scale with its offset shifted by the origin, so the image receives the same
        // pixels the axis would have on the device.
        ap.setWorldTransform(
            QTransform(device.m11(), 0, 0, device.m22(), device.dx() - origin.x(), device.dy() - origin.y()));
        paintValueAxis(ap, series, colour, chart, left, slot, r, t);
    }
    p.save();
    // With an identity transform, drawImage places the image 1:1 at device coordinates; restore()
    // brings the caller's transform back.
    p.setWorldTransform(QTransform());
    p.drawImage(origin, cached.image);
    p.restore();
    return axis;
}

void AxisPainter::paintValueAxis(QPainter& p, int series, const QColor& colour, const QRect& chart, bool left,
                                 int slot, const ValueRange& r, const AxisTicks& t)
{
    int decimals = axisDecimals(r.max, t.labelStep);
    const QString unit = QLatin1String(channelUnit(series));
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(colour, 1));
    // A label that would run out of its axis ("119.059Wh" beside the item's
    // edge) loses decimals as long as neighbouring labels still differ, then
    // its axis takes a smaller font.
    const double room = (left ? ChartLayout::kAxisWidth - 6 : ChartLayout::kAxisWidth - 7) - 1;
    QFont font = ViewStyle::font(12);
    // Only the label for r.max is measured as the widest.
    const auto tooWide = [&] {
        return label(font, formatTruncated(r.max, decimals) + unit).size().width() > room;
    };
    // The decimals neighbouring labels need to differ: step 0.05 gives ceil(1.30) = 2, and steps
    // of 1 or 10 give 0. The 1e-9 keeps an exact power such as 0.1 at 1 rather than 2.
    const int distinct =
        t.labelStep > 0 ? std::clamp(int(std::ceil(-std::log10(t.labelStep) - 1e-9)), 0, 6) : 0;
    // Decimals are dropped first, never below `distinct`; only then does the font shrink, down to
    // 9 px.
    while (decimals > distinct && tooWide())
        --decimals;
    while (font.pixelSize() > 9 && tooWide())
        font.setPixelSize(font.pixelSize() - 1);
    p.setFont(font);
    const double top = chart.top(), bottom = chart.top() + chart.height();
    QRectF rect;
    double lineX, tickFrom;
    if (left) {
        rect = QRectF(chart.left() - ChartLayout::kAxisWidth, top, ChartLayout::kAxisWidth, chart.height());
        lineX = std::floor(rect.right()) + 0.5;
        tickFrom = rect.right() - 4;
    } else {
        rect = QRectF(chart.left() + chart.width() + slot * ChartLayout::kAxisWidth, top,
                      ChartLayout::kAxisWidth, chart.height());
        lineX = std::floor(rect.left() + 1) + 0.5;
        tickFrom = rect.left() + 5;
    }
    p.drawLine(QPointF(lineX, top), QPointF(lineX, bottom));
    // Ticks climb every 30 px from the bottom while they stay within the chart; the i-th label
    // shows t.bottom + i * labelStep.
    for (int i = 0;; ++i) {
        const double y = bottom - i * kTickSpacing;
        if (y < top)
            break;
        const int ty = int(std::floor(y));
        // The tick runs between tickFrom and the axis line, whichever side of the line tickFrom is
        // on.
        const int from = int(std::floor(std::min(tickFrom, lineX))),
                  to = int(std::floor(std::max(tickFrom, lineX)));
        p.fillRect(QRect(from, ty, to - from + 1, 1), colour);
        const QStaticText& text =
            label(p.font(), formatTruncated(t.bottom + i * t.labelStep, decimals) + unit);
        // Left axes right-align labels 6 px before the strip's edge, right axes start them 7 px
        // in; the baseline sits 4 px below the tick.
        drawLabel(p, QPointF(left ? rect.right() - 6 - text.size().width() : rect.left() + 7, y + 4), text);
    }
    p.restore();
}

} // namespace kvq::view
