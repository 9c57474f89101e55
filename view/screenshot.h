#pragma once

// What a screenshot of the view adds to what the window shows: the box of
// figures of the whole recording and of the window in the plot's lower left
// corner, and the picture file, which appears whole or not at all.

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace kvq::waveform {
class WaveformData;
}

namespace kvq::view {

class Screenshot {
public:
    // Duration, capacity, energy and sample count of the recording and of
    // the window [start, end] (ms), above `plotBottomLeft`. Nothing for an
    // empty store. Takes the read lock.
    static void drawStatisticsBox(QPainter& p, const waveform::WaveformData& store, qint64 start, qint64 end,
                                  const QPointF& plotBottomLeft);
    // Writes `image` in the format of the path's suffix, beside the target
    // first; false when it could not be written (nothing is left then).
    static bool write(const QImage& image, const QString& path);
};

} // namespace kvq::view
