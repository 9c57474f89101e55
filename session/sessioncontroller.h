#pragma once

#include "files/busfile.h"
#include "files/waveformfile.h"

// The hub between the QML user interface and a measuring session: device
// commands, acquisition, sample stores, statistics, files, styles and alarms.
// Usable from C++ exactly as QML uses it.

#include "decode/negotiation.h"
#include "session/contract.h"
#include "waveform/segment.h"
#include "waveform/waveformdata.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <functional>
#include <optional>

#include <array>
#include <deque>

namespace kvq {
class ThreadRead;
}
namespace kvq::files {
class ThreadWork;
}

namespace kvq::files {
struct FileJobResult;
}

namespace kvq {
class ErrorSink;
struct AcquisitionValues;
} // namespace kvq
namespace kvq::decode {
class DecodeController;
class NegotiationAnalysis;
} // namespace kvq::decode
namespace kvq::usb {
class USBControl;
class USBDeviceSlot;
} // namespace kvq::usb

namespace kvq {

class SessionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool autoSave READ autoSave WRITE setAutoSave NOTIFY autoSaveChanged)
    Q_PROPERTY(int autoSaveType READ autoSaveType WRITE setAutoSaveType NOTIFY autoSaveTypeChanged)
    // Reconnect and continue: a recording survives the meter's going away
    // (unplugged, a failed read) and goes on in the same store and file when
    // the same meter (same serial number) comes back.
    Q_PROPERTY(bool reconnect READ reconnect WRITE setReconnect NOTIFY reconnectChanged)
    Q_PROPERTY(bool waitingForMeter READ waitingForMeter NOTIFY waitingForMeterChanged)
    // Text encoding of the CSV files written from now on: 0 GB2312, 1 UTF-8.
    Q_PROPERTY(int csvEncoding READ csvEncoding WRITE setCsvEncoding NOTIFY csvEncodingChanged)
    // The sample store shown now: a new recording, a file read or an offline
    // record replaces it, and the old one goes right after the change.
    Q_PROPERTY(kvq::waveform::WaveformData* store READ store NOTIFY storeChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    // A meter is connected to the session (from initDevice until removeDevice
    // or until the reader loses it).
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)
    // Decimals of the values shown: 4, and 5 once a waveform file has been
    // loaded (the views' read-outs follow it).
    Q_PROPERTY(int decimals READ decimals NOTIFY decimalsChanged)

