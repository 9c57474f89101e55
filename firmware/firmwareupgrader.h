#pragma once

// The firmware upgrade of the connected meter. It lives on the connector's
// thread, which owns the device: it holds the device's busy count for the
// whole transfer (an unplug or a disconnect waits for it to end), reads and
// checks the whole image against the meter before anything is sent to it (a
// meter running its application is sent into its bootloader only for an
// image it can take), and reports progress as the connector's
// SendFwUpdateSchedule does.

#include "base/errorsink.h"

#include <QObject>
#include <QString>

namespace kvq::usb {
class ConnectDevice;
}

namespace kvq::usb {
class USBControl;
}

namespace kvq::firmware {

struct TransferResult;

// The state of SendFwUpdateSchedule.
enum FwUpdateState {
    FwProgress = 0, // schedule 0..100 percent, 100: the new firmware runs
    FwFailed = 1,   // schedule -1
    // Schedule -1: the meter left the bus before the image was complete. It
    // comes back in its bootloader, where the same image can be sent again.
    FwInterrupted = 2,
    // Schedule 0: the image passed every check and the meter, which ran its
    // application, was sent into its bootloader. It comes back there, and the
    // same image is then sent to it.
    FwEnteringBootloader = 3,
};

class FirmwareUpgrader : public QObject {
    Q_OBJECT

public:
    FirmwareUpgrader(kvq::usb::ConnectDevice* connector, kvq::ErrorSink* errors);

public slots:
    // `sha256` (hex) when the image came from the service: the bytes read
    // for the transfer must match it. Empty for a file the user chose.
    void upgradeFirmware(const QString& path, const QString& sha256);
    // A meter in its bootloader starts the application it holds.
    void leaveBootloader();
    // Reads the connected meter's figures and asks for its firmware check.
    void checkHardwareUpdate(const QString& lan);

signals:
    void SendFwUpdateSchedule(int schedule, int state);
    void hardwareCheckRequested(const QString& lan, int deviceType, int hwVersion, int fwVersion);

private:
    void fail(const QString& text, int state);
    // Ends a step that held the device's busy count.
    void finish(usb::USBControl* device, const TransferResult& result);

    kvq::usb::ConnectDevice* m_connector;
    kvq::ErrorSink* m_errors;
};

} // namespace kvq::firmware
