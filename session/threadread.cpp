/*
 * Reads the meter's report stream on a worker thread and routes each decoded report. readLoop
 * pulls bytes from the USB device, hands them to the frame scanner and sends every frame to
 * dispatch. dispatch checks the frame's length and turns it into samples in the waveform store,
 * bytes in the capture segment, alarm checks or signals. The controller swaps target stores
 * through the rebind calls under the bind lock, while only the loop takes and drops holds on them,
 * at the top of each pass. Capture ends are counted under their own lock, so another thread can
 * wait through waitCaptureEnd until a capture's bytes have all been written.
 */
#include "session/threadread.h"

#include "base/logging.h"
#include "device/usbcontrol.h"
#include "protocol/frames.h"
#include "protocol/reports.h"
#include "waveform/acquisition.h"
#include "waveform/segment.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

using kvq::ThreadRead;

using namespace kvq;
using namespace kvq::protocol;
using kvq::waveform::Segment;
using kvq::waveform::WaveformData;

kvq::ThreadRead::ThreadRead(AcquisitionValues& values, Segment* segment, WaveformData* store)
    : m_values(values), m_segment(segment), m_store(store)
{
    // These types travel as signal arguments from the loop's thread; registering them before the
    // thread starts lets queued connections carry them from the first report on.
    qRegisterMetaType<kvq::usb::USBControl*>("kvq::usb::USBControl*");
    qRegisterMetaType<TriggerResult>("kvq::protocol::TriggerResult");
    qRegisterMetaType<DetectionLine>("kvq::protocol::DetectionLine");
    qRegisterMetaType<OfflineRecordInfo>("kvq::protocol::OfflineRecordInfo");
    qRegisterMetaType<PdMonitor>("kvq::protocol::PdMonitor");
    // Started only after the members and the registrations above are in place.
    m_thread.start(this);
}

kvq::ThreadRead::~ThreadRead()
{
    // Clearing the flag first lets a running loop leave at its next pass before the thread is
    // stopped; disconnecting last cuts every outgoing connection of this object so no later
    // emission reaches a receiver.
    m_running = false;
    m_thread.stop();
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

void kvq::ThreadRead::rebindStore(WaveformData* store)
{
    std::lock_guard<std::mutex> lock(m_bindLock);
    m_store = store;
}

void kvq::ThreadRead::rebindSegment(Segment* segment)
{
    std::lock_guard<std::mutex> lock(m_bindLock);
    m_segment = segment;
}

void kvq::ThreadRead::refreshHolds()
{
    // Under the bind lock: a store that is no longer the target is never taken
    // again, so once the controller has rebound, retiring the old one is safe.
    std::lock_guard<std::mutex> lock(m_bindLock);
    // A held segment is dropped when the controller has pointed elsewhere or the segment is being
    // cleared; the next statement then takes a hold on the target, if there is one.
    if (m_passSegment && (m_passSegment.get() != m_segment || m_passSegment->isClearing()))
        m_passSegment.reset();
    if (!m_passSegment && m_segment)
        m_passSegment = m_segment->hold();
    // The same rule for the waveform store, with its closing flag in place of clearing.
    if (m_passStore && (m_passStore.get() != m_store || m_passStore->closing.load()))
        m_passStore.reset();
    if (!m_passStore && m_store)
        m_passStore = m_store->hold();
}

void kvq::ThreadRead::releaseHolds()
{
    std::lock_guard<std::mutex> lock(m_bindLock);
    m_passSegment.reset();
    m_passStore.reset();
}

void kvq::ThreadRead::readLoop(kvq::usb::USBControl* usb, int maxTransferSize)
{
    // A null device returns at once, before anything is counted.
    if (!usb)
        return;
    writeLog(QStringLiteral("读取线程创建"));
    // Both counters rise before the loop starts and fall in reverse order at its end, so isBusy
    // and stopAndWait see the loop for as long as it may touch the device or the stores.
    ++m_active;
    ++usb->busy;
    m_running = true;
    QByteArray bytes;
    bool lost = false;
    m_scanner.reset(); // a new stream
    while (m_running) {
        refreshHolds();
        // With either store missing there is nowhere to put a report, so nothing is read from the
        // device until both are held again.
        if (!m_passSegment || !m_passStore) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10); // no events on this thread: do not spin
            continue;
        }
        // Each frame the scanner finds in the bytes just read is passed to dispatch with its code,
        // payload and length.
        if (usb->read(bytes, 200, maxTransferSize)) {
            m_scanner.feed(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(),
                           [this](const ReportFrame& f) {
                               // Checked per frame: after a stop request, frames still left in the
                               // same buffer are dropped.
                               if (m_running)
                                   dispatch(f.code, f.payload, f.length);
                           });
        } else if (usb->stopped) {
            // A failed read on a stopped device ends the loop; it counts as lost only if the loop
            // was still meant to run and the program has not released the device, and exchange
            // clears the flag in the same step.
            lost = m_running.exchange(false) && !usb->released;
        }
    }
    // Holds go back before the device count drops and before deviceLost is emitted, so a receiver
    // of that signal finds no holds left by the loop.
    releaseHolds();
    --usb->busy;
    writeLog(QStringLiteral("读取线程退出"));
    if (lost)
        emit deviceLost(); // while still counted active: the reader cannot go meanwhile
    --m_active;
}

