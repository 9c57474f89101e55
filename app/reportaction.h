#pragma once

// The PD page's "Report": the charger and cable report of the capture in the
// window, built and written on a thread of its own from the session's
// messages, its measurements over the capture (or the bus values a loaded
// file carries) and the fast-charge protocols the meter detected in this
// session.

#include "base/workerthread.h"
#include "report/reportfacts.h"

#include <QObject>
#include <QString>

#include <vector>

namespace kvq {

class SessionController;

class ReportAction : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit ReportAction(SessionController& session, QObject* parent = nullptr);
    ~ReportAction() override;

    bool busy() const { return m_busy; }
    // Writes the report to `url` (a file URL or a path): JSON for a name that
    // ends in .json, else HTML. False when a report is being written or the
    // capture holds no message; else the end comes as written().
    Q_INVOKABLE bool save(const QString& url);
    // Opens a written report with the desktop's program for it.
    Q_INVOKABLE bool openReport(const QString& path) const;

    const std::vector<report::FastChargeResult>& fastCharge() const { return m_fastCharge; }

signals:
    void busyChanged();
    void written(QString path, bool ok, QString error);

private:
    // The session's measurements from the capture's start to its end, in capture seconds.
    std::vector<report::BusReading> captureReadings() const;

    SessionController& m_session;
    std::vector<report::FastChargeResult> m_fastCharge;
    bool m_busy = false;
    QObject* m_worker;
    WorkerThread m_thread{QStringLiteral("report_thread")};
};

} // namespace kvq
