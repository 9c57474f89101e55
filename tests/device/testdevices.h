#pragma once

#include "device/virtualbus.h"
#include "testsupport.h"

#include <QEventLoop>
#include <QMetaObject>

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
// thread keeps delivering its own events (the error channel's, say). The
// quit is queued behind whatever `request` sent this thread, so those
// arrive first.
template <typename F> void runOnThreadOf(QObject* target, F request)
{
    QEventLoop finished;
    QMetaObject::invokeMethod(
        target,
        [&] {
            request();
            QMetaObject::invokeMethod(&finished, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    finished.exec();
}

} // namespace kvqtest
