#pragma once

// The axes of the view: the background with the charts' grid, the time axis
// below the plot and each channel's value axis. Value axes keep their range
// for many frames while the traces move, so each is drawn once into an image
// of its own and copied until it changes; labels are laid out once.

#include "view/viewmath.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QStaticText>

#include <array>

namespace kvq::view {

class AxisPainter {
public:
    // Pixels between two ticks of a value axis and two bands of the grid.
    static constexpr double kTickSpacing = 30;

    // The background of an item of `size` device pixels: the fill colour
    // (transparent unless opaque) and the grid of the main chart and of the
    // auxiliary one (an empty rectangle when there is none).
    void renderBackground(const QSize& size, const QSizeF& deviceScale, const QColor& fill,
                          const QRect& mainChart, const QRect& auxChart);
    const QImage& background() const { return m_background; }
    // The striped grid of one chart.
    static void drawGrid(QPainter& p, const QRect& chart);
    // The time axis below the plot for the window from `start` at `scale` ms
    // per pixel, with the dashed grid lines through the charts.
    void drawTimeAxis(QPainter& p, const ChartLayout& layout, bool auxChart, qint64 start, double scale);
    // A channel's value axis beside `chart` (left, or in right slot `slot`)
    // for values lo..hi with `headroom` above them; what the traces are drawn on.
    ChartAxis drawValueAxis(QPainter& p, int series, const QColor& colour, const QRect& chart, bool left,
                            int slot, double lo, double hi, double headroom, bool withZero);

private:
    const QStaticText& label(const QFont& font, const QString& text);
    static void drawLabel(QPainter& p, const QPointF& baseline, const QStaticText& text);
    void paintValueAxis(QPainter& p, int series, const QColor& colour, const QRect& chart, bool left,
                        int slot, const ValueRange& r, const AxisTicks& t);

    QImage m_background;
    QImage m_dashMain, m_dashAux; // a dashed vertical grid line of each chart
    QHash<QString, QStaticText> m_labels;
    // Each channel's value axis as last drawn, and what it was drawn from.
    struct AxisKey {
        QRect chart;
        bool left = false;
        int slot = 0;
        double min = 0, max = 0, bottom = 0, perPixel = 0, labelStep = 0;
        QRgb colour = 0;
        double m11 = 0, m22 = 0, dx = 0, dy = 0;
        bool operator==(const AxisKey& o) const
        {
            return chart == o.chart && left == o.left && slot == o.slot && min == o.min && max == o.max &&
                   bottom == o.bottom && perPixel == o.perPixel && labelStep == o.labelStep &&
                   colour == o.colour && m11 == o.m11 && m22 == o.m22 && dx == o.dx && dy == o.dy;
        }
    };
    struct AxisImage {
        AxisKey key;
        QImage image;
    };
    std::array<AxisImage, waveform::ChannelCount> m_axisImages;
};

} // namespace kvq::view
