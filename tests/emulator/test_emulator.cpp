/*
 * Tests the meter emulator from the host's side. Most tests drive a Meter harness, which wires an
 * emulator to a collecting port, with command frames, then decode the report payloads it sends
 * back, checking fixed values, lengths, per-second counts and configured fields. The last two
 * tests run a MeterSimulation on a virtual USB bus instead, polling plugId, which reads 0 while
 * the meter is off the bus and takes a new value after each re-enumeration. Every awaitReport or
 * collect call also clears the frames received so far, so each check sees only what followed the
 * previous one.
 */
#include "device/usbcontrol.h"
#include "device/virtualbus.h"
#include "emulator/meteremulator.h"
#include "emulator/simulation.h"
#include "meterharness.h"
#include "protocol/deviceinfo.h"
#include "protocol/frames.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace kvq;
using namespace kvq::protocol;
using kvq::emulator::MeterConfig;
using kvq::emulator::MeterEmulator;
using kvqtest::hex;
using kvqtest::Meter;
using kvqtest::ofCode;

TEST(Emulator, AnswersEachCommandWithItsReport)
{
    const struct {
        const char* name;
        uint8_t code;
        QByteArray payload;
        int report;
        QByteArray expected; // empty: only the length is checked
        int length;
    } cases[] = {
        {"information, 30-byte form", CmdDeviceInfo, hex("0000"), RptDeviceInfo, {}, 30},
        {"view index set", CmdViewIndex, hex("03010101"), RptViewIndex, hex("03000000"), 4},
        {"view index query", CmdViewIndex, hex("00000000"), RptViewIndex, hex("00000000"), 4},
        {"upload rate set", CmdUploadRate, hex("01050000"), RptUploadRate, hex("00050000"), 4},
        {"upload rate out of range", CmdUploadRate, hex("01090000"), RptUploadRate, hex("00060000"), 4},
        {"language", CmdLanguage, hex("01"), RptLanguage, hex("0100"), 2},
        {"data record page", CmdDataRecordPage, hex("0100"), RptDataRecordPage, hex("0100"), 2},
        {"trigger PD", CmdTrigger, hex("010000000000"), RptTrigger, {}, 21},
        {"trigger PPS1", CmdTrigger, hex("020018881301"), RptTrigger, {}, 22},
        {"enter bootloader", CmdEnterBootloader, hex("0100"), RptEnterBootloader, hex("00"), 1},
    };
    // A fresh Meter per case, so a setting such as the upload rate cannot carry over into the next
    // case's answer.
    for (const auto& c : cases) {
        Meter m;
        m.command(c.code, c.payload);
        // awaitReport returns every frame received until the first report of this code, so ofCode
        // filters out unrelated frames before the count is checked.
        const auto reports = ofCode(m.awaitReport(c.report), c.report);
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].size(), c.length) << c.name;
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(reports[0], c.expected) << c.name;
        }
    }
}

TEST(Emulator, InformationMatchesItsConfiguration)
{
    // Each field set here has a counterpart checked after decoding: fiveDecimals becomes decimals
    // 5, and supportsPd false becomes supPtl false.
    MeterConfig config;
    config.longInfo = false;
    config.fwTenths = 17;
    config.deviceType = 0x30A;
    config.fiveDecimals = true;
    config.supportsPd = false;
    Meter m(config);
    m.command(CmdDeviceInfo, hex("0000"));
    const auto info = ofCode(m.awaitReport(RptDeviceInfo), RptDeviceInfo);
    ASSERT_EQ(info.size(), 1u);
    DeviceInfo decoded;
    ASSERT_TRUE(
        decodeDeviceInfo(reinterpret_cast<const uint8_t*>(info[0].constData()), info[0].size(), &decoded));
    EXPECT_EQ(decoded.fwVersion, 17);
    EXPECT_EQ(decoded.deviceType, 0x30A);
    EXPECT_EQ(decoded.decimals, 5);
    EXPECT_FALSE(decoded.supPtl);
    EXPECT_EQ(decoded.serial, config.serial);
    EXPECT_EQ(decoded.model, config.model);
}

