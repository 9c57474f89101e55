#pragma once

// The report reader: on a thread of its own it reads the meter's report
// stream while a device is connected, splits it into frames and turns every
// report into samples, capture bytes or signals.

#include "base/usecount.h"
#include "base/workerthread.h"
#include "protocol/frames.h"
#include "protocol/reports.h"
#include "session/alarms.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kvq {
struct AcquisitionValues;
struct LiveBus;
namespace usb {
class USBControl;
}
namespace waveform {
class Segment;
class WaveformData;
} // namespace waveform
} // namespace kvq

namespace kvq {

class ThreadRead : public QObject {
    Q_OBJECT

public:
    // `values`: the core's acquisition values (the rate the meter reports
    // goes there, the decimals come from there); they outlive the reader.
    ThreadRead(kvq::AcquisitionValues& values, kvq::waveform::Segment* segment,
               kvq::waveform::WaveformData* store);
    ~ThreadRead() override;

    void requestStop() { m_running = false; }
    // True from the start of the loop until it has let go of its stores and
    // of the device.
    bool isBusy() const { return m_active.load() > 0; }
    // Ends the loop and waits until it has let go (within one read).
    void stopAndWait()
    {
        m_running = false;
        m_active.waitIdle();
    }
    void setUploadFlag(bool upload) { m_uploadFlag = upload; }
    // The stores the loop writes into from now on (the session controller's
    // current ones). Only the loop takes and gives back holds: at the top of
    // each pass it lets go of a store that is no longer the target or is
    // closing, and takes the target. Rebind before retiring the old store.
    void rebindStore(kvq::waveform::WaveformData* store);
    void rebindSegment(kvq::waveform::Segment* segment);
    // Where live VBUS/IBUS go while uploading (the decode pipeline's); may be null.
    void setLiveBus(kvq::LiveBus* bus) { m_liveBus = bus; }

    void setVoltageAlarm(double min, double max, bool enabled, bool sound);
    void setCurrentAlarm(double min, double max, bool enabled, bool sound);
    void setPowerAlarm(double min, double max, bool enabled, bool sound);
    kvq::protocol::AlarmMonitor& alarms() { return m_alarms; }

    // One report, as the loop dispatches it (public for tests and replay).
    void dispatch(int code, const std::uint8_t* payload, int length);

    // How many times the meter has reported the end of its PD capture.
    quint64 captureEnds() const;
    // The log panel's line for a capture store's failed write (its result code).
    static QString captureFailureText(int code);

    // Waits until more than `seen` ends were reported: every capture byte
    // the meter sent before its end is then in the capture store. False when
    // `timeoutMs` passed first (a meter that never says so).
    bool waitCaptureEnd(quint64 seen, int timeoutMs);

public slots:
    void readLoop(kvq::usb::USBControl* usb, int maxTransferSize);

signals:
    // The reports as the meter sent them, decoded; the session controller
    // turns them into what the window shows.
    void viewIndex(int index);      // the meter's screen
    void uploadRate(int perSecond); // samples per second it now sends
    void triggerResult(kvq::protocol::TriggerResult result);
    void detectionLine(kvq::protocol::DetectionLine line);
    void languageIndex(int index);
    void offlineRecordInfo(kvq::protocol::OfflineRecordInfo record);
    void offlineRecordDeleted(int index); // -1: all of them
    void dataRecordPage(int index);
    // PD capture: 1 running, 0 ended; `rate` in samples per second.
    void captureState(int state, quint32 rate);
    void pdMonitor(kvq::protocol::PdMonitor monitor);
    void cableInput(int cc, bool input);
    void detectionCleared();
    // The capture store refused bytes (its write result, see captureFailureText).
    void captureFailed(int code);
    // The loop ended because the device failed or went away, not on request
    // and not because the program let go of it.
    void deviceLost();

private:
    void lengthError(int code, int length);
    void measurement(const std::uint8_t* payload);
    void offlineData(const std::uint8_t* payload, int length);
    void captureData(const std::uint8_t* payload, int length);
    void setAlarm(kvq::protocol::AlarmMonitor::Quantity q, double min, double max, bool enabled, bool sound);
    kvq::protocol::AlarmMonitor::Announce announcer(kvq::waveform::WaveformData* store);
    // The stores a report goes to: those the loop holds, or the targets when
    // a report is dispatched outside the loop (tests, replay).
    kvq::waveform::WaveformData* activeStore() const { return m_passStore ? m_passStore.get() : m_store; }
    kvq::waveform::Segment* activeSegment() const { return m_passSegment ? m_passSegment.get() : m_segment; }
    // Moves the loop's holds to the current targets (loop thread).
    void refreshHolds();
    void releaseHolds();

    kvq::AcquisitionValues& m_values;
    kvq::WorkerThread m_thread{QStringLiteral("ThreadRead")};
    std::mutex m_bindLock; // the two targets
    kvq::waveform::Segment* m_segment;
    kvq::waveform::WaveformData* m_store;
    // The stores the loop holds (loop thread only), used while dispatching.
    kvq::Hold<kvq::waveform::Segment> m_passSegment;
    kvq::Hold<kvq::waveform::WaveformData> m_passStore;
    std::atomic<bool> m_uploadFlag{false};
    std::atomic<bool> m_running{false};
    kvq::UseCount m_active;
    std::atomic<kvq::LiveBus*> m_liveBus{nullptr};
    kvq::protocol::AlarmMonitor m_alarms;
    kvq::protocol::ReportScanner m_scanner; // loop thread only
    mutable std::mutex m_captureLock;
    std::condition_variable m_captureEnded;
    quint64 m_captureEnds = 0; // guarded by m_captureLock
};

} // namespace kvq
