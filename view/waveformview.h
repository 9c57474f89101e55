#pragma once

// The painted waveform of a sample store: main and auxiliary chart, time and
// value axes, traces reduced to pixel columns through the store's min-max
// summaries, the measurement cursors T1/T2 with their read-outs, the read-out
// under the mouse, window and global extremum markers and screenshots.
//
// The item holds the state (window, zoom history, cursors, hover), lays the
// charts out (viewmath) and orders the parts that draw: the axes
// (AxisPainter), the traces (TracePainter), the light overlay of cursors,
// read-outs and markers (Overlay) and what a screenshot adds (Screenshot).
// The figures it shows come from waveform/statistics.
//
// Everything runs on the GUI thread. The view never keeps a pointer into the
// store's arrays between two reads (they move when they grow): only indexes,
// times and values. Traces, axes and the background are drawn into a layer
// that is kept until the data, the window or the layout change, so that
// moving the mouse repaints only the light things on top of it.

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QVariantList>

#include <array>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "view/axispainter.h"
#include "view/channelstyles.h"
#include "view/overlay.h"
#include "view/tracepainter.h"
#include "view/viewmath.h"
#include "waveform/statistics.h"
#include "waveform/waveformdata.h"

namespace kvq::view {

class WaveformView : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(bool hasUpdate READ hasUpdate WRITE setHasUpdate NOTIFY hasUpdateChanged)
    Q_PROPERTY(bool cursorsShow READ cursorsShow WRITE setCursorsShow NOTIFY cursorsShowChanged)
    Q_PROPERTY(
        int showAxisMaxCount READ showAxisMaxCount WRITE setShowAxisMaxCount NOTIFY showAxisMaxCountChanged)
    Q_PROPERTY(bool extremaVisible READ extremaVisible WRITE setExtremaVisible NOTIFY extremaVisibleChanged)
    Q_PROPERTY(bool canZoomBack READ canZoomBack NOTIFY canZoomBackChanged)
    // Display settings of this view, set where it is declared.
    Q_PROPERTY(bool auxiliaryChart READ auxiliaryChart WRITE setAuxiliaryChart NOTIFY auxiliaryChartChanged)
    Q_PROPERTY(bool showWithZero READ showWithZero WRITE setShowWithZero NOTIFY showWithZeroChanged)
    Q_PROPERTY(int decimals READ decimals WRITE setDecimals NOTIFY decimalsChanged)

public:
    // Where the view finds a sample store on its own: at construction and,
    // when its store goes away, its successor (none: the view is unbound
    // then and waits for setStore).
    using StoreSource = std::function<waveform::WaveformData*()>;

    explicit WaveformView(StoreSource source = {}, QQuickItem* parent = nullptr);
    ~WaveformView() override;

    // Shows `store` from now on (null: nothing); the store that was shown
    // is let go. The same store again changes nothing.
    void setStore(waveform::WaveformData* store);
    // Draws each channel as `styles` says from now on and follows its
    // changes (null: every channel in its default style).
    void setStyles(ChannelStyles* styles);
    ChannelStyles* styles() const { return m_styles; }

    bool hasUpdate() const { return m_hasUpdate; }
    void setHasUpdate(bool on);
    bool cursorsShow() const { return m_cursorsShow; }
    void setCursorsShow(bool on);
    int showAxisMaxCount() const { return m_showAxisMaxCount; }
    void setShowAxisMaxCount(int count);
    bool extremaVisible() const { return m_extremaVisible; }
    void setExtremaVisible(bool on);
    // Whether zoomBack() has a view to return to.
    bool canZoomBack() const { return !m_zoomHistory.empty(); }
    // The lines D+, D-, CC1 and CC2 and the axes beyond the main chart's
    // room go to a chart of their own below it.
    bool auxiliaryChart() const { return m_auxiliaryChart; }
    // Value axes start at zero instead of fitting the values.
    bool showWithZero() const { return m_showWithZero; }
    void setShowWithZero(bool on);
    // Decimals of the extremum markers' values (energy and capacity: at least four).
    int decimals() const { return m_decimals; }
    void setDecimals(int decimals);

    void paint(QPainter* painter) override;

    // The view window and layout, for the scroll bar, the page and tests.
    qint64 start() const { return m_start; }
    double scale() const { return m_scale; }
    int followMode() const { return m_followMode; }
    qint64 plotWidth() const { return m_plotWidth; }
    qint64 plotHeight() const { return m_plotHeight; }
    QRect mainRect() const { return m_mainRect; }
    QRect auxRect() const { return m_auxRect; }
    int mainRightAxes() const { return m_mainRightAxes; }
    qint64 cursor(int k) const { return k == 0 ? m_cursor1 : m_cursor2; }
    // What the "T2 - T1" box shows: the cursors' distance in ms and the
    // capacity (Ah) and energy (Wh) of the bound store between them, as the
    // last paint found them.
    using CursorDifference = view::CursorDifference;
    CursorDifference cursorDifference() const;
    int measurementType() const { return m_measurementType; }
    int hoveredMarker() const { return m_hoveredMarker; }
    int hoveredCursor() const { return m_hoveredCursor; }
    const std::vector<ExtremumMarker>& markers() const { return m_markers; }
    waveform::WaveformData* store() const { return m_store; }
    static constexpr int kMaxScale = 18000;
    // The largest ms per pixel: kMaxScale, or what fits the whole recording.
    double maxScale() const;

