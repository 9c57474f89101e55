/*
 * Runs one measurement session. It owns the current sample store, a reader that fills the store
 * from the meter and a file worker that saves and loads stores, and it turns requests into meter
 * commands. Apart from the destructor, a new store only becomes current through adoptStore, which
 * points the reader and the views at it before the old one is retired. A dropout during a
 * recording with reconnect on becomes a wait: the store is kept, the same serial coming back
 * resumes it with a marked gap, and endWait gives the recording up. Protocol captures live in the
 * shared segment and go to the decode controller, either live or loaded from files.
 */
#include "session/sessioncontroller.h"

#include "base/errorsink.h"
#include "base/helpers.h"
#include "base/logging.h"
#include "decode/decodecontroller.h"
#include "device/usbcontrol.h"
#include "files/autosave.h"
#include "files/protocolfile.h"
#include "files/sigrokfile.h"
#include "files/threadwork.h"
#include "files/waveformfile.h"
#include "session/threadread.h"
#include "waveform/acquisition.h"
#include "waveform/segment.h"
#include "waveform/statistics.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <utility>

using kvq::SessionController;
using kvq::ThreadRead;
using kvq::files::ThreadWork;

using namespace kvq;
using namespace kvq::waveform;

namespace {

// Uses the documents folder, or the home folder when the platform reports none. setAutoSavePath
// falls back to this folder when it is given an empty path.
QString defaultAutoSaveFolder()
{
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    return QDir::cleanPath(documents + QStringLiteral("/Korvanex/KVQ-M/AutoSave"));
}

} // namespace

// The first store exists before the reader that writes to it is made. Links to the decoder are
// made only when one was supplied. The store, reader and worker made here are freed in the
// destructor.
kvq::SessionController::SessionController(const Parts& parts, QObject* parent)
    : QObject(parent), m_acquisition(parts.acquisition), m_cacheDir(parts.cacheDir), m_usb(parts.slot),
      m_segment(parts.segment), m_decoder(parts.decoder)
{
    setAutoSavePath(QString());
    // Starts with stop type 0. onStopConditionMet only writes a message for types 1 to 3.
    m_acquisition.stop.type = 0;
    // The first store, empty until the first recording, file or record replaces it.
    m_store = new WaveformData(0);
    m_store->setStopCondition(&m_acquisition.stop);
    m_worker = new ThreadWork;
    m_reader = new ThreadRead(m_acquisition, m_segment, m_store);
    if (m_decoder) {
        m_reader->setLiveBus(&m_decoder->liveBus());
        // This is a queued connection, so decodeSegment runs from the decoder's event loop rather
        // than inside the emitting call.
        connect(this, &kvq::SessionController::sendPtlAnalysisStart, m_decoder,
                &kvq::decode::DecodeController::decodeSegment, Qt::QueuedConnection);
        connect(m_decoder, &kvq::decode::DecodeController::sendDecodeDataAppend, this,
                &kvq::SessionController::sendDecodeDataAppend);
        connect(m_decoder, &kvq::decode::DecodeController::outOfMemory, this,
                [this] { emit sendSegmentLog(kvq::decode::DecodeController::outOfMemoryText(), 0); });
    }

    connect(this, &kvq::SessionController::sendReadThreadStart, m_reader, &ThreadRead::readLoop);
    // A read failure counts as a lost meter, so a running recording with reconnect on starts
    // waiting.
    connect(m_reader, &ThreadRead::deviceLost, this, [this] {
        setConnected(false);
        onDeviceLost();
    });
    // While a wait lasts, reconnectWanted repeats every two seconds so that the connector keeps
    // looking for the meter.
    m_retry.setInterval(2000);
    connect(&m_retry, &QTimer::timeout, this, &kvq::SessionController::reconnectWanted);
    m_watchdog.setInterval(5000); // ten samples at the slowest rate
    connect(&m_watchdog, &QTimer::timeout, this, &kvq::SessionController::checkStall);
    connect(m_reader, &ThreadRead::uploadRate, this, [this](int sps) {
        m_reportedRate = sps; // the rate the meter reported
        emit sendWaveformDataSPS(QString::number(sps));
    });
    connectReports();
    // File jobs are queued to the worker. onFileJobEnded pairs each ended load with the oldest job
    // number held in m_jobs.
    connect(this, &kvq::SessionController::SigSaveWaveFormDataThread, m_worker, &ThreadWork::saveWaveFormFile,
            Qt::QueuedConnection);
    connect(this, &kvq::SessionController::SigSaveWaveFormSpanThread, m_worker, &ThreadWork::saveWaveFormSpan,
            Qt::QueuedConnection);
    connect(this, &kvq::SessionController::SigReadWaveFormDataThread, m_worker, &ThreadWork::readWaveFormFile,
            Qt::QueuedConnection);
    connect(m_worker, &ThreadWork::jobEnded, this, &kvq::SessionController::onFileJobEnded);
    connect(m_worker, &ThreadWork::sendThreadProgressType, this,
            &kvq::SessionController::sendThreadProgressType);
    connect(m_worker, &ThreadWork::sendThreadProgress, this, &kvq::SessionController::sendThreadProgress);
    if (m_store)
        connectStore(m_store);
}