public:
    // What the session works on, from the core that makes it; all of it
    // outlives the session.
    struct Parts {
        kvq::AcquisitionValues& acquisition;
        kvq::usb::USBDeviceSlot* slot = nullptr;
        kvq::waveform::Segment* segment = nullptr;
        kvq::decode::DecodeController* decoder = nullptr;
        QString cacheDir; // protocol file work
    };
    explicit SessionController(const Parts& parts, QObject* parent = nullptr);
    ~SessionController() override;

    bool autoSave() const { return m_autoSave; }
    void setAutoSave(bool on);
    int autoSaveType() const { return m_autoSaveType; }
    void setAutoSaveType(int type);
    bool reconnect() const { return m_reconnect; }
    void setReconnect(bool on);
    bool waitingForMeter() const { return m_waiting; }
    int csvEncoding() const { return int(m_csvEncoding); }
    void setCsvEncoding(int encoding);
    // The serial number of the meter a waiting recording belongs to.
    QString waitingSerial() const { return m_waitSerial; }

    kvq::waveform::WaveformData* store() const { return m_store; }
    kvq::ThreadRead* reader() const { return m_reader; }
    bool isRunning() const { return m_running; }
    bool isConnected() const { return m_connected; }
    int decimals() const;
    QString autoSavePathValue() const { return m_autoSavePath; }
    kvq::decode::DecodeController* decoder() const { return m_decoder; }
    kvq::waveform::Segment* segment() const { return m_segment; }
    // Where the capture the decoder shows lies on the current store's time
    // axis. A capture started on the meter runs on the store's measurement
    // clock (WaveformData::captureOrigin); one that came from a file has
    // none: its samples count from the store's time 0 and `aligned` is false.
    struct CaptureClock {
        bool aligned = false;
        double originMs = 0;
        double msPerSample = 0;
        double timeOf(qint64 sample) const
        {
            return kvq::waveform::WaveformData::captureTime(originMs, sample, msPerSample);
        }
    };
    CaptureClock captureClock() const;
    // Where failures that the user must acknowledge are shown (null: the log
    // panel's line only).
    void setErrorSink(kvq::ErrorSink* errors) { m_errors = errors; }
    // The folder protocol file work goes to from now on.
    void setCacheDir(const QString& dir) { m_cacheDir = dir; }

    // `serial`: the connected meter's serial number; while a recording waits
    // for its meter, the same number resumes it.
    Q_INVOKABLE void initDevice(qint8 decimals, qint8 mainViewIndex, bool isBoot, QString serial = QString());
    // `requested`: the user asked for the disconnect (a waiting recording ends).
    Q_INVOKABLE void removeDevice(bool requested = false);
    // Energy and capacity start again from zero; the recording goes on.
    Q_INVOKABLE void resetCounters();
    // Display styles belong to the window's views: these four announce the
    // user's choice with the style signals below, which the window applies.
    Q_INVOKABLE void setWaveFormDataShow(int index, bool show);
    Q_INVOKABLE QJsonObject getVoltageStatistics();
    Q_INVOKABLE QJsonObject getElectricStatistics();
    Q_INVOKABLE QJsonObject getPowerStatistics();
    // The newest values for the tool bar, and under "state" what they are:
    // "live" (arriving), "stopped" (acquisition stopped), "disconnected"
    // (no meter), "file" (a file read back) or "offline" (a meter's record).
    Q_INVOKABLE QJsonObject getBasicInfo();
    Q_INVOKABLE void setAlarmData(QJsonObject json);
    Q_INVOKABLE void getSetViewIndex(qint8 index);
    Q_INVOKABLE void getSetUploadSPS(qint8 index);
    Q_INVOKABLE bool startProtocolParsing(uchar state);
    Q_INVOKABLE void setRate(uint rate);
    Q_INVOKABLE bool saveProtocolData(QString filePath);
    Q_INVOKABLE bool readProtocolData(QString filePath);
    // A logic analyser's sigrok session as a PD capture: `probe` names the CC
    // line, or, empty, the line with the most traffic is taken.
    Q_INVOKABLE bool readSigrokSession(QString filePath, QString probe);
    // The probes of a sigrok session whose lines carry traffic (empty when
    // the file cannot be read), so that the user can choose among several.
    Q_INVOKABLE QStringList sigrokBusyProbes(QString filePath);
    Q_INVOKABLE bool startWaveFormDataUp(uchar state);
    Q_INVOKABLE bool reStartWaveFormDataUp();
    Q_INVOKABLE bool saveWaveFormData(QString path);
    // Only the samples from `from` to `to` ms (the cursors' span), both included.
    Q_INVOKABLE bool saveWaveFormSpan(QString path, double from, double to);
    Q_INVOKABLE bool readWaveFormData(QString path);
    Q_INVOKABLE void triggerProtocol(uchar index, QString model, ushort step, uchar stat);
    Q_INVOKABLE void autoProtocol();
    Q_INVOKABLE void languageSettings(uchar index);
    Q_INVOKABLE bool getOfflineRecordInfo();
    Q_INVOKABLE void getOfflineRecordData(uchar index, double offlineCapacity, double offlineEnergy,
                                          ushort totalCount, uint interval, uchar type);
    Q_INVOKABLE void offlineRecordDataRemove(uchar index);
    Q_INVOKABLE void dataRecordSwitch(uchar index);
    Q_INVOKABLE void ptlAnalysisState(uchar index);
    Q_INVOKABLE void enterBootload();
    // The alarm's tone, once: announced with beepRequested for the window to play.
    Q_INVOKABLE void beep();
    Q_INVOKABLE void setWaveformColor(QVariantList colors);
    Q_INVOKABLE void setWaveformLineWidth(QVariantList lineWidths);
    Q_INVOKABLE void setWaveformShadow(QVariantList shadows);
    Q_INVOKABLE void appendLog(QString log);
    Q_INVOKABLE void setShowWithZero(bool showWithZero);
    Q_INVOKABLE void setAutoSavePath(QString path);
    Q_INVOKABLE void stopWork();
    Q_INVOKABLE void setStopTrig(int type, double num, int time);

    // The contract the "outside the contract" alarm holds the bus to: the
    // one decoded from the running capture where there is one, else the one
    // the meter's PD monitor reports (the tool bar's PD box).
    kvq::protocol::Contract contract() const;
    // The negotiation check of the capture follows this session: it runs
    // again as messages arrive and starts over when the table is cleared,
    // reads VBUS from this session's measurements (captureVbus), and its
    // reports set the contract the alarm holds the bus to.
    void followAnalysis(kvq::decode::NegotiationAnalysis* analysis);
    // VBUS at a moment of the running capture (seconds from its start), read
    // from the measurements on the capture's clock: a copy of the samples
    // since the capture began, so that a check on another thread may use it
    // while this store grows or goes. Empty when the capture has no
    // measurement clock (one loaded from a file).
    kvq::decode::VbusAt captureVbus() const;
    // The contract a check of the running capture leaves in force goes to
    // the alarm; a check of a loaded file's capture leaves it alone.
    void takeNegotiationReport(const kvq::decode::NegotiationReport& report);
    // Milliseconds until the measurements a report's missing VBUS readings
    // wait for should be in (-1: none waits, or no measurement clock).
    qint64 readingsDueIn(const kvq::decode::NegotiationReport& report) const;

