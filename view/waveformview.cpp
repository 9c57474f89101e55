#include "view/waveformview.h"

#include "base/helpers.h"
#include "view/axispainter.h"
#include "view/overlay.h"
#include "view/screenshot.h"
#include "view/tracepainter.h"
#include "view/viewmath.h"
#include "view/viewstyle.h"
#include "waveform/statistics.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <shared_mutex>
#include <tuple>

namespace kvq::view {

using waveform::WaveformData;
using namespace kvq::waveform;

struct WaveformView::WindowEntry {
    qint64 t0 = 0, t1 = 0, count = 0, lastTime = 0;
    WindowAnswer answer;
    int have = 0; // the WindowWant bits answered so far
};

WaveformView::WaveformView(StoreSource source, QQuickItem* parent)
    : QQuickPaintedItem(parent), m_source(std::move(source))
{
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    setOpaquePainting(false);
    m_completeTimer.start();
    m_statisticsTimer.setSingleShot(true);
    connect(&m_statisticsTimer, &QTimer::timeout, this, [this] {
        m_statisticsShown.start();
        emit statisticsChanged();
    });
    m_liveTimer.setSingleShot(true);
    connect(&m_liveTimer, &QTimer::timeout, this, &WaveformView::showData);
    // A language switch reaches the application, not the items of a scene.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
    connect(this, &QQuickPaintedItem::fillColorChanged, this, [this] {
        renderBackground();
        repaint();
    });
    bind(m_source ? m_source() : nullptr);
}

WaveformView::~WaveformView() = default;

// ---------------------------------------------------------------- properties

void WaveformView::setHasUpdate(bool on)
{
    if (on == m_hasUpdate)
        return;
    m_hasUpdate = on;
    emit hasUpdateChanged();
    if (on && m_dataStale) {
        m_dataStale = false;
        waveformDataUpdate();
    } else if (on) {
        repaint();
    }
}

void WaveformView::setCursorsShow(bool on)
{
    if (on == m_cursorsShow)
        return;
    m_cursorsShow = on;
    emit cursorsShowChanged();
    repaint(false);
}

void WaveformView::setShowAxisMaxCount(int count)
{
    if (count == m_showAxisMaxCount)
        return;
    m_showAxisMaxCount = count;
    emit showAxisMaxCountChanged();
}

void WaveformView::setExtremaVisible(bool on)
{
    if (on == m_extremaVisible)
        return;
    m_extremaVisible = on;
    if (!on)
        m_hoveredMarker = -1;
    emit extremaVisibleChanged();
    repaint();
}

// ---------------------------------------------------------------- binding

void WaveformView::setStore(WaveformData* store)
{
    if (store != m_store)
        bind(store);
}

void WaveformView::bind(WaveformData* store)
{
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    if (store != m_store && m_measurementType == 1) {
        // Times of the recording that went mean nothing in the next one: the
        // cursors start again where a fresh view puts them.
        m_cursor1 = qint64(50 * m_scale);
        m_cursor2 = qint64(300 * m_scale);
    }
    // Read-outs of the store that went are no values of this one.
    for (float* v : {m_cursorEnergy, m_cursorCapacity})
        v[0] = v[1] = 0;
    m_hoveredMarker = -1;
    m_start = 0;
    m_markers.clear();
    m_markersBuilding.clear();
    clearCaches();
    if (store != m_store)
        forgetZooms(); // views of another recording
    m_store = store;
    if (m_store) {
        // The report reader announces a new rate from its own thread: data
        // and legend changes reach the view on the GUI thread (at once when
        // they are emitted there). Only the store's last word is direct, so
        // that the view lets go before the store is gone.
        connect(m_store, &WaveformData::waveformDataChanged, this, &WaveformView::dataArrived);
        connect(m_store, &WaveformData::destroy, this, &WaveformView::waveformDestroy, Qt::DirectConnection);
        connect(m_store, &WaveformData::legendChanged, this, &WaveformView::legendChanged);
    }
    layout();
    repaint();
    emitTip();
}

void WaveformView::setStyles(ChannelStyles* styles)
{
    if (holdStyles(m_styles, styles, this, &WaveformView::stylesChanged))
        legendChanged();
}

void WaveformView::stylesChanged()
{
    legendChanged();
    dataArrived();
}

void WaveformView::waveformDestroy()
{
    // The store that goes still emits this from its destructor; the source
    // already names its successor, or still the store itself when there is
    // none yet (the view then stays unbound).
    WaveformData* next = m_source ? m_source() : nullptr;
    bind(next == m_store ? nullptr : next);
}

void WaveformView::clearCaches()
{
    for (auto& e : m_windowCache)
        e.reset();
    m_traces.clear();
    m_overlay.clear();
    m_layerValid = false;
}

void WaveformView::invalidate()
{
    clearCaches();
}

void WaveformView::repaint(bool layerToo, bool statistics)
{
    if (layerToo)
        m_layerValid = false;
    if (m_start != m_announcedStart || m_scale != m_announcedScale || m_plotWidth != m_announcedWidth) {
        m_announcedStart = m_start;
        m_announcedScale = m_scale;
        m_announcedWidth = m_plotWidth;
        emit windowChanged();
    }
    if (statistics)
        statisticsDirty();
    update();
}

void WaveformView::dataArrived()
{
    // The store announces new samples up to 20 times a second, and each one
    // redrew the whole chart, its axes and the strip. Eight frames a second
    // show a live trace as well (it moves by a pixel or two a frame) at
    // well under half the cost; the last samples are never held back longer.
    constexpr qint64 kFrame = 125;
    if (m_liveTimer.isActive())
        return;
    const qint64 since = m_liveShown.isValid() ? m_liveShown.elapsed() : kFrame;
    if (since < kFrame)
        m_liveTimer.start(int(kFrame - since));
    else
        showData();
}

void WaveformView::showData()
{
    m_liveShown.start();
    waveformDataUpdate();
    emit dataShown();
}

void WaveformView::statisticsDirty()
{
    // The figures used to be read after a paint: a change that no paint
    // followed (the last samples before a stop, a load, a language switch)
    // left them stale. A change now starts the timer, which never runs while
    // nothing changes and so never keeps the window drawing; live data
    // refreshes the figures once a second, a single change within 0.1 s.
    constexpr qint64 kPeriod = 1000, kSettle = 100;
    if (m_statisticsTimer.isActive())
        return;
    const qint64 since = m_statisticsShown.isValid() ? m_statisticsShown.elapsed() : kPeriod;
    m_statisticsTimer.start(int(std::max(kSettle, kPeriod - since)));
}

ChannelStyle WaveformView::channelStyle(int series) const
{
    // Every colour, width and visibility the view draws with is read here.
    return m_styles ? m_styles->at(series) : ChannelStyles::defaultOf(series);
}

bool WaveformView::visible(int series) const
{
    return channelStyle(series).visible;
}

QString WaveformView::channelName(int series) const
{
    switch (series) {
    case Voltage:
        return tr("电压");
    case Current:
        return tr("电流");
    case Power:
        return tr("功率");
    case DPlus:
        return QStringLiteral("D+");
    case DMinus:
        return QStringLiteral("D-");
    case CC1:
        return QStringLiteral("C1");
    case CC2:
        return QStringLiteral("C2");
    case Resistance:
        return tr("电阻");
    case Energy:
        return tr("能量");
    default:
        return tr("容量");
    }
}

QSize WaveformView::deviceSize() const
{
    // As the scene sizes the item's pixmap: the rounded item size, scaled.
    return QSize(int(std::lround(std::round(width()) * m_deviceScale.width())),
                 int(std::lround(std::round(height()) * m_deviceScale.height())));
}

// ---------------------------------------------------------------- layout

void WaveformView::legendChanged()
{
    layout();
    repaint();
}

void WaveformView::layout()
{
    const AxisCount axes = countRightAxes(visible(Current), visible(Power), visible(Resistance),
                                          visible(Energy), visible(Capacity), m_auxiliaryChart);
    const ChartLayout l = view::chartLayout(width(), height(), axes, m_auxiliaryChart);
    m_mainRightAxes = axes.mainRight;
    m_plotWidth = l.plotWidth;
    m_plotHeight = l.plotHeight;
    m_mainRect = l.mainRect;
    m_auxRect = l.auxRect;
    setShowAxisMaxCount(axes.total);
    renderBackground();
    m_layerValid = false;
}

void WaveformView::renderBackground()
{
    // On an opaque fill colour the whole item is opaque: the scene copies it
    // instead of blending it over the window in every frame.
    if (width() > 0 && height() > 0)
        setOpaquePainting(fillColor().alpha() == 255);
    m_axes.renderBackground(deviceSize(), m_deviceScale, fillColor(), m_mainRect,
                            m_auxiliaryChart ? m_auxRect : QRect());
}

void WaveformView::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChanged(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        onWidthChanged();
    if (newGeometry.height() != oldGeometry.height())
        layout();
}

void WaveformView::onWidthChanged()
{
    if (width() < 300)
        return;
    layout();
    if (m_measurementType == 0 && m_plotWidth > 100) {
        for (qint64* c : {&m_cursor1, &m_cursor2})
            if (*c > m_plotWidth)
                *c = m_plotWidth - 5;
    }
    repaint();
}

void WaveformView::setAuxiliaryChart(bool auxiliaryChart)
{
    if (auxiliaryChart == m_auxiliaryChart)
        return;
    m_auxiliaryChart = auxiliaryChart;
    emit auxiliaryChartChanged();
    layout();
    repaint();
}

void WaveformView::setShowWithZero(bool on)
{
    if (on == m_showWithZero)
        return;
    m_showWithZero = on;
    emit showWithZeroChanged();
    repaint();
}

void WaveformView::setDecimals(int decimals)
{
    if (decimals == m_decimals)
        return;
    m_decimals = decimals;
    emit decimalsChanged();
    repaint();
}

// ---------------------------------------------------------------- paint

void WaveformView::drawTimeAxis(QPainter& p)
{
    // The finest zoom the time axis can label is the finest the view shows.
    m_scale = timeAxisStep(m_scale).scale;
    m_axes.drawTimeAxis(p, chartLayout(), m_auxiliaryChart, m_start, m_scale);
}

void WaveformView::paint(QPainter* painter)
{
    {
        std::lock_guard<std::mutex> lock(m_paintMutex);
        const QSize size{int(width()), int(height())};
        if (size.isEmpty())
            return;
        Hold<WaveformData> hold;
        const bool drawData = m_hasUpdate && m_store && !m_store->closing.load();
        if (drawData) {
            // The reader appends on its own thread: the store's sizes and
            // times are read under its lock, here and in drawLayer.
            std::shared_lock<std::shared_mutex> lock(m_store->lock());
            if (m_start < m_store->headTime())
                m_start = m_store->headTime();
            hold = m_store->hold();
        }
        const bool withData = drawData && bool(hold);
        // The scene hands over a painter scaled to the screen's device pixels
        // (a fractional factor, e.g. 1.04 at 100 dpi): the layer is drawn at
        // that resolution and copied pixel for pixel. Drawn at item size, it
        // was stretched in every frame, column by column, which cost a
        // resampling pass per frame and doubled a pixel column every 25 or so,
        // so that a time label's glyphs looked drawn twice with an offset.
        const QTransform device = painter->deviceTransform();
        const bool scaled = device.type() == QTransform::TxScale && device.m11() > 0 && device.m22() > 0;
        const QSizeF deviceScale = scaled ? QSizeF(device.m11(), device.m22()) : QSizeF(1, 1);
        if (deviceScale != m_deviceScale) {
            m_deviceScale = deviceScale;
            renderBackground();
            m_layerValid = false;
        }
        const QSize layerSize = deviceSize();
        if (!m_layerValid || m_layer.size() != layerSize || m_layerHovered != m_hoveredMarker) {
            const QImage::Format format = m_axes.background().isNull() ? QImage::Format_ARGB32_Premultiplied
                                                                       : m_axes.background().format();
            if (m_layer.size() != layerSize || m_layer.format() != format)
                m_layer = QImage(layerSize, format);
            if (m_axes.background().size() == layerSize)
                std::memcpy(m_layer.bits(), m_axes.background().constBits(), size_t(m_layer.sizeInBytes()));
            else
                m_layer.fill(Qt::transparent);
            QPainter lp(&m_layer);
            lp.scale(m_deviceScale.width(), m_deviceScale.height());
            lp.setRenderHint(QPainter::Antialiasing, false);
            lp.setRenderHint(QPainter::TextAntialiasing, true);
            drawTimeAxis(lp);
            if (withData)
                drawLayer(lp, true);
            m_layerValid = true;
            m_layerHovered = m_hoveredMarker;
        }
        painter->save();
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        if (scaled) {
            painter->save();
            painter->setWorldTransform(QTransform::fromTranslate(device.dx(), device.dy()));
            painter->drawImage(0, 0, m_layer);
            painter->restore();
        } else {
            painter->drawImage(0, 0, m_layer);
        }
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setRenderHint(QPainter::TextAntialiasing, true);
        if (withData) {
            drawOverlay(*painter, true);
            if (m_completeTimer.elapsed() >= 8) {
                m_completeTimer.restart();
                m_completePending = true;
            }
        }
        painter->restore();
    }
    // Outside the paint lock: a handler may call back into the view.
    if (m_tipPending) {
        m_tipPending = false;
        emitTip();
    }
    if (m_completePending) {
        m_completePending = false;
        emit updateComplete();
    }
}

void WaveformView::drawLayer(QPainter& p, bool live)
{
    if (live)
        m_layerState = LayerState();
    m_markersBuilding.clear();
    m_headroomStep = 0;
    m_rightAxisCounter = 0;
    WaveformData& s = *m_store;
    // Which channels hold samples, read once under the store's lock (the
    // queries below take it themselves).
    std::array<bool, ChannelCount> filled{};
    {
        std::shared_lock<std::shared_mutex> lock(s.lock());
        if (s.count() == 0)
            return;
        for (int c = 0; c < ChannelCount; ++c)
            filled[size_t(c)] = s.channelCount(c) > 0;
    }
    if (m_plotWidth <= 0 || m_plotHeight <= 0)
        return;
    const bool aux = m_auxiliaryChart;
    const qint64 t0 = m_start;
    const qint64 t1 = qint64(std::ceil(double(m_start) + double(m_plotWidth) * m_scale));
    const auto range = [&](int series, double& lo, double& hi, bool& any) {
        if (!visible(series) || !filled[size_t(series)])
            return;
        const WindowAnswer a = windowQuery(series, t0, t1, WantMinMax);
        if (!a.r.found)
            return;
        lo = any ? std::min(lo, double(a.r.min)) : a.r.min;
        hi = any ? std::max(hi, double(a.r.max)) : a.r.max;
        any = true;
    };

    // The voltage group: voltage, and without the auxiliary chart the lines.
    ChartAxis voltageAxis;
    bool voltageRanged = false;
    const auto rangeVoltageGroup = [&]() {
        double lo = 0, hi = 0;
        bool any = false;
        range(Voltage, lo, hi, any);
        if (!aux)
            for (int k = DPlus; k <= CC2; ++k)
                range(k, lo, hi, any);
        voltageAxis = valueAxis(p, Voltage, m_mainRect, true, 0, lo, hi, 0);
        voltageRanged = true;
    };
    ChartAxis lineAxis;
    bool lineRanged = false;
    const QRect mainChart = m_mainRect, auxChart = m_auxRect;
    int mainSlot = 0, auxSlot = 0;
    const auto drawSeries = [&](int series, const QRect& chart, const ChartAxis& axis) {
        const ChannelStyle st = channelStyle(series);
        m_traces.draw(p, s, series, chart, axis, st, m_hoveredMarker == series, traceWindow());
        buildMarker(series, chart, axis);
    };

    for (int series = 0; series < ChannelCount; ++series) {
        if (!visible(series) || !filled[size_t(series)])
            continue;
        if (series == Voltage) {
            rangeVoltageGroup();
            drawSeries(series, mainChart, voltageAxis);
        } else if (isLine(series)) {
            if (!aux) {
                if (!voltageRanged)
                    rangeVoltageGroup();
                drawSeries(series, mainChart, voltageAxis);
            } else {
                if (!lineRanged) {
                    double lo = 0, hi = 0;
                    bool any = false;
                    for (int k = DPlus; k <= CC2; ++k)
                        range(k, lo, hi, any);
                    lineAxis = valueAxis(p, series, auxChart, true, 0, lo, hi, m_headroomStep);
                    lineRanged = true;
                }
                drawSeries(series, auxChart, lineAxis);
            }
        } else {
            const bool inMain = m_rightAxisCounter < m_mainRightAxes;
            if (!inMain)
                m_headroomStep = 0;
            double lo = 0, hi = 0;
            bool any = false;
            range(series, lo, hi, any);
            const QRect& chart = inMain ? mainChart : auxChart;
            const ChartAxis axis =
                valueAxis(p, series, chart, false, inMain ? mainSlot++ : auxSlot++, lo, hi, m_headroomStep);
            m_headroomStep += 0.06;
            ++m_rightAxisCounter;
            drawSeries(series, chart, axis);
        }
    }
    m_markers = m_markersBuilding;
    if (live)
        m_layerState = layerState();
}

ChartAxis WaveformView::valueAxis(QPainter& p, int series, const QRect& chart, bool left, int slot, double lo,
                                  double hi, double headroom)
{
    return m_axes.drawValueAxis(p, series, channelStyle(series).colour, chart, left, slot, lo, hi, headroom,
                                m_showWithZero);
}

// ---------------------------------------------------------------- queries

WaveformView::WindowAnswer WaveformView::windowQuery(int series, qint64 t0, qint64 t1, int want)
{
    if (!m_store)
        return {};
    WaveformData& s = *m_store;
    std::shared_lock<std::shared_mutex> lock(s.lock());
    auto& slot = m_windowCache[size_t(series)];
    if (!slot || slot->t0 != t0 || slot->t1 != t1 || slot->count != s.count() ||
        slot->lastTime != s.lastTime()) {
        slot = std::make_unique<WindowEntry>();
        slot->t0 = t0;
        slot->t1 = t1;
        slot->count = s.count();
        slot->lastTime = s.lastTime();
    }
    const int missing = want & ~slot->have;
    if (missing) {
        // Drawing reaches one sample past the window, so that a line runs on to its edge.
        const WindowResult r = waveform::windowQuery(s, series, t0, t1, EndAtOrAfter, missing);
        WindowAnswer& a = slot->answer;
        a.r.found = r.found;
        a.r.first = r.first;
        a.r.last = r.last;
        if (missing & WantMinMax) {
            a.r.min = r.min;
            a.r.max = r.max;
        }
        if (missing & WantSum)
            a.r.sum = r.sum;
        if (missing & WantPositions) {
            const auto point = [&](qint64 i) {
                ExtremumPoint pt;
                pt.valid = i >= 0;
                if (pt.valid) {
                    pt.index = i;
                    pt.time = s.times()[i];
                    pt.value = s.values(series)[i];
                }
                return pt;
            };
            a.firstMin = point(r.firstMin);
            a.firstMax = point(r.firstMax);
        }
        slot->have |= want;
    }
    return slot->answer;
}

void WaveformView::buildMarker(int series, const QRect& chart, const ChartAxis& axis)
{
    if (!m_extremaVisible)
        return;
    const ChannelStyle st = channelStyle(series);
    ExtremumMarker m;
    m.series = series;
    m.name = channelName(series);
    m.unit = QLatin1String(channelUnit(series));
    m.colour = st.colour;
    m.chart = chart;
    m.rangeMin = axis.bottom;
    m.rangeMax = axis.top;
    m.perPixel = axis.perPixel;
    m.lineWidth = st.lineWidth;
    const qint64 end =
        std::min(qint64(std::ceil(double(m_start) + chart.width() * m_scale)), m_store->lastTime());
    const WindowAnswer a = windowQuery(series, m_start, end, WantPositions);
    if (a.r.found) {
        m.windowMin = a.firstMin;
        m.windowMax = a.firstMax;
        for (ExtremumPoint* pt : {&m.windowMin, &m.windowMax})
            if (pt->valid)
                pt->screen = Overlay::screenPoint(m, m_start, m_scale, pt->time, double(pt->value));
    }
    m_markersBuilding.push_back(m);
}

// ---------------------------------------------------------------- overlay

void WaveformView::drawOverlay(QPainter& p, bool live)
{
    const OverlayFrame f = overlayFrame();
    if (m_cursorsShow) {
        CursorState c;
        c.measurementType = m_measurementType;
        c.lastHovered = m_lastHoveredCursor;
        for (int k = 0; k < 2; ++k) {
            c.position[k] = cursor(k);
            c.pixel[k] = cursorPixel(k);
            c.time[k] = cursorTime(k);
        }
        m_overlay.drawCursors(p, f, c, m_cursorEnergy, m_cursorCapacity);
    } else if (live && (!m_extremaVisible || m_hoveredMarker < 0) && m_mousePos.x() > ChartLayout::kLeft &&
               m_mousePos.x() < ChartLayout::kLeft + m_plotWidth) {
        m_overlay.drawReadout(p, f, m_mousePos.x(), m_mousePos.y(), 0, true, true, 0, false);
    }
    if (live && m_extremaVisible) {
        const int hovered = markerAt(m_mousePos);
        if (hovered != m_hoveredMarker) {
            m_hoveredMarker = hovered;
            update(); // the hovered trace is drawn brighter
        }
        const ExtremumMarker* detail = nullptr;
        for (const ExtremumMarker& m : m_markers) {
            m_overlay.drawMarker(p, f, m, m.series == m_hoveredMarker);
            if (m.series == m_hoveredMarker)
                detail = &m;
        }
        if (detail)
            m_overlay.drawDetailPanel(p, f, *detail);
    }
    if (m_cursorsShow)
        m_overlay.drawDifferenceBox(p, f, cursorDifference());
}

OverlayFrame WaveformView::overlayFrame() const
{
    OverlayFrame f;
    f.store = m_store;
    f.start = m_start;
    f.scale = m_scale;
    f.plotWidth = m_plotWidth;
    f.plotHeight = m_plotHeight;
    f.mainRect = m_mainRect;
    f.width = width();
    f.height = height();
    f.traces = &m_traces;
    for (int c = 0; c < ChannelCount; ++c) {
        const ChannelStyle st = channelStyle(c);
        f.visible[size_t(c)] = st.visible;
        f.colours[size_t(c)] = st.colour;
    }
    f.decimals = m_decimals;
    return f;
}

int WaveformView::markerAt(const QPointF& pos) const
{
    return m_overlay.markerAt(overlayFrame(), m_markers, m_hoveredMarker, pos);
}

double WaveformView::cursorPixel(int k) const
{
    const qint64 c = cursor(k);
    return m_measurementType == 1 ? double(c - m_start) / m_scale : double(c);
}

qint64 WaveformView::cursorTime(int k) const
{
    const qint64 c = cursor(k);
    return m_measurementType == 1 ? c : qint64(double(c) * m_scale + double(m_start));
}

WaveformView::CursorDifference WaveformView::cursorDifference() const
{
    return {std::llabs(cursorTime(1) - cursorTime(0)),
            double(m_cursorCapacity[1]) - double(m_cursorCapacity[0]),
            double(m_cursorEnergy[1]) - double(m_cursorEnergy[0])};
}

// ---------------------------------------------------------------- mouse

void WaveformView::hoverAt(const QPointF& pos)
{
    const bool moved = pos != m_mousePos;
    m_mousePos = pos;
    const int before = m_hoveredMarker, cursorBefore = m_hoveredCursor;
    if (m_cursorsShow) {
        const double x1 = cursorPixel(0), x2 = cursorPixel(1);
        const auto onCursor = [&](double x) {
            const QRectF flag(ChartLayout::kLeft + x - 7, 0, 15, 17);
            return std::fabs(pos.x() - ChartLayout::kLeft - x) < 4 || flag.contains(pos);
        };
        if (pos.y() > m_plotHeight + ChartLayout::kTop) {
            m_hoveredCursor = -1;
        } else if (onCursor(x1)) {
            m_hoveredCursor = m_lastHoveredCursor = 0;
        } else if (onCursor(x2)) {
            m_hoveredCursor = m_lastHoveredCursor = 1;
        } else {
            m_hoveredCursor = -1;
        }
    } else {
        m_hoveredCursor = -1;
    }
    m_hoveredMarker = m_extremaVisible ? markerAt(pos) : -1;
    // The scene sends the item under a resting pointer a hover at the same
    // place after every frame in which items changed. Repainting for one that
    // changes nothing asked for the next frame, which sent the next hover: a
    // pointer resting on the chart kept the window drawing at full rate.
    if (!moved && m_hoveredMarker == before && m_hoveredCursor == cursorBefore)
        return;
    emit setMouseMoveState(m_hoveredCursor != -1);
    repaint(m_hoveredMarker != before, false);
}

void WaveformView::hoverLeave()
{
    m_mousePos = QPointF(-1, -1);
    m_hoveredCursor = -1;
    const bool changed = m_hoveredMarker != -1;
    m_hoveredMarker = -1;
    emit setMouseMoveState(false);
    repaint(changed, false);
}

void WaveformView::pressAt(const QPointF& pos, Qt::MouseButton button)
{
    m_pressButton = button;
    m_pressPos = pos;
    m_pressStart = m_start;
    if (m_hoveredCursor != -1)
        m_pressCursorPx = qint64(cursorPixel(m_hoveredCursor));
}

void WaveformView::dragTo(const QPointF& pos)
{
    if (m_pressButton != Qt::LeftButton)
        return;
    if (m_hoveredCursor == -1) {
        if (!m_store)
            return;
        m_followMode = 0;
        m_lastZoom = ZoomKind::None; // a zoom after the pan is one of its own
        const qint64 lastTime = m_store->lastTime();
        m_start = m_pressStart - qint64(std::llround((pos.x() - m_pressPos.x()) * m_scale));
        if (double(m_start) + double(m_plotWidth) * m_scale > double(lastTime)) {
            m_followMode = 2;
            m_start = lastTime - qint64(double(m_plotWidth) * m_scale);
        }
        m_start = std::max(m_start, m_store->headTime());
        repaint();
        return;
    }
    qint64 p = m_pressCursorPx + qint64(std::llround(pos.x() - m_pressPos.x()));
    p = p <= 0 ? 1 : std::min<qint64>(p, m_plotWidth - 1);
    const qint64 value = m_measurementType == 1 ? qint64(double(p) * m_scale + double(m_start)) : p;
    (m_hoveredCursor == 0 ? m_cursor1 : m_cursor2) = value;
    repaint(false);
}

void WaveformView::release()
{
    m_pressButton = Qt::NoButton;
}

void WaveformView::wheelAt(const QPointF& pos, bool zoomOut)
{
    if (!m_store)
        return;
    const double anchor = pos.x() - ChartLayout::kLeft;
    if (!(anchor > 0 && anchor < double(m_plotWidth)) || m_store->lastTime() <= 0)
        return;
    const ZoomState before{m_start, m_scale, m_followMode};
    const bool remembered = rememberZoom(ZoomKind::Wheel, before);
    m_followMode = 0;
    const double s = m_scale;
    double next = std::min(zoomScale(s, zoomOut), maxScale());
    const qint64 head = m_store->headTime(), lastTime = m_store->lastTime();
    const double W = double(m_plotWidth);
    double start = std::max(double(m_start) - (next - s) * anchor, double(head));
    if (start + W * next > double(std::max<qint64>(lastTime, 500))) {
        start = double(lastTime) - W * next;
        if (start < double(head)) {
            start = double(head);
            next = (double(lastTime) - double(head)) / W;
            m_followMode = 1;
        } else {
            m_followMode = 2;
        }
    }
    // A recording shorter than the plot would give a scale of 0.
    m_scale = std::max(0.05, std::min(next, maxScale()));
    m_start = qint64(std::floor(start));
    // Out beyond the whole recording or in beyond the finest scale: nothing
    // to go back from.
    if (remembered && m_start == before.start && m_scale == before.scale &&
        m_followMode == before.followMode) {
        m_zoomHistory.pop_back();
        m_lastZoom = ZoomKind::None;
        if (m_zoomHistory.empty())
            emit canZoomBackChanged();
        return;
    }
    repaint();
}

void WaveformView::mousePressEvent(QMouseEvent* e)
{
    pressAt(e->localPos(), e->button());
    e->accept();
}

void WaveformView::mouseMoveEvent(QMouseEvent* e)
{
    if (e->buttons() & Qt::LeftButton)
        dragTo(e->localPos());
    e->accept();
}

void WaveformView::mouseReleaseEvent(QMouseEvent* e)
{
    release();
    e->accept();
}

void WaveformView::wheelEvent(QWheelEvent* e)
{
    wheelAt(e->position(), e->angleDelta().y() < 0);
    e->accept();
}

void WaveformView::hoverMoveEvent(QHoverEvent* e)
{
    hoverAt(e->posF());
}

void WaveformView::hoverLeaveEvent(QHoverEvent*)
{
    hoverLeave();
}

bool WaveformView::event(QEvent* e)
{
    if (e->type() == QEvent::LanguageChange) {
        repaint();
        emitTip();
    }
    return QQuickPaintedItem::event(e);
}

bool WaveformView::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::LanguageChange && watched == QCoreApplication::instance()) {
        // The statistics panel is built again in the new language, with
        // empty figures until they are read.
        repaint();
        emitTip();
    }
    return QQuickPaintedItem::eventFilter(watched, e);
}

