// The edge between the report reader and the window: the reader's typed
// reports become the texts that the controller's signals have always carried
// to the QML (which reads them back with parseInt and parseFloat).

#include "session/sessioncontroller.h"

#include "protocol/reports.h"
#include "session/threadread.h"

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
    return m_captureRunning && m_captureDecoded ? m_captureContract : m_pdContract;
}

void kvq::SessionController::setCaptureContract(const Contract& contract)
{
    // Results of a capture that has ended (the analysis lags behind) are late.
    if (!m_captureRunning)
        return;
    m_captureContract = contract;
    m_captureDecoded = true;
    applyContract();
}

void kvq::SessionController::clearCaptureContract()
{
    m_captureContract = {};
    m_captureDecoded = false;
    applyContract();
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
