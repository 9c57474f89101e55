#pragma once

// The device side of the main window host: turns plug events of the bus into
// calls of the connector, serialises connecting and disconnecting with the
// device mutex, runs the first scan after start-up and releases the meter at exit.

#include "base/errorsink.h"
#include "protocol/deviceinfo.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QTimer>

namespace kvq::usb {
class ConnectDevice;
}
namespace kvq {
class SharedMemoryHelper;
}

namespace kvq::usb {
class USBDeviceSlot;
}

namespace kvq::usb {

class DeviceHost : public QObject {
    Q_OBJECT

public:
    DeviceHost(kvq::usb::USBDeviceSlot* slot, kvq::SharedMemoryHelper* shared, kvq::ErrorSink* errors,
               QObject* parent = nullptr);
    ~DeviceHost() override;

    // Starts watching the bus and schedules the first connection attempt.
    // False when the bus cannot report plug events (only a manual connect
    // and the first scan find the meter then).
    bool start(int firstScanDelayMs = 3000);
    // The user's connect (true) or disconnect (false) request.
    Q_INVOKABLE void setDeviceConnect(bool connect);
    // Looks for a meter without a message when none is found (a recording
    // waiting for its meter asks for this every few seconds).
    Q_INVOKABLE void retryConnect();
    kvq::usb::ConnectDevice* connector() const { return m_connector; }
    QMutex* deviceMutex() { return &m_deviceMutex; }

signals:
    void devicePlugChanged(kvq::SharedMemoryHelper* shared, QMutex* deviceMutex, bool isIn, bool useConnect);
    void deviceDisconnectRequested(kvq::SharedMemoryHelper* shared, QMutex* deviceMutex);
    // The connector's reports: typed for the core, as the object the window reads.
    void meterConnection(kvq::protocol::MeterConnection connection);
    void receiveDeviceCreanInfo(int port, QJsonObject json, bool connect);

private:
    kvq::usb::USBDeviceSlot* m_slot;
    kvq::SharedMemoryHelper* m_shared;
    kvq::ErrorSink* m_errors;
    QMutex m_deviceMutex;
    kvq::usb::ConnectDevice* m_connector;
    QTimer m_firstScan;
    bool m_watching = false;
};

} // namespace kvq::usb