// ---------------------------------------------------------------- window

WaveformView::LayerState WaveformView::layerState()
{
    LayerState st;
    WaveformData& s = *m_store;
    {
        std::shared_lock<std::shared_mutex> lock(s.lock());
        st.count = s.count();
        st.lastTime = s.lastTime();
    }
    st.start = m_start;
    st.scale = m_scale;
    quint64 h = quint64(m_auxiliaryChart) | quint64(m_showWithZero) << 1 | quint64(m_decimals) << 2;
    for (int c = 0; c < ChannelCount; ++c) {
        const ChannelStyle cs = channelStyle(c);
        h = h * 1000003u ^ (quint64(cs.colour.rgba()) << 8 | quint64(cs.lineWidth) << 2 |
                            quint64(cs.shadow) << 1 | quint64(cs.visible));
    }
    st.styles = h;
    const qint64 t1 = qint64(std::ceil(double(m_start) + double(m_plotWidth) * m_scale));
    for (int c = 0; c < ChannelCount; ++c) {
        if (!visible(c))
            continue;
        const WindowAnswer a = windowQuery(c, m_start, t1, WantMinMax);
        st.has[size_t(c)] = a.r.found;
        st.lo[size_t(c)] = a.r.min;
        st.hi[size_t(c)] = a.r.max;
    }
    return st;
}

