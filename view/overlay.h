#pragma once

// The light things drawn over the layer of traces in every frame: the
// measurement cursors T1/T2 with their read-outs and the "T2 - T1" box, the
// read-out under the mouse, the window and global extremum markers with the
// hovered trace's detail panel, and the hit test that finds the trace under
// the mouse. Moving the mouse repaints only these.

#include "view/tracepainter.h"
#include "waveform/waveformdata.h"

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QString>

#include <array>
#include <memory>
#include <vector>

namespace kvq::view {

// One extreme of a trace: its sample and where it is drawn.
struct ExtremumPoint {
    bool valid = false;
    qint64 index = 0;
    qint64 time = 0;
    float value = 0;
    QPointF screen;
};

// A trace's markers as the last paint drew them; the hit test uses them
// between paints.
struct ExtremumMarker {
    int series = 0;
    QString name;
    QString unit;
    QColor colour;
    QRect chart;
    double rangeMin = 0;
    double rangeMax = 0;
    double perPixel = 1;
    int lineWidth = 1;
    ExtremumPoint windowMin;
    ExtremumPoint windowMax;
};

// What the "T2 - T1" box shows: the cursors' distance in ms and the
// capacity (Ah) and energy (Wh) between them.
struct CursorDifference {
    qint64 ms = 0;
    double ah = 0;
    double wh = 0;
};

// The view's state the overlay draws from, as it is in this paint.
struct OverlayFrame {
    const waveform::WaveformData* store = nullptr;
    qint64 start = 0;
    double scale = 10; // ms per pixel
    qint64 plotWidth = 0;
    qint64 plotHeight = 0;
    QRect mainRect;
    double width = 0; // the item's size: boxes stay inside it
    double height = 0;
    const TracePainter* traces = nullptr; // the columns of the last drawing
    std::array<bool, waveform::ChannelCount> visible{};
    std::array<QColor, waveform::ChannelCount> colours{};
    int decimals = 4; // of the markers' values
    TraceWindow traceWindow() const { return {start, scale, QSize(int(plotWidth), int(plotHeight))}; }
};

// The cursors: their positions (pixels, or ms in measurement type 1), where
// they are in the plot and at what time, and which was hovered last (drawn on top).
struct CursorState {
    int measurementType = 0;
    qint64 position[2] = {0, 0};
    double pixel[2] = {0, 0};
    qint64 time[2] = {0, 0};
    int lastHovered = 0;
};

class Overlay {
public:
    Overlay();
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // Both cursors with their flags and read-outs; `energy` and `capacity`
    // get what the store holds at each.
    void drawCursors(QPainter& p, const OverlayFrame& f, const CursorState& c, float (&energy)[2],
                     float (&capacity)[2]);
    // The values at item position x (derived from x, or at `time`) with the
    // vertical line; kind 0 under the mouse, 1 and 2 at T1 and T2 (which
    // fill energy[kind - 1] and capacity[kind - 1]).
    void drawReadout(QPainter& p, const OverlayFrame& f, double x, double y, qint64 time, bool derive,
                     bool line, int kind, bool leftSide, float* energy = nullptr, float* capacity = nullptr);
    void drawDifferenceBox(QPainter& p, const OverlayFrame& f, const CursorDifference& d);
    // A trace's window extremes; the highlighted one (hovered) with labels
    // and, through drawDetailPanel, the window's and recording's extremes.
    void drawMarker(QPainter& p, const OverlayFrame& f, const ExtremumMarker& m, bool highlighted);
    void drawDetailPanel(QPainter& p, const OverlayFrame& f, const ExtremumMarker& m);
    // The trace under item position `pos` (-1: none); `hovered` keeps the
    // one hovered now while the pointer stays near it.
    int markerAt(const OverlayFrame& f, const std::vector<ExtremumMarker>& markers, int hovered,
                 const QPointF& pos) const;
    // Where a value at a time lies in a marker's chart, kept inside it.
    static QPointF screenPoint(const ExtremumMarker& m, qint64 start, double scale, qint64 time,
                               double value);
    // Energy and capacity of the store at time t: the last sample before it
    // (0 without one). Takes the read lock.
    static void countersAt(const waveform::WaveformData* store, qint64 t, float& energy, float& capacity);
    // Forgets the recording's extremes (a data change, another store).
    void clear();

private:
    struct ExtremaEntry;
    bool globalExtrema(const waveform::WaveformData* store, int series, ExtremumPoint& min,
                       ExtremumPoint& max);
    QRectF drawPoint(QPainter& p, const OverlayFrame& f, const ExtremumMarker& m, const ExtremumPoint& pt,
                     bool highlighted, const QString& label, bool above, bool draw = true);

    std::array<std::unique_ptr<ExtremaEntry>, waveform::ChannelCount> m_extrema;
};

} // namespace kvq::view
