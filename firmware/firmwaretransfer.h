#pragma once

// Sends a firmware file to a meter in its bootloader, section by section and
// chunk by chunk, and starts the new application. Runs on the connector's
// thread, which owns the device; the caller holds the device's busy count for
// the whole transfer so that an unplug waits for it to end.

#include <QString>

#include <functional>

namespace kvq::usb {
class USBControl;
}

namespace kvq::firmware {

class UpdateFw;

struct TransferResult {
    QString error; // empty on success
    // The meter left the bus before its bootloader had confirmed the whole
    // image: it comes back in its bootloader and can be flashed again.
    bool meterLost = false;
};

// Why `firmware` is not for a meter of this device type and hardware version
// (tenths), in the UI language; empty when it is.
QString mismatch(const UpdateFw& firmware, int deviceType, int hardware);

// Progress in percent, 0..99 while sending, 100 once the meter has confirmed
// that the new application starts.
TransferResult transferFirmware(usb::USBControl& device, const UpdateFw& firmware,
                                const std::function<void(int percent)>& progress);

// Asks a meter in its bootloader to start the application it holds, without
// sending an image: the way out for a meter left there.
TransferResult leaveBootloader(usb::USBControl& device);

} // namespace kvq::firmware