void WaveformView::waveformDataUpdate()
{
    // A view out of sight (the PD page's chart tab while hidden) catches up
    // once it is shown, instead of following every refresh of the store.
    if (!m_hasUpdate) {
        m_dataStale = true;
        return;
    }
    const bool hadLayer = m_layerValid && m_layerState.count > 0;
    clearCaches();
    if (!m_store)
        return;
    const qint64 head = m_store->headTime(), lastTime = m_store->lastTime();
    if (m_followMode == 1) {
        fitWhole();
    } else if (m_followMode == 2) {
        m_start = std::max(head, lastTime - qint64(double(m_plotWidth) * m_scale));
    }
    // Following a long recording, a refresh often adds less than a pixel
    // column and moves no edge of the window by a pixel: the traces would be
    // drawn again as they are. Keep them unless the ranges, the styles or the
    // window changed, so such a refresh costs the light layer only.
    if (hadLayer && m_hasUpdate) {
        const LayerState& was = m_layerState;
        const LayerState now = layerState();
        const double pixel = was.scale;
        // A range that moved its traces by less than half a pixel (energy and
        // capacity grow with every sample) leaves them where they are.
        bool sameRanges = now.has == was.has;
        for (int c = 0; c < ChannelCount && sameRanges; ++c) {
            if (!now.has[size_t(c)])
                continue;
            const double span = double(was.hi[size_t(c)]) - double(was.lo[size_t(c)]);
            const double moved = std::max(std::fabs(double(now.lo[size_t(c)]) - double(was.lo[size_t(c)])),
                                          std::fabs(double(now.hi[size_t(c)]) - double(was.hi[size_t(c)])));
            sameRanges = moved == 0 || (span > 0 && 1.3 * moved / span * double(m_plotHeight) < 0.5);
        }
        if (now.styles == was.styles && now.start == was.start && sameRanges && now.lastTime > was.lastTime &&
            double(now.lastTime - was.lastTime) < pixel &&
            std::fabs(now.scale - was.scale) * double(m_plotWidth) < pixel) {
            m_layerValid = true;
            statisticsDirty();
            update();
            emitTip();
            return;
        }
    }
    repaint();
    // The labels change in the same frame as the traces, not in one of their own.
    emitTip();
}

