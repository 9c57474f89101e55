// The transport through the real libusb: the meter emulator sits behind
// libusb's Linux code (sysfs enumeration, device nodes, usbdevfs URBs), made up
// by umockdev. Runs under umockdev's preload library; without it the tests
// skip rather than touch the machine's USB bus.

#include "base/sharedmemoryhelper.h"
#include "decode/decodecontroller.h"
#include "decode/runtime.h"
#include "device/connectdevice.h"
#include "device/devicehost.h"
#include "device/usbcontrol.h"
#include "device/virtualbus.h"
#include "emulator/meteremulator.h"
#include "emulator/simulation.h"
#include "filejob.h"
#include "files/autosave.h"
#include "files/threadwork.h"
#include "firmwareimage.h"
#include "protocol/frames.h"
#include "session/core.h"
#include "session/meterfollower.h"
#include "session/sessioncontroller.h"
#include "session/threadread.h"
#include "session/windowerror.h"
#include "testdevices.h"
#include "testsupport.h"
#include "umockmeter.h"
#include "upgradehost.h"
#include "waveform/segment.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <thread>

using namespace kvq::usb;
using kvq::SessionController;
using kvq::SharedMemoryHelper;
using kvq::WindowError;
using kvq::emulator::MeterConfig;
using kvq::emulator::MeterEmulator;
using kvq::protocol::MeterConnection;
using kvqtest::UmockUsb;

namespace {

class Libusb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A test bed first: only then does umockdev tell whether its preload
        // library redirects /sys.
        bus = std::make_unique<UmockUsb>();
        if (!UmockUsb::inMockEnvironment()) {
            bus.reset();
            GTEST_SKIP() << "not under umockdev's preload library (run it through umockdev-wrapper); "
                            "the real USB bus stays untouched";
        }
    }
    void TearDown() override
    {
        if (bus) {
            EXPECT_TRUE(bus->unhandledRequests().empty());
        }
    }
    std::unique_ptr<UmockUsb> bus;
};

// FNV-1a over bus and port numbers, masked to 31 bits.
int32_t portIdOf(uint8_t bus, const std::vector<uint8_t>& ports)
{
    uint32_t h = 0x811C9DC5u;
    auto mix = [&](uint8_t b) { h = (h ^ b) * 0x01000193u; };
    mix(bus);
    for (uint8_t p : ports)
        mix(p);
    const int32_t id = int32_t(h & 0x7FFFFFFFu);
    return id == 0 ? 1 : id;
}

// The program's core on the real bus (no simulation: the libusb backend), with
// a connector, an error channel and a session, as the window wires them.
struct App {
    static kvq::Core::Options options(const QString& dir)
    {
        kvq::Core::Options o;
        o.cacheDir = dir + "/cache";
        o.sharedKey = QUuid::createUuid().toString();
        return o;
    }
    App() : core(options(tmp.path())), shared(QUuid::createUuid().toString())
    {
        connector = core.makeConnector(&errors);
        QObject::connect(&errors, &WindowError::error_msgChanged, &errors, [this] {
            shown.append(errors.errorMsg());
            errors.setIsClose(true);
        });
        session = core.makeSession();
        session->setAutoSavePath(tmp.path() + "/auto");
    }
    ~App()
    {
        session.reset();
        connector.reset();
    }
    void plug(bool isIn)
    {
        kvqtest::runOnThreadOf(connector.get(),
                               [&] { connector->onDevicePlug(&shared, &mutex, isIn, true); });
    }
    qint64 stored()
    {
        std::shared_lock<std::shared_mutex> lock(session->store()->lock());
        return session->store()->count();
    }

    QTemporaryDir tmp;
    kvq::Core core;
    SharedMemoryHelper shared;
    QMutex mutex;
    WindowError errors;
    QStringList shown;
    std::unique_ptr<kvq::usb::ConnectDevice> connector;
    std::unique_ptr<SessionController> session;
};

// The window's unattended recording: the host follows plug events, the
// follower hands the session what the connector reports.
struct Recording {
    explicit Recording(App& app, bool reconnect)
        : app(app), host(&app.core.slot(), &app.core.shared(), nullptr), follower(host, *app.session)
    {
        app.session->setReconnect(reconnect);
        host.start(600000);
    }
    // Connects the meter and records until `samples` are in.
    bool start(qint64 samples)
    {
        if (app.core.slot().connectFreeDevice({}) == -1)
            return false;
        app.session->initDevice(4, 0, false, QStringLiteral("KQ240001"));
        return app.session->startWaveFormDataUp(1) &&
               kvqtest::waitUntil([&] { return app.stored() > samples; });
    }
    App& app;
    kvq::usb::DeviceHost host;
    kvq::MeterFollower follower;
};

} // namespace

