/*
 * Paints the waveform view's overlays on a QPainter and finds which marker's trace lies under the
 * pointer. The overlays are the T1/T2 cursor flags with their value read-outs, the T2 − T1
 * difference box, each chart's min/max extremum markers and the detail panel of a highlighted
 * marker. Every query into the WaveformData store takes its shared lock. Column values come from
 * the traces' cached column when it has one, and otherwise from the store's rangeMinMax over the
 * samples that the pixel column covers. Global extrema per series are cached in m_extrema and
 * recomputed only when the store's count or last time changes; clear() drops them. drawPoint can
 * measure a label box without painting it, and drawDetailPanel uses this to place its panel clear
 * of marker labels.
 */
#include "view/overlay.h"

#include "view/viewmath.h"
#include "view/viewstyle.h"
#include "waveform/statistics.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <tuple>

namespace kvq::view {

using namespace kvq::waveform;

namespace {

// Energy (Wh) and capacity (Ah) get at least four decimals: value 0.01234, decimals 2 and unit Wh
// give "0.0123 Wh". Other units keep the decimals they are given.
QString formatMarkerValue(double value, const QString& unit, int decimals)
{
    if (unit == QLatin1String("Wh") || unit == QLatin1String("Ah"))
        decimals = std::max(decimals, 4);
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + unit;
}

// `r` moved into `area`; one too large for it keeps its top left corner there.
QRectF keptInside(QRectF r, const QRectF& area)
{
    // The right edge is fitted before the left edge, so for a box wider than the area the left
    // correction wins: area 0..100 and r at 50..170 become -20..100, then 0..120. The vertical
    // pair works the same way, with the top winning.
    if (r.right() > area.right())
        r.moveRight(area.right());
    if (r.left() < area.left())
        r.moveLeft(area.left());
    if (r.bottom() > area.bottom())
        r.moveBottom(area.bottom());
    if (r.top() < area.top())
        r.moveTop(area.top());
    return r;
}

} // namespace

// Global extrema of one series, together with the store's count and last time they were computed
// for. A different count or last time makes globalExtrema compute them again.
struct Overlay::ExtremaEntry {
    qint64 count = 0, lastTime = 0;
    ExtremumPoint min, max;
};

Overlay::Overlay() = default;
Overlay::~Overlay() = default;

// Drops every cached entry, so the next globalExtrema call for each series searches again.
void Overlay::clear()
{
    for (auto& e : m_extrema)
        e.reset();
}

// Fills min and max with the series' first minimum and maximum over all its samples. Returns true
// only when both were found, and false for a null store or one without samples.
bool Overlay::globalExtrema(const WaveformData* store, int series, ExtremumPoint& min, ExtremumPoint& max)
{
    if (!store)
        return false;
    const WaveformData& s = *store;
    // The shared lock is held across both the cache check and the search, so the count, the last
    // time and the found indices all come from one state of the store.
    std::shared_lock<std::shared_mutex> lock(s.lock());
    // m_extrema is indexed by the series number directly, so series must be a valid index into it.
    auto& e = m_extrema[size_t(series)];
    if (!e || e->count != s.count() || e->lastTime != s.lastTime()) {
        e = std::make_unique<ExtremaEntry>();
        e->count = s.count();
        e->lastTime = s.lastTime();
        // A channel may hold fewer samples than the store's count, so the search stops at the
        // shorter of the two; n = 0 leaves both points invalid.
        const qint64 n = std::min(s.channelCount(series), s.count());
        // Through the summaries: a day's recording is not scanned per update.
        for (auto [point, findMax] : {std::pair{&e->min, false}, std::pair{&e->max, true}}) {
            // An index of -1 marks the point invalid and leaves its index, time and value
            // unchanged.
            const qint64 i = n > 0 ? firstExtremumIndex(s, series, 0, n - 1, findMax) : -1;
            point->valid = i >= 0;
            if (i >= 0) {
                point->index = i;
                point->time = s.times()[i];
                point->value = s.values(series)[i];
            }
        }
    }
    min = e->min;
    max = e->max;
    return min.valid && max.valid;
}

// Maps a time and a value to item coordinates in the marker's chart, clamped to the chart's first
// and last pixel row and column. Example: top 10, height 100, rangeMin 0, perPixel 0.1 and value 5
// give y = 10 + (100 − 50) = 60; a value below rangeMin lands on the bottom row, y = 109.
QPointF Overlay::screenPoint(const ExtremumMarker& m, qint64 start, double scale, qint64 time, double value)
{
    const QRect& r = m.chart;
    const double x = std::clamp(double(time - start) / scale + r.left(), double(r.left()),
                                double(r.left() + r.width() - 1));
    const double y = r.top() + std::clamp(r.height() - (value - m.rangeMin) / m.perPixel, 0.0,
                                          std::max(0.0, r.height() - 1.0));
    return QPointF(x, y);
}

// For each cursor, energy and capacity first receive the store's counter values at the cursor's
// time; drawReadout overwrites them with column values when the cursor is drawn.
void Overlay::drawCursors(QPainter& p, const OverlayFrame& f, const CursorState& c, float (&energy)[2],
                          float (&capacity)[2])
{
    const double* x = c.pixel;
    // side[k] becomes leftSide in drawReadout. In measurement type 1, T1 opens to the left and T2
    // to the right. Otherwise the earlier cursor opens left and the later one right, so the two
    // boxes face away from each other; when the positions are equal, T1 opens left.
    const bool side1 = c.measurementType == 1 ? true : c.position[1] >= c.position[0];
    const bool side[2] = {side1, !side1};
    const int order[2][2] = {{1, 0}, {0, 1}};
    // The cursor that was hovered last is drawn second, so its flag and read-out lie on top.
    // lastHovered 1 gives the order 0, 1; any other value gives 1, 0.
    const int* seq = c.lastHovered == 1 ? order[1] : order[0];
    for (int i = 0; i < 2; ++i) {
        const int k = seq[i];
        // A cursor without a read-out (outside the plot, no sample there)
        // counts what the store holds at its time, not what an earlier paint found.
        countersAt(f.store, c.time[k], energy[k], capacity[k]);
        // A cursor whose pixel lies outside [0, plotWidth] keeps the counters from countersAt and
        // draws nothing.
        if (x[k] < 0 || x[k] > double(f.plotWidth))
            continue;
        const double ix = x[k] + ChartLayout::kLeft;
        // In measurement type 1 the read-out shows the cursor's stored time position. Otherwise it
        // derives the time from the pixel under the cursor.
        if (c.measurementType == 1)
            drawReadout(p, f, ix, 16, c.position[k], false, true, k + 1, side[k], energy, capacity);
        else
            drawReadout(p, f, ix, 16, 0, true, true, k + 1, side[k], energy, capacity);
        // The flag is a pentagon 14 px wide, hanging from the top edge, with its point at y 16,
        // where the read-out box starts.
        const QPointF flag[] = {{ix - 7, 0}, {ix + 7, 0}, {ix + 7, 12}, {ix, 16}, {ix - 7, 12}};
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(ViewStyle::cursor);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.drawPolygon(flag, 5);
        p.setPen(Qt::white);
        p.setFont(ViewStyle::font(10));
        p.drawText(QPointF(ix - 5, 9), k == 0 ? QStringLiteral("T1") : QStringLiteral("T2"));
        p.restore();
    }
}

// Draws a boxed read-out whose line is at item x (plot x plus ChartLayout::kLeft) and whose box
// hangs from y. It has one line per visible series and then the time. kind 0 is a plain read-out.
// kind 1 or 2 is cursor T1 or T2, which also stores the energy and capacity values at index kind −
// 1, even while those series are hidden.
void Overlay::drawReadout(QPainter& p, const OverlayFrame& f, double x, double y, qint64 time, bool derive,
                          bool line, int kind, bool leftSide, float* energy, float* capacity)
{
    const WaveformData& s = *f.store;
    p.save();
    p.setFont(ViewStyle::font(12));
    const QFontMetricsF fm(p.font());
    const double row = std::max(20.0, fm.lineSpacing());
    const double xr = x - ChartLayout::kLeft;
    // With derive, the time comes from the pixel: start + xr × scale plus half a millisecond,
    // passed through ceilTime. Without derive, the passed time is used as is.
    const qint64 t = derive ? ceilTime(double(f.start) + xr * f.scale + 0.5) : time;
    struct Line {
        QString text;
        QColor colour;
    };
    std::vector<Line> lines;
    {
        std::shared_lock<std::shared_mutex> lock(s.lock());
        const qint64 count = s.count();
        // An empty store draws nothing, and so does a kind 0 read-out past the last sample. A
        // cursor past the last sample still shows its box, with zero values.
        if (count == 0 || (kind == 0 && t > s.lastTime())) {
            p.restore();
            return;
        }
        const bool beyond = t > s.lastTime();
        // first is the last sample before t, or sample 0 when t is at or before the head time.
        qint64 first = s.headTime() < t ? lastBeforeOr0(s, t) : 0;
        qint64 last = first;
        // A derived read-out spans the whole pixel column, from t to floor(t + scale). At scale
        // 2.5 and t 100, last is the last sample before time 102; an end at or past the last time
        // takes the final sample.
        if (derive) {
            const qint64 end = qint64(std::floor(double(t) + f.scale));
            last = end < s.lastTime() ? lastBeforeOr0(s, end) : count - 1;
            if (last < first)
                std::swap(first, last);
        }
        static const char* const kLabels[ChannelCount] = {QT_TRANSLATE_NOOP("WaveformView", "电压(V): "),
                                                          QT_TRANSLATE_NOOP("WaveformView", "电流(A): "),
                                                          QT_TRANSLATE_NOOP("WaveformView", "功率(W): "),
                                                          "D+(V): ",
                                                          "D-(V): ",
                                                          "C1(V): ",
                                                          "C2(V): ",
                                                          QT_TRANSLATE_NOOP("WaveformView", "电阻(R): "),
                                                          QT_TRANSLATE_NOOP("WaveformView", "能量(Wh): "),
                                                          QT_TRANSLATE_NOOP("WaveformView", "容量(Ah): ")};
        // The value shown is the column maximum. It comes from the traces' cached column for xr
        // when there is one, otherwise from the maximum over samples first..last. Past the last
        // sample, or past a channel's own count, the value is 0.
        const auto valueOf = [&](int series) -> float {
            if (beyond || first >= s.channelCount(series))
                return 0;
            float lo, hi;
            if (f.traces->cachedColumn(s, series, f.traceWindow(), xr, lo, hi))
                return hi;
            return s.rangeMinMax(series, first, last).second;
        };
        for (int series = 0; series < ChannelCount; ++series) {
            const bool shown = f.visible[size_t(series)];
            // Hidden series are skipped, except energy and capacity for a cursor. Those are read
            // for the counters and then skipped before a line is made.
            if (!shown && !(kind != 0 && (series == Energy || series == Capacity)))
                continue;
            const float value = valueOf(series);
            if (energy && kind != 0 && series == Energy)
                energy[kind - 1] = value;
            if (capacity && kind != 0 && series == Capacity)
                capacity[kind - 1] = value;
            if (!shown)
                continue;
            const QString label = QCoreApplication::translate("WaveformView", kLabels[series]);
            lines.push_back({label + QString::number(double(value), 'f', 6) + QLatin1Char(' ') +
                                 QLatin1String(channelUnit(series)),
                             f.colours[size_t(series)]});
        }
    }
    lines.push_back({formatSpan(t), ViewStyle::axis});
    double widest = 0;
    for (const Line& l : lines)
        widest = std::max(widest, fm.horizontalAdvance(l.text));
    const double bw = widest + 13;
    const double bh = double(lines.size()) * row + 12;
    double left = x;
    // The box opens to the right of x unless it would cross the item's right edge, or leftSide is
    // set and the box fits to the left of x.
    if (x + bw > f.width || (leftSide && x - bw > 0))
        left = x - bw;
    double top = y;
    // The box hangs down from y unless it would pass the item's bottom; in that case it ends at y.
    if (y + bh > f.height)
        top = y - bh;
    if (bw > 10)
        p.fillRect(QRectF(left, top, bw, bh), ViewStyle::readoutBack);
    if (line) {
        p.setPen(QPen(ViewStyle::cursor, 1));
        p.drawLine(QPointF(x, ChartLayout::kTop), QPointF(x, double(ChartLayout::kTop + f.plotHeight)));
    }
    // Each baseline is its row's top plus the font ascent, with 6 px of padding above the first
    // row.
    double baseline = top + fm.ascent() + 6;
    for (const Line& l : lines) {
        p.setPen(l.colour);
        p.drawText(QPointF(left + 5, baseline), l.text);
        baseline += row;
    }
    p.restore();
}

// Sets energy and capacity to the channels' values at the last sample before t, or at sample 0
// when t is at or before the head time. Each is 0 for a null or empty store, for a time past the
// last sample, or for a channel shorter than that index.
void Overlay::countersAt(const WaveformData* store, qint64 t, float& energy, float& capacity)
{
    energy = capacity = 0;
    if (!store)
        return;
    const WaveformData& s = *store;
    std::shared_lock<std::shared_mutex> lock(s.lock());
    if (s.count() == 0 || t > s.lastTime())
        return;
    const qint64 i = s.headTime() < t ? lastBeforeOr0(s, t) : 0;
    if (i < s.channelCount(Energy))
        energy = s.values(Energy)[i];
    if (i < s.channelCount(Capacity))
        capacity = s.values(Capacity)[i];
}

// Draws the T2 − T1 box with the time span, capacity and energy in the bottom right corner of the
// main plot. The labels form one column, and the values start 8 px after the widest label.
void Overlay::drawDifferenceBox(QPainter& p, const OverlayFrame& f, const CursorDifference& d)
{
    p.save();
    p.setFont(ViewStyle::font(12));
    const QFontMetricsF fm(p.font());
    const double row = std::max(15.0, fm.lineSpacing());
    const QString title = QStringLiteral("T2 - T1");
    const QString labels[3] = {QCoreApplication::translate("WaveformView", "时间:"),
                               QCoreApplication::translate("WaveformView", "容量(Ah):"),
                               QCoreApplication::translate("WaveformView", "能量(Wh):")};
    const QString values[3] = {formatSpan(d.ms), QString::number(d.ah, 'f', 6),
                               QString::number(d.wh, 'f', 6)};
    double m = 0, vw = 0;
    for (int i = 0; i < 3; ++i) {
        m = std::max(m, fm.horizontalAdvance(labels[i]));
        vw = std::max(vw, fm.horizontalAdvance(values[i]));
    }
    // The width is the larger of the title and the label-plus-value columns, plus 10 px of
    // padding, and never less than 120 px. The four rows are the title and the three values.
    const double bw = std::max(120.0, std::max(fm.horizontalAdvance(title), vw + m + 8) + 10);
    const double bh = 4 * row + 10;
    const double right = ChartLayout::kLeft + f.mainRect.width();
    const double bottom = ChartLayout::kTop + f.mainRect.height();
    const QRectF box(right - bw, bottom - bh, bw, bh);
    p.fillRect(box, ViewStyle::readoutBack);
    p.setPen(ViewStyle::axis);
    const double base = box.top() + fm.ascent() + 5;
    p.drawText(QPointF(box.left() + 5, base), title);
    for (int i = 0; i < 3; ++i) {
        p.drawText(QPointF(box.left() + 5, base + (i + 1) * row), labels[i]);
        p.drawText(QPointF(box.left() + m + 13, base + (i + 1) * row), values[i]);
    }
    p.restore();
}

// Draws one extremum as a short horizontal tick with a dot, and adds a label box when highlighted
// and label is not empty. Returns that box, or a null rectangle when there is none. With draw
// false nothing is painted, but the box is still computed.
QRectF Overlay::drawPoint(QPainter& p, const OverlayFrame& f, const ExtremumMarker& m,
                          const ExtremumPoint& pt, bool highlighted, const QString& label, bool above,
                          bool draw)
{
    if (!pt.valid)
        return QRectF();
    const QRect& r = m.chart;
    QColor colour = highlighted ? ViewStyle::lighter(m.colour) : m.colour;
    // Highlighted points are opaque and use a lighter colour; others use the marker's colour at
    // alpha 150.
    colour.setAlpha(highlighted ? 255 : 150);
    const QPointF at = screenPoint(m, f.start, f.scale, pt.time, double(pt.value));
    if (draw) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(colour, highlighted ? 1.6 : 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        const double half = highlighted ? 9 : 6;
        // Snapping y to a pixel centre keeps the thin pen on one row. The tick reaches 6 or 9 px
        // to each side and is cut at the chart's edges.
        const double y = std::floor(at.y()) + 0.5;
        p.drawLine(QPointF(std::max<double>(r.left(), at.x() - half), y),
                   QPointF(std::min<double>(r.left() + r.width(), at.x() + half), y));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        const double radius = highlighted ? 2.5 : 1.8;
        p.drawEllipse(at, radius, radius);
        p.restore();
    }
    if (!highlighted || label.isEmpty())
        return QRectF();
    const QFont font = ViewStyle::font(11);
    const QFontMetricsF fm(font);
    const QString text = label + QLatin1Char(' ') + formatMarkerValue(double(pt.value), m.unit, f.decimals);
    const double bw = fm.horizontalAdvance(text) + 15, bh = fm.height() + 8;
    // The box starts 10 px right of the point and is pulled left so it ends 4 px before the
    // chart's right edge, but it never starts less than 4 px inside the left edge. above puts it 8
    // px over the point, otherwise it goes 8 px under it. keptInside then holds it within the
    // chart inset by 2 px.
    const double bx = std::max(r.left() + 4.0, std::min(r.left() + r.width() - bw - 4, at.x() + 10));
    const double by = above ? at.y() - bh - 8 : at.y() + 8;
    const QRectF inner = QRectF(r).adjusted(2, 2, -2, -2);
    const QRectF box = keptInside(QRectF(bx, by, bw, bh), inner);
    if (draw) {
        p.save();
        p.fillRect(box, QColor(15, 18, 24, 188));
        p.fillRect(QRectF(box.left(), box.top(), 3, box.height()), colour);
        p.setPen(QPen(colour, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        p.setFont(font);
        p.setPen(ViewStyle::panelText);
        p.drawText(box.adjusted(9, 4, -6, -4), Qt::AlignLeft | Qt::AlignVCenter, text);
        p.restore();
    }
    return box;
}

// Without highlight, the window's max and min get plain ticks. With highlight, each gets a
// labelled tick only when the series' global extremum of the same kind lies outside the visible
// span, or when global extrema are unavailable.
void Overlay::drawMarker(QPainter& p, const OverlayFrame& f, const ExtremumMarker& m, bool highlighted)
{
    if (!highlighted) {
        drawPoint(p, f, m, m.windowMax, false, QString(), true);
        drawPoint(p, f, m, m.windowMin, false, QString(), false);
        return;
    }
    ExtremumPoint gmin, gmax;
    const bool global = globalExtrema(f.store, m.series, gmin, gmax);
    // The visible span runs from start to start + chart width × scale, and both ends count as
    // inside.
    const double end = double(f.start) + m.chart.width() * f.scale;
    const auto inView = [&](const ExtremumPoint& g) {
        return global && double(g.time) >= double(f.start) && double(g.time) <= end;
    };
    if (!inView(gmax))
        drawPoint(p, f, m, m.windowMax, true, QCoreApplication::translate("WaveformView", "窗口MAX"), true);
    if (!inView(gmin))
        drawPoint(p, f, m, m.windowMin, true, QCoreApplication::translate("WaveformView", "窗口MIN"), false);
}

// Draws the highlighted marker's global points that are in view, plus a panel listing window and
// global max and min. Returns without drawing when any of the four extrema is missing.
void Overlay::drawDetailPanel(QPainter& p, const OverlayFrame& f, const ExtremumMarker& m)
{
    ExtremumPoint gmin, gmax;
    if (!globalExtrema(f.store, m.series, gmin, gmax) || !m.windowMin.valid || !m.windowMax.valid)
        return;
    const double end = double(f.start) + m.chart.width() * f.scale;
    const auto inView = [&](const ExtremumPoint& g) {
        return double(g.time) >= double(f.start) && double(g.time) <= end;
    };
    std::vector<QRectF> obstacles;
    const auto obstacle = [&](const QRectF& r) {
        if (!r.isNull())
            obstacles.push_back(r);
    };
    // A window point here is only measured (draw false). Its label box still joins obstacles, at
    // the spot drawMarker draws it with the same arguments.
    if (inView(gmax))
        obstacle(
            drawPoint(p, f, m, gmax, true, QCoreApplication::translate("WaveformView", "全局MAX"), true));
    else
        obstacle(drawPoint(p, f, m, m.windowMax, true, QCoreApplication::translate("WaveformView", "窗口MAX"),
                           true, false));
    if (inView(gmin))
        obstacle(
            drawPoint(p, f, m, gmin, true, QCoreApplication::translate("WaveformView", "全局MIN"), false));
    else
        obstacle(drawPoint(p, f, m, m.windowMin, true, QCoreApplication::translate("WaveformView", "窗口MIN"),
                           false, false));

    const QFont font = ViewStyle::font(11);
    const QFontMetricsF fm(font);
    // Global times below 0 are shown as 0.
    const QString lines[4] = {QCoreApplication::translate("WaveformView", "窗口MAX  %1")
                                  .arg(formatMarkerValue(double(m.windowMax.value), m.unit, f.decimals)),
                              QCoreApplication::translate("WaveformView", "窗口MIN  %1")
                                  .arg(formatMarkerValue(double(m.windowMin.value), m.unit, f.decimals)),
                              QCoreApplication::translate("WaveformView", "全局MAX  %1  @ %2")
                                  .arg(formatMarkerValue(double(gmax.value), m.unit, f.decimals),
                                       formatSpan(std::max<qint64>(gmax.time, 0))),
                              QCoreApplication::translate("WaveformView", "全局MIN  %1  @ %2")
                                  .arg(formatMarkerValue(double(gmin.value), m.unit, f.decimals),
                                       formatSpan(std::max<qint64>(gmin.time, 0)))};
    double widest = fm.horizontalAdvance(m.name);
    for (const QString& l : lines)
        widest = std::max(widest, fm.horizontalAdvance(l));
    // The height holds five lines (the name and four values), four 4 px gaps between them and 14
    // px of padding.
    const double bw = widest + 17, bh = 4 * 4 + 5 * fm.lineSpacing() + 14;
    const QRectF area = QRectF(m.chart).adjusted(4, 4, -4, -4);
    const auto inside = [&](const QRectF& r) { return keptInside(r, area); };
    // The candidates sit 8 px in from the corners of the chart inset by 4 px, tried in the order
    // top right, top left, bottom right, bottom left. The first whose box, grown by 4 px, touches
    // no label box wins. If every candidate touches one, the panel stays top right.
    const QRectF candidates[4] = {inside(QRectF(area.right() - 8 - bw, area.top() + 8, bw, bh)),
                                  inside(QRectF(area.left() + 8, area.top() + 8, bw, bh)),
                                  inside(QRectF(area.right() - 8 - bw, area.bottom() - 8 - bh, bw, bh)),
                                  inside(QRectF(area.left() + 8, area.bottom() - 8 - bh, bw, bh))};
    QRectF box = candidates[0];
    for (const QRectF& c : candidates) {
        const QRectF grown = c.adjusted(-4, -4, 4, 4);
        if (std::none_of(obstacles.begin(), obstacles.end(),
                         [&](const QRectF& o) { return grown.intersects(o); })) {
            box = c;
            break;
        }
    }
    const QColor colour = ViewStyle::lighter(m.colour);
    p.save();
    p.fillRect(box, QColor(15, 18, 24, 176));
    p.fillRect(QRectF(box.left(), box.top(), 3, box.height()), colour);
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setFont(font);
    // The name uses the lighter marker colour set as the pen above; the four lines that follow use
    // the panel text colour.
    p.drawText(QPointF(box.left() + 10, box.top() + fm.ascent() + 7), m.name);
    p.setPen(ViewStyle::panelText);
    double baseline = box.top() + fm.ascent() + fm.lineSpacing() + 11;
    for (const QString& l : lines) {
        p.drawText(QPointF(box.left() + 10, baseline), l);
        baseline += fm.lineSpacing() + 4;
    }
    p.restore();
}

// Returns the series of the marker whose trace lies under pos, or -1, with hysteresis that keeps
// the hovered series. pos must be inside the plot, and its time must lie within the store's
// samples.
int Overlay::markerAt(const OverlayFrame& f, const std::vector<ExtremumMarker>& markers, int hovered,
                      const QPointF& pos) const
{
    if (!f.store || markers.empty())
        return -1;
    if (pos.x() < ChartLayout::kLeft || pos.x() > ChartLayout::kLeft + f.plotWidth ||
        pos.y() < ChartLayout::kTop || pos.y() > ChartLayout::kTop + f.plotHeight)
        return -1;
    const WaveformData& s = *f.store;
    std::shared_lock<std::shared_mutex> lock(s.lock());
    const qint64 count = s.count();
    if (count == 0)
        return -1;
    // m is the time under the pointer, rounded to whole ms. The column covers at least 1 ms and up
    // to ceil(scale) ms after m, capped at the last time.
    const qint64 m = qint64(std::llround(double(f.start) + (pos.x() - ChartLayout::kLeft) * f.scale));
    if (m < s.headTime() || m > s.lastTime())
        return -1;
    const qint64 columnEnd =
        std::min<qint64>(m + std::max<qint64>(1, qint64(std::ceil(f.scale))), s.lastTime());
    const qint64 first = s.headTime() < m ? lastBeforeOr0(s, m) : 0;
    // first is the last sample before m and last is the first sample at or after the column's end,
    // so the range takes in the sample on each side of the column.
    const qint64 last = columnEnd < s.lastTime() ? firstAtOrAfter(s, columnEnd) : count - 1;
    const double xr = pos.x() - ChartLayout::kLeft;
    int winner = -1;
    double best = std::numeric_limits<double>::max();
    double currentDistance = std::numeric_limits<double>::max();
    for (const ExtremumMarker& mk : markers) {
        // A marker counts only when pos lies in its chart grown by 2 px sideways and 4 px up and
        // down.
        const QRectF area = QRectF(mk.chart).adjusted(-2, -4, 2, 4);
        if (!area.contains(pos))
            continue;
        float lo, hi;
        if (!f.traces->cachedColumn(s, mk.series, f.traceWindow(), xr, lo, hi)) {
            if (first >= s.channelCount(mk.series) || last >= s.channelCount(mk.series))
                continue;
            std::tie(lo, hi) = s.rangeMinMax(mk.series, first, last);
        }
        const double yLo = screenPoint(mk, f.start, f.scale, m, double(lo)).y();
        const double yHi = screenPoint(mk, f.start, f.scale, m, double(hi)).y();
        const double top = std::min(yLo, yHi), bottom = std::max(yLo, yHi);
        // d is 0 inside the vertical span the column's values cover, and otherwise the distance to
        // the nearer end of that span: span 40..60 and pos.y 66 give 6.
        const double d = pos.y() >= top && pos.y() <= bottom
                             ? 0
                             : std::min(std::fabs(pos.y() - top), std::fabs(pos.y() - bottom));
        if (mk.series == hovered)
            currentDistance = d;
        // A candidate must be under 9 px away; the nearest one wins, and on a tie the earlier
        // marker wins.
        if (d < 9 && d < best) {
            best = d;
            winner = mk.series;
        }
    }
    if (winner >= 0 && best <= 8) {
        // The hovered series stays while it is within 10 px and at most 2 px farther than the
        // winner. Hovered at 5 px and a winner at 3.5 px keep the hovered series; a winner at 2.5
        // px takes over.
        if (hovered >= 0 && winner != hovered && currentDistance <= 10 && currentDistance <= best + 2)
            return hovered;
        return winner;
    }
    // With no winner close enough, the hovered series is still kept up to 10 px away.
    if (hovered >= 0 && currentDistance <= 10)
        return hovered;
    return -1;
}

} // namespace kvq::view
