#pragma once

// Decides when a meter is connected or dropped, runs the handshake that reads
// its information, and reports the result. Lives on a thread of its own; plug
// events and connect requests arrive as queued calls.

#include "base/errorsink.h"
#include "base/workerthread.h"
#include "protocol/deviceinfo.h"

#include <QObject>

#include <cstdint>

class QMutex;
namespace kvq {
class SharedMemoryHelper;
}

namespace kvq::usb {
class USBControl;
class USBDeviceSlot;
} // namespace kvq::usb

namespace kvq::usb {

class ConnectDevice : public QObject {
    Q_OBJECT

public:
    // `errors` may be null (no UI): messages then only reach the log.
    ConnectDevice(kvq::usb::USBDeviceSlot* slot, kvq::ErrorSink* errors);
    ~ConnectDevice() override;

    kvq::usb::USBControl* currentDevice() const { return m_currentDevice; }

public slots:
    // Both run on this object's thread, reached by queued calls: a request
    // that arrives while another one runs (a handshake, a message the user
    // has not closed yet) waits in the queue and never re-enters it.
    void onDevicePlug(kvq::SharedMemoryHelper* shared, QMutex* deviceMutex, bool isIn, bool useConnect);
    // The user's disconnect request.
    void onDisconnect(kvq::SharedMemoryHelper* shared, QMutex* deviceMutex);

signals:
    // After each connection attempt that found a meter, and when the meter goes.
    void meterConnection(kvq::protocol::MeterConnection connection);
    void SendFwUpdateSchedule(int schedule, int state);

private:
    void enter(kvq::SharedMemoryHelper* shared, QMutex* deviceMutex);
    void leave(kvq::SharedMemoryHelper* shared, QMutex* deviceMutex);
    void dropDevice(kvq::SharedMemoryHelper* shared);
    bool handshake(kvq::usb::USBControl* device, int32_t port);
    // The meter is gone (or was let go of): `requested` when the user asked.
    void reportGone(bool requested);
    void showError(const QString& text, bool wait);

    kvq::usb::USBDeviceSlot* m_slot;
    kvq::ErrorSink* m_errors;
    kvq::WorkerThread m_thread{QStringLiteral("ConnectDevice")};
    kvq::usb::USBControl* m_currentDevice = nullptr;
};

} // namespace kvq::usb