void WaveformView::fitWhole()
{
    const qint64 head = m_store->headTime(), lastTime = m_store->lastTime();
    m_start = head > 0 ? head : 0;
    if (m_plotWidth <= 0)
        return;
    // Hundredths of a millisecond per pixel, rounded up: rounded to the
    // nearest, the newest samples of the recording could fall off the right
    // edge of a view that claims to show it whole.
    const double s = std::ceil(100.0 * double(lastTime - m_start) / double(m_plotWidth) - 1e-9) / 100.0;
    m_scale = std::min(s, maxScale());
}

bool WaveformView::rememberZoom(ZoomKind kind, const ZoomState& was)
{
    if (kind != ZoomKind::Other && kind == m_lastZoom)
        return false;
    m_lastZoom = kind;
    const bool had = !m_zoomHistory.empty();
    // Enough to walk back a whole session of zooming, never a growing list.
    constexpr size_t kKept = 64;
    if (m_zoomHistory.size() == kKept)
        m_zoomHistory.erase(m_zoomHistory.begin());
    m_zoomHistory.push_back(was);
    if (!had)
        emit canZoomBackChanged();
    return true;
}

void WaveformView::forgetZooms()
{
    m_lastZoom = ZoomKind::None;
    if (m_zoomHistory.empty())
        return;
    m_zoomHistory.clear();
    emit canZoomBackChanged();
}

