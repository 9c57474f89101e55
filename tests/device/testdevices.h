#pragma once

#include "device/virtualbus.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

// Something on the bus that is not a meter.
class Mouse final : public kvq::usb::VirtualDevice {
public:
    uint16_t vendorId() const override { return 0x046D; }
    uint16_t productId() const override { return 0xC077; }
    bool receive(const QByteArray&) override { return true; }
    void attached(kvq::usb::VirtualPort*) override {}
    void detached() override {}
};

namespace kvqtest {

// Runs `request` on `target`'s thread and waits for it to finish while this
// thread keeps delivering its own events (the error channel's, say).
template <typename F> void runOnThreadOf(QObject* target, F request)
{
    std::atomic<bool> done{false};
    QMetaObject::invokeMethod(
        target,
        [&] {
            request();
            done = true;
        },
        Qt::QueuedConnection);
    // Not a spin: the connector and the emulated meter need the CPU.
    waitUntil([&] { return done.load(); }, 60000);
    QCoreApplication::processEvents(); // the last queued error signal
}

} // namespace kvqtest
