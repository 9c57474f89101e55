#include "app/reportaction.h"

#include "decode/decodecontroller.h"
#include "protocol/fastcharge.h"
#include "report/reportwriter.h"
#include "session/sessioncontroller.h"
#include "waveform/statistics.h"
#include "waveform/waveformdata.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <cmath>
#include <deque>
#include <iterator>
#include <mutex>
#include <shared_mutex>

namespace kvq {

namespace {

// The protocols of the meter's detection, by the index its lines carry.
QString protocolName(const QString& index)
{
    bool ok = false;
    const int i = index.toInt(&ok);
    if (ok && i >= 0 && i < int(std::size(protocol::kDetectionProtocols)))
        return QString::fromLatin1(protocol::kDetectionProtocols[i]);
    return QStringLiteral("#%1").arg(index);
}

QString pathOf(const QString& url)
{
    const QUrl u(url);
    return u.isLocalFile() ? u.toLocalFile() : url;
}

} // namespace

ReportAction::ReportAction(SessionController& session, QObject* parent)
    : QObject(parent), m_session(session), m_worker(new QObject)
{
    // What the meter's detection found in this session, until it is cleared.
    // A protocol's lines come one by one: one entry each, supported when any line says so.
    connect(&session, &SessionController::sendFastPtlInfo, this,
            [this](QString index, bool ok, QString info) {
                const QString name = protocolName(index);
                info = info.trimmed();
                for (report::FastChargeResult& r : m_fastCharge) {
                    if (r.protocol != name)
                        continue;
                    r.supported = r.supported || ok;
                    if (!info.isEmpty() && !r.info.split(QStringLiteral(" · ")).contains(info))
                        r.info += (r.info.isEmpty() ? QString() : QStringLiteral(" · ")) + info;
                    return;
                }
                m_fastCharge.push_back({name, ok, info});
            });
    connect(&session, &SessionController::sendClearFastPtlInfo, this, [this] { m_fastCharge.clear(); });
    m_thread.start(m_worker, QThread::LowPriority, true);
}

ReportAction::~ReportAction()
{
    // A report in flight ends before the session it reads goes.
    m_thread.stop();
}

std::vector<report::BusReading> ReportAction::captureReadings() const
{
    std::vector<report::BusReading> out;
    const SessionController::CaptureClock clock = m_session.captureClock();
    const waveform::WaveformData* store = m_session.store();
    decode::DecodeController* decoder = m_session.decoder();
    if (!clock.aligned || !store || !decoder || clock.msPerSample <= 0)
        return out;
    const double endMs = clock.originMs + double(decoder->decodedSamples()) * clock.msPerSample;
    std::shared_lock<std::shared_mutex> lock(store->lock());
    const qint64 n = std::min(
        {store->count(), store->channelCount(waveform::Voltage), store->channelCount(waveform::Current)});
    for (qint64 k = std::min(n, waveform::firstAtOrAfter(*store, qint64(std::floor(clock.originMs)))); k < n;
         ++k) {
        const double t = double(store->times()[k]);
        if (t > endMs)
            break;
        const float v = store->values(waveform::Voltage)[k], i = store->values(waveform::Current)[k];
        if (std::isfinite(v) && std::isfinite(i))
            out.push_back({(t - clock.originMs) / 1000.0, double(v), double(i)});
    }
    return out;
}

bool ReportAction::save(const QString& url)
{
    decode::DecodeController* decoder = m_session.decoder();
    const QString path = pathOf(url);
    if (m_busy || !decoder || decoder->messageCount() == 0 || path.isEmpty())
        return false;
    m_busy = true;
    emit busyChanged();
    // What the GUI thread owns is read here; the messages are copied on the
    // report's thread under the decoder's own lock.
    std::vector<report::BusReading> readings = captureReadings();
    decode::VbusAt vbus = m_session.captureVbus();
    const std::vector<report::FastChargeResult> fastCharge = m_fastCharge;
    const QString title = QStringLiteral("KVQ-M capture %1")
                              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    QMetaObject::invokeMethod(
        m_worker,
        [this, decoder, path, title, fastCharge, readings = std::move(readings),
         vbus = std::move(vbus)]() mutable {
            std::deque<decode::PdMessage> messages;
            {
                std::lock_guard<std::mutex> lock(decoder->listLock());
                messages = decoder->messages();
            }
            const double msPerSample = decoder->msPerSample();
            const double rate = msPerSample > 0 ? 1000.0 / msPerSample : 0;
            // A loaded file has no measurements of the session: its messages carry the bus.
            if (readings.empty())
                readings = report::messageReadings(messages, rate);
            const decode::NegotiationReport checked =
                decode::checkNegotiations(messages, rate, vbus ? vbus : decode::messageVbus(messages, rate));
            const double duration = rate > 0 ? double(decoder->decodedSamples()) / rate : 0;
            report::Facts facts = report::buildFacts(messages, rate, duration, checked, readings, fastCharge);
            facts.title = title;
            QString error;
            const bool ok = report::writeReport(facts, report::formatOfPath(path), path, &error);
            QMetaObject::invokeMethod(
                this,
                [this, path, ok, error] {
                    m_busy = false;
                    emit busyChanged();
                    emit written(path, ok, error);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}

bool ReportAction::openReport(const QString& path) const
{
    return QFileInfo(path).isFile() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace kvq