quint64 kvq::ThreadRead::captureEnds() const
{
    std::lock_guard<std::mutex> lock(m_captureLock);
    return m_captureEnds;
}

// Callers read captureEnds first and pass that value; the predicate also covers an end reported
// before the wait began. Example: with the count at 3, waitCaptureEnd(3, t) returns true once an
// end report raises it to 4, or false after t milliseconds.
bool kvq::ThreadRead::waitCaptureEnd(quint64 seen, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_captureLock);
    return m_captureEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return m_captureEnds > seen; });
}

void kvq::ThreadRead::lengthError(int code, int length)
{
    writeLog(lengthErrorText(code, length));
}

AlarmMonitor::Announce kvq::ThreadRead::announcer(WaveformData* store)
{
    // The store pointer is copied into the callback, so announcements go to the store that was
    // current when it was built; with a null store they do nothing.
    return [store](bool power, bool current, bool voltage, bool sound, const QString& msg,
                   const QString& color) {
        if (store)
            emit store->overallAlarm(power, current, voltage, sound, msg, color);
    };
}

void kvq::ThreadRead::setAlarm(AlarmMonitor::Quantity q, double min, double max, bool enabled, bool sound)
{
    // The target is read under the bind lock, and the alarm monitor is called only after the lock
    // is released.
    WaveformData* store = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_bindLock);
        store = m_store;
    }
    m_alarms.setAlarm(q, min, max, enabled, sound, store, announcer(store));
}

void kvq::ThreadRead::setVoltageAlarm(double min, double max, bool enabled, bool sound)
{
    setAlarm(AlarmMonitor::Voltage, min, max, enabled, sound);
}
void kvq::ThreadRead::setCurrentAlarm(double min, double max, bool enabled, bool sound)
{
    setAlarm(AlarmMonitor::Current, min, max, enabled, sound);
}
void kvq::ThreadRead::setPowerAlarm(double min, double max, bool enabled, bool sound)
{
    setAlarm(AlarmMonitor::Power, min, max, enabled, sound);
}

void kvq::ThreadRead::measurement(const uint8_t* payload)
{
    WaveformData* store = activeStore();
    if (!store || store->isOffline())
        return;
    // dispatch lets only 57-byte payloads reach here, so byte 56 is in range; its lowest bit gives
    // the direction.
    store->setDirection(payload[56] & 1);
    // The store's own rate wins when it is positive; otherwise the last rate the meter reported,
    // from the shared values, is used.
    const int rate = store->rate() > 0 ? store->rate() : m_values.uploadRate.load();
    const Measurement m = decodeMeasurement(payload, rate, m_values.decimals.load());
    const AlarmMonitor::Announce announce = announcer(store);
    for (int k = 0; k < m.count; ++k) {
        const MeasurementSample& s = m.samples[k];
        m_alarms.evaluate(s.voltage, s.current, *store, announce);
        m_alarms.evaluateContract(s.voltage, s.current, rate, *store, announce);
        // Live VBUS/IBUS are published only while uploading and while a bus is set, each sample
        // under the bus lock; the last sample of a report is what stays there.
        if (m_uploadFlag) {
            if (LiveBus* bus = m_liveBus.load()) {
                std::lock_guard<std::mutex> lock(bus->lock);
                bus->vbus = float(s.voltage);
                bus->ibus = float(s.current);
            }
        }
        store->appendSample(float(s.voltage), float(s.current), s.dPlus, s.dMinus, s.cc1, s.cc2);
    }
}

void kvq::ThreadRead::offlineData(const uint8_t* payload, int length)
{
    WaveformData* store = activeStore();
    // Offline records are accepted only by a store in offline mode; otherwise they are logged and
    // dropped.
    if (!store || !store->isOffline()) {
        writeLog(QStringLiteral("非离线数据模式，无法接收离线数据。"));
        return;
    }
    for (const auto& [v, a] :
         decodeOfflineSamples(payload, length, store->offlineFormat(), m_values.decimals.load()))
        store->appendVoltageCurrent(float(v), float(a));
}

void kvq::ThreadRead::captureData(const uint8_t* payload, int length)
{
    Segment* segment = activeSegment();
    if (!segment)
        return;
    // fetch_add reserves the byte range before writing, so each report lands after the previous
    // one. Example: with writePos at 100, a 64-byte payload is written at 100 and writePos becomes
    // 164.
    const std::int64_t at = segment->writePos.fetch_add(length);
    const int result = segment->writeBytes(0, at, payload, length, false);
    // Any nonzero write result is passed on through captureFailed with its code.
    if (result != 0)
        emit captureFailed(result);
}

