// The upgrade as the window runs it: the device host's plug events and the
// connector's thread, with the upgrader on that thread, over an emulated
// meter that re-enumerates like the real one.
#include "device/usbcontrol.h"
#include "device/virtualbus.h"
#include "emulator/simulation.h"
#include "firmwareimage.h"
#include "protocol/frames.h"
#include "testsupport.h"
#include "upgradehost.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kvq;
using kvq::emulator::MeterConfig;
using kvq::emulator::MeterEmulator;
using kvq::emulator::MeterSimulation;

namespace {

constexpr int kGuardMs = kvqtest::kUpgradeGuardMs;

// An emulated meter on the virtual bus that re-enumerates like the real one,
// with the window's side of an upgrade over it.
struct VirtualMeter {
    explicit VirtualMeter(const MeterConfig& config) : meter(bus, config) {}
    usb::VirtualUsbBus bus;
    MeterSimulation meter;
    usb::USBDeviceSlot slot{bus};
};
struct UpgradeBench : VirtualMeter, kvqtest::UpgradeHost {
    explicit UpgradeBench(const MeterConfig& config) : VirtualMeter(config), kvqtest::UpgradeHost(slot) {}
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
// bootloader, and the transfer is tried again.
TEST(FirmwareUpgrade, AnUnplugMidTransferIsToldAndTheReturnedMeterIsFlashedAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.kvq"));
    ASSERT_TRUE(kvqtest::writeAll(path, firmwareImage(1, 40)));
    MeterConfig config;
    config.isBoot = true;
    UpgradeBench bench(config);
    kvqtest::expectPullMidTransferToldAndRetried(bench, bench.meter, path);
}
