#pragma once

// The meter's comings and goings for a session without a window (kvqm,
// tests): a dropped meter stops the session (a recording with reconnect on
// then waits), the meter a recording waits for resumes it when it comes
// back, and the session's requests to look for its meter reach the
// connector. Any other connection is only reported: the session's store
// stays the one its holder knows.

#include "protocol/deviceinfo.h"

#include <QObject>
#include <QString>

namespace kvq::usb {
class DeviceHost;
}
namespace kvq {
class SessionController;
}

namespace kvq {

class MeterFollower : public QObject {
    Q_OBJECT

public:
    MeterFollower(kvq::usb::DeviceHost& host, kvq::SessionController& session, QObject* parent = nullptr);

signals:
    void resumed();
    void disconnected();
    // A meter that is not the one the recording waits for (or none waits).
    void otherMeter(QString serial);

private:
    void onReport(const kvq::protocol::MeterConnection& connection);

    kvq::SessionController& m_session;
};

} // namespace kvq
