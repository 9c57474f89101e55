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

// Progress in percent, 0..99 while sending, 100 once the meter has confirmed
// that the new application starts.
TransferResult transferFirmware(usb::USBControl& device, const UpdateFw& firmware,
                                const std::function<void(int percent)>& progress);

} // namespace kvq::firmware
