#pragma once

// The overview strip under the main waveform: one channel of the whole
// recording at a glance, the part the main view shows, and the mouse to move
// that part (drag it), choose a new one (drag beside it) or zoom (wheel).
// It never changes the view itself: it asks through its signals, which the
// page wires to the view, and repaints when the view has drawn.
//
// GUI thread only. The overview trace is kept in an image and drawn again
// only when the channel, its range or colour, the width change, or when new
// data covers more than one pixel of the strip.

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>

#include <functional>

namespace kvq::waveform {
class WaveformData;
}

namespace kvq::view {

class ChannelStyles;
class WaveformView;

class WaveformScrollbar : public QQuickPaintedItem {
    Q_OBJECT
    // The main view whose window the strip marks.
    Q_PROPERTY(kvq::view::WaveformView* view READ view WRITE setView NOTIFY viewChanged)

public:
    // As the view's: the store at construction and the successor of one
    // that goes; without it the strip follows setStore alone.
    using StoreSource = std::function<waveform::WaveformData*()>;

    explicit WaveformScrollbar(StoreSource source = {}, QQuickItem* parent = nullptr);

    // Draws `store` from now on (null: nothing); the same store again changes nothing.
    void setStore(waveform::WaveformData* store);
    waveform::WaveformData* store() const { return m_store; }

    // The strip draws the first channel that `styles` shows in its colour
    // and follows its changes (null: the default styles).
    void setStyles(ChannelStyles* styles);
    ChannelStyles* styles() const { return m_styles; }

    WaveformView* view() const { return m_view; }
    void setView(WaveformView* view);

    void paint(QPainter* painter) override;

    // The state of the last paint, for the page and tests.
    int channel() const { return m_channel; }
    float rangeMin() const { return m_rangeMin; }
    float rangeMax() const { return m_rangeMax; }
    double msPerPx() const { return m_msPerPx; }
    qint64 overviewStart() const { return m_overviewStart; }
    QRectF windowRect() const { return m_windowRect; }
    const QImage& overview() const { return m_overview; }
    int overviewRenders() const { return m_renders; }

    // Mouse input as the item receives it; public for tests.
    void pressAt(const QPointF& pos);
    void moveTo(const QPointF& pos);
    void release();
    void wheel(int angleDeltaY);

signals:
    void viewChanged();
    void moveShowStart(qint64 showStart);
    void setShowRange(qint64 showStart, qint64 showEnd);
    void wheelChanged(bool up);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void bind(waveform::WaveformData* store);
    void viewMoved();
    void storeGone();
    // Chooses the channel and its range; false when there is nothing to draw.
    bool chooseChannel();
    void renderOverview(qint64 lastTime);
    void drawLabels(QPainter& p, qint64 lastTime) const;
    void drawWindow(QPainter& p);

    StoreSource m_source;
    QPointer<waveform::WaveformData> m_store;
    QPointer<WaveformView> m_view;
    QPointer<ChannelStyles> m_styles;
    int m_channel = 0;
    float m_rangeMin = 0, m_rangeMax = 0;
    qint64 m_lastDrawn = 0;
    QColor m_traceColour;
    QImage m_overview;
    bool m_repaintNeeded = true;
    QRectF m_windowRect;
    double m_msPerPx = 0;
    qint64 m_overviewStart = 0;
    int m_mode = 0; // 0 idle, 1 dragging the window, 2 selecting a range
    int m_pressX = -1, m_currentX = -1;
    qint64 m_pressStart = 0;
    double m_stripWidth = 0, m_overviewHeight = 0;
    int m_renders = 0;
    // The view's window as the strip last drew it.
    struct WindowKey {
        qint64 start = -1;
        double scale = 0;
        int followMode = -1;
        qint64 plotWidth = -1;
        bool operator==(const WindowKey& o) const
        {
            return start == o.start && scale == o.scale && followMode == o.followMode &&
                   plotWidth == o.plotWidth;
        }
    };
    WindowKey m_drawnWindow;
    WindowKey viewWindow() const;
    // New data since the overview was drawn reaches at least one more pixel.
    bool coversNewPixel(qint64 lastTime) const { return m_msPerPx < double(lastTime - m_lastDrawn); }
};

} // namespace kvq::view