// Forwards a store's signals to the session's own signals, so listeners connect once to the
// controller and keep working across store swaps. A store being loaded aside is not connected
// until it is adopted.
void kvq::SessionController::connectStore(WaveformData* store)
{
    connect(store, &WaveformData::waveformDataChanged, this,
            &kvq::SessionController::sendWaveformDataChanged);
    connect(store, &WaveformData::sendSegmentLog, this, &kvq::SessionController::sendSegmentLog);
    connect(store, &WaveformData::overallAlarm, this, &kvq::SessionController::overallAlarm);
    connect(store, &WaveformData::trigStop, this, &kvq::SessionController::onStopConditionMet);
}

// Runs when the store reports that its stop condition is met. The message and m_stoppedByCondition
// only happen for types 1 to 3, but the stop signal goes out for any type.
void kvq::SessionController::onStopConditionMet()
{
    // Without this line a recording that ended by itself looks like a lost
    // meter or a fault.
    static const struct {
        const char* name;
        const char* unit;
    } kinds[] = {{QT_TR_NOOP("功率"), "W"}, {QT_TR_NOOP("电流"), "A"}, {QT_TR_NOOP("电压"), "V"}};
    const StopCondition& stop = m_acquisition.stop;
    const int type = stop.type.load();
    if (type >= 1 && type <= 3) {
        const auto& kind = kinds[type - 1];
        // The duration shows in whole seconds: a durationMs of 2500 prints 2.
        emit sendSegmentLog(tr("满足暂停条件，停止记录：%1小于%2 %3，持续%4秒")
                                .arg(tr(kind.name))
                                .arg(stop.threshold.load(), 0, 'f', 3)
                                .arg(QLatin1String(kind.unit))
                                .arg(stop.durationMs.load() / 1000),
                            1);
        m_stoppedByCondition = true;
    }
    emit sendWaveformDataStop();
}

// The reader and the worker stop first. The store being loaded aside goes next, and the current
// store goes last, after listeners have been told it is null.
kvq::SessionController::~SessionController()
{
    m_reader->stopAndWait();
    delete m_reader;
    m_worker->stop();
    delete m_worker;
    retire(m_loading);
    // Those who show it let go before it goes.
    WaveformData* last = std::exchange(m_store, nullptr);
    emit storeChanged();
    retire(last);
}

usb::USBControl* kvq::SessionController::device() const
{
    return m_usb ? m_usb->device() : nullptr;
}

void kvq::SessionController::setAutoSave(bool on)
{
    // Turning auto-save on during a recording opens the file at once. Turning it on while idle
    // only records the choice, and startAcquisition opens the file with its next new store.
    // Turning it off always closes the file.
    if (on == m_autoSave)
        return;
    m_autoSave = on;
    if (m_running || !on) {
        if (on)
            openAutoSave();
        else
            closeAutoSave();
    }
    emit autoSaveChanged();
}

void kvq::SessionController::setAutoSaveType(int type)
{
    if (type == m_autoSaveType)
        return;
    m_autoSaveType = type;
    emit autoSaveTypeChanged();
}

void kvq::SessionController::setCsvEncoding(int encoding)
{
    // Any value other than 1 means GB2312.
    const auto chosen = encoding == 1 ? files::CsvEncoding::Utf8 : files::CsvEncoding::Gb2312;
    if (chosen == m_csvEncoding)
        return;
    m_csvEncoding = chosen;
    m_worker->setCsvEncoding(chosen);
    emit csvEncodingChanged();
}

void kvq::SessionController::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    emit runningChanged();
}

void kvq::SessionController::setConnected(bool connected)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    emit connectedChanged();
}

void kvq::SessionController::retire(WaveformData* store)
{
    // Null is ignored, so callers may pass an empty m_loading.
    if (!store)
        return;
    // The reader and a file job stop on the closing flag within a read or
    // 100 rows; the store goes only once the last of them has let go.
    store->closeAndWait();
    delete store;
}

// Builds a store with the current upload rate, stop condition and start time, then lets the caller
// adjust it before anyone else sees it. The caller owns the result.
WaveformData* kvq::SessionController::makeStore(const std::function<void(WaveformData&)>& prepare)
{
    auto* fresh = new WaveformData(m_autoSaveType);
    fresh->setRate(m_acquisition.uploadRate.load());
    fresh->setStopCondition(&m_acquisition.stop);
    fresh->setStartTime(QDateTime::currentDateTime());
    if (prepare)
        prepare(*fresh);
    return fresh;
}

void kvq::SessionController::newSampleStore(const std::function<void(WaveformData&)>& prepare)
{
    // A file still loading would otherwise replace the new recording when it ends.
    cancelLoad();
    adoptStore(makeStore(prepare));
}

