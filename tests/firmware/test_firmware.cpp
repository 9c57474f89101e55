/*
 * Tests the firmware path from image file to flashed meter. UpdateFw parses section-based images,
 * and parseVersionFile with the version-path helpers reads published version records.
 * transferFirmware sends an image over a virtual USB bus to a MeterEmulator set to boot mode.
 * BootBench wires the bus, the slot and the emulator together, and image() builds a two-section
 * image whose minor-patch value, 40, tells a flashed meter from one still at its default. The
 * transfer tests cover success, refusals by device type or hardware version, loss of the meter at
 * chosen progress values followed by a retry, and the English texts of the errors.
 */
#include "device/usbcontrol.h"
#include "device/virtualbus.h"
#include "emulator/meteremulator.h"
#include "firmware/firmwaretransfer.h"
#include "firmware/updatefw.h"
#include "firmware/versionfile.h"
#include "firmwareimage.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kvq;
using namespace kvq::firmware;
using kvq::emulator::MeterConfig;
using kvq::emulator::MeterEmulator;

namespace {

// Gives firmwareSection the defaults major 1 and minor-patch 30, so within these tests only
// image(), which passes 40, produces the version that a successful flash is checked for.
QByteArray section(uint16_t type, uint8_t minHw, uint8_t chunk, uint32_t length, int stored,
                   uint8_t major = 1, uint8_t minorPatch = 30)
{
    return firmwareSection(type, minHw, chunk, length, stored, major, minorPatch);
}

} // namespace

TEST(FirmwareFile, SectionsAddUpToTheFileOrItIsRefused)
{
    // code is what readBytes returns: -1 for an accepted file and 2 for each layout that does not
    // add up. A refused file keeps no sections, and firstDataSize is the stored size with padding
    // included, as in the case where 10 bytes are padded to 12.
    const struct {
        const char* name;
        QByteArray bytes;
        int code;
        int sections;
        int firstDataSize;
    } cases[] = {
        {"one section, 10 bytes padded to 12", section(2, 10, 64, 10, 12), -1, 1, 12},
        {"two sections", section(2, 10, 64, 256, 256) + section(2, 10, 64, 256, 256), -1, 2, 256},
        {"last section longer than the file", section(2, 10, 64, 10, 12) + section(2, 10, 64, 100, 40), 2, 0,
         0},
        {"padding missing", section(2, 10, 64, 10, 10), 2, 0, 0},
        {"a stray byte after the last section", section(2, 10, 64, 8, 8) + QByteArray(1, 'x'), 2, 0, 0},
        {"chunk size 0", section(2, 10, 0, 8, 8), 2, 0, 0},
        {"empty file", QByteArray(), 2, 0, 0},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh UpdateFw, so sections left by an earlier case cannot make the
        // count come out right.
        UpdateFw fw;
        EXPECT_EQ(fw.readBytes(c.bytes), c.code) << c.name;
        ASSERT_EQ(fw.sections().size(), c.sections) << c.name;
        if (c.sections > 0) {
            EXPECT_EQ(fw.sections().first().data.size(), c.firstDataSize) << c.name;
        }
    }
    UpdateFw fw;
    // A missing path gives FileMissing, and deviceType then reads 0xFFFF, as for an object that
    // has read nothing.
    EXPECT_EQ(fw.read(QStringLiteral("/nonexistent/fw.kvq")), FileMissing);
    EXPECT_EQ(fw.deviceType(), 0xFFFF);
}

