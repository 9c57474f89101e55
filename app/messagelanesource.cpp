/*
 * Turns the decoder's PD message list into coloured marks on a message lane, with hover text and
 * navigation both ways between lane and table. refresh reads the decoder's list under its lock and
 * appends marks only for messages past m_taken. It starts over when the clock changes or the list
 * shrinks. The decoder's append signal queues at most one refresh on the event loop, while the
 * table's count change refreshes at once and its chosen message centres the view. Every time comes
 * from m_clock, which is taken from the clock source on each refresh.
 */
#include "app/messagelanesource.h"

#include "decode/decodecontroller.h"
#include "decode/decodetablemodel.h"

#include <QTimer>

#include <cmath>

namespace kvq {

namespace {

// A hover box's one line: the message's note up to its first line break,
// elided where it grows longer than a box is wide.
QString oneLine(const QString& note)
{
    // With kMax 90, a 100-character note becomes its first 89 characters plus an ellipsis, 90 in
    // all.
    constexpr int kMax = 90;
    QString line = note.section(QLatin1Char('\n'), 0, 0).simplified();
    if (line.size() > kMax)
        line = line.left(kMax - 1) + QChar(0x2026);
    return line;
}

} // namespace

MessageLaneSource::MessageLaneSource(QObject* parent) : view::MessageLaneSource(parent) {}

void MessageLaneSource::setDecoder(decode::DecodeController* decoder, ClockSource clock)
{
    if (m_decoder)
        disconnect(m_decoder, nullptr, this, nullptr);
    m_decoder = decoder;
    m_clockSource = std::move(clock);
    if (m_decoder)
        connect(m_decoder, &decode::DecodeController::sendDecodeDataAppend, this,
                &MessageLaneSource::messagesAppended);
    // The new decoder's list is read from its start, so marks of the old one must go.
    m_taken = 0;
    m_marks.clear();
    refresh();
    emit changed();
}

void MessageLaneSource::setTableModel(decode::DecodeTableModel* table)
{
    if (table == m_table)
        return;
    if (m_table)
        disconnect(m_table, nullptr, this, nullptr);
    m_table = table;
    if (m_table) {
        // A clear of the table (a new capture, a file) empties the list.
        connect(m_table, &decode::DecodeTableModel::dataCountChanged, this, &MessageLaneSource::refresh);
        connect(m_table, &decode::DecodeTableModel::showScreenChanged, this, &MessageLaneSource::changed);
        connect(m_table, &decode::DecodeTableModel::messageChosen, this, &MessageLaneSource::messageChosen);
    }
    emit tableModelChanged();
    emit changed();
}

bool MessageLaneSource::goodCrcHidden() const
{
    return m_table && m_table->getShowScreen();
}

double MessageLaneSource::timeOfSample(qint64 sample) const
{
    return m_clock.timeOf(sample);
}

void MessageLaneSource::refresh()
{
    if (!m_decoder)
        return;
    Clock clock = m_clockSource ? m_clockSource() : Clock();
    // A non-finite origin or step would put every mark at NaN, so the default clock is used
    // instead.
    if (!std::isfinite(clock.originMs) || !std::isfinite(clock.msPerSample))
        clock = Clock();
    bool changedMarks = false;
    // A clock change moves the time of every mark, so all of them are rebuilt from the first
    // message.
    if (clock.aligned != m_clock.aligned || clock.originMs != m_clock.originMs ||
        clock.msPerSample != m_clock.msPerSample) {
        m_clock = clock;
        m_taken = 0;
        changedMarks = !m_marks.all().empty();
        m_marks.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_decoder->listLock());
        const std::deque<decode::PdMessage>& messages = m_decoder->messages();
        // Fewer messages than were taken means the list was cleared, and perhaps refilled, since
        // the last pass, so the marks are rebuilt from its start.
        if (messages.size() < m_taken) {
            m_taken = 0;
            m_marks.clear();
            changedMarks = true;
        }
        for (size_t i = m_taken; i < messages.size(); ++i) {
            const decode::PdMessage& m = messages[i];
            const QColor colour = decode::DecodeTableModel::colorOf(m.cls);
            if (!colour.isValid())
                continue; // attach and detach rows: no message on the line
            view::LaneMark mark;
            mark.time = timeOfSample(m.startSample);
            mark.colour = colour.rgb();
            mark.goodCrc = m.isGoodCrc();
            // This is the index into the decoder's list, not into the marks, which have gaps where
            // rows were skipped; textOf and activate take this index.
            mark.message = int(i);
            m_marks.append(mark);
            changedMarks = true;
        }
        m_taken = messages.size();
    }
    if (changedMarks)
        emit changed();
}

void MessageLaneSource::messagesAppended()
{
    // A burst of appends costs one refresh. The flag is cleared before refresh runs, so an append
    // arriving during it queues another.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        refresh();
    });
}

view::LaneText MessageLaneSource::textOf(int message) const
{
    view::LaneText t;
    if (!m_decoder || message < 0)
        return t;
    std::lock_guard<std::mutex> lock(m_decoder->listLock());
    const std::deque<decode::PdMessage>& messages = m_decoder->messages();
    if (size_t(message) >= messages.size())
        return t;
    const decode::PdMessage& m = messages[size_t(message)];
    t.name = m.name;
    t.role = m.role;
    t.id = m.messageId == 255 ? QStringLiteral("-") : QString::number(m.messageId);
    t.summary = oneLine(m.note);
    return t;
}

void MessageLaneSource::activate(int message)
{
    if (m_table)
        m_table->selectMessage(message);
}

void MessageLaneSource::messageChosen(int message)
{
    if (!m_decoder)
        return;
    qint64 sample = 0;
    {
        std::lock_guard<std::mutex> lock(m_decoder->listLock());
        const std::deque<decode::PdMessage>& messages = m_decoder->messages();
        // The index is checked under the lock, since the list may shrink between the table's
        // choice and this call.
        if (message < 0 || size_t(message) >= messages.size())
            return;
        sample = messages[size_t(message)].startSample;
    }
    emit centreRequested(timeOfSample(sample));
}

void MessageLaneSource::centreOnCaptureSample(qint64 sample)
{
    emit centreRequested(timeOfSample(sample));
}

void MessageLaneSource::centreOnCaptureSeconds(double seconds)
{
    // Seconds count from the clock's origin: with originMs 500, 2.5 s centres at 3000 ms. A
    // non-finite value is dropped.
    if (std::isfinite(seconds))
        emit centreRequested(m_clock.originMs + seconds * 1000.0);
}

} // namespace kvq