void kvq::SessionController::adoptStore(WaveformData* fresh)
{
    // Swaps in the new store. m_storeFromFile is cleared here, which is why onFileJobEnded sets it
    // again after adopting a loaded file.
    stopWaiting(); // a waiting recording goes with its store
    WaveformData* old = m_store;
    m_store = fresh;
    m_storeFromFile = false;
    // Ready before the reader may append to it; the reader and the views aim
    // at the new store before the old one is retired.
    m_reader->rebindStore(fresh);
    emit storeChanged();
    retire(old);
    // The capture segment goes back to a rate of 1000 with each new store.
    if (m_segment)
        m_segment->setRate(1000);
    clearPdInfo();
    connectStore(fresh);
}

void kvq::SessionController::stylesRequested()
{
    if (m_store)
        emit sendWaveformDataChanged();
}

// Runs whenever a meter connects, and the reader stops first so nothing reads while the store
// changes. A waiting recording resumes only for a meter in normal mode with the same non-empty
// serial. Any other meter ends the wait and gets an empty store, which the next start replaces
// because m_newStoreNeeded is set.
void kvq::SessionController::initDevice(qint8, qint8 mainViewIndex, bool isBoot, QString serial)
{
    m_reader->stopAndWait();
    if (m_waiting) {
        if (!isBoot && !serial.isEmpty() && serial == m_waitSerial) {
            m_serial = serial;
            resumeAfterGap(mainViewIndex);
            return;
        }
        endWait(isBoot ? tr("设备以升级模式接入，断线前的记录已结束。")
                       : tr("接入的设备（序列号 %1）不是记录中的设备（序列号 %2），记录已结束。")
                             .arg(serial, m_waitSerial));
    }
    m_serial = serial;
    newSampleStore();
    setRunning(false);
    m_newStoreNeeded = true;
    // A meter in boot mode gets a fresh store but no reader start and no change to the connected
    // state.
    if (isBoot)
        return;
    setConnected(device() != nullptr);
    emit sendReadThreadStart(device(), 8);
    emit sendSegmentLog(tr("自动保存路径：") + m_autoSavePath, 1);
    if (usb::USBControl* usb = device()) {
        usb->setViewIndex(-1);
        usb->setUploadRate(-1);
        usb->setDataRecordPage(mainViewIndex);
    }
}

void kvq::SessionController::removeDevice(bool requested)
{
    // requested means the user disconnected, which ends any wait. An unrequested loss may start a
    // wait when a recording runs with reconnect on.
    if (requested)
        endWait(tr("已断开设备连接，记录已结束。"));
    else
        onDeviceLost();
    setRunning(false);
    setConnected(false);
    // Only asks the reader to stop; unlike initDevice, it does not wait for it.
    m_reader->requestStop();
    // No meter, no capture: a contract of the charger it saw holds no more.
    m_captureRunning = false;
    m_captureContract.reset();
    clearPdInfo();
    emit sendWaveformDataChanged();
}

void kvq::SessionController::setWaveFormDataShow(int index, bool show)
{
    // An out-of-range channel index is dropped, but the redraw request still goes out.
    if (index >= 0 && index < ChannelCount)
        emit channelShowRequested(index, show);
    stylesRequested();
}

void kvq::SessionController::setReconnect(bool on)
{
    if (on == m_reconnect)
        return;
    m_reconnect = on;
    // Turning reconnect off while waiting ends the wait and the interrupted recording.
    if (!on)
        endWait(tr("断线续录已关闭，记录已结束。"));
    emit reconnectChanged();
}

void kvq::SessionController::onDeviceLost()
{
    // Without the option the recording just stops receiving, as it always did.
    if (m_running && m_reconnect)
        beginWait();
}

// Runs every 5 s while recording. When stored plus dropped samples have not grown since the last
// tick, the meter counts as lost. startUpload sets m_watchedCount to -1, so the first tick never
// stalls. For example, counts of 120 and then 120 are a stall; with reconnect off the tick only
// updates the count.
void kvq::SessionController::checkStall()
{
    if (!m_running || !m_store) {
        m_watchdog.stop();
        return;
    }
    qint64 count = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_store->lock());
        // Dropped samples count as progress, so a store that discards samples is not taken for a
        // silent meter.
        count = m_store->count() + m_store->droppedSamples();
    }
    const bool stalled = count == m_watchedCount;
    m_watchedCount = count;
    if (!stalled || !m_reconnect)
        return;
    writeLog(QStringLiteral("设备 5 秒无数据，视为连接中断"));
    // The reader lets go of it, and the connector's next look replaces it.
    if (usb::USBControl* usb = device())
        usb->stopped = true;
    beginWait();
}

// Starts a wait only once, only when there is a store and only when the meter's serial is known.
// The store is kept and its auto-save flushed, so a resumed recording continues in the same store.
void kvq::SessionController::beginWait()
{
    if (m_waiting || !m_store)
        return;
    if (m_serial.isEmpty()) {
        // Without its serial number the meter that comes back cannot be told from another.
        emit sendSegmentLog(tr("设备未提供序列号，无法断线续录，记录已结束。"), 0);
        return;
    }
    m_waiting = true;
    m_waitSerial = m_serial;
    setRunning(false);
    m_watchdog.stop();
    m_reader->requestStop();
    // The gap is measured from here, and resumeAfterGap writes its length into the store.
    m_gapClock.start();
    m_store->flushAutoSave();
    const QString text =
        tr("与设备的连接中断，等待同一设备（序列号 %1）重新连接后继续记录。").arg(m_waitSerial);
    writeLog(text);
    emit sendSegmentLog(text, 0);
    emit waitingForMeterChanged();
    // Asks once now, then every 2 s until the wait stops.
    m_retry.start();
    emit reconnectWanted();
}

