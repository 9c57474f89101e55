#include "view/tracepainter.h"

#include "view/channelstyles.h"

#include "view/viewstyle.h"
#include "waveform/statistics.h"

#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace kvq::view {

using namespace kvq::waveform;

struct TracePainter::ColumnEntry {
    qint64 start = 0, lastTime = 0, count = 0, width = 0;
    double scale = 0;
    int bucket = 1;
    std::vector<float> min, max;
    std::vector<quint8> has;
};

TracePainter::TracePainter() = default;
TracePainter::~TracePainter() = default;

void TracePainter::clear()
{
    for (auto& e : m_columns)
        e.reset();
    m_edgeKey.valid = false;
}

// What the two ways of drawing a trace share: the store's arrays under the
// read lock, the window, the chart's size and axis, and how a line lands
// on the pixels.
struct TracePainter::Stroke {
    const WaveformData& s;
    int series;
    const TraceWindow& window;
    const ChannelStyle& style;
    qint64 start;
    double scale;
    double W, H;
    double bottom, top, perPixel;
    int w; // line width in pixels
    bool shadow;
    QColor colour;
    QPen pen;
    double windowEnd;
    qint64 n; // samples of the channel
    const float* v;
    const qint64* times;
    qint64 lastTime;
    // Thin lines land on whole pixels: antialiased through the pixel's
    // centre, aliased on its integer corner (Qt fills right of and below it).
    bool smooth = false;
    double yOf(double value) const { return H - (value - bottom) / perPixel; }
    double snap(double x) const { return w == 1 ? std::floor(x) + (smooth ? 0.5 : 0.0) : x; }
};