void WaveformView::zoomToFit()
{
    if (!m_store || m_plotWidth <= 0)
        return;
    const ZoomState before{m_start, m_scale, m_followMode};
    m_followMode = 1;
    fitWhole();
    // A view that fits already is no zoom to go back from.
    if (before.followMode == 1 && before.start == m_start && before.scale == m_scale)
        return;
    rememberZoom(ZoomKind::Other, before);
    repaint();
}

bool WaveformView::zoomBack()
{
    if (!m_store || m_zoomHistory.empty())
        return false;
    const ZoomState was = m_zoomHistory.back();
    m_zoomHistory.pop_back();
    m_lastZoom = ZoomKind::None;
    m_start = was.start;
    m_scale = was.scale;
    m_followMode = was.followMode;
    if (m_zoomHistory.empty())
        emit canZoomBackChanged();
    repaint();
    return true;
}

double WaveformView::maxScale() const
{
    // 18 s per pixel shows six hours on a wide screen: a longer recording
    // raises the limit so that it still fits the plot as a whole.
    double fits = 0;
    if (m_store && m_plotWidth > 0)
        fits = std::ceil(double(m_store->lastTime() - m_store->headTime()) / double(m_plotWidth));
    return std::max(double(kMaxScale), fits);
}

void WaveformView::wheelChanged(bool up)
{
    wheelAt(QPointF(ChartLayout::kLeft + m_plotWidth / 2.0, 0), up);
}