// Returns whether a wait was actually ended, so endWait only logs and asks for a new store when
// there was one.
bool kvq::SessionController::stopWaiting()
{
    if (!m_waiting)
        return false;
    m_waiting = false;
    m_retry.stop();
    emit waitingForMeterChanged();
    return true;
}

void kvq::SessionController::endWait(const QString& why)
{
    if (!stopWaiting())
        return;
    // The next start makes a new store: the interrupted recording and its file end as they are.
    m_newStoreNeeded = true;
    if (m_store)
        m_store->flushAutoSave();
    writeLog(why);
    emit sendSegmentLog(why, 0);
}

// Called from initDevice only for the awaited meter, and beginWait never starts a wait without a
// store, so m_store is set. The reader restarts and the meter goes back to the store's rate before
// upload resumes. If upload fails, the recording ends there.
void kvq::SessionController::resumeAfterGap(qint8 mainViewIndex)
{
    const qint64 gapMs = m_gapClock.elapsed();
    stopWaiting();
    m_store->markGap(gapMs);
    usb::USBControl* usb = device();
    emit sendReadThreadStart(usb, 8);
    if (usb) {
        usb->setViewIndex(-1);
        // The store's clock steps at its rate: the meter must send at that rate again.
        usb->setUploadRate(qint8(protocol::uploadRateCode(m_store->rate())));
        usb->setDataRecordPage(mainViewIndex);
    }
    if (!startUpload()) {
        m_newStoreNeeded = true;
        emit sendSegmentLog(tr("设备重新连接后未能继续记录。"), 0);
        return;
    }
    // The gap shows with one decimal: 12345 ms gives 12.3.
    const QString text = tr("设备已重新连接，记录继续；中断 %1 秒。").arg(double(gapMs) / 1000.0, 0, 'f', 1);
    writeLog(QStringLiteral("%1 (%2 ms)").arg(text).arg(gapMs));
    emit sendSegmentLog(text, 1);
    emit acquisitionResumed(gapMs);
}

// Only energy and capacity are zeroed; the samples and the recording go on.
void kvq::SessionController::resetCounters()
{
    if (!m_store)
        return;
    m_store->setEnergyTotal(0);
    m_store->setCapacityTotal(0);
    emit sendSegmentLog(tr("能量和容量已清零，记录继续。"), 1);
}

QJsonObject kvq::SessionController::statistics(int channel)
{
    return m_store ? totalStatistics(*m_store, channel) : QJsonObject();
}
QJsonObject kvq::SessionController::getVoltageStatistics()
{
    return statistics(Voltage);
}
QJsonObject kvq::SessionController::getElectricStatistics()
{
    return statistics(Current);
}
QJsonObject kvq::SessionController::getPowerStatistics()
{
    return statistics(Power);
}

// Builds the values panel from each channel's latest value, the PD fields and the state word. A
// channel with no samples shows zero with the current decimals; with decimals 3 that is "0.000".
// Channels DPlus through CC2 always use three decimals.
QJsonObject kvq::SessionController::getBasicInfo()
{
    QJsonObject info;
    const int decimals = m_acquisition.decimals.load();
    // Follows the decimals in force now: a file load switches to five.
    const QString noData = QStringLiteral("0.") + QString(decimals, QLatin1Char('0'));
    if (m_store) {
        // Held while reading the counts and the last values, so that each count and the value it
        // indexes agree.
        std::shared_lock<std::shared_mutex> lock(m_store->lock());
        info.insert(QStringLiteral("direction"), m_store->direction());
        for (int c = 0; c < ChannelCount; ++c) {
            const bool line = c >= DPlus && c <= CC2;
            const qint64 n = m_store->channelCount(c);
            info.insert(QString::fromLatin1(kChannelKeys[c]),
                        n == 0
                            ? noData
                            : QString::number(double(m_store->values(c)[n - 1]), 'f', line ? 3 : decimals));
        }
    }
    static const char* const keys[7] = {"pdProtocol", "pdPower",   "pdSource",     "pdPosition",
                                        "pdVoltage",  "pdCurrent", "pdTemperature"};
    for (int i = 0; i < 7; ++i)
        info.insert(QString::fromLatin1(keys[i]), m_pdInfo.value(i));
    info.insert(QStringLiteral("state"), valuesState());
    return info;
}

// The order of tests decides the state: offline, then file, disconnected and live, and finally
// paused or stopped.
QString kvq::SessionController::valuesState() const
{
    // What the store holds decides first: a record read back is never live,
    // whatever the meter does meanwhile.
    if (m_store && m_store->isOffline())
        return QStringLiteral("offline");
    if (m_storeFromFile)
        return QStringLiteral("file");
    if (!device())
        return QStringLiteral("disconnected");
    if (m_running)
        return QStringLiteral("live");
    // A recording ended by its pause condition says so until the next start:
    // "stopped" alone left the user to guess whether the meter had failed.
    return m_stoppedByCondition ? QStringLiteral("paused") : QStringLiteral("stopped");
}

