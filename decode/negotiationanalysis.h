#pragma once

// The live negotiation analysis: as messages arrive (or a capture is
// cleared), the pipeline's messages are checked again on a thread of the
// analysis and the newest report is published. The GUI thread only asks and
// receives.
//
// At most one run is in flight; requests meanwhile merge into one more run,
// which starts after a pause as long as the last run took, so a long capture
// that keeps growing costs at most about half of one core. A run begun
// before a clear() is dropped when it ends.

#include "base/workerthread.h"
#include "decode/reportptr.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

namespace kvq::decode {

class DecodeController;

class NegotiationAnalysis : public QObject {
    Q_OBJECT

public:
    // What a run does with the copied messages; checkNegotiations unless a
    // test puts something else in.
    using Check = std::function<NegotiationReport(const std::deque<PdMessage>& messages, double sampleRateHz,
                                                  const VbusAt&)>;

    explicit NegotiationAnalysis(DecodeController* source, Check check = {}, QObject* parent = nullptr);
    ~NegotiationAnalysis() override;

    // Makes the VBUS reading of each run as it starts, on the GUI thread
    // (the session's over its measurement store, which may be replaced
    // between runs, so a run takes what it reads with it). Without one, or
    // where it gives none (a loaded file), a run reads VBUS from the bus
    // values the messages carry (messageVbus).
    using VbusSource = std::function<VbusAt()>;
    void setVbusSource(VbusSource source) { m_vbusSource = std::move(source); }

    // The newest report; null before the first and after a clear.
    ReportPtr report() const { return m_report; }
    // A run is in flight or waits for its turn.
    bool busy() const { return m_running || m_pending; }

public slots:
    // The message list grew (or changed): check it again.
    void messagesChanged();
    // The capture was cleared or replaced: the report goes at once, and a
    // run in flight is dropped when it ends.
    void clear();

signals:
    void reportChanged(kvq::decode::ReportPtr report);

private:
    void start();
    void finished(quint64 generation, ReportPtr report, qint64 elapsedMs);
    void publish(ReportPtr report);

    DecodeController* m_source;
    Check m_check;
    VbusSource m_vbusSource;
    ReportPtr m_report;
    quint64 m_generation = 0; // advanced by clear(); a run carries the one it began in
    bool m_running = false;
    bool m_pending = false;
    QTimer m_pause; // between a run and the next one
    QObject* m_worker;
    WorkerThread m_thread{QStringLiteral("negotiation_thread")};
};

} // namespace kvq::decode