void WaveformView::setShowStart(qint64 showStart)
{
    if (!m_store)
        return;
    const qint64 head = m_store->headTime(), lastTime = m_store->lastTime();
    m_followMode = 0;
    m_lastZoom = ZoomKind::None;
    m_start = std::max(showStart, head);
    if (double(m_start) + double(m_plotWidth) * m_scale > double(lastTime)) {
        m_followMode = 2;
        m_start = std::max(head, lastTime - qint64(double(m_plotWidth) * m_scale));
    }
    repaint();
}

void WaveformView::setShowRange(qint64 showStart, qint64 showEnd)
{
    if (!m_store || m_plotWidth <= 0)
        return;
    rememberZoom(ZoomKind::Range, {m_start, m_scale, m_followMode});
    applyView(std::min(showStart, showEnd), std::max(showStart, showEnd));
}

void WaveformView::centreOn(double timeMs)
{
    if (!m_store || m_plotWidth <= 0 || !std::isfinite(timeMs))
        return;
    setShowStart(qint64(std::floor(timeMs - double(m_plotWidth) * m_scale / 2)));
}

void WaveformView::applyView(qint64 begin, qint64 end)
{
    if (m_plotWidth <= 0)
        return;
    const qint64 head = m_store->headTime(), lastTime = m_store->lastTime();
    m_followMode = end < lastTime ? 0 : 2;
    m_start = std::max(begin, head);
    // A range that starts past the newest sample keeps a usable scale.
    const double s = double(std::min(end, lastTime) - m_start) / double(m_plotWidth);
    m_scale = std::max(0.05, std::min(maxScale(), s));
    repaint();
}