void kvq::SessionController::setAlarmData(QJsonObject json)
{
    WaveformData* store = m_store;
    m_reader->alarms().setAlarmData(
        json, store, [store](bool p, bool c, bool v, bool sound, const QString& msg, const QString& color) {
            if (store)
                emit store->overallAlarm(p, c, v, sound, msg, color);
        });
}

void kvq::SessionController::getSetViewIndex(qint8 index)
{
    if (usb::USBControl* usb = device())
        usb->setViewIndex(index);
}

void kvq::SessionController::applyUploadRate(int rate)
{
    // Rates of zero or below are ignored. Otherwise the acquisition rate, the rate restored after
    // a capture and the store's rate change together.
    if (rate <= 0)
        return;
    m_acquisition.uploadRate = rate;
    m_reportedRate = rate;
    if (m_store)
        m_store->applyRate(rate);
    emit sendWaveformDataSPS(QString::number(rate));
}

void kvq::SessionController::getSetUploadSPS(qint8 index)
{
    usb::USBControl* usb = device();
    // The local rate changes only after the meter accepted the code, and only for codes 0 to 6.
    if (!usb || !usb->setUploadRate(index))
        return;
    if (index >= 0 && index <= 6)
        applyUploadRate(protocol::uploadRateOfCode(index));
}

// State 1 clears the segment and the decoder's bus list, remembers the rate to restore and then
// tells the meter. State 0 stops the capture and waits for its end. Any other state goes straight
// to the meter. Without a meter, nothing changes.
bool kvq::SessionController::startProtocolParsing(uchar state)
{
    usb::USBControl* usb = device();
    if (!usb)
        return false;
    if (state == 1) {
        m_captureLive = true;
        m_busSamples.clear();
        if (m_decoder)
            m_decoder->setBusList(nullptr);
        if (m_segment) {
            m_segment->writePos = 0;
            m_segment->clearCapture();
            m_reader->rebindSegment(m_segment);
        }
        // The store's rate is used when it is at least 1; otherwise the configured upload rate.
        m_reportedRate = m_store && m_store->rate() >= 1 ? m_store->rate() : m_acquisition.uploadRate.load();
        emit sendDecodeDataClear();
    } else if (state == 0) {
        // The meter ends its stream first and says so after its last capture
        // bytes; the decoder then takes the capture to its end. Stopping the
        // decoder at once left the last second of messages out of the table
        // while the saved file held them.
        const quint64 ends = m_reader->captureEnds();
        const bool stopped = usb->setPdAnalysis(0);
        if (stopped && m_reader->isBusy())
            m_reader->waitCaptureEnd(ends, 1000);
        if (m_decoder)
            m_decoder->finishDecode();
        // Puts back the rate the session had before the capture.
        applyUploadRate(m_reportedRate);
        if (m_decoder)
            m_decoder->waitDecodeStopped();
        return stopped;
    }
    return usb->setPdAnalysis(qint8(state));
}

// Restarts decoding of the current segment at the given sample rate. Without a decoder, nothing
// happens.
void kvq::SessionController::setRate(uint rate)
{
    if (!m_decoder)
        return;
    m_decoder->initSession();
    m_decoder->setSampleRate(rate);
    emit sendPtlAnalysisStart(m_segment);
}

bool kvq::SessionController::saveProtocolData(QString filePath)
{
    if (!m_segment || !m_decoder)
        return false;
    const QString path = kvq::repairPath(filePath);
    std::vector<kvq::decode::MessageBus> bus;
    {
        // Copies each message's start sample and bus values under the decoder's list lock. The
        // file is then written without holding that lock.
        std::lock_guard<std::mutex> lock(m_decoder->listLock());
        bus.reserve(m_decoder->messages().size());
        for (const kvq::decode::PdMessage& m : m_decoder->messages())
            bus.push_back({m.startSample, m.vbus, m.ibus});
    }
    const kvq::files::ProtocolFileResult result =
        kvq::files::saveProtocolFile(*m_segment, bus, path, m_cacheDir);
    emit sendSegmentLog(result.message, result.ok ? 1 : 0);
    return result.ok;
}

bool kvq::SessionController::readProtocolData(QString filePath)
{
    if (!m_segment || !m_decoder)
        return false;
    const QString path = kvq::repairPath(filePath);
    // Reads into a separate segment first, so a failed read leaves the current capture untouched.
    Segment read;
    prepareAside(read);
    std::vector<kvq::decode::BusSample> bus;
    const kvq::files::ProtocolFileResult result = kvq::files::readProtocolFile(read, path, m_cacheDir, &bus);
    for (const QString& warning : result.warnings)
        emit sendSegmentLog(warning, 0);
    emit sendSegmentLog(result.message, result.ok ? 1 : 0);
    if (!result.ok) {
        showError(result.message);
        return false;
    }
    adoptCapture(read, std::move(bus));
    return true;
}

