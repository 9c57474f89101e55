#include "session/meterfollower.h"

#include "session/sessioncontroller.h"
#include "device/devicehost.h"

MeterFollower::MeterFollower(DeviceHost& host, SessionController& session, QObject* parent)
    : QObject(parent), m_session(session)
{
    connect(&host, &DeviceHost::receiveDeviceCreanInfo, this, &MeterFollower::onReport);
    connect(&session, &SessionController::reconnectWanted, &host, &DeviceHost::retryConnect);
}

void MeterFollower::onReport(int, const QJsonObject& json, bool connect)
{
    if (!connect) {
        m_session.removeDevice(json.value(QStringLiteral("requested")).toBool());
        emit disconnected();
        return;
    }
    const QString serial = json.value(QStringLiteral("sn")).toString();
    if (!m_session.waitingForMeter() || serial != m_session.waitingSerial()) {
        emit otherMeter(serial);
        return;
    }
    m_session.initDevice(qint8(json.value(QStringLiteral("decimals")).toInt(4)), 0,
                         json.value(QStringLiteral("isBoot")).toBool(), serial);
    emit resumed();
}
