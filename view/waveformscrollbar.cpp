#include "view/waveformscrollbar.h"

#include "base/helpers.h"
#include "view/viewmath.h"
#include "view/waveformview.h"
#include "waveform/statistics.h"
#include "waveform/waveformdata.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace kvq::view {

using waveform::WaveformData;

namespace {

constexpr int kLabelBand = 20; // pixels below the trace for the time labels

QFont labelFont()
{
    QFont f(QStringLiteral("OPPOSans B"));
    f.setPixelSize(12);
    return f;
}

} // namespace

WaveformScrollbar::WaveformScrollbar(StoreSource source, QQuickItem* parent)
    : QQuickPaintedItem(parent), m_source(std::move(source))
{
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    // An opaque fill spares the scene from drawing what lies under the strip.
    connect(this, &QQuickPaintedItem::fillColorChanged, this,
            [this] { setOpaquePainting(fillColor().alpha() == 255); });
    bind(m_source ? m_source() : nullptr);
}

void WaveformScrollbar::setView(WaveformView* view)
{
    if (view == m_view)
        return;
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    m_view = view;
    // The window moves with the user's zoom and drag on the view; new data
    // repaints the strip in the same frame as the view, at the view's pace.
    if (view) {
        connect(view, &WaveformView::updateComplete, this, &WaveformScrollbar::viewMoved);
        connect(view, &WaveformView::dataShown, this, &WaveformScrollbar::viewMoved);
    }
    emit viewChanged();
    update();
}

void WaveformScrollbar::viewMoved()
{
    // A strip whose window stayed and whose new data is under a pixel looks
    // the same: no repaint, no frame.
    if (m_view && m_store && !m_repaintNeeded && m_msPerPx > 0) {
        qint64 lastTime = 0;
        {
            std::shared_lock<std::shared_mutex> lock(m_store->lock());
            lastTime = m_store->lastTime();
        }
        if (viewWindow() == m_drawnWindow && !coversNewPixel(lastTime))
            return;
    }
    update();
}

WaveformScrollbar::WindowKey WaveformScrollbar::viewWindow() const
{
    return {m_view->start(), m_view->scale(), m_view->followMode(), m_view->plotWidth()};
}

void WaveformScrollbar::setStore(WaveformData* store)
{
    if (store != m_store)
        bind(store);
}

void WaveformScrollbar::bind(WaveformData* store)
{
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (store) {
        connect(store, &WaveformData::destroy, this, &WaveformScrollbar::storeGone, Qt::DirectConnection);
    }
    m_rangeMin = m_rangeMax = 0;
    m_overviewStart = 0;
    m_lastDrawn = 0;
    m_repaintNeeded = true;
    update();
}

void WaveformScrollbar::setStyles(ChannelStyles* styles)
{
    if (holdStyles(m_styles, styles, this, [this] { update(); }))
        update();
}

void WaveformScrollbar::storeGone()
{
    // Emitted by the store that goes; the source names its successor, or the
    // same store while there is none yet.
    WaveformData* next = m_source ? m_source() : nullptr;
    bind(next == m_store ? nullptr : next);
}

void WaveformScrollbar::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChanged(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        m_repaintNeeded = true;
}

bool WaveformScrollbar::chooseChannel()
{
    const WaveformData& s = *m_store;
    // The first visible channel in channel order (voltage, current, power,
    // D+, D-, CC1, CC2, resistance, energy, capacity), voltage when none is.
    int channel = waveform::Voltage;
    const auto style = [this](int c) { return m_styles ? m_styles->at(c) : ChannelStyles::defaultOf(c); };
    for (int c = 0; c < waveform::ChannelCount; ++c)
        if (style(c).visible) {
            channel = c;
            break;
        }
    const QColor colour = style(channel).colour;
    float lo = 0, hi = 0;
    {
        std::shared_lock<std::shared_mutex> lock(s.lock());
        if (s.channelCount(channel) == 0 || s.count() == 0)
            return false;
        lo = s.stats().minimum[size_t(channel)];
        hi = s.stats().maximum[size_t(channel)];
    }
    if (channel != m_channel || lo != m_rangeMin || hi != m_rangeMax || colour != m_traceColour)
        m_repaintNeeded = true;
    m_channel = channel;
    m_rangeMin = lo;
    m_rangeMax = hi;
    m_traceColour = colour;
    return true;
}