TEST(Emulator, MeasurementsFollowTheRate)
{
    const struct {
        int code;
        int rate;
        bool fourSamples;
    } cases[] = {{4, 200, false}, {5, 500, true}, {6, 1000, true}};
    for (const auto& c : cases) {
        Meter m;
        // The payload is 01, the rate code, then two zero bytes. Code 4 is checked against 200
        // reports/s, code 5 against 500 and code 6 against 1000, per the table above.
        m.command(CmdUploadRate, QByteArray::fromHex("01") + char(c.code) + hex("0000"));
        m.command(CmdUpload, hex("0100"));
        const auto reports = ofCode(m.collect(400), RptMeasurement);
        m.command(CmdUpload, hex("0000"));
        // For code 6 this is 0.4 * 1000 / 4 = 100 reports in the 400 ms window, accepted between
        // 50 and 150; for code 4 it is 0.4 * 200 = 80, accepted between 40 and 120. The wide
        // margin absorbs scheduling jitter.
        const double expected = 0.4 * c.rate / (c.fourSamples ? 4 : 1);
        EXPECT_GT(double(reports.size()), expected * 0.5) << c.rate;
        EXPECT_LT(double(reports.size()), expected * 1.5) << c.rate;
        ASSERT_FALSE(reports.empty());
        const QByteArray& p = reports.back();
        ASSERT_EQ(p.size(), 57);
        const auto v = [&p](int k) {
            // Each voltage is a 3-byte little-endian value at offset 3k in units of 10 µV, so
            // bytes 40 0D 08 read as 500000, which is 5.0 V.
            return (uint8_t(p[3 * k]) | uint8_t(p[3 * k + 1]) << 8 | uint8_t(p[3 * k + 2]) << 16) / 100000.0;
        };
        EXPECT_NEAR(v(0), 5.0, 0.3); // the charger starts at 5 V
        // Below 500 samples/s only sample 0 counts and the others repeat it.
        EXPECT_EQ(v(1) == v(0) && v(2) == v(0) && v(3) == v(0), !c.fourSamples) << c.rate;
        // Bytes 40 and 41 hold a little-endian millivolt value.
        const double cc1 = (uint8_t(p[40]) | uint8_t(p[41]) << 8) / 1000.0;
        EXPECT_NEAR(cc1, 1.68, 0.05);
    }
}

