/*
 * Draws a lane of message marks under a waveform view and turns hover and clicks into messages.
 * LaneMarks keeps every mark, and separately those that are not GoodCRC, both sorted by time.
 * laneColumns groups the shown marks into one entry per occupied pixel column of the view's
 * window, and laneColumnAt finds the column nearest a pointer. MessageLane takes its window from a
 * WaveformView and its marks from a MessageLaneSource; it rebuilds the columns on each paint and
 * hit test and drops the hover whenever the marks change.
 */
#include "view/messagelane.h"

#include "view/viewmath.h"
#include "view/viewstyle.h"
#include "view/waveformview.h"

#include <QFontMetricsF>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kvq::view {

namespace {

bool earlier(const LaneMark& a, double t)
{
    return a.time < t;
}

// Appending in time order is the common case and costs O(1). An earlier time goes after any marks
// with an equal time, so equal times keep their arrival order.
void insertInOrder(std::vector<LaneMark>& list, const LaneMark& m)
{
    if (list.empty() || list.back().time <= m.time)
        list.push_back(m);
    else
        list.insert(std::upper_bound(list.begin(), list.end(), m.time,
                                     [](double t, const LaneMark& x) { return t < x.time; }),
                    m);
}

// The table's colours include dark blues and greens that vanish on the
// view's dark background: the lane keeps their hue and raises their lightness.
QColor visibleOnDark(QRgb rgb)
{
    QColor c = QColor::fromRgb(rgb).toHsl();
    // A colour at lightness 0.2 is raised to 0.55 with its hue and saturation kept; colours at
    // 0.55 or above pass unchanged.
    if (c.lightnessF() < 0.55)
        c.setHslF(c.hslHueF(), c.hslSaturationF(), 0.55);
    return c.toRgb();
}

} // namespace

// ---------------------------------------------------------------- marks

void LaneMarks::append(const LaneMark& m)
{
    insertInOrder(m_all, m);
    if (!m.goodCrc)
        insertInOrder(m_shown, m);
}

void LaneMarks::clear()
{
    m_all.clear();
    m_shown.clear();
}

std::vector<LaneColumn> laneColumns(const std::vector<LaneMark>& marks, double start, double scale, int width)
{
    std::vector<LaneColumn> columns;
    // The negated test also rejects a NaN scale, so a non-positive or NaN scale, or no width,
    // yields no columns.
    if (!(scale > 0) || width <= 0)
        return columns;
    // Starts at the first mark at or after `start`; marks before the window are skipped.
    auto it = std::lower_bound(marks.begin(), marks.end(), start, earlier);
    const auto end = marks.end();
    // One binary search per column that holds marks: the cost follows the
    // columns shown, never the marks.
    while (it != end) {
        const qint64 x = laneColumnOf(it->time, start, scale);
        if (x >= width)
            break;
        // The time where the next column begins: with start 1000, scale 2 and x 5 it is 1012, so
        // marks before 1012 fall into column 5.
        const double next = start + double(x + 1) * scale;
        auto last = std::lower_bound(it, end, next, earlier);
        // A time that rounds onto the column's right edge still belongs to it.
        if (last == it)
            ++last;
        LaneColumn c;
        c.x = int(x);
        c.count = int(last - it);
        c.first = size_t(it - marks.begin());
        c.goodCrc = true;
        c.colour = it->colour;
        // The first mark that is not GoodCRC gives the colour; a few looked at
        // are enough (GoodCRC follows every other message).
        int looked = 0;
        // At most four marks are inspected. In a column of ten whose first four are GoodCRC, the
        // loop finds none, and the check below clears goodCrc while the colour stays the first
        // mark's.
        for (auto k = it; k != last && looked < 4; ++k, ++looked) {
            if (!k->goodCrc) {
                c.goodCrc = false;
                c.colour = k->colour;
                break;
            }
        }
        if (c.goodCrc && looked < c.count)
            c.goodCrc = false; // more than were looked at: not known to be GoodCRC only
        columns.push_back(c);
        it = last;
    }
    return columns;
}