void WaveformScrollbar::paint(QPainter* painter)
{
    if (!m_view || !m_store || !chooseChannel())
        return;
    qint64 lastTime = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_store->lock());
        lastTime = m_store->lastTime();
        m_overviewStart = std::max(m_overviewStart, m_store->headTime());
    }
    m_stripWidth = width();
    m_overviewHeight = height() - kLabelBand;
    if (m_stripWidth < 1 || m_overviewHeight < 1)
        return;
    m_msPerPx = double(lastTime - m_overviewStart) / m_stripWidth;
    if (m_msPerPx <= 0)
        m_msPerPx = 1; // one sample: a strip of one millisecond per pixel, no division by zero
    if (m_repaintNeeded || coversNewPixel(lastTime)) {
        m_repaintNeeded = false;
        renderOverview(lastTime);
        m_lastDrawn = lastTime;
    }
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.drawImage(0, 0, m_overview);
    drawLabels(p, lastTime);
    drawWindow(p);
    m_drawnWindow = viewWindow();
    if (m_mode == 2 && m_pressX >= 0 && m_currentX >= 0) {
        QPen pen(QColor(0xE4, 0x3C, 0x65), 4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(QPointF(m_pressX, 1), QPointF(m_currentX, m_overviewHeight)).normalized());
    }
    p.restore();
}

void WaveformScrollbar::renderOverview(qint64 lastTime)
{
    ++m_renders;
    const int W = int(m_stripWidth), H = int(m_overviewHeight);
    m_overview = QImage(W, H, QImage::Format_ARGB32_Premultiplied);
    m_overview.fill(Qt::transparent);
    double lo = m_rangeMin, hi = m_rangeMax;
    if (lo == hi) {
        lo -= 0.1;
        hi += 0.1;
    }
    // A margin keeps a trace that sits at the recording's minimum or maximum
    // for hours off the strip's edges, where the frame would hide it.
    const double margin = H > 12 ? 3.0 : 0.0;
    const double perPixel = (hi - lo) / std::max(1.0, H - 1 - 2 * margin);
    const auto yOf = [&](double v) {
        return std::clamp(H - 1 - margin - (v - lo) / perPixel, 0.0, double(H - 1));
    };

    const WaveformData& s = *m_store;
    std::shared_lock<std::shared_mutex> lock(s.lock());
    const qint64 n = std::min(s.channelCount(m_channel), s.count());
    if (n == 0)
        return;
    const qint64 first = std::max<qint64>(waveform::lastBefore(s, m_overviewStart), 0);
    const int a = bucketWidth(n - first, W);
    const double span = a * m_msPerPx;
    QPainter p(&m_overview);
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(m_traceColour, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setCosmetic(true);
    p.setPen(pen);
    bool havePrevious = false;
    double prevTop = 0, prevBottom = 0;
    GapWalk gaps(s.gaps(), double(m_overviewStart));
    // The columns' times rise: each search gallops on from the last one, and
    // the one-pixel columns go to the painter in one call.
    QVector<QLineF> lines;
    QVector<QPointF> dots;
    qint64 from = first;
    for (int b = 0; b * a < W; ++b) {
        const double t0 = double(m_overviewStart) + b * span;
        if (t0 > double(lastTime))
            break;
        qint64 i0 = std::clamp<qint64>(waveform::lastBeforeFrom(s, qint64(std::ceil(t0)), from), 0, n - 1);
        const qint64 i1 =
            std::clamp<qint64>(waveform::lastBeforeFrom(s, qint64(std::ceil(t0 + span)), i0), i0, n - 1);
        from = i0;
        const GapWalk::Kind gap = gaps.at(t0, span);
        if (gap != GapWalk::Outside) {
            havePrevious = false; // no trace across the gap
            if (gap == GapWalk::Inside)
                continue;
            i0 = gaps.firstAfterGap(s.times(), i0, i1);
        }
        const auto [vmin, vmax] = s.rangeMinMax(m_channel, i0, i1);
        if (double(vmax) < lo || double(vmin) > hi)
            continue;
        double top = yOf(std::min(double(vmax), hi)), bottom = yOf(std::max(double(vmin), lo));
        // Joined to the bucket before, so steep changes stay one trace.
        if (havePrevious) {
            top = std::min(top, prevBottom);
            bottom = std::max(bottom, prevTop);
        }
        havePrevious = true;
        prevTop = top;
        prevBottom = bottom;
        const int x = b * a;
        if (a > 1) {
            const int y0 = int(std::floor(top));
            p.fillRect(x, y0, a, int(std::floor(bottom)) - y0 + 1, m_traceColour);
        } else if (std::fabs(bottom - top) < 0.001) {
            dots.append(QPointF(x + 0.5, std::floor(top) + 0.5));
        } else {
            lines.append(QLineF(x + 0.5, std::floor(top) + 0.5, x + 0.5, std::floor(bottom) + 0.5));
        }
    }
    if (!lines.isEmpty())
        p.drawLines(lines);
    if (!dots.isEmpty())
        p.drawPoints(dots.constData(), dots.size());
}

void WaveformScrollbar::drawLabels(QPainter& p, qint64 lastTime) const
{
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    p.setFont(font);
    p.setPen(QColor(0x99, 0x99, 0x99));
    const qint64 per200 = qint64(std::floor(double(lastTime - m_overviewStart) / (m_stripWidth / 200.0)));
    const qint64 step = overviewLabelStep(per200);
    const int digits = step < 1000 ? 1 : 0;
    // Each label at the first pixel whose time reaches it.
    qint64 next = m_overviewStart + step;
    for (int x = 1; x <= int(m_stripWidth); ++x) {
        const double t = double(m_overviewStart) + x * m_msPerPx;
        if (t >= double(lastTime))
            break;
        if (t < double(next))
            continue;
        const QString text = kvq::formatDuration(next, digits);
        const double half = metrics.horizontalAdvance(text) / 2;
        // A label the strip's right end would cut is left out, not half drawn.
        if (x + half > m_stripWidth)
            break;
        p.drawText(QPointF(x - half, m_overviewHeight + 14), text);
        while (double(next) <= t)
            next += step;
    }
}

void WaveformScrollbar::drawWindow(QPainter& p)
{
    // One-pixel frames as four filled edges: under the scene's fractional
    // device scale a stroked rectangle goes through the general stroker,
    // which cost a tenth of the window's frame.
    const auto frame = [&p](const QRectF& r) {
        const QColor white(Qt::white);
        p.fillRect(QRectF(r.left(), r.top(), r.width(), 1), white);
        p.fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), white);
        p.fillRect(QRectF(r.left(), r.top(), 1, r.height()), white);
        p.fillRect(QRectF(r.right() - 1, r.top(), 1, r.height()), white);
    };
    const WaveformView& v = *m_view;
    if (v.followMode() == 1 && v.scale() < v.maxScale())
        frame(QRectF(0, 0, m_stripWidth, m_overviewHeight));
    const double left = double(v.start() - m_overviewStart) / m_msPerPx;
    const double w =
        v.followMode() == 2 ? m_stripWidth - left : double(v.plotWidth()) * v.scale() / m_msPerPx;
    m_windowRect = QRectF(left, 0, w, m_overviewHeight);
    const QColor shade(37, 41, 51, 127);
    p.fillRect(QRectF(0, 0, std::max(0.0, left), m_overviewHeight + 1), shade);
    p.fillRect(QRectF(left + w, 0, std::max(0.0, m_stripWidth - left - w), m_overviewHeight + 1), shade);
    frame(QRectF(left, 0, w, m_overviewHeight));
}