public slots:
    // The contract in force after the messages of the running capture
    // decoded so far (contractInForce of the negotiation check's report). It
    // wins over the PD box until the capture ends, an invalid one too (a
    // supply still moving to a new contract: nothing is checked). Ignored
    // while no capture runs.
    void setCaptureContract(const kvq::protocol::Contract& contract);
    // The capture has no accepted negotiation (contractInForce gave nothing):
    // the PD box speaks.
    void clearCaptureContract();

signals:
    void sendReadThreadStart(kvq::usb::USBControl* usb, int maxTransferSize);
    void sendViewIndex(QString index);
    void sendWaveformDataSPS(QString sps);
    void sendTriggerModel(QString model);
    void sendTriggerFastPtl(bool trigSuc, QString trigPtl, bool adjustable, QString prog, QString step,
                            QString min, QString max, QString maxCurrent, QString selectPtl);
    void sendFastPtlInfo(QString index, bool suc, QString info);
    void sendLangSet(QString index);
    void sendOfflineRecordInfo(QString count, QString index, QString interval, QString totalTime,
                               QString totalCount, QString mah, QString mwh, QString type);
    void sendOfflineRecordDelete(QString index);
    void sendDataRecordSwitch(QString index);
    void sendPtlAnalysisState(QString state, QString rate);
    void sendWaveformDataChanged();
    // The user showed or hid channel `index`.
    void channelShowRequested(int index, bool show);
    // One entry per channel: colour names, line widths, shade flags.
    void channelColoursRequested(QVariantList colours);
    void channelLineWidthsRequested(QVariantList widths);
    void channelShadowsRequested(QVariantList shadows);
    void sendSegmentLog(QString log, int state = 1);
    void sendDecodeDataClear();
    void sendPtlAnalysisStart(kvq::waveform::Segment* segment);
    void sendDecodeDataAppend();
    void overallAlarm(bool powerAlarm, bool currentAlarm, bool voltageAlarm, bool sound, QString msg,
                      QString color);
    void sendCLineInputInfo(QString cc, bool input);
    void sendClearFastPtlInfo();
    void sendThreadProgressType(int type);
    void sendThreadProgress(double progress);
    void SigSaveWaveFormDataThread(QString path, kvq::waveform::StoreHold data, qint8 type);
    void SigSaveWaveFormSpanThread(QString path, kvq::waveform::StoreHold data, qint8 type, qint64 from,
                                   qint64 to);
    void SigReadWaveFormDataThread(QString path, kvq::waveform::StoreHold data, qint8 type);
    void sendWaveformDataStop();
    void autoSaveChanged();
    void autoSaveTypeChanged();
    void reconnectChanged();
    void waitingForMeterChanged();
    void csvEncodingChanged();
    void beepRequested();
    void storeChanged();
    void runningChanged();
    void connectedChanged();
    void decimalsChanged();
    // While a recording waits for its meter, now and every two seconds: the
    // host asks the connector to look for it (plug events alone miss a meter
    // that failed without leaving the bus).
    void reconnectWanted();
    // The recording goes on after a gap of `gapMs`.
    void acquisitionResumed(qint64 gapMs);

