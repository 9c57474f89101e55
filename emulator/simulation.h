#pragma once

#include "device/virtualbus.h"
#include "emulator/meteremulator.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kvq::emulator {

// One emulated meter plugged into a virtual bus, re-enumerated like the real
// one when it enters or leaves its bootloader.
class MeterSimulation {
public:
    // Where the meter goes in: a bus that takes a device and gives the id it
    // is pulled out by. Each plug may place it anew (a real meter gets a new
    // address every time it enumerates).
    struct Socket {
        std::function<int(std::shared_ptr<usb::VirtualDevice>)> plug;
        std::function<void(int)> unplug;
    };
    MeterSimulation(Socket socket, MeterConfig config = {});
    MeterSimulation(usb::VirtualUsbBus& bus, MeterConfig config = {}, usb::VirtualAttachment where = {});
    ~MeterSimulation();

    std::shared_ptr<MeterEmulator> meter() const;
    int plugId() const;
    void unplug();
    void replug();
    // Another meter (or the same one changed) into the same socket.
    void replug(const MeterConfig& config);

private:
    void plugLocked(const MeterConfig& config);

    Socket m_socket;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<MeterEmulator> m_meter;
    std::vector<OfflineRecord> m_records;
    int m_plugId = 0;
    int m_request = -1; // -1 none, 0 application, 1 bootloader
    bool m_stop = false;
    std::thread m_worker;
};

} // namespace kvq::emulator