const LaneColumn* laneColumnAt(const std::vector<LaneColumn>& columns, double x, double reach)
{
    const LaneColumn* best = nullptr;
    double bestDistance = reach + 1;
    // A binary search finds the first column whose centre (x + 0.5) lies at or after x - reach,
    // then scans up to x + reach. Only a strictly closer column replaces the best, so a tie keeps
    // the left one.
    auto it = std::lower_bound(columns.begin(), columns.end(), x - reach,
                               [](const LaneColumn& c, double v) { return double(c.x) + 0.5 < v; });
    for (; it != columns.end() && double(it->x) + 0.5 <= x + reach; ++it) {
        const double d = std::fabs(double(it->x) + 0.5 - x);
        if (d < bestDistance) {
            bestDistance = d;
            best = &*it;
        }
    }
    return best;
}

// ---------------------------------------------------------------- item

MessageLane::MessageLane(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton);
}

void MessageLane::setView(WaveformView* view)
{
    if (view == m_view)
        return;
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    m_view = view;
    if (m_view) {
        // On a change of the view's window, the hover is recomputed at the stored pointer
        // position.
        connect(m_view, &WaveformView::windowChanged, this, [this] {
            // The mark under a resting pointer may have moved away (a live
            // view follows its newest samples).
            if (m_hovered >= 0)
                hoverAt(m_pointer);
            update();
        });
    }
    emit viewChanged();
    update();
}

void MessageLane::setSource(MessageLaneSource* source)
{
    if (source == m_source)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source) {
        connect(m_source, &MessageLaneSource::changed, this, &MessageLane::sourceChangedMarks);
        connect(m_source, &MessageLaneSource::centreRequested, this, [this](double t) {
            if (m_view)
                m_view->centreOn(t);
        });
    }
    emit sourceChanged();
    // Called directly so hasMarks and the hover reflect the new source at once.
    sourceChangedMarks();
}

void MessageLane::sourceChangedMarks()
{
    const bool has = hasMarks();
    if (has != m_hadMarks) {
        m_hadMarks = has;
        emit hasMarksChanged();
    }
    // The hovered index may name a mark that has changed, so the hover is dropped instead of being
    // recomputed.
    if (m_hovered >= 0)
        hoverLeave();
    update();
}

bool MessageLane::hasMarks() const
{
    return m_source && !m_source->marks().all().empty();
}

const std::vector<LaneMark>* MessageLane::shownMarks() const
{
    if (!m_source)
        return nullptr;
    return &m_source->marks().shown(m_source->goodCrcHidden());
}

std::vector<LaneColumn> MessageLane::columns() const
{
    const std::vector<LaneMark>* marks = shownMarks();
    if (!marks || !m_view)
        return {};
    // The scale the view draws with: its time axis raises it to the finest zoom.
    const double scale = timeAxisStep(m_view->scale()).scale;
    return laneColumns(*marks, double(m_view->start()), scale, int(m_view->plotWidth()));
}

void MessageLane::paint(QPainter* painter)
{
    if (!m_view)
        return;
    QPainter& p = *painter;
    const double left = ChartLayout::kLeft;
    const double w = double(m_view->plotWidth());
    const double h = height();
    p.setRenderHint(QPainter::Antialiasing, false);
    // The stripe spans the plot's width, inset one pixel at the top and bottom.
    p.fillRect(QRectF(left, 1, w, h - 2), ViewStyle::stripe);
    p.setFont(ViewStyle::font(10));
    // With no source the lane counts as aligned.
    const bool aligned = !m_source || m_source->aligned();
    p.setPen(aligned ? ViewStyle::axis : QColor(0xE8, 0xB3, 0x4A));
    // A capture from a file has no measurement clock: the lane says so
    // instead of showing its marks as if they were aligned.
    p.drawText(QRectF(0, 0, left - 6, h), Qt::AlignRight | Qt::AlignVCenter,
               aligned ? QStringLiteral("PD") : tr("未对齐"));
    const std::vector<LaneMark>* marks = shownMarks();
    if (!marks)
        return;
    const std::vector<LaneColumn> cols = columns();
    const QFont small = ViewStyle::font(9);
    const QFontMetricsF fm(small);
    p.setFont(small);
    // The right edge of the last count drawn; a new count is drawn only if it starts more than 3
    // px past it, so crowded counts are skipped from left to right.
    double labelRight = -1e9;
    const double bottom = h - 2;
    for (const LaneColumn& c : cols) {
        const double x = left + c.x;
        QColor colour = visibleOnDark(c.colour);
        // A column with one mark draws a translucent 9-px tick for GoodCRC and a 2-px-wide, 15-px
        // tick for anything else.
        if (c.count == 1) {
            if (c.goodCrc) {
                colour.setAlpha(170);
                p.fillRect(QRectF(x, bottom - 9, 1, 9), colour);
            } else {
                p.fillRect(QRectF(x, bottom - 15, 2, 15), colour);
            }
            continue;
        }
        // Several messages in one column: a wider mark and their count above
        // it where it does not run into the last one drawn.
        p.fillRect(QRectF(x - 1, bottom - 12, 3, 12), colour);
        const QString n = c.count > 999 ? QStringLiteral("999+") : QString::number(c.count);
        const double tw = fm.horizontalAdvance(n);
        // Centred on the mark and then kept inside the plot: with left 60, w 500 and tw 20, tx
        // stays between 60 and 540.
        const double tx = std::min(std::max(x - tw / 2, left), left + w - tw);
        if (tx > labelRight + 3) {
            p.setPen(ViewStyle::panelText);
            p.drawText(QPointF(tx, bottom - 14), n);
            labelRight = tx + tw;
        }
    }
}

