#pragma once

// The message lane: a strip above a waveform view's traces with one mark per
// decoded PD message at its time on the view's axis, coloured by message
// kind. The lane knows nothing of the decoder: it takes its marks through
// MessageLaneSource, which an adapter of the window implements over the
// decoded messages and the table.
//
// Like the traces, the lane reduces what it shows to pixel columns: each
// column with marks is drawn once, with the count when it holds more than
// one, and the columns are found by binary search over the time-ordered
// marks, so a frame costs the same for ten messages and for a million.
//
// The lane is laid out with its left edge at the view's left edge; its plot
// starts where the view's plot starts (ChartLayout::kLeft) and is as wide.
// Everything runs on the GUI thread.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>

#include "view/waveformview.h"

#include <cmath>
#include <vector>

namespace kvq::view {

// One message on the view's time axis.
struct LaneMark {
    double time = 0; // ms on the view's time axis, sub-millisecond exact
    QRgb colour = 0;
    bool goodCrc = false;
    int message = -1; // the source's index of the message
};

// The marks of a capture in time order, all of them and those that are not
// GoodCRC (what the lane shows while GoodCRC is hidden).
class LaneMarks {
public:
    // A mark earlier than the last goes to its place in time (the source's
    // messages arrive in time order, so that is rare).
    void append(const LaneMark& m);
    void clear();
    const std::vector<LaneMark>& all() const { return m_all; }
    const std::vector<LaneMark>& withoutGoodCrc() const { return m_shown; }
    const std::vector<LaneMark>& shown(bool hideGoodCrc) const { return hideGoodCrc ? m_shown : m_all; }

private:
    std::vector<LaneMark> m_all;
    std::vector<LaneMark> m_shown;
};

// A pixel column of the lane that holds marks: its x in the plot (0 = the
// plot's left edge), how many marks and the first of them (an index into
// the list the columns were made from). `colour` is that of the first mark
// that is not GoodCRC, if any; `goodCrc` is set when every mark is GoodCRC.
struct LaneColumn {
    int x = 0;
    int count = 0;
    size_t first = 0;
    QRgb colour = 0;
    bool goodCrc = false;
};

// The plot column of a time: the one whose [start + x * scale,
// start + (x + 1) * scale) holds it, as the traces place their samples.
inline qint64 laneColumnOf(double time, double start, double scale)
{
    return qint64(std::floor((time - start) / scale));
}

// The columns [0, width) of a window starting at `start` (ms) with `scale`
// ms per pixel over time-ordered marks, left to right.
std::vector<LaneColumn> laneColumns(const std::vector<LaneMark>& marks, double start, double scale,
                                    int width);

// The column nearest to plot position x within `reach` pixels, or null.
const LaneColumn* laneColumnAt(const std::vector<LaneColumn>& columns, double x, double reach = 4);

// What the hover box says of a message.
struct LaneText {
    QString name;
    QString role;
    QString id;
    QString summary;
};

// Where the lane takes its marks from and what a click does.
class MessageLaneSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The current capture's marks (GUI thread; valid until changed()).
    virtual const LaneMarks& marks() const = 0;
    // GoodCRC is hidden (the table's GOOD CRC filter is on).
    virtual bool goodCrcHidden() const = 0;
    // The marks stand on the view's measurement clock; false for a capture
    // loaded from a file, whose marks count from the store's time 0.
    virtual bool aligned() const = 0;
    virtual LaneText textOf(int message) const = 0;
    // The user chose the message on the lane (the table selects it).
    virtual void activate(int message) = 0;

signals:
    void changed();
    // A view should show `timeMs` in its middle, keeping its zoom.
    void centreRequested(double timeMs);
};

class MessageLane : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(kvq::view::WaveformView* view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(kvq::view::MessageLaneSource* source READ source WRITE setSource NOTIFY sourceChanged)
    // Whether there are marks to show (the page hides an empty lane).
    Q_PROPERTY(bool hasMarks READ hasMarks NOTIFY hasMarksChanged)
    // The hover box: shown, at the item's x, and its lines.
    Q_PROPERTY(bool hoverShown READ hoverShown NOTIFY hoverChanged)
    Q_PROPERTY(double hoverX READ hoverX NOTIFY hoverChanged)
    Q_PROPERTY(QString hoverTitle READ hoverTitle NOTIFY hoverChanged)
    Q_PROPERTY(QString hoverDetail READ hoverDetail NOTIFY hoverChanged)
    Q_PROPERTY(QString hoverSummary READ hoverSummary NOTIFY hoverChanged)

public:
    explicit MessageLane(QQuickItem* parent = nullptr);

    WaveformView* view() const { return m_view; }
    void setView(WaveformView* view);
    MessageLaneSource* source() const { return m_source; }
    void setSource(MessageLaneSource* source);
    bool hasMarks() const;
    bool hoverShown() const { return m_hovered >= 0; }
    double hoverX() const { return m_hoverX; }
    QString hoverTitle() const { return m_hoverTitle; }
    QString hoverDetail() const { return m_hoverDetail; }
    QString hoverSummary() const { return m_hoverSummary; }

    void paint(QPainter* painter) override;

    // The columns as the view's window shows them now.
    std::vector<LaneColumn> columns() const;
    // Mouse input; public so that tests and the benchmark drive the lane.
    void hoverAt(const QPointF& pos);
    void hoverLeave();
    // Chooses the column at pos: its first mark's message (-1: none).
    int clickAt(const QPointF& pos);

    static constexpr int kHeight = 24;

signals:
    void viewChanged();
    void sourceChanged();
    void hasMarksChanged();
    void hoverChanged();

protected:
    void hoverMoveEvent(QHoverEvent* e) override;
    void hoverLeaveEvent(QHoverEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void sourceChangedMarks();
    void setHover(int message, double x, int count);
    const std::vector<LaneMark>* shownMarks() const;
    // The column at item position pos and its first mark's message.
    bool hitAt(const QPointF& pos, LaneColumn* column, int* message) const;

    QPointer<WaveformView> m_view;
    QPointer<MessageLaneSource> m_source;
    bool m_hadMarks = false;
    int m_hovered = -1; // the message under the pointer
    double m_hoverX = 0;
    QPointF m_pointer; // where the pointer was last hovering
    QString m_hoverTitle, m_hoverDetail, m_hoverSummary;
};

} // namespace kvq::view