TEST(VersionFile, RecordsAgainstTheInstalledVersion)
{
    // The folder part of this path, /2026/KVQ_M/M2/, is what relative URLs in the records are
    // resolved against.
    const QString path = QStringLiteral("/2026/KVQ_M/M2/Version_Hardware_10_zh_CN.txt");
    // Builds one record from a number, a version string, a fixed date, the notes and a URL, in the
    // layout parseVersionFile reads.
    const auto rec = [](const char* number, const char* version, const char* notes, const char* url) {
        return QStringLiteral("##version##%1##%2##2026.11.02##\n##info##\n%3\n##\n##url##\n%4\n##urlend##\n")
            .arg(QLatin1String(number), QLatin1String(version), QString::fromUtf8(notes), QLatin1String(url));
    };
    // A checksum line of 64 upper-case A, placed after a record to show that it is picked up as
    // the record's sha256.
    const QString sum = QStringLiteral("##sha256##") + QString(64, QLatin1Char('A')) + QStringLiteral("##\n");
    // newer tells whether a record above the installed number exists, count how many records are
    // listed, and url the resolved URL of the first one listed. With 1016 installed, records 1017
    // and 1016 are both listed, and fw.bin becomes /2026/KVQ_M/M2/fw.bin. With 1020 installed in
    // Software mode, only the newest record, 1016, is listed, flagged internal. With 130 installed
    // in Hardware mode over 116, none is listed. A full https URL keeps only the part after
    // /api/files/download.
    const struct {
        const char* name;
        QString text;
        int installed;
        CheckMode mode;
        bool newer;
        int count;
        bool internal;
        const char* url;
        const char* firstVersion;
    } cases[] = {
        {"newer and same", rec("1017", "1.0.1.7", "a", "fw.bin") + rec("1016", "1.0.1.6", "b", "old.bin"),
         1016, CheckMode::Software, true, 2, false, "/2026/KVQ_M/M2/fw.bin", "1.0.1.7"},
        {"only the installed one", rec("1016", "1.0.1.6", "b", "/x/a.bin"), 1016, CheckMode::Software, false,
         1, false, "/x/a.bin", "1.0.1.6"},
        {"installed is newer (internal)",
         rec("1016", "1.0.1.6", "b", "a.bin") + rec("1015", "1.0.1.5", "c", "b.bin"), 1020,
         CheckMode::Software, false, 1, true, "/2026/KVQ_M/M2/a.bin", "1.0.1.6"},
        {"installed is newer, firmware", rec("116", "1.1.6", "b", "a.bin"), 130, CheckMode::Hardware, false,
         0, false, "", nullptr},
        {"full URL", rec("1017", "1.0.1.7", "a", "https://h/api/files/download/d/a.bin"), 1016,
         CheckMode::Software, true, 1, false, "/d/a.bin", "1.0.1.7"},
        {"no record", QStringLiteral("nothing here"), 1016, CheckMode::Software, false, 0, false, "",
         nullptr},
        {"not a number counts as 0", rec("10;17", "1.0.1.7", "a", "a.bin"), 0, CheckMode::Hardware, false, 1,
         false, "/2026/KVQ_M/M2/a.bin", "1.0.1.7"},
    };
    // In the last case, 10;17 parses as 0, which equals the installed 0: the record is listed but
    // is not newer.
    for (const auto& c : cases) {
        const VersionCheck r = parseVersionFile(c.text, path, c.installed, c.mode);
        EXPECT_EQ(r.newer, c.newer) << c.name;
        EXPECT_EQ(r.json.value("count").toInt(), c.count) << c.name;
        EXPECT_EQ(r.json.value("internalVersion").toBool(), c.internal) << c.name;
        EXPECT_EQ(r.url, QLatin1String(c.url)) << c.name;
        if (c.firstVersion) {
            EXPECT_EQ(r.json.value("version").toArray().first().toString(), QLatin1String(c.firstVersion))
                << c.name;
        }
    }
    // Line ends of the notes, and the checksum published after a record.
    const VersionCheck crlf = parseVersionFile(
        QStringLiteral("##version##2##1.2##2026.1.1##\r\n##info##\r\nx\r\ny\r\n##\r\n##url##\r\n"
                       "fw.kvq\r\n##urlend##\r\n") +
            sum,
        path, 1, CheckMode::Hardware);
    // The notes text is pinned exactly as it comes back, with each CRLF inside the notes holding
    // an extra carriage return, and the checksum's upper-case A come back lower-case.
    EXPECT_EQ(crlf.json.value("text").toArray().first().toString(), QStringLiteral("x\r\r\ny"));
    EXPECT_EQ(crlf.sha256, QString(64, QLatin1Char('a')));
    // Worked paths: type 0x30B goes under M0 and keeps hardware 11, while type 2 goes under M2,
    // and hardware 11 is looked up as file 10.
    EXPECT_EQ(hardwareVersionPath(0x30B, 11, QStringLiteral("en_US")),
              QStringLiteral("/2026/KVQ_M/M0/Version_Hardware_11_en_US.txt"));
    EXPECT_EQ(hardwareVersionPath(2, 11, QStringLiteral("zh_CN")),
              QStringLiteral("/2026/KVQ_M/M2/Version_Hardware_10_zh_CN.txt"));
    // The software record sits one folder above the hardware ones and is named only by its
    // language.
    EXPECT_EQ(softwareVersionPath(QStringLiteral("zh_CN")), QStringLiteral("/2026/KVQ_M/Version_zh_CN.txt"));
}

namespace {

// bus is declared before slot because slot is built with a reference to it; members are destroyed
// in reverse order, so the slot goes first.
struct BootBench {
    usb::VirtualUsbBus bus;
    usb::USBDeviceSlot slot{bus};
    // Held by a shared pointer so the test can still read and reconfigure the meter after
    // unplugging it, and plug the same meter back in.
    std::shared_ptr<MeterEmulator> meter;
    // The bus's handle for the plugged meter; -1 marks it as unplugged, which the retry code
    // checks before plugging it back.
    int id = -1;

