#pragma once

// Emulated devices behind libusb's real Linux code: umockdev shows each one in
// a made-up sysfs with its descriptors and answers the usbdevfs requests libusb
// makes on its device node. The device side is the virtual bus's
// (`VirtualDevice`), so the meter emulator plugs in here unchanged: bulk OUT
// URBs go to its receive(), what it sends completes bulk IN URBs as the kernel
// would (a short packet or a full buffer ends one; a discarded one ends with
// -ENOENT and what it holds; an unplug ends every one with -ENODEV).
//
// Works only in a process under umockdev's preload library (umockdev-wrapper);
// `inMockEnvironment()` says whether it is (ask once a UmockUsb exists:
// umockdev tells from the redirected /sys, and keeps its first answer).

#include "device/virtualbus.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace kvqtest {

class UmockUsb {
public:
    // Where a device sits: bus number, device address and the hub ports from
    // the root (1.4 is port 4 of the hub in port 1).
    struct Place {
        uint8_t bus = 1;
        uint8_t address = 2;
        std::vector<uint8_t> ports{1};
    };

    static bool inMockEnvironment();

    UmockUsb();
    ~UmockUsb();
    UmockUsb(const UmockUsb&) = delete;
    UmockUsb& operator=(const UmockUsb&) = delete;

    // Plugs `device` in (its ids, high speed, interface 0 with bulk OUT 0x01
    // and bulk IN 0x82) and announces it; returns an id for unplug().
    int plug(std::shared_ptr<kvq::usb::VirtualDevice> device, const Place& where);
    int plug(std::shared_ptr<kvq::usb::VirtualDevice> device) { return plug(std::move(device), Place()); }
    // Pulls it out: URBs in flight end with -ENODEV, later requests fail with
    // ENODEV, the node and the sysfs entry go and a remove event is sent.
    void unplug(int id);

    // The device node refuses to open (mode 000), as it does for a user
    // without the udev rule. Root opens it all the same unless the opening
    // thread goes without CAP_DAC_OVERRIDE (see `overridePermissions`).
    void denyAccess(int id);
    // Whether the calling thread (and threads it starts later) may override
    // file permissions, as root may; false makes it see denyAccess() as a
    // user would. Returns false if it cannot be changed.
    static bool overridePermissions(bool on);

    // usbdevfs requests no handler knew, as "0x...." numbers (each is logged).
    std::vector<std::string> unhandledRequests() const;
    // URBs submitted and not yet reaped, over every device.
    int urbsInFlight() const;

    struct Node; // one plugged device

private:
    void addHub(const std::string& path, int bus, int address);

    // Plugs and unplugs may come from a simulation's own thread (a meter
    // re-enumerating into its bootloader) while a test looks on.
    mutable std::mutex m_mutex;
    UMockdevTestbed* m_testbed;
    std::map<int, std::unique_ptr<Node>> m_nodes;
    int m_nextId = 1;
    std::vector<std::string> m_hubs; // sysfs paths of the hubs made so far
};

} // namespace kvqtest
