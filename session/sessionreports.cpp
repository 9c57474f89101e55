// The edge between the report reader and the window: the reader's typed
// reports become the texts that the controller's signals have always carried
// to the QML (which reads them back with parseInt and parseFloat).

#include "session/sessioncontroller.h"

#include "decode/decodecontroller.h"
#include "decode/negotiationanalysis.h"
#include "protocol/reports.h"
#include "session/threadread.h"
#include "waveform/statistics.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <shared_mutex>
#include <vector>

using kvq::SessionController;
using kvq::ThreadRead;

using namespace kvq::protocol;

namespace {

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

void kvq::SessionController::connectReports()
{
    qRegisterMetaType<Contract>("kvq::protocol::Contract"); // setCaptureContract may be queued
    connect(m_reader, &ThreadRead::viewIndex, this,
            [this](int index) { emit sendViewIndex(QString::number(index)); });
    connect(m_reader, &ThreadRead::triggerResult, this, [this](const TriggerResult& r) {
        if (r.success)
            emit sendTriggerModel(r.models);
        emit sendTriggerFastPtl(r.success, QString::number(r.protocol), r.adjustable, QString::number(r.prog),
                                QString::number(r.step), QString::number(r.min), QString::number(r.max),
                                QString::number(r.maxCurrent), r.selected);
    });
    connect(m_reader, &ThreadRead::detectionLine, this, [this](const DetectionLine& line) {
        emit sendFastPtlInfo(QString::number(line.protocol), line.success, line.text);
    });
    connect(m_reader, &ThreadRead::languageIndex, this,
            [this](int index) { emit sendLangSet(QString::number(index)); });
    connect(m_reader, &ThreadRead::offlineRecordInfo, this, [this](const OfflineRecordInfo& r) {
        emit sendOfflineRecordInfo(QString::number(r.count), QString::number(r.index),
                                   QString::number(r.interval), QString::number(r.totalTime),
                                   QString::number(r.totalCount), number(double(r.mah)),
                                   number(double(r.mwh)), QString::number(r.type));
    });
    connect(m_reader, &ThreadRead::offlineRecordDeleted, this,
            [this](int index) { emit sendOfflineRecordDelete(QString::number(index)); });
    connect(m_reader, &ThreadRead::dataRecordPage, this,
            [this](int index) { emit sendDataRecordSwitch(QString::number(index)); });
    connect(m_reader, &ThreadRead::captureState, this, [this](int state, quint32 rate) {
        // A capture's contract holds only while it runs; a new one starts without.
        m_captureRunning = state == 1;
        clearCaptureContract();
        emit sendPtlAnalysisState(QString::number(state), QString::number(rate));
    });
    connect(m_reader, &ThreadRead::pdMonitor, this, [this](const PdMonitor& m) {
        m_pdInfo = QStringList{
            m.protocol, m.power, m.source, m.position, m.voltage, m.current, QString::number(m.temperature)};
        m_pdContract = contractFromMonitor(m);
        applyContract();
        m_reader->alarms().monitorSpoke();
        emit sendWaveformDataChanged();
    });
    connect(m_reader, &ThreadRead::cableInput, this,
            [this](int cc, bool input) { emit sendCLineInputInfo(QString::number(cc), input); });
    connect(m_reader, &ThreadRead::detectionCleared, this, &SessionController::sendClearFastPtlInfo);
    connect(m_reader, &ThreadRead::captureFailed, this,
            [this](int code) { emit sendSegmentLog(ThreadRead::captureFailureText(code), 0); });
}

kvq::protocol::Contract kvq::SessionController::contract() const
{
    return m_captureRunning && m_captureContract ? *m_captureContract : m_pdContract;
}

void kvq::SessionController::setCaptureContract(const Contract& contract)
{
    // Results of a capture that has ended (the analysis lags behind) are late.
    if (!m_captureRunning)
        return;
    m_captureContract = contract;
    applyContract();
}

void kvq::SessionController::clearCaptureContract()
{
    m_captureContract.reset();
    applyContract();
}

void kvq::SessionController::followAnalysis(decode::NegotiationAnalysis* analysis)
{
    connect(this, &SessionController::sendDecodeDataAppend, analysis,
            &decode::NegotiationAnalysis::messagesChanged);
    connect(this, &SessionController::sendDecodeDataClear, analysis, &decode::NegotiationAnalysis::clear);
    analysis->setVbusSource([this] { return captureVbus(); });
    connect(analysis, &decode::NegotiationAnalysis::reportChanged, this,
            [this, analysis](const decode::ReportPtr& report) {
                if (!report) {
                    clearCaptureContract();
                    return;
                }
                takeNegotiationReport(*report);
                // The readings 50 and 200 ms after a PS_RDY come with
                // measurements after it; a PS_RDY that ends the traffic
                // would leave them missing for good without another look.
                const qint64 dueMs = readingsDueIn(*report);
                if (dueMs >= 0)
                    QTimer::singleShot(dueMs, analysis, &decode::NegotiationAnalysis::messagesChanged);
            });
}

qint64 kvq::SessionController::readingsDueIn(const decode::NegotiationReport& report) const
{
    const CaptureClock clock = captureClock();
    if (!clock.aligned || clock.msPerSample <= 0 || !m_store)
        return -1;
    double measuredMs = 0; // the newest measurement, on the store's clock
    double stepMs = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_store->lock());
        if (m_store->rate() <= 0)
            return -1;
        measuredMs = double(m_store->lastTime());
        stepMs = 1000.0 / m_store->rate();
    }
    double dueMs = -1; // the latest moment a missing reading waits for
    {
        std::lock_guard<std::mutex> lock(m_decoder->listLock());
        const auto& messages = m_decoder->messages();
        for (const decode::Negotiation& n : report.negotiations) {
            if (n.psRdyIndex < 0 || size_t(n.psRdyIndex) >= messages.size() ||
                (n.vbusAtPsRdy && n.vbusAfter50ms && n.vbusAfter200ms))
                continue;
            const double last = clock.timeOf(messages[size_t(n.psRdyIndex)].startSample) + 200.0;
            if (last > measuredMs)
                dueMs = std::max(dueMs, last);
        }
    }
    return dueMs < 0 ? -1 : qint64(std::ceil(dueMs - measuredMs + 2 * stepMs));
}