void WaveformView::dataClear()
{
    if (!m_store)
        return;
    m_store->clearData();
    forgetZooms();
    m_start = 0;
    m_followMode = 2;
    m_hoveredMarker = -1;
    m_markers.clear();
    m_markersBuilding.clear();
    clearCaches();
    emitTip();
    repaint();
}

void WaveformView::mainInit() {}

void WaveformView::refreshTipText()
{
    if (m_store)
        emitTip();
}

void WaveformView::emitTip()
{
    if (!m_store)
        return;
    QJsonObject tip;
    qint64 samples;
    {
        std::shared_lock<std::shared_mutex> lock(m_store->lock());
        samples = m_store->channelCount(Voltage);
    }
    tip.insert(QStringLiteral("tValue"),
               m_store->startTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    tip.insert(QStringLiteral("pValue"), QString::number(samples));
    tip.insert(QStringLiteral("offline"), m_store->isOffline());
    emit setTipText(tip);
}

void WaveformView::setMeasurementType(int type)
{
    if (type == m_measurementType || m_measurementType > 1)
        return;
    const qint64 lastTime = m_store ? m_store->lastTime() : 0;
    const bool haveData = m_store && m_store->count() > 0;
    for (qint64* c : {&m_cursor1, &m_cursor2}) {
        if (type == 1) {
            const qint64 t = qint64(double(*c) * m_scale + double(m_start));
            // Before any data there is no last time to limit to: keep the
            // converted time instead of collapsing both cursors at 0.
            *c = std::max<qint64>(haveData ? std::min(t, lastTime) : t, 0);
        } else {
            const qint64 px = qint64(double(*c - m_start) / m_scale);
            *c = std::max<qint64>(std::min(px, m_plotWidth), 0);
        }
    }
    m_measurementType = type;
    repaint(false);
}

// ---------------------------------------------------------------- statistics

QJsonObject WaveformView::windowStatistics(int channel)
{
    if (!m_store)
        return statisticObject(channel, 0, 0, 0, 0);
    const qint64 t1 = qint64(double(m_start) + double(m_plotWidth) * m_scale);
    return intervalStatistics(*m_store, channel, m_start, t1);
}

std::pair<qint64, qint64> WaveformView::cursorTimes() const
{
    const qint64 a = cursorTime(0), b = cursorTime(1);
    return {std::min(a, b), std::max(a, b)};
}

QVariantList WaveformView::cursorSpan() const
{
    if (!m_cursorsShow || !m_store)
        return {};
    const auto [t0, t1] = cursorTimes();
    return {double(t0), double(t1)};
}

QJsonObject WaveformView::cursorStatistics(int channel)
{
    // Hidden cursors measure nothing: the zero object.
    if (!m_cursorsShow || !m_store)
        return statisticObject(channel, 0, 0, 0, 0);
    const auto [t0, t1] = cursorTimes();
    return intervalStatistics(*m_store, channel, t0, t1);
}

QJsonObject WaveformView::getVoltageWindowStatistics()
{
    return windowStatistics(Voltage);
}
QJsonObject WaveformView::getElectricWindowStatistics()
{
    return windowStatistics(Current);
}
QJsonObject WaveformView::getPowerWindowStatistics()
{
    return windowStatistics(Power);
}
QJsonObject WaveformView::getVoltageCursorsStatistics()
{
    return cursorStatistics(Voltage);
}
QJsonObject WaveformView::getElectricCursorsStatistics()
{
    return cursorStatistics(Current);
}
QJsonObject WaveformView::getPowerCursorsStatistics()
{
    return cursorStatistics(Power);
}

void WaveformView::jumpToExtremum(QString seriesName, int scope, bool findMax)
{
    if (!m_store)
        return;
    const int channel = seriesName == QLatin1String("voltage")    ? Voltage
                        : seriesName == QLatin1String("electric") ? Current
                        : seriesName == QLatin1String("power")    ? Power
                                                                  : -1;
    if (channel < 0)
        return;
    WaveformData& s = *m_store;
    qint64 t0, t1;
    switch (scope) {
    case 0:
        t0 = s.headTime();
        t1 = s.lastTime();
        break;
    case 1:
        t0 = m_start;
        t1 = qint64(double(m_start) + double(m_plotWidth) * m_scale);
        break;
    case 2: {
        if (!m_cursorsShow)
            return;
        std::tie(t0, t1) = cursorTimes();
        break;
    }
    default:
        return;
    }
    if (!(t0 < t1))
        return;
    qint64 te, period;
    qint64 head, lastTime;
    {
        std::shared_lock<std::shared_mutex> lock(s.lock());
        if (s.count() == 0)
            return;
        const qint64 i = findExtremum(s, channel, t0, t1, findMax);
        if (i < 0)
            return;
        const qint64* times = s.times();
        const qint64 n = s.count();
        te = times[i];
        if (n == 1)
            period = std::max(1, s.rate() > 0 ? 1000 / s.rate() : 1);
        else if (i + 1 < n)
            period = times[i + 1] - times[i];
        else
            period = times[i] - times[i - 1];
        period = std::max<qint64>(period, 1);
        head = s.headTime();
        lastTime = s.lastTime();
    }
    const qint64 duration = std::max<qint64>(1, lastTime - head);
    const qint64 span = std::max<qint64>(1, std::min(std::max<qint64>(1000, 200 * period), duration));
    qint64 begin, end;
    if (span < duration) {
        const qint64 left = te - span / 2;
        if (left < head) {
            begin = head;
            end = head + span;
        } else {
            begin = left;
            end = te + span / 2;
            if (end > lastTime) {
                end = lastTime;
                begin = lastTime - span;
            }
        }
    } else {
        begin = head;
        end = lastTime;
    }
    if (m_plotWidth > 0)
        rememberZoom(ZoomKind::Other, {m_start, m_scale, m_followMode});
    applyView(begin, end);
}

// ---------------------------------------------------------------- screenshot

bool WaveformView::saveScreenshot(QString path)
{
    const QSize size{int(width()), int(height())};
    if (size.isEmpty())
        return false;
    QImage image(size, QImage::Format_RGB32);
    image.fill(ViewStyle::screenshotBack);
    {
        std::lock_guard<std::mutex> lock(m_paintMutex);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        // The grid alone: a screenshot has its own background colour.
        if (m_auxiliaryChart)
            AxisPainter::drawGrid(p, m_auxRect);
        AxisPainter::drawGrid(p, m_mainRect);
        drawTimeAxis(p);
        Hold<WaveformData> hold;
        if (m_store && !m_store->closing.load())
            hold = m_store->hold();
        if (hold) {
            if (!m_extremaVisible)
                m_hoveredMarker = -1;
            drawLayer(p, false);
            drawOverlay(p, false);
            Screenshot::drawStatisticsBox(
                p, *m_store, m_start, ceilTime(double(m_start) + double(m_plotWidth) * m_scale),
                QPointF(ChartLayout::kLeft, double(ChartLayout::kTop + m_plotHeight)));
        }
    }
    if (m_tipPending) {
        m_tipPending = false;
        emitTip();
    }
    path = repairPath(path);
    if (!Screenshot::write(image, path)) {
        emit screenshotFailed(path);
        return false;
    }
    emit screenshotSaved(tr("保存截图：") + path);
    return true;
}

} // namespace kvq::view