TEST_F(Libusb, EnumerationFindsEachMeterIdAtItsPortAndIgnoresOthers)
{
    struct Case {
        uint16_t vendor, product;
        UmockUsb::Place place;
    };
    const Case cases[] = {
        {0x2E88, 0xC2C2, {1, 5, {1, 4}}},
        {0x2E3C, 0x5780, {3, 7, {2}}},
        {0x2E3C, 0x5780, {2, 9, {1, 3, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product);
        bus.reset(); // one test bed at a time: the old one's end unsets the new one's environment
        bus = std::make_unique<UmockUsb>();
        MeterConfig config;
        config.vendorId = c.vendor;
        config.productId = c.product;
        ASSERT_GT(bus->plug(std::make_shared<Mouse>(), {c.place.bus, 3, {6}}), 0);
        ASSERT_GT(bus->plug(std::make_shared<MeterEmulator>(config), c.place), 0);
        std::vector<USBDeviceEntry> entries = listDevices(libusbBackend());
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].portId, portIdOf(c.place.bus, c.place.ports));
        libusb_device_descriptor descriptor{};
        ASSERT_EQ(libusb_get_device_descriptor(entries[0].device, &descriptor), 0);
        EXPECT_EQ(descriptor.idVendor, c.vendor);
        EXPECT_EQ(descriptor.idProduct, c.product);
        EXPECT_EQ(libusb_get_device_speed(entries[0].device), LIBUSB_SPEED_HIGH);
        releaseEntries(libusbBackend(), entries);
    }
}

TEST_F(Libusb, TheCoreOnTheRealBusUsesLibusb)
{
    App app;
    EXPECT_EQ(&app.core.slot().backend(), &libusbBackend());
    EXPECT_EQ(dynamic_cast<VirtualUsbBus*>(&app.core.slot().backend()), nullptr);
    EXPECT_EQ(app.core.simulation(), nullptr);
}

TEST_F(Libusb, HandshakeReadsTheDeviceInformation)
{
    MeterConfig config;
    config.serial = QStringLiteral("KQ249876");
    config.fwMajor = 2;
    config.fwMinorPatch = 45;
    ASSERT_GT(bus->plug(std::make_shared<MeterEmulator>(config), {1, 4, {2}}), 0);
    App app;
    QSignalSpy result(app.connector.get(), &kvq::usb::ConnectDevice::meterConnection);
    app.plug(true);
    ASSERT_EQ(result.count(), 1);
    const MeterConnection meter = result.at(0).at(0).value<MeterConnection>();
    EXPECT_TRUE(meter.connected);
    EXPECT_EQ(meter.port, portIdOf(1, {2}));
    ASSERT_TRUE(meter.hasInfo);
    EXPECT_EQ(meter.info.serial, QStringLiteral("KQ249876"));
    EXPECT_EQ(kvq::protocol::firmwareVersionText(meter.info), QStringLiteral("V2.4.5"));
    EXPECT_TRUE(app.shown.isEmpty()) << app.shown.join("; ").toStdString();
    ASSERT_NE(app.core.slot().device(), nullptr);
    EXPECT_EQ(app.core.slot().device()->speedText(), QStringLiteral("2.0"));
}