void TracePainter::draw(QPainter& p, const WaveformData& s, int series, const QRect& chart,
                        const ChartAxis& axis, const ChannelStyle& st, bool hovered,
                        const TraceWindow& window)
{
    const QColor colour = hovered ? ViewStyle::lighter(st.colour) : st.colour;
    const int w = hovered ? std::min(st.lineWidth + 1, 4) : std::max<int>(1, st.lineWidth);
    const double W = chart.width(), H = chart.height();
    if (W <= 0 || H <= 0)
        return;
    QPen pen(colour, std::max(1, w), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setCosmetic(true);
    p.save();
    p.setClipRect(chart);
    p.translate(chart.topLeft());
    QPainterPath shade;

    std::shared_lock<std::shared_mutex> lock(s.lock());
    const qint64 n = std::min(s.channelCount(series), s.count());
    if (n == 0) {
        p.restore();
        return;
    }
    Stroke t{s,
             series,
             window,
             st,
             window.start,
             window.scale,
             W,
             H,
             axis.bottom,
             axis.top,
             axis.perPixel,
             w,
             st.shadow,
             colour,
             pen,
             double(window.start) + W * window.scale,
             n,
             s.values(series),
             s.times(),
             s.lastTime()};

    // Point mode below 10 ms per pixel, as long as there are fewer samples
    // than two per pixel; denser data is drawn as pixel columns like bucket
    // mode, which covers the same pixels as a line through every sample.
    qint64 i0 = 0, i1 = 0;
    bool points = false;
    if (t.scale < 10) {
        i0 = std::min(lastBeforeOr0(s, ceilTime(double(t.start))), n - 1);
        i1 = std::min(lastBeforeOr0(s, ceilTime(t.windowEnd)), n - 1);
        points = i1 - i0 <= 2 * qint64(W);
    }
    if (points)
        drawPoints(p, t, lock, i0, i1, shade);
    else
        drawColumns(p, t, lock, shade);
    if (t.shadow && !shade.isEmpty())
        fillShade(p, t, shade);
    p.restore();
}

void TracePainter::drawPoints(QPainter& p, Stroke& t, std::shared_lock<std::shared_mutex>& lock, qint64 i0,
                              qint64 i1, QPainterPath& shade)
{
    t.smooth = true;
    p.setRenderHint(QPainter::Antialiasing, true);
    const qint64 from = i0 > 1 ? i0 - 1 : i0;
    const qint64 to = std::min(i1 + 1, t.n - 1);
    QVector<QPointF> line;
    line.reserve(int(to - from + 1));
    // Where a piece of the line starts: the first point and each first
    // sample after a gap (the line never crosses one).
    std::vector<int> pieces{0};
    GapWalk gaps(t.s.gaps(), double(t.times[from]));
    for (qint64 i = from; i <= to; ++i) {
        if (i > from && gaps.at(double(t.times[i]), 0) != GapWalk::Outside)
            pieces.push_back(int(i - from));
        line.append(QPointF(t.snap(double(t.times[i] - t.start) / t.scale), t.snap(t.yOf(double(t.v[i])))));
    }
    lock.unlock();
    pieces.push_back(line.size());
    p.setPen(t.pen);
    const qint64 every = std::max<qint64>(1, (i1 - i0) / 300);
    for (size_t k = 0; k + 1 < pieces.size(); ++k) {
        const int a = pieces[k], n = pieces[k + 1] - a;
        if (n == 1)
            p.drawPoint(line[a]);
        else
            p.drawPolyline(line.constData() + a, n);
        if (!t.shadow)
            continue;
        shade.moveTo(line[a]);
        for (int j = a + 1; j < a + n - 1; ++j)
            if ((from + j) % every == 0)
                shade.lineTo(line[j]);
        shade.lineTo(line[a + n - 1]);
        shade.lineTo(line[a + n - 1].x(), t.H);
        // The first piece closes at the left edge, as a line without gaps does.
        shade.lineTo(k == 0 ? 0.0 : line[a].x(), t.H);
        shade.closeSubpath();
    }
}

void TracePainter::drawColumns(QPainter& p, Stroke& t, std::shared_lock<std::shared_mutex>& lock,
                               QPainterPath& shade)
{
    // Bucket mode: a pixel column (or a few) per min-max pair from the
    // summaries, so the cost follows the width and not the recording.
    t.smooth = t.w > 1;
    p.setRenderHint(QPainter::Antialiasing, t.smooth);
    const qint64 ia = lastBeforeOr0(t.s, ceilTime(double(t.start)));
    const qint64 ib = t.windowEnd >= double(t.lastTime)
                          ? t.n - 1
                          : std::min(firstAtOrAfter(t.s, ceilTime(t.windowEnd)), t.n - 1);
    const int c = bucketWidth(ib - ia + 1, qint64(t.W));
    const std::vector<qint64>& edges =
        bucketEdges(t.s, t.window, c, qint64(t.W), t.windowEnd, std::min(double(t.lastTime), t.windowEnd));
    auto entry = std::make_unique<ColumnEntry>();
    entry->start = t.start;
    entry->lastTime = t.lastTime;
    entry->count = t.s.count();
    entry->scale = t.scale;
    entry->width = qint64(t.W);
    entry->bucket = c;
    const size_t buckets = edges.empty() ? 0 : edges.size() - 1;
    entry->min.assign(buckets, 0);
    entry->max.assign(buckets, 0);
    entry->has.assign(buckets, 0);
    std::vector<QRect> rects;
    QVector<QLineF> lines;
    QVector<QPointF> dots;
    bool havePrevious = false;
    double prevTop = 0, prevBottom = 0;
    bool firstShade = true, firstPiece = true;
    double lastX = 0, lastTop = 0, pieceX = 0;
    // Ends a piece of the shade at its last column, before a gap.
    const auto closeShade = [&] {
        if (!t.shadow || firstShade)
            return;
        shade.lineTo(lastX, lastTop);
        shade.lineTo(lastX, t.H);
        shade.lineTo(firstPiece ? 0.0 : pieceX, t.H);
        shade.closeSubpath();
        firstShade = true;
        firstPiece = false;
    };
    const double bucketTime = double(c) * t.scale;
    GapWalk gaps(t.s.gaps(), double(t.start));
    for (size_t b = 0; b < buckets; ++b) {
        qint64 a = std::min(edges[b], t.n - 1);
        const qint64 to = std::min(edges[b + 1], t.n - 1);
        const GapWalk::Kind gap = gaps.at(double(t.start) + double(b) * bucketTime, bucketTime);
        if (gap != GapWalk::Outside) {
            havePrevious = false;
            closeShade();
            if (gap == GapWalk::Inside)
                continue;
            a = gaps.firstAfterGap(t.times, a, to);
        }
        const auto [lo, hi] = t.s.rangeMinMax(t.series, a, to);
        entry->min[b] = lo;
        entry->max[b] = hi;
        entry->has[b] = 1;
        if (double(hi) < t.bottom || double(lo) > t.top)
            continue;
        double yTop = std::clamp(t.yOf(std::min(double(hi), t.top)), 0.0, t.H - 1);
        double yBottom = std::clamp(t.yOf(std::max(double(lo), t.bottom)), 0.0, t.H - 1);
        if (havePrevious) {
            if (prevBottom < yTop)
                yTop = prevBottom;
            if (prevTop > yBottom)
                yBottom = prevTop;
        }
        havePrevious = true;
        prevTop = yTop;
        prevBottom = yBottom;
        const double x = double(b) * c;
        if (c > 1 || !t.smooth) {
            const int y0 = int(std::floor(yTop));
            rects.emplace_back(int(x), y0, c + (t.w > 1 ? t.w - 1 : 0), int(std::floor(yBottom)) - y0 + t.w);
        } else if (std::fabs(yBottom - yTop) < 0.001) {
            dots.append(QPointF(t.snap(x), t.snap(yTop)));
        } else {
            lines.append(QLineF(t.snap(x), t.snap(yTop), t.snap(x), t.snap(yBottom)));
        }
        if (t.shadow) {
            if (firstShade) {
                shade.moveTo(x, yBottom);
                pieceX = x;
            } else {
                shade.lineTo(x, yBottom);
            }
            firstShade = false;
            lastX = x;
            lastTop = yTop;
        }
    }
    lock.unlock();
    m_columns[size_t(t.series)] = std::move(entry);
    fillColumns(p, rects, t.colour);
    p.setPen(t.pen);
    if (!lines.isEmpty())
        p.drawLines(lines);
    if (!dots.isEmpty())
        p.drawPoints(dots.constData(), dots.size());
    closeShade();
}

void TracePainter::fillShade(QPainter& p, const Stroke& t, const QPainterPath& shade)
{
    QLinearGradient g(QPointF(t.window.plot.width() / 2.0, t.window.plot.height() + 10.0),
                      QPointF(t.window.plot.width() / 2.0, 80));
    QColor c0 = t.style.colour, c5 = t.style.colour, c1 = t.style.colour;
    c0.setAlphaF(0);
    c5.setAlphaF(0.3 * t.style.colour.alphaF());
    c1.setAlphaF(0.6 * t.style.colour.alphaF());
    g.setColorAt(0, c0);
    g.setColorAt(0.5, c5);
    g.setColorAt(1, c1);
    p.setPen(Qt::NoPen);
    // The shade's edge lies under the trace: no need to smooth it.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillPath(shade, g);
}

void TracePainter::fillColumns(QPainter& p, const std::vector<QRect>& columns, const QColor& colour)
{
    // On an image with a plain translation and scale (the device's pixels)
    // and an opaque colour, the spans are written straight into the scan
    // lines: the painter's per-span work costs more than the few pixels of a
    // narrow column, and a scaled rectangle even goes through its rasteriser.
    auto* image = dynamic_cast<QImage*>(p.device());
    const QTransform& t = p.deviceTransform();
    const bool direct = image && colour.alpha() == 255 && t.type() <= QTransform::TxScale && t.m11() > 0 &&
                        t.m22() > 0 && p.compositionMode() == QPainter::CompositionMode_SourceOver &&
                        (image->format() == QImage::Format_ARGB32_Premultiplied ||
                         image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32);
    QRect bounds;
    uchar* base = nullptr;
    qsizetype stride = 0;
    if (direct) {
        bounds = image->rect();
        if (p.hasClipping())
            bounds &= t.mapRect(p.clipBoundingRect()).toAlignedRect();
        base = image->bits(); // not shared: the painter draws into this very buffer
        stride = image->bytesPerLine();
    }
    const quint32 argb = colour.rgba();
    const auto fill = [&](const QRect& r) {
        if (!direct) {
            p.fillRect(r, colour);
            return;
        }
        // Each edge to the nearest pixel boundary, as the painter does.
        const auto x = [&t](int v) { return int(std::lround(v * t.m11() + t.dx())); };
        const auto y = [&t](int v) { return int(std::lround(v * t.m22() + t.dy())); };
        const QRect d =
            QRect(QPoint(x(r.left()), y(r.top())), QPoint(x(r.right() + 1) - 1, y(r.bottom() + 1) - 1)) &
            bounds;
        if (d.isEmpty())
            return;
        uchar* line = base + qsizetype(d.top()) * stride;
        for (int y = d.top(); y <= d.bottom(); ++y, line += stride) {
            auto* row = reinterpret_cast<quint32*>(line);
            std::fill(row + d.left(), row + d.right() + 1, argb);
        }
    };
    // Neighbouring columns share most of their height: that shared band is
    // filled once, wide, and each column adds only what sticks out above or
    // below it.
    constexpr size_t kGroup = 32;
    size_t i = 0;
    while (i < columns.size()) {
        size_t j = i + 1;
        int top = columns[i].top(), bottom = columns[i].bottom();
        while (j < columns.size() && j - i < kGroup && columns[j].left() == columns[j - 1].right() + 1) {
            top = std::max(top, columns[j].top());
            bottom = std::min(bottom, columns[j].bottom());
            ++j;
        }
        if (j - i > 1 && bottom - top >= 3) {
            fill(QRect(QPoint(columns[i].left(), top), QPoint(columns[j - 1].right(), bottom)));
            for (size_t k = i; k < j; ++k) {
                const QRect& r = columns[k];
                if (r.top() < top)
                    fill(QRect(QPoint(r.left(), r.top()), QPoint(r.right(), top - 1)));
                if (r.bottom() > bottom)
                    fill(QRect(QPoint(r.left(), bottom + 1), QPoint(r.right(), r.bottom())));
            }
        } else {
            for (size_t k = i; k < j; ++k)
                fill(columns[k]);
        }
        i = j;
    }
}

const std::vector<qint64>& TracePainter::bucketEdges(const WaveformData& s, const TraceWindow& window, int c,
                                                     qint64 width, double windowEnd, double stop)
{
    // Every trace of a paint shares the time stamps: the edges are searched
    // once per paint, not once per channel.
    const qint64 start = window.start;
    const double scale = window.scale;
    if (m_edgeKey.valid && m_edgeKey.start == start && m_edgeKey.scale == scale && m_edgeKey.bucket == c &&
        m_edgeKey.width == width && m_edgeKey.count == s.count() && m_edgeKey.lastTime == s.lastTime())
        return m_edges;
    m_edges.clear();
    const double step = c * scale;
    const qint64 maxBuckets = (width + c - 1) / c + 1;
    qint64 k = 0;
    for (; k < maxBuckets; ++k) {
        const double t = double(start) + double(k) * step;
        if (!(t < stop))
            break;
        if (k == 0)
            m_edges.push_back(lastBeforeOr0(s, ceilTime(t)));
        // The edges rise with k: each gallops on from the one before.
        m_edges.push_back(
            std::max<qint64>(lastBeforeFrom(s, ceilTime(std::min(t + step, windowEnd)), m_edges.back()), 0));
    }
    // Wide buckets (sixteen summary blocks and more) meet on block edges:
    // their extremes then come from the summaries alone instead of scanning
    // the samples of two half blocks each. The edge moves by at most half a
    // block, a few hundredths of a pixel at that width.
    constexpr qint64 block = WaveformData::kBlockSize;
    if (m_edges.size() > 2 && s.droppedSamples() % block == 0 &&
        (m_edges.back() - m_edges.front()) / qint64(m_edges.size() - 1) >= 16 * block) {
        for (size_t i = 1; i + 1 < m_edges.size(); ++i)
            m_edges[i] = std::min((m_edges[i] + block / 2) / block * block, s.count() - 1);
    }
    m_edgeKey = {true, start, scale, c, width, s.count(), s.lastTime()};
    return m_edges;
}

bool TracePainter::cachedColumn(const WaveformData& s, int series, const TraceWindow& window, double xr,
                                float& lo, float& hi) const
{
    const ColumnEntry* c = m_columns[size_t(series)].get();
    const qint64 plotWidth = window.plot.width();
    if (!c || xr < 0 || xr >= double(plotWidth) || c->start != window.start || c->lastTime != s.lastTime() ||
        c->count != s.count() || std::fabs(c->scale - window.scale) > 1e-12 * std::fabs(window.scale) ||
        c->width != plotWidth)
        return false;
    const size_t b = size_t(std::min<qint64>(qint64(xr), c->width - 1) / c->bucket);
    if (b >= c->has.size() || !c->has[b])
        return false;
    lo = c->min[b];
    hi = c->max[b];
    return true;
}

} // namespace kvq::view