void MessageLane::setHover(int message, double x, int count)
{
    // The same message at the same x changes nothing and emits nothing.
    if (message == m_hovered && x == m_hoverX)
        return;
    m_hovered = message;
    m_hoverX = x;
    if (message >= 0 && m_source) {
        const LaneText t = m_source->textOf(message);
        m_hoverTitle = count > 1 ? tr("%1 等 %2 条消息").arg(t.name).arg(count) : t.name;
        m_hoverDetail = t.role + QStringLiteral("   ID ") + t.id;
        if (!m_source->aligned())
            m_hoverDetail += QStringLiteral("   ") + tr("(从捕获开始计时，未与测量对齐)");
        m_hoverSummary = t.summary;
    } else {
        m_hoverTitle.clear();
        m_hoverDetail.clear();
        m_hoverSummary.clear();
    }
    emit hoverChanged();
}

bool MessageLane::hitAt(const QPointF& pos, LaneColumn* column, int* message) const
{
    const std::vector<LaneMark>* marks = shownMarks();
    if (!marks)
        return false;
    const std::vector<LaneColumn> cols = columns();
    // The pointer is converted to plot coordinates before the lookup; the column's first mark
    // gives the message.
    const LaneColumn* c = laneColumnAt(cols, pos.x() - ChartLayout::kLeft);
    if (!c)
        return false;
    *column = *c;
    *message = (*marks)[c->first].message;
    return true;
}

void MessageLane::hoverAt(const QPointF& pos)
{
    m_pointer = pos;
    LaneColumn c;
    int message = -1;
    // A pointer above or below the lane ends the hover, as does a pointer that hits no column.
    if (pos.y() < 0 || pos.y() > height() || !hitAt(pos, &c, &message)) {
        hoverLeave();
        return;
    }
    // The hover x is in item coordinates: the plot's left offset plus the column.
    setHover(message, ChartLayout::kLeft + c.x, c.count);
}

void MessageLane::hoverLeave()
{
    if (m_hovered >= 0)
        setHover(-1, 0, 0);
}

int MessageLane::clickAt(const QPointF& pos)
{
    LaneColumn c;
    int message = -1;
    if (!hitAt(pos, &c, &message))
        return -1;
    // hitAt succeeds only when a source is set, so m_source is non-null here.
    m_source->activate(message);
    return message;
}

void MessageLane::hoverMoveEvent(QHoverEvent* e)
{
    hoverAt(e->posF());
}

void MessageLane::hoverLeaveEvent(QHoverEvent*)
{
    hoverLeave();
}

void MessageLane::mousePressEvent(QMouseEvent* e)
{
    // A press that hits nothing is ignored, so it reaches the items beneath; a hit activates its
    // message and takes the press.
    if (clickAt(e->localPos()) < 0)
        e->ignore();
    else
        e->accept();
}

} // namespace kvq::view