private:
    // Stops decoding and empties the capture store for a file; then decodes it.
    void prepareCaptureLoad();
    // A file is read into a capture store aside, which replaces the current
    // capture only once the whole file has been read.
    void prepareAside(kvq::waveform::Segment& read) const;
    void adoptCapture(kvq::waveform::Segment& read, std::vector<kvq::decode::BusSample> bus);
    void decodeLoadedCapture();
    kvq::usb::USBControl* device() const;
    // A new current store, made ready by `prepare` before the reader may
    // append to it; the old one is retired.
    void newSampleStore(const std::function<void(kvq::waveform::WaveformData&)>& prepare = {});
    // A store with the current rate and start time, not yet current.
    kvq::waveform::WaveformData* makeStore(const std::function<void(kvq::waveform::WaveformData&)>& prepare);
    // Makes `fresh` the current store and retires the old one.
    void adoptStore(kvq::waveform::WaveformData* fresh);
    // Forwards the current store's signals.
    void connectStore(kvq::waveform::WaveformData* store);
    // Turns the reader's typed reports into the window's signals.
    void connectReports();
    QString valuesState() const;
    // The stop condition has been met: the log panel says which, then the
    // recording stops.
    void onStopConditionMet();
    // A waveform file job has ended: the log panel says how, and a load's
    // store replaces the current one only when the file was read.
    void onFileJobEnded(const kvq::files::FileJobResult& result);
    // A load still running gives way (another load, a new recording).
    void cancelLoad();
    // A message box, besides the log panel's line.
    void showError(const QString& text);
    void retire(kvq::waveform::WaveformData* store);
    void setRunning(bool running);
    void setConnected(bool connected);
    void applyUploadRate(int rate);
    bool startUpload();
    bool stopUpload();
    bool startAcquisition(bool alwaysNewStore);
    void openAutoSave();
    void closeAutoSave();
    // After a style request: the window's pages refresh as after new data.
    void stylesRequested();
    // A list with one style entry per channel, announced for the window.
    void requestStyleList(const QVariantList& values, void (SessionController::*request)(QVariantList));
    // Hands the contract now in force to the reader's alarms.
    void applyContract();
    // Forgets the PD box's texts and its contract.
    void clearPdInfo();
    void onDeviceLost();
    void checkStall();
    void beginWait();
    // Leaves the waiting state (false when not waiting); endWait also ends the recording.
    bool stopWaiting();
    void endWait(const QString& why);
    void resumeAfterGap(qint8 mainViewIndex);
    QJsonObject statistics(int channel);

    kvq::AcquisitionValues& m_acquisition;
    kvq::ErrorSink* m_errors = nullptr;
    QString m_cacheDir;
    kvq::usb::USBDeviceSlot* m_usb = nullptr;
    kvq::waveform::Segment* m_segment = nullptr;
    kvq::decode::DecodeController* m_decoder = nullptr;
    // Bus change points of the protocol file last opened (the decoder walks them).
    std::vector<kvq::decode::BusSample> m_busSamples;
    bool m_captureLive = false; // see captureClock
    kvq::waveform::WaveformData* m_store = nullptr;
    // The store a waveform file is read into until the file has been read.
    kvq::waveform::WaveformData* m_loading = nullptr;
    QString m_loadPath;
    quint64 m_loadJob = 0;
    quint64 m_lastJob = 0;
    // Jobs sent to the worker whose end has not come back, oldest first.
    std::deque<quint64> m_jobs;
    kvq::ThreadRead* m_reader = nullptr;
    kvq::files::ThreadWork* m_worker = nullptr;
    bool m_autoSave = true;
    QString m_autoSavePath;
    // The two sources of the contract, and whether a capture runs.
    kvq::protocol::Contract m_pdContract;
    // Decoded from the running capture; empty while none was accepted.
    std::optional<kvq::protocol::Contract> m_captureContract;
    bool m_captureRunning = false;
    QStringList m_pdInfo = QStringList() << QString() << QString() << QString() << QString() << QString()
                                         << QString() << QString();
    bool m_running = false;
    bool m_connected = false;
    // The rate the meter reported last, restored when a PD capture ends.
    int m_reportedRate = 0;
    bool m_stoppedByCondition = false; // the pause condition ended the last recording
    bool m_newStoreNeeded = false;
    bool m_storeFromFile = false; // the store shown was read from a file
    int m_autoSaveType = 0;
    // Of the CSV files this session writes: saves and automatic recordings.
    kvq::files::CsvEncoding m_csvEncoding = kvq::files::CsvEncoding::Gb2312;
    bool m_reconnect = false;
    bool m_waiting = false;
    QString m_serial;     // of the meter connected now (or last)
    QString m_waitSerial; // of the meter a waiting recording belongs to
    QElapsedTimer m_gapClock;
    QTimer m_retry;
    // With reconnect on: a meter that sends nothing for a while counts as
    // gone (it may hang without leaving the bus or failing a read).
    QTimer m_watchdog;
    qint64 m_watchedCount = -1;
};

} // namespace kvq
