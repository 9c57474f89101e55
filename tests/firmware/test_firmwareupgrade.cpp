// The upgrade as the window runs it: the device host's plug events and the
// connector's thread, with the upgrader on that thread, over an emulated
// meter that re-enumerates like the real one.
#include "base/sharedmemoryhelper.h"
#include "device/connectdevice.h"
#include "device/devicehost.h"
#include "device/usbcontrol.h"
#include "device/virtualbus.h"
#include "emulator/simulation.h"
#include "firmware/firmwareupgrader.h"
#include "firmwareimage.h"
#include "protocol/frames.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QFile>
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

using kvq::SharedMemoryHelper;
using kvq::usb::ConnectDevice;
using kvq::usb::DeviceHost;

using namespace kvq;
using kvq::emulator::MeterConfig;
using kvq::emulator::MeterEmulator;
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

QString interrupted()
{
    return QStringLiteral(
        "设备在升级过程中断开连接，固件未完整写入。请重新连接设备：它将以引导模式启动，之后可再次升级。");
}

// Generous guards against a hang; a handshake takes about a second.
constexpr int kGuardMs = 15000;

// The window's side of an upgrade over one emulated meter that re-enumerates
// like the real one: the device host, the upgrader on its connector's thread,
// and what both reported.
struct UpgradeBench {
    usb::VirtualUsbBus bus;
    MeterSimulation meter;
    usb::USBDeviceSlot slot{bus};
    SharedMemoryHelper shared{QUuid::createUuid().toString()};
    UnreadMessages messages;
    Reports reports;
    std::unique_ptr<DeviceHost> host;
    std::unique_ptr<FirmwareUpgrader> upgrader;

    explicit UpgradeBench(const MeterConfig& config) : meter(bus, config)
    {
        host = std::make_unique<DeviceHost>(&slot, &shared, &messages);
        upgrader = std::make_unique<FirmwareUpgrader>(host->connector(), &messages);
        QObject::connect(
            host->connector(), &ConnectDevice::meterConnection, upgrader.get(),
            [this](const kvq::protocol::MeterConnection& report) { reports.connection(report); },
            Qt::DirectConnection);
        QObject::connect(
            upgrader.get(), &FirmwareUpgrader::SendFwUpdateSchedule, upgrader.get(),
            [this](int schedule, int state) { reports.schedule(schedule, state); }, Qt::DirectConnection);
        host->start(0);
    }
    ~UpgradeBench()
    {
        host.reset();
        upgrader.reset(); // its thread has ended with the connector
    }
    // Queued to the connector's thread, as the window host sends it.
    void upgrade(const QString& path, const QString& sha256 = QString())
    {
        QMetaObject::invokeMethod(
            upgrader.get(), [this, path, sha256] { upgrader->upgradeFirmware(path, sha256); },
            Qt::QueuedConnection);
    }
    void leaveBootloader()
    {
        QMetaObject::invokeMethod(upgrader.get(), &FirmwareUpgrader::leaveBootloader, Qt::QueuedConnection);
    }
};