kvq::decode::VbusAt kvq::SessionController::captureVbus() const
{
    const CaptureClock clock = captureClock();
    if (!clock.aligned || !m_store)
        return {};
    // The readings from one step before the capture's first moment on: the
    // store may hold a day of measurements before the capture began.
    struct Readings {
        std::vector<qint64> times;
        std::vector<float> vbus;
        double stepMs = 0;
    };
    auto readings = std::make_shared<Readings>();
    {
        std::shared_lock<std::shared_mutex> lock(m_store->lock());
        const int rate = m_store->rate();
        if (rate <= 0)
            return {};
        readings->stepMs = 1000.0 / rate;
        const qint64 n = std::min(m_store->count(), m_store->channelCount(0));
        const qint64 first = std::min(
            n, waveform::firstAtOrAfter(*m_store, qint64(std::floor(clock.originMs - readings->stepMs))));
        readings->times.assign(m_store->times() + first, m_store->times() + n);
        readings->vbus.assign(m_store->values(0) + first, m_store->values(0) + n);
    }
    const double origin = clock.originMs;
    // A reading stands for the bus from its moment until the next one is
    // due: past one step (the meter away, the stream not yet there) there is
    // no measurement, never the last one found.
    return [readings, origin](double seconds) -> std::optional<double> {
        const double at = origin + seconds * 1000.0;
        const auto& times = readings->times;
        auto next = std::upper_bound(times.begin(), times.end(), at,
                                     [](double t, qint64 sample) { return t < double(sample); });
        if (next == times.begin())
            return std::nullopt;
        const size_t i = size_t(next - times.begin()) - 1;
        if (at - double(times[i]) >= readings->stepMs || !std::isfinite(readings->vbus[i]))
            return std::nullopt;
        return double(readings->vbus[i]);
    };
}

void kvq::SessionController::takeNegotiationReport(const decode::NegotiationReport& report)
{
    // A loaded file's contract is not the one on the meter's bus now, nor
    // is one of a capture that has ended.
    if (!m_captureRunning)
        return;
    std::optional<Contract> contract;
    {
        std::lock_guard<std::mutex> lock(m_decoder->listLock());
        contract = contractInForce(report, m_decoder->messages());
    }
    if (contract)
        setCaptureContract(*contract);
    else
        clearCaptureContract();
}

void kvq::SessionController::applyContract()
{
    m_reader->alarms().setContract(contract());
}

void kvq::SessionController::clearPdInfo()
{
    for (QString& text : m_pdInfo)
        text.clear();
    m_pdContract = {};
    applyContract();
}