    // Mouse input as the item receives it; public so that tests and the
    // benchmark drive the view without a window.
    void hoverAt(const QPointF& pos);
    void hoverLeave();
    void pressAt(const QPointF& pos, Qt::MouseButton button = Qt::LeftButton);
    void dragTo(const QPointF& pos);
    void release();
    void wheelAt(const QPointF& pos, bool zoomOut);

    // The hit test of the extremum markers at an item position (-1: none).
    int markerAt(const QPointF& pos) const;
    // Forgets the traces drawn so far, as a data update does.
    void invalidate();

public slots:
    void legendChanged();
    void waveformDataUpdate();
    void waveformDestroy();
    void onWidthChanged();
    QJsonObject getVoltageWindowStatistics();
    QJsonObject getElectricWindowStatistics();
    QJsonObject getPowerWindowStatistics();
    QJsonObject getVoltageCursorsStatistics();
    QJsonObject getElectricCursorsStatistics();
    QJsonObject getPowerCursorsStatistics();
    // The cursors' span [T_min, T_max] in ms on the store's time base, or an
    // empty list while the cursors are hidden (what an export between them takes).
    QVariantList cursorSpan() const;
    // Makes this view the one the scroll bar follows.
    virtual void mainInit();
    void wheelChanged(bool up);
    void setAuxiliaryChart(bool auxiliaryChart);
    void setShowStart(qint64 showStart);
    void setShowRange(qint64 showStart, qint64 showEnd);
    void setMeasurementType(int type);
    // False when the image could not be written.
    bool saveScreenshot(QString path);
    void refreshTipText();
    void dataClear();
    void jumpToExtremum(QString seriesName, int scope, bool findMax);
    // The whole recording in the plot, which then keeps fitting it as data
    // arrives. The view before it is remembered for zoomBack().
    void zoomToFit();
    // Back to the view before the last zoom, exactly as it was (start, scale
    // and following); false when there is none. Wheel steps in a row, and
    // ranges set in a row from the scroll bar, are one zoom each.
    bool zoomBack();
    // Shows the time `timeMs` in the middle of the plot at the zoom it has
    // (nearer an end of the recording: as near the middle as the recording allows).
    void centreOn(double timeMs);

signals:
    // The view's window (start, scale or plot width) changed: what lies
    // along its time axis (the message lane) is drawn again.
    void windowChanged();
    void hasUpdateChanged();
    void cursorsShowChanged();
    void showAxisMaxCountChanged();
    void extremaVisibleChanged();
    void canZoomBackChanged();
    void auxiliaryChartChanged();
    void showWithZeroChanged();
    void decimalsChanged();
    void setMouseMoveState(bool move);
    void setTipText(QJsonObject js);
    void updateComplete();
    // A screenshot could not be written (the page shows it in the log).
    void screenshotFailed(QString path);
    // A screenshot has been written: the line for the log panel, with its path.
    void screenshotSaved(QString message);
    // The window and cursor statistics may read differently: the data, the
    // store, the window, the cursors or the language changed. At most once a
    // second, from a timer of its own, whether or not the view is drawn; not
    // at all while nothing changes.
    void statisticsChanged();
    // New samples of the store have been taken in and go out with the next
    // frame (at most eight times a second): the overview strip repaints in the
    // same frame.
    void dataShown();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void hoverMoveEvent(QHoverEvent* e) override;
    void hoverLeaveEvent(QHoverEvent* e) override;

private:
    struct WindowEntry;
    // The window query of waveform/statistics, kept per channel for the
    // paint that asks it several times (range, markers, layer state).
    struct WindowAnswer {
        waveform::WindowResult r;
        ExtremumPoint firstMin;
        ExtremumPoint firstMax;
    };

