#pragma once

// The message lane's marks over the session's decoded messages: each message
// of the current capture at its time on the waveform's axis (the store's
// capture clock, see WaveformData::captureOrigin), coloured as its table row.
// The marks are taken in as the decoder appends messages (only the new ones,
// under the decoder's list lock, briefly) and kept in time order, so a paint
// never copies the messages. A click on the lane selects the message's row
// in the table; the user's choice of a row centres the views on its message.

#include "decode/decodecontroller.h"
#include "decode/decodetablemodel.h"
#include "session/sessioncontroller.h"
#include "view/messagelane.h"

#include <QPointer>

#include <functional>

namespace kvq {

class MessageLaneSource : public view::MessageLaneSource {
    Q_OBJECT
    Q_PROPERTY(kvq::decode::DecodeTableModel* tableModel READ tableModel WRITE setTableModel NOTIFY
                   tableModelChanged)

public:
    // Where the capture's samples lie on the waveform's axis.
    using Clock = SessionController::CaptureClock;
    using ClockSource = std::function<Clock()>;

    explicit MessageLaneSource(QObject* parent = nullptr);

    // The decoder whose messages are shown and the clock they are mapped
    // with (read again as messages arrive: a new capture moves it).
    void setDecoder(decode::DecodeController* decoder, ClockSource clock);
    decode::DecodeTableModel* tableModel() const { return m_table; }
    void setTableModel(decode::DecodeTableModel* table);

    const view::LaneMarks& marks() const override { return m_marks; }
    bool goodCrcHidden() const override;
    bool aligned() const override { return m_clock.aligned; }
    view::LaneText textOf(int message) const override;
    void activate(int message) override;

    // The waveform time of a capture sample under the current clock.
    double timeOfSample(qint64 sample) const;

public slots:
    // Takes in the messages appended since the last call (all of them again
    // after a clear or a new clock).
    void refresh();
    // Centres the views on a capture sample, or on a time in seconds from
    // the capture's start (as a negotiation's time is given).
    void centreOnCaptureSample(qint64 sample);
    void centreOnCaptureSeconds(double seconds);

signals:
    void tableModelChanged();

private:
    void messageChosen(int message);
    // The decoder announces each message: the marks are taken in once per
    // turn of the event loop, however many announcements it holds.
    void messagesAppended();

    QPointer<decode::DecodeController> m_decoder;
    QPointer<decode::DecodeTableModel> m_table;
    ClockSource m_clockSource;
    Clock m_clock;
    view::LaneMarks m_marks;
    size_t m_taken = 0; // messages examined
    bool m_refreshQueued = false;
};

} // namespace kvq