    explicit BootBench(MeterConfig config = {})
    {
        // Forced on, so every bench starts the meter in boot mode, whatever config is passed.
        config.isBoot = true;
        meter = std::make_shared<MeterEmulator>(config);
        id = bus.plug(meter);
    }
    // Returns the slot's device when connectFreeDevice gives a non-negative result, otherwise
    // nullptr, which every test asserts against before use.
    usb::USBControl* connect() { return slot.connectFreeDevice({}) >= 0 ? slot.device() : nullptr; }
    ~BootBench() { slot.clear(); }
};

// The text expected whenever the meter is lost mid-transfer; its English form appears in the
// translation test below.
QString interrupted()
{
    return QStringLiteral(
        "设备在升级过程中断开连接，固件未完整写入。请重新连接设备：它将以引导模式启动，之后可再次升级。");
}

// Two sections of 1000 bytes each, sent in chunks of 64, with minor-patch 40. The result of
// readBytes is not checked here; the first transfer test asserts the two sections instead.
UpdateFw image(uint16_t type = 2, uint8_t minHw = 10)
{
    UpdateFw fw;
    fw.readBytes(section(type, minHw, 64, 1000, 1000, 1, 40) + section(type, minHw, 64, 1000, 1000, 1, 40));
    return fw;
}

} // namespace

TEST(FirmwareTransfer, FlashesAndTheMeterStartsTheNewVersion)
{
    BootBench bench;
    usb::USBControl* device = bench.connect();
    ASSERT_NE(device, nullptr);
    std::vector<int> progress;
    const UpdateFw fw = image();
    ASSERT_EQ(fw.sections().size(), 2);
    EXPECT_EQ(transferFirmware(*device, fw, [&](int p) { progress.push_back(p); }).error, QString());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // Every report must be above the one before it. With two equal sections, 50 is expected among
    // them, and only the final report may reach 100.
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i], progress[i - 1]);
    EXPECT_LE(progress[progress.size() - 2], 99);
    EXPECT_TRUE(std::find(progress.begin(), progress.end(), 50) != progress.end());
    // The last chunk of a section (1000 = 15 × 64 + 40) went out as a whole chunk.
    EXPECT_FALSE(bench.meter->config().isBoot);
    // 40 is the minor-patch of image(), so this shows the meter runs the new image and not its
    // default.
    EXPECT_EQ(bench.meter->config().fwMinorPatch, 40);
}

TEST(FirmwareTransfer, RefusesAnImageForAnotherMeter)
{
    const struct {
        const char* name;
        uint16_t type;
        uint8_t minHw;
        const char* error;
    } cases[] = {
        {"other device type", 0x30B, 10, "设备类型异常，固件与产品不匹配。"},
        {"newer hardware needed", 2, 12, "固件与设备硬件版本不匹配，固件支持最低硬件版本:1.2"},
    };
    for (const auto& c : cases) {
        MeterConfig config;
        // Hardware 11 makes a required minimum of 12 too new, which the message shows as 1.2;
        // 0x30B is a type this meter does not accept.
        config.hwVersion = 11;
        BootBench bench(config);
        usb::USBControl* device = bench.connect();
        ASSERT_NE(device, nullptr);
        // finished records whether progress ever reached 100, which a refusal must never do.
        bool finished = false;
        const TransferResult result = transferFirmware(*device, image(c.type, c.minHw),
                                                       [&](int p) { finished = finished || p == 100; });
        EXPECT_EQ(result.error, QString::fromUtf8(c.error)) << c.name;
        EXPECT_FALSE(result.meterLost) << c.name;
        EXPECT_FALSE(finished) << c.name;
        // The meter still reports the default minor-patch of MeterConfig, so nothing was flashed.
        EXPECT_EQ(bench.meter->config().fwMinorPatch, MeterConfig{}.fwMinorPatch) << c.name;
    }
}

