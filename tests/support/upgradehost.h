#pragma once

// The window's side of a firmware upgrade over any bus: the device host with
// its plug events and connector thread, the upgrader on that thread, and what
// both reported, kept for a test to read from its own thread.

#include "base/errorsink.h"
#include "base/sharedmemoryhelper.h"
#include "device/connectdevice.h"
#include "device/devicehost.h"
#include "device/usbcontrol.h"
#include "emulator/simulation.h"
#include "firmware/firmwareupgrader.h"
#include "protocol/frames.h"
#include "testsupport.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kvqtest {

// A user who has not closed any message yet: a report that waits for the
// user holds its thread until releaseWaiters().
class UnreadMessages : public kvq::ErrorSink {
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
class UpgradeReports {
public:
    using Connection = kvq::protocol::MeterConnection;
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
    void connection(const Connection& report)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(report);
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
            if (all[i].connected && all[i].info.isBoot == boot)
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

class UpgradeHost {
public:
    explicit UpgradeHost(kvq::usb::USBDeviceSlot& slot) : shared(QUuid::createUuid().toString())
    {
        host = std::make_unique<kvq::usb::DeviceHost>(&slot, &shared, &messages);
        upgrader = std::make_unique<kvq::firmware::FirmwareUpgrader>(host->connector(), &messages);
        QObject::connect(
            host->connector(), &kvq::usb::ConnectDevice::meterConnection, upgrader.get(),
            [this](const kvq::protocol::MeterConnection& report) { reports.connection(report); },
            Qt::DirectConnection);
        QObject::connect(
            upgrader.get(), &kvq::firmware::FirmwareUpgrader::SendFwUpdateSchedule, upgrader.get(),
            [this](int schedule, int state) {
                reports.schedule(schedule, state);
                // On the upgrader's thread, while the transfer goes on.
                if (state == 0 && m_pullAt >= 0 && schedule >= m_pullAt && !m_pulled.exchange(true))
                    m_pull();
            },
            Qt::DirectConnection);
        host->start(0);
    }
    ~UpgradeHost()
    {
        host.reset();
        upgrader.reset(); // its thread has ended with the connector
    }
    UpgradeHost(const UpgradeHost&) = delete;
    UpgradeHost& operator=(const UpgradeHost&) = delete;

    // Queued to the connector's thread, as the window host sends it.
    void upgrade(const QString& path, const QString& sha256 = QString())
    {
        QMetaObject::invokeMethod(
            upgrader.get(), [this, path, sha256] { upgrader->upgradeFirmware(path, sha256); },
            Qt::QueuedConnection);
    }
    void leaveBootloader()
    {
        QMetaObject::invokeMethod(upgrader.get(), &kvq::firmware::FirmwareUpgrader::leaveBootloader,
                                  Qt::QueuedConnection);
    }

    // Pulls the cable through `pull` as soon as the transfer reports
    // `percent` or more (once). Set before upgrade().
    void pullAt(int percent, std::function<void()> pull)
    {
        m_pull = std::move(pull);
        m_pullAt = percent;
    }
    bool pulled() const { return m_pulled; }

    kvq::SharedMemoryHelper shared;
    UnreadMessages messages;
    UpgradeReports reports;
    std::unique_ptr<kvq::usb::DeviceHost> host;
    std::unique_ptr<kvq::firmware::FirmwareUpgrader> upgrader;

private:
    std::function<void()> m_pull;
    std::atomic<int> m_pullAt{-1};
    std::atomic<bool> m_pulled{false};
};

// Generous guards against a hang; a handshake takes about a second.
constexpr int kUpgradeGuardMs = 15000;

// The cable is pulled in the middle of the transfer to `meter`'s bootloader:
// the user hears what happened without a message holding the connector, the
// meter's return is noticed as soon as it is plugged in again, and the image
// at `path` (version 1.40) sent again starts the new firmware. Whatever the
// meter ran before, it is in its bootloader when this begins.
inline void expectPullMidTransferToldAndRetried(UpgradeHost& bench, kvq::emulator::MeterSimulation& meter,
                                                const QString& path)
{
    const int before = meter.meter()->config().fwMinorPatch;
    ASSERT_TRUE(waitUntil([&] { return bench.reports.connected(0, true); }, kUpgradeGuardMs))
        << "the meter is not in its bootloader";
    const size_t shownBefore = bench.messages.shown().size();
    bench.pullAt(45, [&meter] { meter.unplug(); });
    bench.upgrade(path);
    ASSERT_TRUE(waitUntil([&] { return bench.pulled(); }, kUpgradeGuardMs));
    const size_t away = bench.reports.connections().size();
    meter.replug();
    EXPECT_TRUE(waitUntil([&] { return bench.reports.connected(away, true); }, kUpgradeGuardMs))
        << "the meter's return in its bootloader went unnoticed";
    EXPECT_TRUE(bench.reports.scheduled(-1, kvq::firmware::FwInterrupted));
    EXPECT_FALSE(bench.reports.scheduled(100, 0)) << "a cut transfer was reported done";
    const auto shown = bench.messages.shown();
    ASSERT_EQ(shown.size(), shownBefore + 1);
    EXPECT_EQ(shown.back().first,
              QStringLiteral("设备在升级过程中断开连接，固件未完整写入。请重新连接设备：它将以引导模式启动，"
                             "之后可再次升级。"));
    EXPECT_FALSE(shown.back().second) << "the message held the connector";
    EXPECT_EQ(meter.meter()->config().fwMinorPatch, before);

    // The same image again, on the meter that came back.
    const size_t returned = bench.reports.connections().size();
    bench.upgrade(path);
    EXPECT_TRUE(waitUntil([&] { return bench.reports.scheduled(100, 0); }, kUpgradeGuardMs));
    EXPECT_TRUE(waitUntil([&] { return bench.reports.connected(returned, false); }, kUpgradeGuardMs))
        << "the meter did not start its new firmware";
    EXPECT_EQ(meter.meter()->config().fwMinorPatch, 40);
    EXPECT_EQ(bench.messages.shown().size(), shownBefore + 1);
}

} // namespace kvqtest