QString kvq::ThreadRead::captureFailureText(int code)
{
    const char* text = nullptr;
    // Codes 1 to 3 have their own texts; every other code, 0 included, gets the mapping-file text.
    switch (code) {
    case 1:
        text = QT_TR_NOOP("内存溢出，请使用64位软件或更高配置电脑！");
        break;
    case 2:
        text = QT_TR_NOOP("数据异常，采集中止！");
        break;
    case 3:
        text = QT_TR_NOOP("数据超出限定值，无法继续采集！");
        break;
    default:
        text = QT_TR_NOOP("内存映射文件创建失败，请检查缓存目录访问权限！");
        break;
    }
    // QT_TR_NOOP only marks the texts for extraction; tr translates them here in this class's
    // context.
    return tr(text);
}

void kvq::ThreadRead::dispatch(int code, const uint8_t* p, int n)
{
    // Every case goes through accept, so a payload of the wrong length is logged once and never
    // decoded.
    const auto accept = [&](bool ok) {
        if (!ok)
            lengthError(code, n);
        return ok;
    };
    switch (code) {
    case RptViewIndex:
        if (accept(n == 4))
            emit viewIndex(p[0]);
        break;
    case RptUploadRate:
        if (accept(n == 4)) {
            // The rate goes to the shared values first, then to the active store, whose legend is
            // refreshed, and finally out as a signal.
            const int rate = uploadRateOfCode(p[1]);
            m_values.uploadRate = rate;
            if (WaveformData* store = activeStore()) {
                store->applyRate(rate);
                emit store->legendChanged();
            }
            emit uploadRate(rate);
        }
        break;
    case RptMeasurement:
        if (n == 2)
            break; // the meter's keep-alive: ignored without a word
        if (accept(n == 57))
            measurement(p);
        break;
    case RptTrigger:
        if (accept(n == 21 || n == 22))
            emit triggerResult(decodeTrigger(p, n));
        break;
    case RptDetectLog:
        if (accept(n >= 5))
            emit detectionLine(decodeDetection(p, n));
        break;
    case RptLanguage:
        // A payload of the right length whose second byte is nonzero is dropped without a log.
        if (accept(n == 2) && p[1] == 0)
            emit languageIndex(int8_t(p[0]));
        break;
    case RptOfflineInfo:
        if (accept(n == 21))
            emit offlineRecordInfo(decodeOfflineInfo(p));
        break;
    case RptOfflineData:
        if (accept(n >= 4))
            offlineData(p, n);
        break;
    case RptOfflineDelete:
        if (accept(n == 2))
            emit offlineRecordDeleted(p[0] == 5 ? -1 : int8_t(p[0]));
        break;
    case RptDataRecordPage:
        if (accept(n == 2))
            emit dataRecordPage(int8_t(p[0]));
        break;
    case RptPdState:
        if (accept(n == 6)) {
            const int state = int8_t(p[0]);
            // Bytes 2 to 5 form a little-endian 32-bit rate: bytes 64, 66, 15, 0 give 1000000, and
            // the segment is then given 1000.
            const quint32 rate =
                quint32(p[2]) | quint32(p[3]) << 8 | quint32(p[4]) << 16 | quint32(p[5]) << 24;
            // State 1 starts a capture: the rate is pinned at 20 in the shared values, in the
            // store and in the signal alike.
            if (state == 1) {
                m_values.uploadRate = 20;
                // Here, on the thread that appends the measurements, and
                // before the next one: that sample is the capture's sample 0.
                if (WaveformData* store = activeStore()) {
                    store->applyRate(20);
                    store->markCaptureStart();
                }
                emit uploadRate(20);
            }
            if (Segment* segment = activeSegment())
                segment->setRate(rate / 1000);
            // State 0 ends one: the count rises under its lock, and waiters are woken after the
            // lock is released.
            if (state == 0) {
                // Reports arrive in the order the meter sent them: its capture
                // bytes are all in the store by now.
                {
                    std::lock_guard<std::mutex> lock(m_captureLock);
                    ++m_captureEnds;
                }
                m_captureEnded.notify_all();
            }
            emit captureState(state, rate);
        }
        break;
    case RptPdData:
        if (accept(n >= 2))
            captureData(p, n);
        break;
    case RptEnterBootloader:
        // A nonzero status byte is only logged on the debug category.
        if (accept(n == 1) && p[0] != 0)
            qCDebug(lcReader, "跳入Boot失败");
        break;
    case RptPdMonitor:
        if (accept(n == 55))
            emit pdMonitor(decodePdMonitor(p));
        break;
    case RptCableInfo:
        if (accept(n == 10))
            emit cableInput(p[0], p[1] != 0);
        break;
    case RptClearDetect:
        if (accept(n == 2))
            emit detectionCleared();
        break;
    // Unknown codes are ignored without a log.
    default:
        break;
    }
}
