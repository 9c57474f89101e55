/*
 * Draws the box of figures that a screenshot adds over the plot, and writes the finished picture
 * to disk. drawStatisticsBox reads every figure under the store's read lock, lets the lock go,
 * then sizes the columns to their texts and paints. write puts the picture through a WholeFile and
 * commits only after the image writer succeeds.
 */
#include "view/screenshot.h"

#include "base/helpers.h"
#include "base/wholefile.h"
#include "view/viewstyle.h"
#include "waveform/statistics.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImageWriter>

#include <algorithm>
#include <shared_mutex>
#include <utility>

namespace kvq::view {

using namespace kvq::waveform;

namespace {

// The box's texts are the view's own (translated in its context).
QString text(const char* source)
{
    // The "WaveformView" context matches the QT_TRANSLATE_NOOP marks below, so the box reuses the
    // view's translations.
    return QCoreApplication::translate("WaveformView", source);
}

const char* const kAll = QT_TRANSLATE_NOOP("WaveformView", "全部");
const char* const kWindow = QT_TRANSLATE_NOOP("WaveformView", "窗口");
const char* const kHeaders[5] = {
    QT_TRANSLATE_NOOP("WaveformView", "统计"), QT_TRANSLATE_NOOP("WaveformView", "累计时间"),
    QT_TRANSLATE_NOOP("WaveformView", "容量(Ah)"), QT_TRANSLATE_NOOP("WaveformView", "能量(Wh)"),
    QT_TRANSLATE_NOOP("WaveformView", "点数")};

} // namespace

void Screenshot::drawStatisticsBox(QPainter& p, const WaveformData& s, qint64 start, qint64 end,
                                   const QPointF& plotBottomLeft)
{
    // Row 0 is the whole recording and row 1 the window; the columns follow kHeaders.
    QString cells[2][5];
    {
        // The lock's scope closes before any painting, so the store is held only while its figures
        // are read.
        std::shared_lock<std::shared_mutex> lock(s.lock());
        const qint64 count = s.count();
        if (count == 0)
            return;
        cells[0][0] = text(kAll);
        cells[0][1] = formatElapsed(s.lastTime(), true, false);
        const qint64 nCap = s.channelCount(Capacity);
        // The last capacity sample serves as the recording's total; without capacity samples it
        // shows 0.
        cells[0][2] = QString::number(nCap > 0 ? double(s.values(Capacity)[nCap - 1]) : 0.0, 'f', 4);
        cells[0][3] = QString::number(s.energyTotal(), 'f', 4);
        cells[0][4] = QString::number(count);
        // The window as the traces show it: to the first sample at or after its end.
        const WindowResult w = windowQuery(s, Voltage, start, end, EndAtOrAfter, 0);
        cells[1][0] = text(kWindow);
        // The window's time is the span between its first and last found samples, not end minus
        // start.
        cells[1][1] = formatElapsed(w.found ? s.times()[w.last] - s.times()[w.first] : 0, true, false);
        for (auto [col, series] : {std::pair{2, int(Capacity)}, std::pair{3, int(Energy)}}) {
            const WindowResult a = windowQuery(s, series, start, end, EndAtOrAfter, WantMinMax);
            // With row 0 reading these channels as running totals, max minus min is what the
            // window added.
            cells[1][col] = QString::number(a.found ? double(a.max) - double(a.min) : 0.0, 'f', 4);
        }
        // Inclusive count: first 10 and last 14 give 5 points.
        cells[1][4] = QString::number(w.found ? w.last - w.first + 1 : 0);
    }
    const QString headers[5] = {text(kHeaders[0]), text(kHeaders[1]), text(kHeaders[2]), text(kHeaders[3]),
                                text(kHeaders[4])};
    const double minimum[5] = {32, 58, 53, 53, 74};
    p.save();
    p.setFont(ViewStyle::font(12));
    const QFontMetricsF fm(p.font());
    double widths[5], total = 0;
    for (int c = 0; c < 5; ++c) {
        double widest = fm.horizontalAdvance(headers[c]);
        for (auto& row : cells)
            widest = std::max(widest, fm.horizontalAdvance(row[c]));
        // Each column is its widest text plus 10 px, but never below its minimum: widest 40 in
        // column 0 gives max(32, 50) = 50.
        widths[c] = std::max(minimum[c], widest + 10);
        total += widths[c];
    }
    // Three 16 px rows make 48 px; lifting the box 53 px leaves 5 px above the plot's bottom.
    const QRectF box(plotBottomLeft.x() + 4, plotBottomLeft.y() - 53, total, 48);
    p.fillRect(box, ViewStyle::statisticsBack);
    p.setPen(ViewStyle::axis);
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);
    p.drawLine(QPointF(box.left(), box.top() + 16), QPointF(box.right(), box.top() + 16));
    p.drawLine(QPointF(box.left(), box.top() + 32), QPointF(box.right(), box.top() + 32));
    double left = box.left();
    for (int c = 0; c < 5; ++c) {
        p.drawText(QPointF(left + 5, box.top() + 13), headers[c]);
        for (int r = 0; r < 2; ++r) {
            const double y = box.top() + (r == 0 ? 29 : 45);
            // The first column is left-aligned; the others are centred in their width.
            if (c == 0)
                p.drawText(QPointF(left + 5, y), cells[r][c]);
            else
                p.drawText(QPointF(left + (widths[c] - fm.horizontalAdvance(cells[r][c])) / 2, y),
                           cells[r][c]);
        }
        left += widths[c];
    }
    p.restore();
}

bool Screenshot::write(const QImage& image, const QString& path)
{
    // Beside the target first: a full disk leaves no truncated picture.
    WholeFile out(path);
    // The format comes from the lower-cased suffix ("a.PNG" gives "png"); a failed open leaves no
    // device, which the check below catches.
    QImageWriter writer(out.open() ? out.device() : nullptr, QFileInfo(path).suffix().toLower().toLatin1());
    writer.setQuality(85);
    if (!writer.device() || !writer.write(image) || !out.commit()) {
        out.discard();
        return false;
    }
    return true;
}

} // namespace kvq::view
