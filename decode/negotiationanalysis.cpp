#include "decode/negotiationanalysis.h"

#include "decode/decodecontroller.h"

#include <algorithm>

namespace kvq::decode {

namespace {

// The pause after a run is as long as the run, but never longer than this:
// a list that takes seconds to check still shows a new message soon.
constexpr qint64 kLongestPauseMs = 2000;

} // namespace

NegotiationAnalysis::NegotiationAnalysis(DecodeController* source, Check check, QObject* parent)
    : QObject(parent), m_source(source), m_check(std::move(check)), m_worker(new QObject)
{
    qRegisterMetaType<ReportPtr>();
    if (!m_check)
        m_check = [](const std::deque<PdMessage>& messages, double rate, const VbusAt& vbus) {
            return checkNegotiations(messages, rate, vbus);
        };
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &NegotiationAnalysis::start);
    m_thread.start(m_worker, QThread::LowPriority, true);
}

NegotiationAnalysis::~NegotiationAnalysis()
{
    // The run in flight ends before the members it reads go; its result,
    // queued to this object, goes with it.
    m_thread.stop();
}

void NegotiationAnalysis::messagesChanged()
{
    if (m_running || m_pause.isActive()) {
        m_pending = true;
        return;
    }
    start();
}

void NegotiationAnalysis::clear()
{
    ++m_generation;
    m_pending = false;
    m_pause.stop();
    publish(nullptr);
}

void NegotiationAnalysis::start()
{
    m_pending = false;
    if (!m_source)
        return;
    m_running = true;
    const quint64 generation = m_generation;
    VbusAt vbus = m_vbusSource ? m_vbusSource() : VbusAt();
    // The run takes what it needs by value: the source outlives this object,
    // and this object outlives its thread.
    QMetaObject::invokeMethod(
        m_worker,
        [this, source = m_source, check = m_check, vbus = std::move(vbus), generation] {
            QElapsedTimer clock;
            clock.start();
            std::deque<PdMessage> messages;
            {
                std::lock_guard<std::mutex> lock(source->listLock());
                messages = source->messages();
            }
            const double msPerSample = source->msPerSample();
            const double rate = msPerSample > 0 ? 1000.0 / msPerSample : 0;
            ReportPtr report;
            if (rate > 0)
                report = std::make_shared<const NegotiationReport>(
                    check(messages, rate, vbus ? vbus : messageVbus(messages, rate)));
            const qint64 elapsed = clock.elapsed();
            QMetaObject::invokeMethod(
                this, [this, generation, report, elapsed] { finished(generation, report, elapsed); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void NegotiationAnalysis::finished(quint64 generation, ReportPtr report, qint64 elapsedMs)
{
    m_running = false;
    if (generation == m_generation)
        publish(std::move(report));
    if (!m_pending)
        return;
    // A run for a cleared capture did not cost the new one its turn.
    if (generation != m_generation)
        start();
    else
        m_pause.start(int(std::min(elapsedMs, kLongestPauseMs)));
}

void NegotiationAnalysis::publish(ReportPtr report)
{
    m_report = std::move(report);
    emit reportChanged(m_report);
}

} // namespace kvq::decode