bool kvq::SessionController::readSigrokSession(QString filePath, QString probe)
{
    if (!m_segment || !m_decoder)
        return false;
    const QString path = kvq::repairPath(filePath);
    Segment read;
    prepareAside(read);
    const kvq::files::SigrokImport imported = kvq::files::importSigrokSession(path, probe, read);
    if (!imported.ok) {
        emit sendSegmentLog(imported.error, 0);
        showError(imported.error);
        return false;
    }
    emit sendSegmentLog(tr("加载协议文件：") + path, 1);
    adoptCapture(read, {});
    return true;
}

// The aside folder is the grandparent of the capture's memory folder: "/tmp/cache/seg/buf" gives
// "/tmp/cache".
void kvq::SessionController::prepareAside(Segment& read) const
{
    // Mapped like the capture it may replace (a capture without a folder stays on the heap).
    // Its folder goes beside the capture's own, in the same cache folder.
    if (m_segment->usesMapping() && !m_segment->memoryDir().isEmpty())
        read.setMemoryDir(QFileInfo(QFileInfo(m_segment->memoryDir()).path()).path());
}

// Stops the decoder and clears the live capture before the read segment's data moves in. Decoding
// then restarts with the file's bus samples, which are empty for a sigrok import.
void kvq::SessionController::adoptCapture(Segment& read, std::vector<kvq::decode::BusSample> bus)
{
    prepareCaptureLoad();
    m_segment->takeCapture(read);
    m_busSamples = std::move(bus);
    // The table empties now, before the decoder appends the file's messages.
    emit sendDecodeDataClear();
    decodeLoadedCapture();
}

QStringList kvq::SessionController::sigrokBusyProbes(QString filePath)
{
    const kvq::files::SigrokImport scan = kvq::files::scanSigrokSession(kvq::repairPath(filePath));
    if (!scan.ok)
        emit sendSegmentLog(scan.error, 0);
    return scan.ok ? scan.busyProbes : QStringList();
}

// msPerSample comes from the decoder. aligned and originMs are set only for a live capture whose
// store holds a finite capture origin.
kvq::SessionController::CaptureClock kvq::SessionController::captureClock() const
{
    CaptureClock c;
    c.msPerSample = m_decoder ? m_decoder->msPerSample() : 0;
    if (!m_store || !m_captureLive)
        return c;
    std::shared_lock<std::shared_mutex> lock(m_store->lock());
    const double origin = m_store->captureOrigin();
    if (std::isfinite(origin)) {
        c.aligned = true;
        c.originMs = origin;
    }
    return c;
}

// The decoder is stopped and waited for before the segment and bus samples it reads are cleared.
void kvq::SessionController::prepareCaptureLoad()
{
    m_captureLive = false;
    m_decoder->stopDecode();
    m_decoder->waitDecodeStopped();
    m_segment->clearCapture();
    m_reader->rebindSegment(m_segment);
    m_busSamples.clear();
    m_decoder->setBusList(nullptr);
}

void kvq::SessionController::decodeLoadedCapture()
{
    m_decoder->setBusList(&m_busSamples);
    m_decoder->initSession();
    // The segment rate is multiplied by 1000: a rate of 1000 gives 1000000.
    m_decoder->setSampleRate(quint64(m_segment->rate()) * 1000);
    emit sendPtlAnalysisStart(m_segment);
}

// Each successful start clears the pause flag and sets the watchdog count to -1. The first
// watchdog tick therefore compares against a value no count can have.
bool kvq::SessionController::startUpload()
{
    usb::USBControl* usb = device();
    if (!usb || !usb->setUpload(true))
        return false;
    m_reader->setUploadFlag(true);
    setRunning(true);
    m_stoppedByCondition = false;
    m_watchedCount = -1;
    m_watchdog.start();
    emit sendWaveformDataChanged(); // the values are live again
    return true;
}

// The live bus values go back to unset under their lock, so no stale bus reading remains.
bool kvq::SessionController::stopUpload()
{
    usb::USBControl* usb = device();
    if (!usb || !usb->setUpload(false))
        return false;
    setRunning(false);
    m_reader->setUploadFlag(false);
    if (m_decoder) {
        LiveBus* bus = &m_decoder->liveBus();
        std::lock_guard<std::mutex> lock(bus->lock);
        bus->vbus = bus->ibus = LiveBus::kUnset;
    }
    emit sendWaveformDataChanged(); // the values shown are no longer live
    return true;
}

// A new store is made when asked, after an ended or interrupted recording, or when the store holds
// a meter record. A running upload is stopped first, then a 200 ms pause passes before its
// auto-save closes.
bool kvq::SessionController::startAcquisition(bool alwaysNewStore)
{
    const int rate = m_acquisition.uploadRate.load();
    if (!device() || rate < 1)
        return false;
    m_acquisition.stop.armedAtMs = 0;
    if (alwaysNewStore || m_newStoreNeeded || (m_store && m_store->isOffline())) {
        m_newStoreNeeded = false;
        if (m_running) {
            if (!stopUpload())
                return true; // still running
            QThread::msleep(200);
            closeAutoSave();
        }
        newSampleStore([rate](WaveformData& store) {
            store.setOffline(false, 0, 0);
            // lastTime starts one sample period before zero: at rate 50 it is -20. Rates above
            // 1000 give 0.
            store.setLastTime(-(1000 / rate));
        });
        openAutoSave();
    }
    return startUpload();
}