// Three seconds at the highest upload rate, while another thread sends the
// meter commands: every sample the meter sent reaches the store once and in
// order, and every command reaches the meter.
TEST_F(Libusb, StreamingAtTheHighestRateDeliversEverySampleOnceInOrder)
{
    MeterConfig config;
    config.sampleLimit = 3000;
    auto meter = std::make_shared<MeterEmulator>(config);
    ASSERT_GT(bus->plug(meter), 0);
    App app;
    ASSERT_NE(app.core.slot().connectFreeDevice({}), -1);
    QSignalSpy sps(app.session.get(), &SessionController::sendWaveformDataSPS);
    app.session->initDevice(4, 0, false);
    ASSERT_TRUE(kvqtest::waitUntil([&] { return sps.count() > 0; }));
    EXPECT_EQ(sps.last().at(0).toString(), QStringLiteral("1000"));
    ASSERT_TRUE(app.session->startWaveFormDataUp(1));

    constexpr int kCommands = 20;
    std::atomic<int> sent{0};
    std::thread other([&] {
        kvq::usb::USBControl* device = app.core.slot().device();
        for (int i = 0; i < kCommands; ++i) {
            sent += device->setDeviceLanguage(int8_t(i % 2)) ? 1 : 0;
            // Spread over the stream (20 over a second of its three), so
            // that each command meets bulk IN transfers in flight; nothing
            // is awaited here, the pacing is the point.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    ASSERT_TRUE(kvqtest::waitUntil([&] { return app.stored() >= 3000; }, 20000)) << app.stored();
    other.join();
    kvqtest::waitUntil([] { return false; }, 300); // nothing more arrives
    ASSERT_TRUE(app.session->startWaveFormDataUp(0));
    EXPECT_EQ(sent.load(), kCommands);
    int languages = 0;
    for (const MeterEmulator::Received& r : meter->receivedCommands())
        languages += r.code == kvq::protocol::CmdLanguage ? 1 : 0;
    EXPECT_EQ(languages, kCommands);
    EXPECT_EQ(meter->samplesDelivered(), 3000u);
    kvq::waveform::WaveformData* store = app.session->store();
    std::shared_lock<std::shared_mutex> lock(store->lock());
    ASSERT_EQ(store->count(), 3000);
    for (qint64 i = 0; i < 3000; ++i)
        ASSERT_EQ(store->times()[i], i);
}

// The meter pulled out mid-recording (its node and sysfs entry gone, a remove
// event sent, its URBs ended as the kernel ends them): the reader ends without
// a hang and the session hears of the loss. With reconnect on, the same meter
// plugged back into the same socket (at a new address, as the kernel gives
// one) continues the recording in the same store; without it the recording
// ends with its file complete.
TEST_F(Libusb, UnplugMidStreamEndsTheReadAndReconnectContinues)
{
    for (bool reconnect : {true, false}) {
        SCOPED_TRACE(reconnect ? "reconnect" : "no reconnect");
        bus.reset();
        bus = std::make_unique<UmockUsb>();
        auto meter = std::make_shared<MeterEmulator>();
        const UmockUsb::Place place{1, 5, {3}};
        const int id = bus->plug(meter, place);
        ASSERT_GT(id, 0);
        App app;
        Recording recording(app, reconnect);
        ASSERT_TRUE(recording.start(1500));
        kvq::waveform::WaveformData* store = app.session->store();
        QSignalSpy resumed(app.session.get(), &SessionController::acquisitionResumed);
        QSignalSpy dropped(&recording.follower, &kvq::MeterFollower::disconnected);

        bus->unplug(id);
        ASSERT_TRUE(kvqtest::waitUntil([&] { return !app.session->reader()->isBusy(); }, 5000));
        if (!reconnect) {
            ASSERT_TRUE(kvqtest::waitUntil([&] { return dropped.count() == 1; }, 5000));
            EXPECT_FALSE(app.session->waitingForMeter());
            EXPECT_FALSE(app.session->isRunning());
            const qint64 kept = app.stored();
            const QString path = store->csvPath;
            app.session->initDevice(4, 0, false, QStringLiteral("KQ240001")); // the window starts afresh
            kvq::waveform::WaveformData reloaded;
            kvq::files::ThreadWork worker;
            EXPECT_TRUE(kvqtest::runFileJob(worker, false, path, &reloaded, 0).done());
            EXPECT_EQ(reloaded.count(), kept);
            continue;
        }
        ASSERT_TRUE(kvqtest::waitUntil([&] { return app.session->waitingForMeter(); }, 5000));
        const qint64 before = app.stored();
        kvqtest::waitUntil([] { return false; }, 1500); // away for a while
        EXPECT_EQ(app.stored(), before);
        ASSERT_GT(bus->plug(meter, {place.bus, uint8_t(place.address + 1), place.ports}), 0);
        ASSERT_TRUE(kvqtest::waitUntil([&] { return resumed.count() == 1; }, 20000));
        EXPECT_TRUE(app.session->isRunning());
        ASSERT_TRUE(kvqtest::waitUntil([&] { return app.stored() > before + 1000; }));
        ASSERT_EQ(app.session->store(), store);
        ASSERT_TRUE(app.session->startWaveFormDataUp(0));
        std::shared_lock<std::shared_mutex> lock(store->lock());
        const qint64 n = store->count();
        for (qint64 i = 1; i < n; ++i)
            ASSERT_GT(store->times()[i], store->times()[i - 1]) << i;
        EXPECT_EQ(store->gaps().size(), 1u);
    }
}

// A meter that stays on the bus and falls silent: the reader's stall handling
// makes the session wait for it and ask the connector to look again.
TEST_F(Libusb, ASilentMeterIsWaitedFor)
{
    auto meter = std::make_shared<MeterEmulator>();
    ASSERT_GT(bus->plug(meter), 0);
    App app;
    Recording recording(app, true);
    ASSERT_TRUE(recording.start(500));
    QSignalSpy wanted(app.session.get(), &SessionController::reconnectWanted);
    QSignalSpy resumed(app.session.get(), &SessionController::acquisitionResumed);
    meter->setSilent(true);
    ASSERT_TRUE(kvqtest::waitUntil([&] { return app.session->waitingForMeter(); }, 10000));
    ASSERT_TRUE(kvqtest::waitUntil([&] { return wanted.count() >= 1; }, 10000));
    const qint64 before = app.stored();
    meter->setSilent(false);
    ASSERT_TRUE(kvqtest::waitUntil([&] { return resumed.count() == 1; }, 20000));
    ASSERT_TRUE(kvqtest::waitUntil([&] { return app.stored() > before + 500; }));
    std::shared_lock<std::shared_mutex> lock(app.session->store()->lock());
    EXPECT_EQ(app.session->store()->gaps().size(), 1u);
}

// The meter is let go of (the user's disconnect, the program's end) while its
// IN URBs wait in the kernel for a silent meter: each is discarded and reaped
// and the device object goes within 2 s.
TEST_F(Libusb, LettingGoWithReadsInFlightIsQuick)
{
    auto meter = std::make_shared<MeterEmulator>();
    ASSERT_GT(bus->plug(meter), 0);
    App app;
    ASSERT_NE(app.core.slot().connectFreeDevice({}), -1);
    app.session->initDevice(4, 0, false);
    ASSERT_TRUE(app.session->startWaveFormDataUp(1));
    ASSERT_TRUE(kvqtest::waitUntil([&] { return app.stored() > 500; }));
    meter->setSilent(true);
    ASSERT_TRUE(kvqtest::waitUntil([&] { return bus->urbsInFlight() > 0; }, 5000));

    QElapsedTimer clock;
    clock.start();
    kvq::usb::USBControl* device = app.core.slot().device();
    ASSERT_NE(device, nullptr);
    device->letGo();
    app.core.slot().clear(); // waits for the reader, then closes
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(app.core.slot().device(), nullptr);
    EXPECT_EQ(bus->urbsInFlight(), 0);
}

// A device node the user may not open: the connect tries again for a while,
// then tells the user to get the permission, rather than failing silently.
TEST_F(Libusb, ADeviceNodeThatMayNotBeOpenedTellsTheUser)
{
    const int id = bus->plug(std::make_shared<MeterEmulator>());
    ASSERT_GT(id, 0);
    bus->denyAccess(id);
    App app;
    kvqtest::runOnThreadOf(app.connector.get(), [] { ASSERT_TRUE(UmockUsb::overridePermissions(false)); });
    QSignalSpy result(app.connector.get(), &kvq::usb::ConnectDevice::meterConnection);
    app.plug(true);
    kvqtest::runOnThreadOf(app.connector.get(), [] { UmockUsb::overridePermissions(true); });
    EXPECT_EQ(app.core.slot().device(), nullptr);
    for (const QList<QVariant>& report : result)
        EXPECT_FALSE(report.at(0).value<MeterConnection>().connected);
    ASSERT_EQ(app.shown.size(), 1);
    EXPECT_EQ(app.shown[0], QStringLiteral("读取设备权限不足，请提升程序权限再尝试。"));
}

// A PD capture through libusb: the sniffed CC line streams in beside the
// measurements and the live decoder finds the negotiation in it, the same
// messages a decode of the stored capture afterwards finds.
TEST_F(Libusb, APdCaptureIsStreamedAndDecoded)
{
    ASSERT_EQ(kvq::decode::startDecoderRuntime(QStringLiteral(KVQ_OUTPUT_DIR)), 0);
    ASSERT_GT(bus->plug(std::make_shared<MeterEmulator>()), 0);
    App app;
    ASSERT_NE(app.core.slot().connectFreeDevice({}), -1);
    app.core.slot().device()->supPtl = true; // the handshake reads it from the meter's information
    app.session->initDevice(4, 1, false);
    SessionController* session = app.session.get();
    QObject::connect(session, &SessionController::sendPtlAnalysisState, session,
                     [session](QString state, QString rate) {
                         if (state == "1")
                             session->setRate(rate.toUInt());
                     });
    kvq::decode::DecodeController& decoder = app.core.decoder();
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(decoder.listLock());
        return decoder.messages().size();
    };
    ASSERT_TRUE(session->startWaveFormDataUp(1));
    ASSERT_TRUE(session->startProtocolParsing(1));
    ASSERT_TRUE(kvqtest::waitUntil([&] { return count() >= 32; }, 20000)) << count(); // two bursts
    ASSERT_TRUE(session->startProtocolParsing(0));
    ASSERT_TRUE(session->startWaveFormDataUp(0));
    std::vector<QString> live;
    {
        std::lock_guard<std::mutex> lock(decoder.listLock());
        for (const kvq::decode::PdMessage& m : decoder.messages())
            live.push_back(m.name);
    }
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live[0], QStringLiteral("Source_Capabilities"));

    kvq::decode::DecodeController reference;
    ASSERT_TRUE(reference.initSession());
    reference.setSampleRate(quint64(app.core.segment().rate()) * 1000);
    ASSERT_TRUE(reference.decodeToEnd(&app.core.segment(), 60000));
    std::lock_guard<std::mutex> lock(reference.listLock());
    ASSERT_EQ(reference.messages().size(), live.size());
    for (size_t i = 0; i < live.size(); ++i)
        EXPECT_EQ(reference.messages()[i].name, live[i]) << i;
}

// Plug events come from libusb's hotplug support (its udev monitor sees
// umockdev's events): an arrival and a departure each reach the host, and
// the arrival connects the meter without a scan.
TEST_F(Libusb, PlugEventsReachTheHostThroughLibusbHotplug)
{
    App app;
    kvq::usb::DeviceHost host(&app.core.slot(), &app.core.shared(), nullptr);
    std::atomic<int> arrivals{0}, departures{0};
    QObject::connect(
        &host, &kvq::usb::DeviceHost::devicePlugChanged,
        [&](kvq::SharedMemoryHelper*, QMutex*, bool isIn, bool) { ++(isIn ? arrivals : departures); });
    QSignalSpy reports(&host, &kvq::usb::DeviceHost::meterConnection);
    ASSERT_TRUE(host.start(600000)); // no first scan within the test
    const int id = bus->plug(std::make_shared<MeterEmulator>());
    ASSERT_GT(id, 0);
    ASSERT_TRUE(kvqtest::waitUntil([&] { return arrivals.load() >= 1; }, 5000));
    ASSERT_TRUE(kvqtest::waitUntil([&] { return reports.count() >= 1; }, 10000));
    EXPECT_TRUE(reports.last().at(0).value<MeterConnection>().connected);
    EXPECT_EQ(departures.load(), 0);
    bus->unplug(id);
    ASSERT_TRUE(kvqtest::waitUntil([&] { return departures.load() >= 1; }, 5000));
    ASSERT_TRUE(
        kvqtest::waitUntil([&] { return !reports.last().at(0).value<MeterConnection>().connected; }, 5000));
}

// A firmware upgrade through the real bus: the running meter goes into its
// bootloader and comes back as a new device (libusb sees one leave and
// another arrive at a new address), the cable is pulled at a middle chunk,
// and the transfer tried again on the returned meter starts the new firmware.
TEST_F(Libusb, AFirmwareTransferSurvivesReenumerationAndAPulledCable)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.kvq"));
    ASSERT_TRUE(kvqtest::writeAll(path, firmwareImage(1, 40)));
    std::atomic<int> address{10};
    kvq::emulator::MeterSimulation meter(
        {[&](std::shared_ptr<VirtualDevice> device) {
             return bus->plug(std::move(device), {1, uint8_t(address++), {2, 3}});
         },
         [&](int id) { bus->unplug(id); }});
    kvq::Core core(App::options(dir.path()));
    ASSERT_EQ(&core.slot().backend(), &libusbBackend());
    kvqtest::UpgradeHost bench(core.slot());
    ASSERT_TRUE(
        kvqtest::waitUntil([&] { return bench.reports.connected(0, false); }, kvqtest::kUpgradeGuardMs));
    const size_t running = bench.reports.connections().size();
    bench.upgrade(path);
    ASSERT_TRUE(
        kvqtest::waitUntil([&] { return bench.reports.connected(running, true); }, kvqtest::kUpgradeGuardMs))
        << "the meter did not come back in its bootloader";
    EXPECT_GT(address.load(), 11) << "the meter never left the bus";
    kvqtest::expectPullMidTransferToldAndRetried(bench, meter, path);
}