    void layout();
    void renderBackground();
    // The size of the background and the layer: the item's in device pixels.
    QSize deviceSize() const;
    void drawTimeAxis(QPainter& p);
    void drawLayer(QPainter& p, bool live);
    void drawOverlay(QPainter& p, bool live);
    ChartAxis valueAxis(QPainter& p, int series, const QRect& chart, bool left, int slot, double lo,
                        double hi, double headroom);
    ChartLayout chartLayout() const { return {m_plotWidth, m_plotHeight, m_mainRect, m_auxRect}; }
    void buildMarker(int series, const QRect& chart, const ChartAxis& axis);
    OverlayFrame overlayFrame() const;
    WindowAnswer windowQuery(int series, qint64 t0, qint64 t1, int want);
    TraceWindow traceWindow() const { return {m_start, m_scale, QSize(int(m_plotWidth), int(m_plotHeight))}; }
    double cursorPixel(int k) const;
    qint64 cursorTime(int k) const;
    std::pair<qint64, qint64> cursorTimes() const; // the smaller first
    QJsonObject windowStatistics(int channel);
    QJsonObject cursorStatistics(int channel);
    void applyView(qint64 begin, qint64 end);
    // The zoom history: the view `was` that a zoom of the given kind
    // replaces is kept unless the zoom continues one of the same kind (false then).
    enum class ZoomKind { None, Wheel, Range, Other };
    struct ZoomState {
        qint64 start = 0;
        double scale = 10;
        int followMode = 1;
    };
    bool rememberZoom(ZoomKind kind, const ZoomState& was);
    void forgetZooms();
    // Start and scale that show the whole recording.
    void fitWhole();
    void bind(waveform::WaveformData* store);
    void clearCaches();
    // A repaint for a change of state; `statistics` false for one that no
    // figure depends on (the pointer hovering).
    void repaint(bool layerToo = true, bool statistics = true);
    void statisticsDirty();
    // The store announced new samples: taken in now or, within 125 ms of the
    // last time, when they are over.
    void dataArrived();
    void showData();
    void emitTip();
    // The styles changed: the legend and axes are laid out again and the
    // traces drawn again, as after new data.
    void stylesChanged();
    ChannelStyle channelStyle(int series) const;
    bool visible(int series) const;
    QString channelName(int series) const;

    StoreSource m_source;
    QPointer<waveform::WaveformData> m_store;
    QPointer<ChannelStyles> m_styles;

    Qt::MouseButton m_pressButton = Qt::NoButton;
    QPointF m_pressPos;
    qint64 m_pressStart = 0;
    qint64 m_cursor1 = 50;
    qint64 m_cursor2 = 300;
    bool m_cursorsShow = false;
    qint64 m_pressCursorPx = -1;
    int m_hoveredCursor = -1;
    int m_lastHoveredCursor = 0;
    int m_mainRightAxes = 0;
    int m_rightAxisCounter = 0;
    double m_headroomStep = 0;
    int m_showAxisMaxCount = 0;
    float m_cursorEnergy[2] = {0, 0};
    float m_cursorCapacity[2] = {0, 0};
    // Serialises drawing passes of this view (live paints and screenshots).
    std::mutex m_paintMutex;
    // Device pixels per item pixel of the painter of the last live paint.
    QSizeF m_deviceScale{1, 1};
    AxisPainter m_axes;
    QRect m_mainRect;
    QRect m_auxRect;
    qint64 m_plotWidth = 0;
    qint64 m_plotHeight = 0;
    qint64 m_start = 0;
    double m_scale = 10;
    int m_followMode = 1;
    int m_measurementType = 0;
    QElapsedTimer m_completeTimer;
    QTimer m_statisticsTimer;
    QTimer m_liveTimer;
    QElapsedTimer m_liveShown;
    QElapsedTimer m_statisticsShown;
    bool m_hasUpdate = false;
    bool m_dataStale = false; // data changed while hasUpdate was off
    QPointF m_mousePos{-1, -1};
    int m_hoveredMarker = -1;
    std::vector<ExtremumMarker> m_markers;
    std::vector<ExtremumMarker> m_markersBuilding;
    Overlay m_overlay;
    std::array<std::unique_ptr<WindowEntry>, 10> m_windowCache;
    TracePainter m_traces;
    bool m_extremaVisible = true;
    bool m_auxiliaryChart = false;
    bool m_showWithZero = false;
    int m_decimals = 4;
    std::vector<ZoomState> m_zoomHistory;
    ZoomKind m_lastZoom = ZoomKind::None;
    // The window windowChanged last announced.
    qint64 m_announcedStart = -1;
    double m_announcedScale = 0;
    qint64 m_announcedWidth = -1;

    // The layer of background, time axis, traces and value axes of the last
    // live paint, and whether it still shows the current state.
    QImage m_layer;
    bool m_layerValid = false;
    int m_layerHovered = -1;
    // What the traces of the layer were drawn from.
    struct LayerState {
        qint64 start = 0, count = 0, lastTime = 0;
        double scale = 0;
        quint64 styles = 0;
        std::array<bool, 10> has{};
        std::array<float, 10> lo{}, hi{};
    };
    LayerState layerState();
    LayerState m_layerState;
    // Emitted once the painter is done with the view.
    bool m_tipPending = false;
    bool m_completePending = false;
};

} // namespace kvq::view