bool kvq::SessionController::startWaveFormDataUp(uchar state)
{
    if (state == 1)
        return startAcquisition(false);
    // Any state other than 1 stops the upload.
    if (!device() || m_acquisition.uploadRate.load() < 1)
        return false;
    return stopUpload();
}

bool kvq::SessionController::reStartWaveFormDataUp()
{
    return startAcquisition(true);
}

void kvq::SessionController::openAutoSave()
{
    if (!m_store)
        return;
    // The file is named after the start time. A failure is only logged, and the recording still
    // runs.
    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss"));
    if (!files::openAutoSaveFile(*m_store, m_autoSavePath, name, m_autoSave, false, m_csvEncoding))
        emit sendSegmentLog(tr("自动保存创建文件失败。"), 0);
}

void kvq::SessionController::closeAutoSave()
{
    if (m_store)
        files::closeAutoSaveFile(*m_store);
}

bool kvq::SessionController::saveWaveFormData(QString path)
{
    // Refused while recording. A CSV request is served by copying the auto-save CSV when it exists
    // in the current encoding; otherwise, or when the copy fails, the worker writes the file from
    // a hold on the store.
    if (m_running || !m_store)
        return false;
    path = kvq::repairPath(path);
    emit sendSegmentLog(tr("保存波形文件：") + path, 1);
    // The CSV recording stands in for the store only when a CSV file is asked
    // for, in the encoding chosen now.
    if (files::waveformFileType(path) == 0 && !m_store->csvPath.isEmpty() &&
        QFile::exists(m_store->csvPath) && files::csvFileEncoding(m_store->csvPath) == m_csvEncoding) {
        m_store->flushAutoSave();
        if (files::copyWhole(m_store->csvPath, path)) {
            emit sendSegmentLog(ThreadWork::savedLine(path), 1);
            return true;
        }
    }
    emit SigSaveWaveFormDataThread(path, m_store->hold(), files::waveformFileType(path));
    return true;
}

bool kvq::SessionController::saveWaveFormSpan(QString path, double from, double to)
{
    if (m_running || !m_store || !std::isfinite(from) || !std::isfinite(to))
        return false;
    path = kvq::repairPath(path);
    emit sendSegmentLog(tr("保存波形文件：") + path, 1);
    // Times beyond any recording's reach are clamped, so that the conversion stays defined.
    const auto ms = [](double t) { return qint64(std::clamp(t, -9.0e18, 9.0e18)); };
    emit SigSaveWaveFormSpanThread(path, m_store->hold(), files::waveformFileType(path), ms(from), ms(to));
    return true;
}

bool kvq::SessionController::readWaveFormData(QString path)
{
    // Loads into a store made aside and tagged with a new job number. m_jobs queues those numbers,
    // so onFileJobEnded can tell the current load from one already given up.
    if (m_running)
        return false;
    path = kvq::repairPath(path);
    cancelLoad();
    // Read aside: the current recording stays until the file has been read.
    m_loading = makeStore([](WaveformData& store) { store.setOffline(false, 0, 0); });
    m_loadPath = path;
    m_loadJob = ++m_lastJob;
    m_jobs.push_back(m_loadJob);
    emit SigReadWaveFormDataThread(path, m_loading->hold(), files::waveformFileType(path));
    return true;
}

// Retiring waits until the worker lets go. m_loadJob is kept, and the ended job is then dropped
// because m_loading is null.
void kvq::SessionController::cancelLoad()
{
    WaveformData* loading = std::exchange(m_loading, nullptr);
    // Its job ends at its next check of the closing flag (or at once if not begun).
    retire(loading);
}

// Every ended job's log lines are shown, and save results stop there. Only loads are queued in
// m_jobs, so a load result takes the oldest number. A failed load retires its store and keeps the
// current data; a kept load is adopted with five decimals.
void kvq::SessionController::onFileJobEnded(const files::FileJobResult& result)
{
    QStringList reasons; // of a load that fails
    for (const files::FileLogLine& line : ThreadWork::logLines(result)) {
        emit sendSegmentLog(line.text, line.state);
        if (line.state == 0)
            reasons << line.text;
    }
    if (result.save)
        return;
    const quint64 job = m_jobs.empty() ? 0 : m_jobs.front();
    if (!m_jobs.empty())
        m_jobs.pop_front();
    if (!m_loading || job != m_loadJob)
        return; // a load given up meanwhile
    WaveformData* loaded = std::exchange(m_loading, nullptr);
    if (!result.kept()) {
        retire(loaded);
        const QString text = tr("文件无法打开，当前数据保持不变：%1").arg(m_loadPath);
        emit sendSegmentLog(text, 0);
        showError(reasons.isEmpty() ? text : text + QLatin1Char('\n') + reasons.join(QLatin1Char('\n')));
        return;
    }
    // File values are shown with five decimals.
    if (m_acquisition.decimals.exchange(5) != 5)
        emit decimalsChanged();
    adoptStore(loaded);
    // Set after adoptStore, which clears it.
    m_storeFromFile = true;
    m_newStoreNeeded = true;
    // Emitted after connectStore has run, so the session forwards it to its listeners.
    emit loaded->waveformDataChanged();
}