// ---------------------------------------------------------------- mouse

void WaveformScrollbar::pressAt(const QPointF& pos)
{
    m_mode = m_windowRect.contains(pos) ? 1 : 2;
    m_pressX = m_currentX = int(pos.x());
    m_pressStart = m_view ? m_view->start() : 0;
}

void WaveformScrollbar::moveTo(const QPointF& pos)
{
    if (m_mode == 1) {
        emit moveShowStart(qint64((pos.x() - m_pressX) * m_msPerPx + double(m_pressStart)));
    } else if (m_mode == 2) {
        m_currentX = int(pos.x());
        update();
    }
}

void WaveformScrollbar::release()
{
    if (m_mode == 2 && m_pressX != m_currentX)
        emit setShowRange(qint64(m_pressX * m_msPerPx + double(m_overviewStart)),
                          qint64(m_currentX * m_msPerPx + double(m_overviewStart)));
    m_mode = 0;
    m_pressX = m_currentX = -1;
    update();
}

void WaveformScrollbar::wheel(int angleDeltaY)
{
    emit wheelChanged(angleDeltaY < 0);
}

void WaveformScrollbar::mousePressEvent(QMouseEvent* e)
{
    pressAt(e->localPos());
    e->accept();
}

void WaveformScrollbar::mouseMoveEvent(QMouseEvent* e)
{
    moveTo(e->localPos());
    e->accept();
}

void WaveformScrollbar::mouseReleaseEvent(QMouseEvent* e)
{
    release();
    e->accept();
}

void WaveformScrollbar::wheelEvent(QWheelEvent* e)
{
    wheel(e->angleDelta().y());
    e->accept();
}

} // namespace kvq::view
