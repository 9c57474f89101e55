/*
 * Turns the device host's connection reports into calls on the session. A lost meter is removed
 * from the session. A meter whose serial is the one the session waits for resumes it. Any other
 * meter is only signalled. The session's reconnect requests reach the host's retry.
 */
#include "session/meterfollower.h"

#include "device/devicehost.h"
#include "session/sessioncontroller.h"

using kvq::SessionController;
using kvq::usb::DeviceHost;

kvq::MeterFollower::MeterFollower(DeviceHost& host, SessionController& session, QObject* parent)
    : QObject(parent), m_session(session)
{
    connect(&host, &DeviceHost::meterConnection, this, &kvq::MeterFollower::onReport);
    connect(&session, &SessionController::reconnectWanted, &host, &DeviceHost::retryConnect);
}

void kvq::MeterFollower::onReport(const kvq::protocol::MeterConnection& connection)
{
    if (!connection.connected) {
        m_session.removeDevice(connection.requested);
        emit disconnected();
        return;
    }
    const QString serial = connection.info.serial;
    if (!m_session.waitingForMeter() || serial != m_session.waitingSerial()) {
        emit otherMeter(serial);
        return;
    }
    // The decimals argument is passed but initDevice ignores it. Main view index 0 is sent, and
    // the serial match makes initDevice resume the waiting recording.
    m_session.initDevice(qint8(connection.info.decimals), 0, connection.info.isBoot, serial);
    emit resumed();
}
