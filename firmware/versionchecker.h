#pragma once

// The software and firmware version checks, on a thread of their own so that
// a slow or dead update service never holds the window, the meter's
// connection or a disconnect. Requests queue on the thread and run one after
// the other; results leave as signals.

#include "base/workerthread.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace kvq::firmware {

class VersionChecker : public QObject {
    Q_OBJECT

public:
    VersionChecker();
    ~VersionChecker() override;

public slots:
    // `version` is the program's number; without `isShowError` only news is reported (state 3).
    void checkSoftwareUpdate(int version, const QString& lan, bool isShowError);
    // The meter's figures are taken when the check is asked for, so the
    // check holds nothing of the device while it waits for the network.
    void checkHardwareUpdate(const QString& lan, int deviceType, int hwVersion, int fwVersion);

signals:
    // state 0 up to date, 1 newer, 2 not fetched, 3 newer (found by itself).
    void SendCheckUpdateDate(int state, QString url, QJsonObject json);
    void SendHardwareCheckUpdateDate(int state, QString url, QJsonObject json);

private:
    WorkerThread m_thread{QStringLiteral("VersionChecker")};
};

} // namespace kvq::firmware