bool sentToTheBootloader(const MeterEmulator& meter)
{
    for (const auto& c : meter.receivedCommands())
        if (c.code == protocol::CmdEnterBootloader || (c.code & 0x80))
            return true;
    return false;
}

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// A file the meter cannot take is refused, with its reason, before anything
// is sent to the meter: a meter running its application is never sent into
// its bootloader for it (where it would be left with nothing to start), and
// one already there is not touched either.
TEST(FirmwareUpgrade, ABadFileNeverReachesTheMeter)
{
    // A checksum that fails deletes the file: each round writes its own.
    for (const bool boot : {false, true}) {
        QTemporaryDir dir;
        const QByteArray good = firmwareImage(1, 40);
        const auto file = [&](const char* name, const QByteArray& bytes) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            return kvqtest::writeAll(path, bytes) ? path : QString();
        };
        QString tooBig = file("big.kvq", good);
        QFile big(tooBig);
        if (!big.resize(64 * 1024 * 1024 + 1)) // sparse: cheap to write, too big to be firmware
            tooBig.clear();
        const QString corrupted = QStringLiteral("文件异常，请选择Korvanex官方固件文件。");
        const struct {
            const char* name;
            QString path;
            QString sha256;
            QString error;
        } cases[] = {
            {"missing",
             dir.filePath(QStringLiteral("none.kvq")),
             {},
             QStringLiteral("文件不存在，请检查路径。")},
            {"empty", file("empty.kvq", {}), {}, corrupted},
            {"too big", tooBig, {}, corrupted},
            {"last section truncated", file("cut.kvq", good.left(good.size() - 5)), {}, corrupted},
            {"header cut short", file("header.kvq", good + QByteArray(7, '\x01')), {}, corrupted},
            {"chunk size 0", file("chunk.kvq", firmwareSection(2, 10, 0, 64, 64)), {}, corrupted},
            {"another device type",
             file("type.kvq", firmwareSection(0x30B, 10, 64, 64, 64)),
             {},
             QStringLiteral("设备类型异常，固件与产品不匹配。")},
            {"newer hardware needed",
             file("hw.kvq", firmwareSection(2, 12, 64, 64, 64)),
             {},
             QStringLiteral("固件与设备硬件版本不匹配，固件支持最低硬件版本:1.2")},
            {"checksum differs", file("sum.kvq", good), sha256Of(good + "x"),
             QStringLiteral("固件校验失败，已删除下载的文件。")},
        };
        MeterConfig config;
        config.isBoot = boot;
        config.hwVersion = 11;
        UpgradeBench bench(config);
        bench.messages.releaseWaiters(); // the user closes each message at once
        ASSERT_TRUE(kvqtest::waitUntil([&] { return bench.reports.connected(0, boot); }, kGuardMs));
        const std::shared_ptr<MeterEmulator> meter = bench.meter.meter();
        for (const auto& c : cases) {
            const std::string name = std::string(c.name) + (boot ? ", in the bootloader" : ", running");
            ASSERT_FALSE(c.path.isEmpty()) << name;
            const size_t before = bench.messages.shown().size();
            bench.upgrade(c.path, c.sha256);
            ASSERT_TRUE(kvqtest::waitUntil([&] { return bench.messages.shown().size() > before; }, kGuardMs))
                << name;
            EXPECT_EQ(bench.messages.shown().back().first, c.error) << name;
            EXPECT_TRUE(
                kvqtest::waitUntil([&] { return bench.reports.scheduled(-1, firmware::FwFailed); }, kGuardMs))
                << name;
        }
        EXPECT_FALSE(sentToTheBootloader(*meter)) << (boot ? "in the bootloader" : "running");
        EXPECT_EQ(bench.meter.meter(), meter) << "the meter restarted";
        EXPECT_EQ(meter->config().isBoot, boot);
        EXPECT_EQ(meter->config().fwMinorPatch, MeterConfig{}.fwMinorPatch);
    }
}

// A sound file on a meter that runs its application: checked, then the meter
// goes into its bootloader, and the same file sent again once it is back
// there starts the new firmware.
TEST(FirmwareUpgrade, ASoundFileTakesTheRunningMeterThroughItsBootloader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.kvq"));
    ASSERT_TRUE(kvqtest::writeAll(path, firmwareImage(1, 40)));
    UpgradeBench bench(MeterConfig{});
    ASSERT_TRUE(kvqtest::waitUntil([&] { return bench.reports.connected(0, false); }, kGuardMs));
    const size_t running = bench.reports.connections().size();
    bench.upgrade(path, sha256Of(firmwareImage(1, 40)));
    ASSERT_TRUE(kvqtest::waitUntil([&] { return bench.reports.connected(running, true); }, kGuardMs))
        << "the meter did not restart in its bootloader";
    EXPECT_TRUE(bench.reports.scheduled(0, firmware::FwEnteringBootloader));
    EXPECT_FALSE(bench.reports.scheduled(-1, firmware::FwFailed));
    const size_t inBoot = bench.reports.connections().size();
    bench.upgrade(path, sha256Of(firmwareImage(1, 40)));
    EXPECT_TRUE(kvqtest::waitUntil([&] { return bench.reports.scheduled(100, 0); }, kGuardMs));
    EXPECT_TRUE(kvqtest::waitUntil([&] { return bench.reports.connected(inBoot, false); }, kGuardMs))
        << "the meter did not start its new firmware";
    EXPECT_EQ(bench.meter.meter()->config().fwMinorPatch, 40);
    EXPECT_TRUE(bench.messages.shown().empty());
}

// A meter left in its bootloader (a transfer cut short, a file that was
// refused there) can be told to start the application it holds.
TEST(FirmwareUpgrade, AMeterInItsBootloaderCanLeaveIt)
{
    MeterConfig config;
    config.isBoot = true;
    UpgradeBench bench(config);
    ASSERT_TRUE(kvqtest::waitUntil([&] { return bench.reports.connected(0, true); }, kGuardMs));
    const size_t inBoot = bench.reports.connections().size();
    bench.leaveBootloader();
    EXPECT_TRUE(kvqtest::waitUntil([&] { return bench.reports.connected(inBoot, false); }, kGuardMs))
        << "the meter stayed in its bootloader";
    EXPECT_FALSE(bench.meter.meter()->config().isBoot);
    EXPECT_EQ(bench.meter.meter()->config().fwMinorPatch, MeterConfig{}.fwMinorPatch);
    EXPECT_TRUE(bench.messages.shown().empty());
}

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
            host.connector(), &ConnectDevice::meterConnection, upgrader.get(),
            [&](const kvq::protocol::MeterConnection& report) { reports.connection(report); },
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