TEST(Emulator, OfflineRecordsInBothFormats)
{
    Meter m;
    m.command(CmdOfflineRecords, hex("0005"));
    const auto list = ofCode(m.awaitReport(RptOfflineInfo), RptOfflineInfo);
    // The meter keeps two records, and each 21-byte info report repeats the total in byte 0.
    ASSERT_EQ(list.size(), 2u);
    for (const QByteArray& r : list) {
        ASSERT_EQ(r.size(), 21);
        EXPECT_EQ(r[0], 2); // records in the meter
    }
    const struct {
        int index;
        int sampleSize;
        int samples;
    } cases[] = {{0, 6, 120}, {1, 4, 300}};
    for (const auto& c : cases) {
        // Byte 20 selects the sample format: 0 means 6-byte samples, any other value means 4-byte
        // samples. The sample count is a little-endian 16-bit value at offset 10.
        EXPECT_EQ(int(uint8_t(list[size_t(c.index)][20]) == 0 ? 6 : 4), c.sampleSize);
        EXPECT_EQ(qFromLittleEndian<uint16_t>(list[size_t(c.index)].constData() + 10), c.samples);
        m.command(CmdOfflineData,
                  QByteArray(1, 0) + char(c.index) + char(c.samples & 0xFF) + char(c.samples >> 8));
        const auto data = ofCode(m.collect(200), RptOfflineData);
        int total = 0;
        for (const QByteArray& d : data) {
            EXPECT_EQ(d.size() % c.sampleSize, 0);
            // Samples may be split across several data frames, so they are summed over all frames
            // received in the 200 ms window.
            total += d.size() / c.sampleSize;
        }
        EXPECT_EQ(total, c.samples) << c.index;
        const QByteArray& first = data.front();
        const double volts =
            c.sampleSize == 6
                ? (uint8_t(first[0]) | uint8_t(first[1]) << 8 | (uint8_t(first[2]) & 0x7F) << 16) / 1000.0
                : (uint8_t(first[0]) | (uint8_t(first[1]) & 0x7F) << 8) / 1000.0;
        EXPECT_GT(volts, 4.0);
        EXPECT_LT(volts, 21.0);
    }
    // Deleting one record leaves one info report. The second delete request gets a different
    // answer and leaves a count of 0.
    m.command(CmdOfflineDelete, hex("0000"));
    EXPECT_EQ(ofCode(m.awaitReport(RptOfflineDelete), RptOfflineDelete),
              std::vector<QByteArray>{hex("0000")});
    m.command(CmdOfflineRecords, hex("0005"));
    EXPECT_EQ(ofCode(m.awaitReport(RptOfflineInfo), RptOfflineInfo).size(), 1u);
    m.command(CmdOfflineDelete, hex("0005"));
    EXPECT_EQ(ofCode(m.awaitReport(RptOfflineDelete), RptOfflineDelete),
              std::vector<QByteArray>{hex("0500")});
    m.command(CmdOfflineRecords, hex("0005"));
    const auto none = ofCode(m.awaitReport(RptOfflineInfo), RptOfflineInfo);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0][0], 0); // no records left
}

TEST(Emulator, FastChargeTriggerAndDetection)
{
    Meter m;
    m.command(CmdTrigger, hex("020018881301")); // PD, PPS1 at 5000 mV
    auto trigger = ofCode(m.awaitReport(RptTrigger), RptTrigger);
    ASSERT_EQ(trigger.size(), 1u);
    EXPECT_EQ(trigger[0][1], 1);                                                     // triggered
    // The 64-bit little-endian value at offset 2 carries one bit per offered mode, and bit 24 is
    // the PPS1 flag.
    EXPECT_EQ(qFromLittleEndian<quint64>(trigger[0].constData() + 2) >> 24 & 1, 1u); // PPS1 offered
    EXPECT_EQ(trigger[0][10], 1);                                                    // adjustable
    // The voltage that was asked for, echoed back as a little-endian 16-bit value at offset 11.
    EXPECT_EQ(qFromLittleEndian<uint16_t>(trigger[0].constData() + 11), 5000);
    EXPECT_EQ(uint8_t(trigger[0][21]), 24);
    m.command(CmdTrigger, hex("010500000000")); // AFC: this charger has none
    trigger = ofCode(m.awaitReport(RptTrigger), RptTrigger);
    ASSERT_EQ(trigger.size(), 1u);
    EXPECT_EQ(trigger[0][1], 0);

    m.command(CmdAutoDetect, hex("01000000"));
    // Auto-detection streams over time rather than answering once, so the test waits a fixed 2.5
    // s. The first frame must be the clear report, followed by 16 log lines.
    const auto frames = m.collect(2500);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().first, RptClearDetect);
    const auto lines = ofCode(frames, RptDetectLog);
    EXPECT_EQ(lines.size(), 16u);
    for (const QByteArray& line : lines)
        EXPECT_GE(line.size(), 5);
}