void kvq::SessionController::showError(const QString& text)
{
    if (m_errors)
        m_errors->reportError(text, false);
}

void kvq::SessionController::triggerProtocol(uchar index, QString model, ushort step, uchar stat)
{
    usb::USBControl* usb = device();
    if (!usb)
        return;
    // An empty model sends the short trigger; otherwise the full form with model, step and stat is
    // sent.
    if (model.isEmpty())
        usb->triggerPlain(qint8(index));
    else
        usb->triggerFull(qint8(index), model, step, stat);
}

void kvq::SessionController::autoProtocol()
{
    if (usb::USBControl* usb = device())
        usb->autoDetect();
}

void kvq::SessionController::languageSettings(uchar index)
{
    if (usb::USBControl* usb = device())
        usb->setDeviceLanguage(qint8(index));
}

bool kvq::SessionController::getOfflineRecordInfo()
{
    usb::USBControl* usb = device();
    return usb && usb->queryOfflineRecords();
}

void kvq::SessionController::getOfflineRecordData(uchar index, double offlineCapacity, double offlineEnergy,
                                                  ushort totalCount, uint interval, uchar type)
{
    usb::USBControl* usb = device();
    if (!usb)
        return;
    // Capacity and energy are divided by 1000 for the store, so 1500 becomes 1.5. lastTime starts
    // one interval before zero.
    newSampleStore([&](WaveformData& store) {
        store.setOffline(true, int(interval), type);
        store.setEnergyTotal(offlineEnergy / 1000.0);
        store.setCapacityTotal(offlineCapacity / 1000.0);
        store.setLastTime(-qint64(interval));
    });
    usb->requestOfflineData(qint8(index), totalCount);
}

void kvq::SessionController::offlineRecordDataRemove(uchar index)
{
    if (usb::USBControl* usb = device())
        usb->deleteOfflineRecord(qint8(index));
}

void kvq::SessionController::dataRecordSwitch(uchar index)
{
    if (usb::USBControl* usb = device())
        usb->setDataRecordPage(qint8(index));
}

void kvq::SessionController::ptlAnalysisState(uchar index)
{
    if (usb::USBControl* usb = device())
        usb->setPdAnalysis(qint8(index));
}

void kvq::SessionController::enterBootload()
{
    if (usb::USBControl* usb = device())
        usb->enterBootloader();
}

void kvq::SessionController::beep()
{
    emit beepRequested();
}

// Emits the chosen signal through its member pointer, then asks for a redraw. A list of the wrong
// length is dropped silently.
void kvq::SessionController::requestStyleList(const QVariantList& values,
                                              void (SessionController::*request)(QVariantList))
{
    // One entry per channel, or the settings are not the window's.
    if (values.size() != ChannelCount)
        return;
    emit(this->*request)(values);
    stylesRequested();
}

void kvq::SessionController::setWaveformColor(QVariantList colors)
{
    requestStyleList(colors, &SessionController::channelColoursRequested);
}

void kvq::SessionController::setWaveformLineWidth(QVariantList widths)
{
    requestStyleList(widths, &SessionController::channelLineWidthsRequested);
}

void kvq::SessionController::setWaveformShadow(QVariantList shadows)
{
    requestStyleList(shadows, &SessionController::channelShadowsRequested);
}

void kvq::SessionController::appendLog(QString log)
{
    // The panel's lines: those the core has just logged itself are not written twice.
    writeLogEcho(log);
}

int kvq::SessionController::decimals() const
{
    return m_acquisition.decimals.load();
}

void kvq::SessionController::setShowWithZero(bool showWithZero)
{
    // The views take the flag from the settings themselves; the store's
    // listeners redraw with it.
    Q_UNUSED(showWithZero)
    if (m_store)
        emit m_store->waveformDataChanged();
}

void kvq::SessionController::setAutoSavePath(QString path)
{
    // Backslashes become slashes and the path is normalised. A blank path falls back to the
    // default folder, and the chosen folder is created when it is missing.
    path = path.trimmed();
    if (!path.isEmpty())
        path = QDir::cleanPath(path.replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (path.isEmpty())
        path = defaultAutoSaveFolder();
    m_autoSavePath = path;
    QDir().mkpath(path);
}

void kvq::SessionController::stopWork()
{
    m_worker->stop();
}

void kvq::SessionController::setStopTrig(int type, double num, int time)
{
    StopCondition& stop = m_acquisition.stop;
    stop.type = type;
    stop.threshold = num;
    // The duration arrives in seconds and is kept in milliseconds. armedAtMs goes back to 0, as it
    // does at every start.
    stop.durationMs = qint64(time) * 1000;
    stop.armedAtMs = 0;
}