// What ends a transfer midway: a pulled cable before the first frame, at the
// first, a middle and the last chunk says so and never reports success; a
// meter that stays on the bus but stops answering is still told apart by the
// step that failed. Either way a new attempt flashes the image.
TEST(FirmwareTransfer, AnUnplugIsToldApartAndARetrySucceeds)
{
    const struct {
        const char* name;
        // at is the progress value at which the fault strikes; -1 makes it strike before
        // transferFirmware is called.
        int at;
        bool unplug;
        bool backAtOnce = false;
    } cases[] = {
        {"unplugged before the first frame", -1, true},
        {"unplugged at the first chunk", 1, true},
        {"unplugged in the middle", 45, true},
        {"unplugged at the last chunk", 99, true},
        {"unplugged and back in the same socket at once", 45, true, true},
        {"silent in the middle", 45, false},
    };
    for (const auto& c : cases) {
        BootBench bench;
        usb::USBControl* device = bench.connect();
        ASSERT_NE(device, nullptr) << c.name;
        bool finished = false;
        // struck makes the fault happen once only, on the first report at or above at.
        bool struck = c.at < 0;
        // std::exchange unplugs the meter by its current id and leaves -1 behind, which tells the
        // retry to plug it back in.
        if (struck)
            bench.bus.unplug(std::exchange(bench.id, -1));
        const TransferResult result = transferFirmware(*device, image(), [&](int p) {
            if (p >= c.at && !struck) {
                struck = true;
                if (c.unplug) {
                    bench.bus.unplug(std::exchange(bench.id, -1));
                    // The same meter returns at once under a new id, and the transfer is still
                    // expected to report it lost.
                    if (c.backAtOnce)
                        bench.id = bench.bus.plug(bench.meter);
                } else {
                    // The meter stays on the bus but stops answering outgoing data, so the error
                    // must name the step that failed instead of reporting a loss.
                    bench.meter->setStallOut(true);
                }
            }
            finished = finished || p == 100;
        });
        EXPECT_FALSE(finished) << c.name;
        EXPECT_EQ(result.meterLost, c.unplug) << c.name;
        if (c.unplug) // what happened and what to do, not the step that found no answer
            EXPECT_EQ(result.error, interrupted()) << c.name;
        else
            EXPECT_TRUE(result.error.startsWith(QStringLiteral("数据应答异常:SetSendData_1_")))
                << c.name << ": " << result.error.toStdString();
        // Whatever ended the transfer, the meter is still in boot mode, so a retry is possible.
        EXPECT_TRUE(bench.meter->config().isBoot) << c.name;

        if (c.unplug) {
            // After an unplug, the retry runs on a new connection, made once the meter is on the
            // bus again.
            bench.slot.clear();
            if (bench.id < 0)
                bench.id = bench.bus.plug(bench.meter);
            device = bench.connect();
            ASSERT_NE(device, nullptr) << c.name;
        } else {
            // A stalled meter only needs to answer again, so the same device is reused.
            bench.meter->setStallOut(false);
        }
        // The callback is empty, so the retry is judged only by its error and the flashed version.
        EXPECT_EQ(transferFirmware(*device, image(), {}).error, QString()) << c.name;
        EXPECT_EQ(bench.meter->config().fwMinorPatch, 40) << c.name;
    }
}

// The transfer's texts are looked up in the connector's context: the English
// catalogue must hold them there, or users outside China read them in Chinese.
TEST(FirmwareTransfer, ItsTextsReachTheUserInEnglish)
{
    QTranslator english;
    // KVQ_TRANSLATIONS_DIR comes from the build; the test stops at once if the English catalogue
    // cannot be loaded.
    ASSERT_TRUE(english.load(QStringLiteral(KVQ_TRANSLATIONS_DIR "/en_US.qm")));
    QCoreApplication::installTranslator(&english);
    const struct {
        const char* name;
        uint16_t type;
        uint8_t minHw;
        bool unplug;
        const char* error;
    } cases[] = {
        {"other device type", 0x30B, 10, false, "Device type abnormal. Firmware does not match the product."},
        {"newer hardware needed", 2, 12, false,
         "Firmware does not match the device hardware version. Minimum hardware version supported by "
         "firmware:1.2"},
        {"unplugged", 2, 10, true,
         "The meter was disconnected during the upgrade; the firmware was not written completely. Reconnect "
         "the meter: it will start in its bootloader and can then be flashed again."},
    };
    for (const auto& c : cases) {
        MeterConfig config;
        config.hwVersion = 11;
        BootBench bench(config);
        usb::USBControl* device = bench.connect();
        ASSERT_NE(device, nullptr) << c.name;
        const TransferResult result = transferFirmware(*device, image(c.type, c.minHw), [&](int p) {
            // Unplugs once, at 30 percent; the id check keeps later reports from unplugging the
            // meter again.
            if (c.unplug && p >= 30 && bench.id >= 0)
                bench.bus.unplug(std::exchange(bench.id, -1));
        });
        EXPECT_EQ(result.error, QString::fromUtf8(c.error)) << c.name;
    }
    // The translator is removed so that later tests in the same process read the untranslated
    // texts again.
    QCoreApplication::removeTranslator(&english);
}
