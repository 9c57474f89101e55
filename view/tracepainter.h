#pragma once

// The traces of the view: each channel reduced to pixel columns through the
// store's min-max summaries (or drawn through its samples when zoomed in far
// enough), with its shade, into the layer that is kept between frames. It
// remembers the columns of its last drawing, which the read-outs and the
// marker hit test read instead of asking the store again.

#include "view/viewmath.h"
#include "waveform/waveformdata.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QSize>

#include <array>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace kvq::view {

struct ChannelStyle;

// The time window the traces are drawn for, and the plot's size in pixels.
struct TraceWindow {
    qint64 start = 0;
    double scale = 10; // ms per pixel
    QSize plot;
};

class TracePainter {
public:
    TracePainter();
    ~TracePainter();
    TracePainter(const TracePainter&) = delete;
    TracePainter& operator=(const TracePainter&) = delete;

    // One channel in `chart` on `axis`; `hovered` draws it brighter and
    // wider. Takes the read lock.
    void draw(QPainter& p, const waveform::WaveformData& store, int series, const QRect& chart,
              const ChartAxis& axis, const ChannelStyle& style, bool hovered, const TraceWindow& window);
    // Min and max of the pixel column at `xr` (from the plot's left edge) of
    // the last drawing, when it still shows the store's data and `window`
    // (the caller holds the read lock).
    bool cachedColumn(const waveform::WaveformData& store, int series, const TraceWindow& window, double xr,
                      float& lo, float& hi) const;
    // Forgets the columns and bucket edges (a data change, another store).
    void clear();

    // Fills the columns with an opaque colour; neighbours share their common band.
    static void fillColumns(QPainter& p, const std::vector<QRect>& columns, const QColor& colour);

private:
    struct ColumnEntry;
    struct Stroke;
    // A line through the samples (zoomed in far enough), or pixel columns
    // from the summaries; both add to `shade` and release the read lock.
    void drawPoints(QPainter& p, Stroke& t, std::shared_lock<std::shared_mutex>& lock, qint64 i0, qint64 i1,
                    QPainterPath& shade);
    void drawColumns(QPainter& p, Stroke& t, std::shared_lock<std::shared_mutex>& lock, QPainterPath& shade);
    static void fillShade(QPainter& p, const Stroke& t, const QPainterPath& shade);
    const std::vector<qint64>& bucketEdges(const waveform::WaveformData& s, const TraceWindow& window,
                                           int bucket, qint64 width, double windowEnd, double stop);

    std::array<std::unique_ptr<ColumnEntry>, waveform::ChannelCount> m_columns;
    // Sample index at every bucket edge of the current paint.
    struct EdgeKey {
        bool valid = false;
        qint64 start = 0;
        double scale = 0;
        int bucket = 0;
        qint64 width = 0, count = 0, lastTime = 0;
    };
    EdgeKey m_edgeKey;
    std::vector<qint64> m_edges;
};

} // namespace kvq::view
