/*
 * Turns plug events, a delayed first scan and the user's connect or disconnect requests into
 * queued calls on a ConnectDevice that this object creates and deletes. Each request carries the
 * shared-memory helper and this object's device mutex, which the connector locks around its work.
 * Each result comes back queued and is emitted twice: once as the connection record and once as
 * port, JSON text and connected flag. start begins watching and schedules the first scan.
 */
#include "device/devicehost.h"

#include "base/logging.h"
#include "base/sharedmemoryhelper.h"
#include "device/connectdevice.h"
#include "device/usbcontrol.h"

using kvq::SharedMemoryHelper;
using kvq::usb::ConnectDevice;
using kvq::usb::DeviceHost;

kvq::usb::DeviceHost::DeviceHost(kvq::usb::USBDeviceSlot* slot, SharedMemoryHelper* shared,
                                 kvq::ErrorSink* errors, QObject* parent)
    : QObject(parent), m_slot(slot), m_shared(shared), m_errors(errors),
      m_connector(new ConnectDevice(slot, errors))
{
    // The queued connections below need these pointer types registered to carry them as signal
    // arguments.
    qRegisterMetaType<SharedMemoryHelper*>("SharedMemoryHelper*");
    qRegisterMetaType<QMutex*>("QMutex*");
    connect(this, &kvq::usb::DeviceHost::devicePlugChanged, m_connector, &ConnectDevice::onDevicePlug,
            Qt::QueuedConnection);
    connect(this, &kvq::usb::DeviceHost::deviceDisconnectRequested, m_connector, &ConnectDevice::onDisconnect,
            Qt::QueuedConnection);
    connect(
        m_connector, &ConnectDevice::meterConnection, this,
        [this](const kvq::protocol::MeterConnection& c) {
            emit meterConnection(c);
            emit receiveDeviceCreanInfo(c.port, kvq::protocol::connectionJson(c), c.connected);
        },
        Qt::QueuedConnection);
    // The first scan is a plug-in with useConnect false, so finding no meter shows no "nothing to
    // connect" message.
    m_firstScan.setSingleShot(true);
    connect(&m_firstScan, &QTimer::timeout, this,
            [this] { emit devicePlugChanged(m_shared, &m_deviceMutex, true, false); });
}

kvq::usb::DeviceHost::~DeviceHost()
{
    // The steps run in order: stop plug events, free a handshake waiting on a message, delete the
    // connector, and only then release the slot.
    if (m_watching)
        m_slot->backend().stopWatchingPlugEvents();
    // A handshake may be waiting for the user to close a message: let it end.
    if (m_errors)
        m_errors->releaseWaiters();
    delete m_connector; // waits for a handshake in progress
    if (kvq::usb::USBControl* device = m_slot->device()) {
        device->letGo();
        // Removing the port from the shared list shows other instances that this meter is no
        // longer taken.
        m_shared->removeDeviceId(device->portId());
        m_slot->clear(); // waits for the report reader to let go of it
    }
}

bool kvq::usb::DeviceHost::start(int firstScanDelayMs)
{
    // Called on the bus's own thread: only a queued request leaves it.
    m_watching = m_slot->backend().watchPlugEvents(
        [this](bool arrived) { emit devicePlugChanged(m_shared, &m_deviceMutex, arrived, false); });
    // Without plug events the first scan is still scheduled, and start returns false.
    if (!m_watching)
        kvq::writeLog(QStringLiteral("USB plug events are not available; connect from the menu."));
    m_firstScan.start(firstScanDelayMs);
    return m_watching;
}

void kvq::usb::DeviceHost::setDeviceConnect(bool connect)
{
    // Connecting passes useConnect true, so an empty bus is reported to the user. Disconnecting
    // reports the meter gone as requested.
    if (connect)
        emit devicePlugChanged(m_shared, &m_deviceMutex, true, true);
    else
        emit deviceDisconnectRequested(m_shared, &m_deviceMutex);
}

void kvq::usb::DeviceHost::retryConnect()
{
    // Like a plug event, this sets useConnect to false, so no meter found means no message.
    emit devicePlugChanged(m_shared, &m_deviceMutex, true, false);
}
