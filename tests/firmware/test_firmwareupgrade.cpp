// The upgrade as the window runs it: the device host's plug events and the
// connector's thread, with the upgrader on that thread, over an emulated
// meter that re-enumerates like the real one.
#include "app/base/sharedmemoryhelper.h"
#include "device/connectdevice.h"
#include "device/devicehost.h"
#include "device/usbcontrol.h"
#include "device/virtualbus.h"
#include "emulator/simulation.h"
#include "firmware/firmwareupgrader.h"
#include "firmwareimage.h"
#include "testsupport.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

using namespace kvq;
using kvq::emulator::MeterConfig;
using kvq::emulator::MeterSimulation;
using kvq::firmware::FirmwareUpgrader;

namespace {

// A user who has not closed any message yet: a report that waits for the
// user holds its thread until the end of the test.
class UnreadMessages : public ErrorSink {
public:
    void reportError(const QString& message, bool wait) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_shown.push_back({message, wait});
        if (wait)
            m_closed.wait(lock, [this] { return m_released; });
    }
    void releaseWaiters() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_closed.notify_all();
    }
    std::vector<std::pair<QString, bool>> shown() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_closed;
    std::vector<std::pair<QString, bool>> m_shown;
    bool m_released = false;
};

// What the connector and the upgrader reported, in order, from their thread.
class Reports {
public:
    struct Connection {
        int port;
        QJsonObject json;
        bool connect;
    };
    std::vector<Connection> connections() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }
    std::vector<std::pair<int, int>> schedules() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_schedules;
    }
    void connection(int port, const QJsonObject& json, bool connect)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back({port, json, connect});
    }
    void schedule(int schedule, int state)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_schedules.push_back({schedule, state});
    }
    // The meter connected in the given mode after the first `after` reports.
    bool connected(size_t after, bool boot) const
    {
        const auto all = connections();
        for (size_t i = after; i < all.size(); ++i)
            if (all[i].connect && all[i].json.value(QStringLiteral("isBoot")).toBool() == boot)
                return true;
        return false;
    }
    bool scheduled(int schedule, int state) const
    {
        const auto all = schedules();
        return std::find(all.begin(), all.end(), std::make_pair(schedule, state)) != all.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Connection> m_connections;
    std::vector<std::pair<int, int>> m_schedules;
};

QString interrupted()
{
    return QStringLiteral(
        "设备在升级过程中断开连接，固件未完整写入。请重新连接设备：它将以引导模式启动，之后可再次升级。");
}

} // namespace

// The cable is pulled in the middle of the transfer while the meter is in its
// bootloader. The user hears what happened without a message holding the
// connector, the meter's return is noticed as soon as it is plugged in again,
// and the same image sent again starts the new firmware.
TEST(FirmwareUpgrade, AnUnplugMidTransferIsToldAndTheReturnedMeterIsFlashedAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.kvq"));
    ASSERT_TRUE(kvqtest::writeAll(path, firmwareImage(1, 40)));

    usb::VirtualUsbBus bus;
    MeterConfig config;
    config.isBoot = true;
    MeterSimulation meter(bus, config);
    usb::USBDeviceSlot slot(bus);
    SharedMemoryHelper shared(QUuid::createUuid().toString());
    UnreadMessages messages;
    Reports reports;
    std::atomic<bool> pulled{false};
    std::unique_ptr<FirmwareUpgrader> upgrader;
    {
        DeviceHost host(&slot, &shared, &messages);
        upgrader = std::make_unique<FirmwareUpgrader>(host.connector(), &messages);
        QObject::connect(
            host.connector(), &ConnectDevice::SendDeviceCreanInfo, upgrader.get(),
            [&](int port, const QJsonObject& json, bool connect) { reports.connection(port, json, connect); },
            Qt::DirectConnection);
        QObject::connect(
            upgrader.get(), &FirmwareUpgrader::SendFwUpdateSchedule, upgrader.get(),
            [&](int schedule, int state) {
                reports.schedule(schedule, state);
                if (state == 0 && schedule >= 45 && !pulled.exchange(true))
                    meter.unplug();
            },
            Qt::DirectConnection);
        const auto upgrade = [&] {
            QMetaObject::invokeMethod(
                upgrader.get(), [&] { upgrader->upgradeFirmware(path, QString()); }, Qt::QueuedConnection);
        };
        // Generous guards against a hang; a handshake takes about a second.
        constexpr int kGuardMs = 15000;

        host.start(0);
        ASSERT_TRUE(kvqtest::waitUntil([&] { return reports.connected(0, true); }, kGuardMs));
        upgrade();
        ASSERT_TRUE(kvqtest::waitUntil([&] { return pulled.load(); }, kGuardMs));
        const size_t before = reports.connections().size();
        meter.replug();
        EXPECT_TRUE(kvqtest::waitUntil([&] { return reports.connected(before, true); }, kGuardMs))
            << "the meter's return in its bootloader went unnoticed";
        EXPECT_TRUE(reports.scheduled(-1, firmware::FwInterrupted));
        EXPECT_FALSE(reports.scheduled(100, 0));
        const auto shown = messages.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, interrupted());
        EXPECT_FALSE(shown[0].second) << "the message held the connector";
        EXPECT_EQ(meter.meter()->config().fwMinorPatch, MeterConfig{}.fwMinorPatch);

        // The same image again, on the meter that came back.
        const size_t returned = reports.connections().size();
        upgrade();
        EXPECT_TRUE(kvqtest::waitUntil([&] { return reports.scheduled(100, 0); }, kGuardMs));
        EXPECT_TRUE(kvqtest::waitUntil([&] { return reports.connected(returned, false); }, kGuardMs))
            << "the meter did not start its new firmware";
        EXPECT_EQ(meter.meter()->config().fwMinorPatch, 40);
        EXPECT_EQ(messages.shown().size(), 1u);
    }
    upgrader.reset();
}