TEST(Emulator, ProtocolAnalysisStreamsTheCaptureLine)
{
    Meter m;
    m.command(CmdPdAnalysis, hex("0100"));
    const auto frames = m.collect(200);
    const auto state = ofCode(frames, RptPdState);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0], hex("010080841e00")); // state 1 at 2 MHz
    EXPECT_EQ(ofCode(frames, RptCableInfo).size(), 1u);
    int captured = 0;
    for (const QByteArray& d : ofCode(frames, RptPdData))
        captured += d.size();
    // The line is sampled at 2 MHz with one bit per sample, 8 samples to a byte: 250000 bytes/s,
    // so 100 ms is 25000 bytes.
    EXPECT_GT(captured, 2000000 / 8 / 10); // at least 100 ms of the line
    m.command(CmdPdAnalysis, hex("0000"));
    // Drains the frames already in flight when the stop command arrived, so that only the
    // following 50 ms must be free of line data.
    m.collect(30);
    EXPECT_TRUE(ofCode(m.collect(50), RptPdData).empty());
}

TEST(Emulator, InvalidFramesAreCountedAndIgnored)
{
    Meter m;
    QByteArray frame = buildCommandFrame(CmdDeviceInfo, reinterpret_cast<const uint8_t*>("\0\0"), 2);
    // Corrupting byte 5 and sending a 20-byte prefix of the frame give two distinct invalid
    // inputs. Each must raise the counter by one and produce no reply.
    frame[5] = char(frame[5] + 1); // checksum
    m.meter.receive(frame);
    m.meter.receive(frame.left(20));
    EXPECT_EQ(m.meter.invalidFrames(), 2);
    EXPECT_TRUE(m.collect(30).empty());
}

TEST(Emulator, EntersAndLeavesItsBootloaderByReEnumerating)
{
    usb::VirtualUsbBus bus;
    emulator::MeterSimulation simulation(bus);
    const int firstId = simulation.plugId();
    usb::USBDeviceSlot slot(bus);
    ASSERT_NE(slot.connectFreeDevice({}), -1);
    ASSERT_TRUE(slot.device()->enterBootloader());
    QElapsedTimer t;
    t.start();
    // The wait ends only when the meter is back on the bus under a new id. A 0 reading means it is
    // still away, and the old id means it has not yet left.
    while ((simulation.plugId() == 0 || simulation.plugId() == firstId) && t.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_TRUE(simulation.meter()->config().isBoot);
    // The device in the slot belongs to the enumeration that just ended, so the slot is cleared
    // and connected again to reach the bootloader.
    slot.clear();
    ASSERT_NE(slot.connectFreeDevice({}), -1);
    EXPECT_EQ(slot.device()->startApp(), 0);
    const int bootId = simulation.plugId();
    t.restart();
    while ((simulation.plugId() == 0 || simulation.plugId() == bootId) && t.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_FALSE(simulation.meter()->config().isBoot);
    slot.clear();
}

// A loose cable: the meter leaves the bus and comes back on its schedule,
// and a simulation that ends while its meter is away does not wait for it.
TEST(Emulator, ALooseCableComesAndGoesAndEndsAtOnce)
{
    usb::VirtualUsbBus bus;
    emulator::MeterConfig config;
    config.unplugEvery = 0.1;
    config.unplugFor = 0.1;
    QElapsedTimer t;
    {
        emulator::MeterSimulation simulation(bus, config);
        const int firstId = simulation.plugId();
        // The meter must first leave the bus and then return, and the return must come with a new
        // id.
        ASSERT_TRUE(kvqtest::waitUntil([&] { return simulation.plugId() == 0; }, 5000));
        ASSERT_TRUE(kvqtest::waitUntil([&] { return simulation.plugId() != 0; }, 5000));
        EXPECT_NE(simulation.plugId(), firstId);
    }
    // The second simulation's meter would stay away far longer than the 2 s bound checked below.
    config.unplugFor = 60;
    {
        emulator::MeterSimulation simulation(bus, config);
        ASSERT_TRUE(kvqtest::waitUntil([&] { return simulation.plugId() == 0; }, 5000));
        // The clock starts while the meter is away. Leaving the scope destroys the simulation, and
        // the elapsed-time check shows that destruction did not wait for the meter to return.
        t.start();
    }
    EXPECT_LT(t.elapsed(), 2000);
}
