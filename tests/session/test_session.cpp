#include "base/platform/platform.h"
#include "decode/decodecontroller.h"
#include "decode/decodetablemodel.h"
#include "decode/negotiation.h"
#include "decode/negotiationanalysis.h"
#include "decode/runtime.h"
#include "device/devicehost.h"
#include "device/usbcontrol.h"
#include "device/virtualbus.h"
#include "emulator/pdscenario.h"
#include "emulator/simulation.h"
#include "filejob.h"
#include "files/autosave.h"
#include "files/threadwork.h"
#include "files/waveformfile.h"
#include "session/core.h"
#include "session/meterfollower.h"
#include "session/sessioncontroller.h"
#include "session/threadread.h"
#include "session/windowerror.h"
#include "testsupport.h"
#include "waveform/acquisition.h"
#include "waveform/segment.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <shared_mutex>

using kvq::MeterFollower;
using kvq::SessionController;
using kvq::WindowError;
using kvq::files::ThreadWork;
using kvq::usb::DeviceHost;

using namespace kvq;
using namespace kvq::waveform;

namespace {

// The pieces start-up puts into the application context, around one
// emulated meter on a virtual bus.
struct Session {
    QTemporaryDir tmp;
    kvq::Core core;
    usb::USBDeviceSlot& slot;
    Segment& segment;
    decode::DecodeController& decoder;
    emulator::MeterSimulation* meter;
    std::unique_ptr<SessionController> controller;

    static kvq::Core::Options options(const QString& dir, emulator::MeterConfig config)
    {
        kvq::Core::Options o;
        o.simulate = true;
        o.cacheDir = dir + "/cache";
        o.meter = config;
        return o;
    }
    explicit Session(emulator::MeterConfig config = {})
        : core(options(tmp.path(), config)), slot(core.slot()), segment(core.segment()),
          decoder(core.decoder()), meter(core.simulation())
    {
        controller = core.makeSession();
        controller->setAutoSavePath(tmp.path() + "/auto");
    }
    ~Session() { controller.reset(); }
    bool connect() { return slot.connectFreeDevice({}) != -1; }
    template <typename F> bool waitFor(F done, int ms = 10000) { return kvqtest::waitUntil(done, ms); }
    // A file of these bytes in the test's folder.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = tmp.path() + "/" + name;
        EXPECT_TRUE(kvqtest::writeAll(path, bytes));
        return path;
    }
};

} // namespace

TEST(Session, FiveSecondsAtOneThousandPerSecondEndToEnd)
{
    for (int type : {0, 1}) {
        emulator::MeterConfig config;
        config.sampleLimit = 5000;
        Session s(config);
        s.controller->setAutoSaveType(type);
        ASSERT_TRUE(s.connect());
        QSignalSpy sps(s.controller.get(), &SessionController::sendWaveformDataSPS);
        s.controller->initDevice(4, 0, false);
        ASSERT_TRUE(s.waitFor([&] { return sps.count() > 0; })); // the meter's rate echo
        EXPECT_EQ(sps.last().at(0).toString(), QStringLiteral("1000"));
        ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
        EXPECT_TRUE(s.controller->isRunning());
        WaveformData* store = s.controller->store();
        ASSERT_TRUE(s.waitFor([&] {
            std::shared_lock<std::shared_mutex> lock(store->lock());
            return store->count() >= 5000;
        }));
        s.waitFor([] { return false; }, 300); // nothing more arrives
        ASSERT_TRUE(s.controller->startWaveFormDataUp(0));
        s.controller->setAutoSave(false); // closes the recording
        const QString file = store->csvPath;
        std::shared_lock<std::shared_mutex> lock(store->lock());
        ASSERT_EQ(store->count(), 5000);
        for (qint64 i = 0; i < 5000; ++i)
            ASSERT_EQ(store->times()[i], i);

        QString recording = file;
        if (type == 1) {
            const QStringList found = QDir(s.tmp.path() + "/auto").entryList({"*.sqlite3"}, QDir::Files);
            ASSERT_EQ(found.size(), 1);
            recording = s.tmp.path() + "/auto/" + found.first();
        }
        ASSERT_FALSE(recording.isEmpty());
        ThreadWork reader;
        WaveformData loaded;
        EXPECT_TRUE(kvqtest::runFileJob(reader, false, recording, &loaded, qint8(type)).done());
        ASSERT_EQ(loaded.count(), 5000) << type;
        for (qint64 i = 0; i < 5000; ++i) {
            ASSERT_EQ(loaded.times()[i], i);
            for (int c = 0; c < ChannelCount; ++c) {
                const float want = store->values(c)[i], got = loaded.values(c)[i];
                if (type == 1)
                    ASSERT_EQ(got, want) << "channel " << c << " row " << i;
                else
                    ASSERT_NEAR(got, want, 1e-5 * std::fabs(want) + 1e-12) << "channel " << c << " row " << i;
            }
        }
    }
}

TEST(Session, CommandsWithoutADeviceAreRefused)
{
    Session s;
    EXPECT_FALSE(s.controller->startWaveFormDataUp(1));
    EXPECT_FALSE(s.controller->startWaveFormDataUp(0));
    EXPECT_FALSE(s.controller->getOfflineRecordInfo());
    EXPECT_FALSE(s.controller->startProtocolParsing(1));
    const QJsonObject info = s.controller->getBasicInfo();
    EXPECT_EQ(info.value("voltage").toString(), QStringLiteral("0.0000"));
    EXPECT_EQ(info.value("pdProtocol").toString(), QString());
}

TEST(Session, StylesRatesAndFiles)
{
    Session s;
    ASSERT_TRUE(s.connect());
    s.controller->initDevice(4, 0, false);
    // The styles are the window's: the controller passes a whole list on
    // and has the pages refresh as after new data.
    QSignalSpy colours(s.controller.get(), &SessionController::channelColoursRequested);
    QSignalSpy shown(s.controller.get(), &SessionController::channelShowRequested);
    QSignalSpy refreshed(s.controller.get(), &SessionController::sendWaveformDataChanged);
    QVariantList nine;
    for (int i = 0; i < 9; ++i)
        nine << "#112233";
    s.controller->setWaveformColor(nine); // not ten: ignored
    EXPECT_TRUE(colours.isEmpty());
    EXPECT_TRUE(refreshed.isEmpty());
    nine << "#445566";
    s.controller->setWaveformColor(nine);
    ASSERT_EQ(colours.count(), 1);
    EXPECT_EQ(colours.last().at(0).toList(), nine);
    EXPECT_EQ(refreshed.count(), 1);
    s.controller->setWaveFormDataShow(10, true); // no such channel
    EXPECT_TRUE(shown.isEmpty());
    s.controller->setWaveFormDataShow(4, true);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.last(), QVariantList({4, true}));

    QSignalSpy sps(s.controller.get(), &SessionController::sendWaveformDataSPS);
    s.controller->getSetUploadSPS(7); // sent, but no rate of this program's
    s.controller->getSetUploadSPS(4);
    ASSERT_GE(sps.count(), 1);
    EXPECT_EQ(sps.at(0).at(0).toString(), QStringLiteral("200"));
    EXPECT_EQ(s.core.acquisition().uploadRate.load(), 200);

    // Only a lower-case ".csv" selects CSV.
    QSignalSpy save(s.controller.get(), &SessionController::SigSaveWaveFormDataThread);
    QSignalSpy read(s.controller.get(), &SessionController::SigReadWaveFormDataThread);
    s.controller->saveWaveFormData(s.tmp.path() + "/a.csv");
    s.controller->saveWaveFormData(s.tmp.path() + "/a.CSV");
    EXPECT_EQ(save.at(0).at(2).value<qint8>(), 0);
    EXPECT_EQ(save.at(1).at(2).value<qint8>(), 1);
    save.clear(); // the recorded jobs hold the store: let go before it is retired
    WaveformData* before = s.controller->store();
    QSignalSpy decimals(s.controller.get(), &SessionController::decimalsChanged);
    EXPECT_EQ(s.controller->decimals(), 4);
    s.controller->readWaveFormData(s.tmp.path() + "/a.csv");
    EXPECT_TRUE(s.waitFor([&] { return s.controller->store() != before; })); // a new store once read
    EXPECT_EQ(s.core.acquisition().decimals.load(), 5);
    EXPECT_EQ(s.controller->decimals(), 5); // what the views' read-outs follow
    EXPECT_EQ(decimals.count(), 1);
    EXPECT_EQ(s.controller->getBasicInfo().value("voltage").toString(), QStringLiteral("0.00000"));
    EXPECT_EQ(read.count(), 1);
}

// The session asks for the alarm's tone, once per beep; the window plays it.
TEST(Session, BeepIsAnnouncedForTheWindow)
{
    Session s;
    QSignalSpy wanted(s.controller.get(), &SessionController::beepRequested);
    s.controller->beep();
    s.controller->beep();
    EXPECT_EQ(wanted.count(), 2);
}

// The emulated meter drives the whole path at each upload rate.
TEST(Session, EachUploadRateReachesTheStore)
{
    const struct {
        qint8 code;
        int rate;
    } cases[] = {{2, 20}, {4, 200}, {5, 500}, {6, 1000}};
    for (const auto& c : cases) {
        Session s;
        ASSERT_TRUE(s.connect());
        s.controller->setAutoSave(false);
        s.controller->initDevice(4, 0, false);
        QSignalSpy sps(s.controller.get(), &SessionController::sendWaveformDataSPS);
        s.controller->getSetUploadSPS(c.code);
        ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
        WaveformData* store = s.controller->store();
        s.waitFor([] { return false; }, 1500);
        s.controller->startWaveFormDataUp(0);
        std::shared_lock<std::shared_mutex> lock(store->lock());
        const double expected = 1.5 * c.rate;
        EXPECT_GT(store->count(), expected * 0.6) << c.rate;
        EXPECT_LT(store->count(), expected * 1.4) << c.rate;
        ASSERT_GT(store->count(), 2);
        EXPECT_EQ(store->times()[0], 0) << c.rate;
        EXPECT_EQ(store->times()[1], 1000 / c.rate) << c.rate;
        EXPECT_EQ(store->rate(), c.rate);
    }
}

TEST(Session, StopConditionAlarmsFastChargeAndOfflineRecords)
{
    Session s;
    ASSERT_TRUE(s.connect());
    s.controller->setAutoSave(false);
    s.controller->initDevice(4, 0, false);
    QSignalSpy stop(s.controller.get(), &SessionController::sendWaveformDataStop);
    QSignalSpy alarm(s.controller.get(), &SessionController::overallAlarm);
    // Voltage below 100 V for 1 s: met at once, fires one second later.
    s.controller->setStopTrig(3, 100.0, 1);
    s.controller->setAlarmData(
        QJsonObject{{"voltageMinVal", "0"}, {"voltageMaxVal", "1"}, {"voltageAlarm", true}});
    ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
    ASSERT_TRUE(s.waitFor([&] { return stop.count() > 0; }, 5000));
    s.controller->startWaveFormDataUp(0);
    s.controller->setStopTrig(0, 0, 0);
    QStringList messages;
    for (const auto& a : alarm)
        if (!a.at(4).toString().isEmpty())
            messages << a.at(4).toString();
    EXPECT_EQ(messages, QStringList{"Alerts V > 1"}); // once, however many samples followed

    QSignalSpy fast(s.controller.get(), &SessionController::sendTriggerFastPtl);
    s.controller->triggerProtocol(0, QStringLiteral("PPS1"), 5000, 1);
    ASSERT_TRUE(s.waitFor([&] { return fast.count() > 0; }, 3000));
    EXPECT_TRUE(fast.last().at(0).toBool());
    EXPECT_EQ(fast.last().at(8).toString(), QStringLiteral("PPS1"));

    QSignalSpy clear(s.controller.get(), &SessionController::sendClearFastPtlInfo);
    QSignalSpy lines(s.controller.get(), &SessionController::sendFastPtlInfo);
    s.controller->autoProtocol();
    ASSERT_TRUE(s.waitFor([&] { return lines.count() == 16; }, 5000));
    EXPECT_EQ(clear.count(), 1);

    QSignalSpy records(s.controller.get(), &SessionController::sendOfflineRecordInfo);
    ASSERT_TRUE(s.controller->getOfflineRecordInfo());
    ASSERT_TRUE(s.waitFor([&] { return records.count() == 2; }, 3000));
    const QList<QVariant> r = records.at(1); // index 1: 300 samples every 200 ms, 4-byte format
    s.controller->getOfflineRecordData(uchar(r.at(1).toInt()), r.at(5).toDouble(), r.at(6).toDouble(),
                                       ushort(r.at(4).toUInt()), r.at(2).toUInt(), uchar(r.at(7).toUInt()));
    WaveformData* store = s.controller->store();
    ASSERT_TRUE(s.waitFor([&] {
        std::shared_lock<std::shared_mutex> lock(store->lock());
        return store->count() == 300;
    }));
    std::shared_lock<std::shared_mutex> lock(store->lock());
    EXPECT_TRUE(store->isOffline());
    for (qint64 i = 0; i < 300; ++i) // only the record's samples, on its own clock
        ASSERT_EQ(store->times()[i], i * 200);
    EXPECT_EQ(store->channelCount(DPlus), 0);
}

// Each report the reader decodes reaches the window's signal with its values
// in their own arguments, as the texts the pages parse.
TEST(Session, ReportsReachTheWindowAsTheTextsItReads)
{
    Session s;
    // PD triggered: 5V, 9V, 15V, 20V, PPS1 offered, PPS1 selected, adjustable 3.3-11 V at 5 V, 3 A.
    const QByteArray triggered = "000180880401000000000188131400e40cf82ab80b18";
    const char* fastPtl =
        SIGNAL(sendTriggerFastPtl(bool, QString, bool, QString, QString, QString, QString, QString, QString));
    const struct {
        int code;
        QByteArray payload;
        const char* signal;
        QStringList args;
    } cases[] = {
        {2, "03000000", SIGNAL(sendViewIndex(QString)), {"3"}},
        {5, triggered, fastPtl, {"true", "0", "true", "5000", "20", "3300", "11000", "3000", "PPS1"}},
        {5, triggered, SIGNAL(sendTriggerModel(QString)), {"5V;9V;15V;20V;PPS1"}},
        // Protocol -2 failed, 21-byte form.
        {5, "fe00" + QByteArray(38, '0'), fastPtl, {"false", "-2", "false", "0", "0", "0", "0", "0", ""}},
        {6,
         "0c01" + QByteArray("QC2.0").toHex() + "00",
         SIGNAL(sendFastPtlInfo(QString, bool, QString)),
         {"12", "true", "QC2.0"}},
        {7, "ff00", SIGNAL(sendLangSet(QString)), {"-1"}},
        // 3 records; index 2, 1000 ms, 3600 s, 3600 samples, 0.1 mAh, 1234.5678 mWh, 6-byte samples.
        {8,
         "0302e8030000100e0000100ecdcccc3d2b529a4400",
         SIGNAL(
             sendOfflineRecordInfo(QString, QString, QString, QString, QString, QString, QString, QString)),
         {"3", "2", "1000", "3600", "3600", "0.1", "1234.57", "0"}},
        {10, "0300", SIGNAL(sendOfflineRecordDelete(QString)), {"3"}},
        {10, "0500", SIGNAL(sendOfflineRecordDelete(QString)), {"-1"}},
        {11, "fe00", SIGNAL(sendDataRecordSwitch(QString)), {"-2"}},
        {12, "000080841e00", SIGNAL(sendPtlAnalysisState(QString, QString)), {"0", "2000000"}},
        {33, "02010000000000000000", SIGNAL(sendCLineInputInfo(QString, bool)), {"2", "true"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.signal + 1) + " from report " + std::to_string(c.code));
        QSignalSpy spy(s.controller.get(), c.signal);
        ASSERT_TRUE(spy.isValid());
        const QByteArray bytes = QByteArray::fromHex(c.payload);
        s.controller->reader()->dispatch(c.code, reinterpret_cast<const uint8_t*>(bytes.constData()),
                                         bytes.size());
        ASSERT_TRUE(s.waitFor([&] { return spy.count() > 0; }, 3000));
        QStringList args;
        for (const QVariant& v : spy.first())
            args << v.toString();
        EXPECT_EQ(args, c.args);
    }
}

// A recording ended by its stop condition says so, and why, before the page stops it.
TEST(Session, StopConditionNamesItselfInTheLogBeforeTheStop)
{
    Session s;
    ASSERT_TRUE(s.connect());
    s.controller->initDevice(4, 0, false);
    QStringList order;
    QObject sink;
    QObject::connect(s.controller.get(), &SessionController::sendSegmentLog, &sink,
                     [&](const QString& line, int) { order << line; });
    QObject::connect(s.controller.get(), &SessionController::sendWaveformDataStop, &sink,
                     [&] { order << QStringLiteral("<stop>"); });
    // The emulated bus stays far below 60 V: met at once, fired at the next sample.
    s.controller->setStopTrig(3, 60.0, 0);
    ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
    const bool stopped = s.waitFor([&] { return order.contains(QStringLiteral("<stop>")); });
    s.controller->setStopTrig(0, 0, 0);
    s.controller->startWaveFormDataUp(0);
    ASSERT_TRUE(stopped);
    // The tiles say why until the next start; a stop by hand is a plain stop.
    const auto state = [&] { return s.controller->getBasicInfo().value("state").toString(); };
    EXPECT_EQ(state(), QStringLiteral("paused"));
    ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
    EXPECT_EQ(state(), QStringLiteral("live"));
    ASSERT_TRUE(s.controller->startWaveFormDataUp(0));
    EXPECT_EQ(state(), QStringLiteral("stopped"));
    const int stop = order.indexOf(QStringLiteral("<stop>"));
    ASSERT_GE(stop, 1);
    EXPECT_EQ(order.at(stop - 1), QStringLiteral("满足暂停条件，停止记录：电压小于60.000 V，持续0秒"));
}

TEST(Session, FileLoadThenStartBeginsAFreshStoreAndSaveCopiesTheRecording)
{
    Session s;
    ASSERT_TRUE(s.connect());
    s.controller->initDevice(4, 0, false);
    ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
    ASSERT_TRUE(s.waitFor([&] {
        std::shared_lock<std::shared_mutex> lock(s.controller->store()->lock());
        return s.controller->store()->count() > 300;
    }));
    ASSERT_TRUE(s.controller->isRunning());
    EXPECT_FALSE(s.controller->saveWaveFormData(s.tmp.path() + "/running.csv")); // refused while running
    EXPECT_FALSE(QFileInfo::exists(s.tmp.path() + "/running.csv"));
    ASSERT_TRUE(s.controller->startWaveFormDataUp(0));
    // Reports the meter sent before it heard the stop still land in the store;
    // the saves below are compared with the store once they are in (a slow
    // build, under a sanitizer, takes them in well after the stop).
    const auto storeCount = [&] {
        std::shared_lock<std::shared_mutex> lock(s.controller->store()->lock());
        return s.controller->store()->count();
    };
    for (qint64 was = -1; was != storeCount();) {
        was = storeCount();
        s.waitFor([] { return false; }, 300);
    }
    // An automatic CSV recording exists: saving as CSV copies it instead of writing again.
    QSignalSpy job(s.controller.get(), &SessionController::SigSaveWaveFormDataThread);
    QSignalSpy logs(s.controller.get(), &SessionController::sendSegmentLog);
    ASSERT_TRUE(s.controller->saveWaveFormData(s.tmp.path() + "/copy.csv"));
    EXPECT_EQ(job.count(), 0);
    // Each save's end names its file in the log panel, the copy as well as the written one.
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_EQ(logs.last().at(0).toString(),
              QStringLiteral("保存波形文件：保存完成。 ") + s.tmp.path() + "/copy.csv");
    EXPECT_EQ(kvqtest::readAll(s.tmp.path() + "/copy.csv"), kvqtest::readAll(s.controller->store()->csvPath));
    // Saved as SQLite it is written from the store, as a database the program opens again.
    QSignalSpy ended(s.controller.get(), &SessionController::sendThreadProgressType);
    ASSERT_TRUE(s.controller->saveWaveFormData(s.tmp.path() + "/copy.sqlite3"));
    EXPECT_EQ(job.count(), 1);
    job.clear(); // the recorded job holds the store
    ASSERT_TRUE(s.waitFor([&] { return !ended.isEmpty() && ended.last().at(0).toInt() == -1; }));
    EXPECT_TRUE(kvqtest::readAll(s.tmp.path() + "/copy.sqlite3").startsWith("SQLite format 3"));
    EXPECT_EQ(logs.last().at(0).toString(),
              QStringLiteral("保存波形文件：保存完成。 ") + s.tmp.path() + "/copy.sqlite3");
    EXPECT_EQ(logs.last().at(1).toInt(), 1);
    {
        WaveformData fromDb;
        ThreadWork worker;
        kvqtest::runFileJob(worker, false, s.tmp.path() + "/copy.sqlite3", &fromDb, 1);
        std::shared_lock<std::shared_mutex> lock(s.controller->store()->lock());
        EXPECT_EQ(fromDb.count(), s.controller->store()->count());
    }
    // The recording is in GB2312: with UTF-8 chosen since, the save is
    // written from the store in UTF-8 instead of copying it.
    s.controller->setCsvEncoding(1);
    ASSERT_TRUE(s.controller->saveWaveFormData(s.tmp.path() + "/utf8.csv"));
    EXPECT_EQ(job.count(), 1);
    job.clear();
    ended.clear();
    const bool written = s.waitFor([&] { return !ended.isEmpty() && ended.last().at(0).toInt() == -1; });
    s.controller->setCsvEncoding(0);
    ASSERT_TRUE(written);
    EXPECT_TRUE(kvqtest::readAll(s.tmp.path() + "/utf8.csv").startsWith("\xEF\xBB\xBF"));

    s.controller->readWaveFormData(s.tmp.path() + "/copy.csv");
    ASSERT_TRUE(s.waitFor([&] {
        std::shared_lock<std::shared_mutex> lock(s.controller->store()->lock());
        return s.controller->store()->count() > 0;
    }));
    s.waitFor([] { return false; }, 300);
    WaveformData* loaded = s.controller->store();
    ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
    EXPECT_NE(s.controller->store(), loaded); // a new, empty store, though the meter stayed attached
    s.controller->startWaveFormDataUp(0);
}

// Files opened one after the other, faster than the worker loads them: each
// store is retired while its job waits or runs, and none is freed under it.
TEST(Session, StoresRetiredDuringFileLoadsAreNotFreedUnderTheWorker)
{
    Session s;
    const QString big = s.tmp.path() + "/big.csv", small = s.tmp.path() + "/small.csv";
    {
        WaveformData store;
        store.setRate(1000);
        store.setLastTime(-1);
        for (int i = 0; i < 200000; ++i)
            store.appendSample(5.0f, 1.0f, 0, 0, 0, 0);
        ThreadWork worker;
        kvqtest::runFileJob(worker, true, big, &store, 0);
        WaveformData few;
        few.setRate(1000);
        few.setLastTime(-1);
        for (int i = 0; i < 321; ++i)
            few.appendSample(9.0f, 2.0f, 0, 0, 0, 0);
        kvqtest::runFileJob(worker, true, small, &few, 0);
    }
    QSignalSpy ends(s.controller.get(), &SessionController::sendThreadProgressType);
    ASSERT_TRUE(s.controller->readWaveFormData(big));
    ASSERT_TRUE(s.controller->readWaveFormData(big));   // retires the store the first load fills
    ASSERT_TRUE(s.controller->readWaveFormData(small)); // retires one whose job may not have started
    ASSERT_TRUE(s.waitFor([&] {
        int done = 0;
        for (const auto& e : ends)
            done += e.at(0).toInt() == -1;
        return done == 3;
    }));
    std::shared_lock<std::shared_mutex> lock(s.controller->store()->lock());
    EXPECT_EQ(s.controller->store()->count(), 321);
}

// A file that cannot be read leaves the data shown as it was and says why in
// a message box and the log panel; a good file then replaces it.
TEST(Session, AFileThatCannotBeReadLeavesTheCurrentDataAlone)
{
    Session s;
    WindowError box;
    s.controller->setErrorSink(&box);
    struct Reset {
        SessionController* controller;
        ~Reset() { controller->setErrorSink(nullptr); } // the box goes first
    } reset{s.controller.get()};
    const auto write = [&](const QString& name, const QByteArray& bytes) { return s.file(name, bytes); };
    const auto writeStore = [&](const QString& name, int n, float volts) {
        const QString path = s.tmp.path() + "/" + name;
        kvqtest::saveSamples(path, n, volts);
        return path;
    };
    QSignalSpy ends(s.controller.get(), &SessionController::sendThreadProgressType);
    QSignalSpy logs(s.controller.get(), &SessionController::sendSegmentLog);
    const auto load = [&](const QString& path) {
        ends.clear();
        logs.clear();
        EXPECT_TRUE(s.controller->readWaveFormData(path));
        EXPECT_TRUE(s.waitFor([&] {
            for (const auto& e : ends)
                if (e.at(0).toInt() == -1)
                    return true;
            return false;
        }));
    };
    const QString first = writeStore("first.csv", 1234, 9.0f);
    load(first);
    WaveformData* current = s.controller->store();
    const auto count = [&] {
        std::shared_lock<std::shared_mutex> lock(current->lock());
        return current->count();
    };
    ASSERT_EQ(count(), 1234);
    EXPECT_EQ(s.core.acquisition().decimals.load(), 5);
    s.core.acquisition().decimals = 4; // so that a failed load that still switched would show
    // A save that fails first: its reason is none of the loads after it.
    logs.clear();
    ASSERT_TRUE(s.controller->saveWaveFormData(s.tmp.path() + "/no/such/folder/x.sqlite3"));
    QString saveFailure;
    ASSERT_TRUE(s.waitFor([&] {
        for (const auto& l : logs)
            if (l.at(1).toInt() == 0)
                saveFailure = l.at(0).toString();
        return !saveFailure.isEmpty();
    }));

    QDir().mkpath(s.tmp.path() + "/folder.csv");
    const struct {
        const char* what;
        QString path;
    } bad[] = {
        {"missing", s.tmp.path() + "/none.csv"},
        {"a folder", s.tmp.path() + "/folder.csv"},
        {"unknown header", write("header.csv", "a,b,c\n1,2,3\n")},
        {"empty", write("empty.csv", "")},
        {"not a database",
         write("junk.sqlite3", QByteArray("SQLite format 3\0", 16) + QByteArray(4000, 'x'))},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        box.setIsClose(true);
        load(c.path);
        EXPECT_EQ(s.controller->store(), current);
        EXPECT_EQ(count(), 1234);
        EXPECT_EQ(s.core.acquisition().decimals.load(), 4);
        // The box names the file and the reason the panel shows.
        EXPECT_FALSE(box.isClose());
        EXPECT_TRUE(box.errorMsg().contains(c.path)) << box.errorMsg().toStdString();
        ASSERT_GE(logs.size(), 2);
        EXPECT_EQ(logs.last().at(1).toInt(), 0);
        EXPECT_TRUE(box.errorMsg().contains(logs.first().at(0).toString())) << box.errorMsg().toStdString();
        EXPECT_FALSE(box.errorMsg().contains(saveFailure)) << box.errorMsg().toStdString();
    }

    box.setIsClose(true);
    load(writeStore("second.sqlite3", 321, 5.0f));
    EXPECT_NE(s.controller->store(), current);
    {
        std::shared_lock<std::shared_mutex> lock(s.controller->store()->lock());
        EXPECT_EQ(s.controller->store()->count(), 321);
    }
    EXPECT_EQ(s.core.acquisition().decimals.load(), 5);
    EXPECT_TRUE(box.isClose()); // no message for a file that opens
}

// The encoding chosen reaches the automatic recording, not only the saves.
TEST(Session, AutomaticRecordingsWriteTheChosenEncoding)
{
    for (const files::CsvEncoding encoding : {files::CsvEncoding::Utf8, files::CsvEncoding::Gb2312}) {
        SCOPED_TRACE(int(encoding));
        Session s;
        s.controller->setCsvEncoding(int(encoding));
        ASSERT_TRUE(s.connect());
        s.controller->initDevice(4, 0, false);
        ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
        const QString file = s.controller->store()->csvPath;
        ASSERT_TRUE(s.controller->startWaveFormDataUp(0));
        ASSERT_FALSE(file.isEmpty());
        EXPECT_EQ(files::csvFileEncoding(file), encoding);
    }
}

// The window follows a running recording and a connected meter through the
// properties: each change is announced once, and a meter the reader loses
// is no longer connected.
TEST(Session, RunningAndConnectedAreAnnounced)
{
    Session s;
    QSignalSpy running(s.controller.get(), &SessionController::runningChanged);
    QSignalSpy connected(s.controller.get(), &SessionController::connectedChanged);
    EXPECT_FALSE(s.controller->property("connected").toBool());
    ASSERT_TRUE(s.connect());
    s.controller->initDevice(4, 0, false);
    EXPECT_TRUE(s.controller->property("connected").toBool());
    EXPECT_EQ(connected.count(), 1);
    ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
    EXPECT_TRUE(s.controller->property("running").toBool());
    ASSERT_TRUE(s.controller->startWaveFormDataUp(0));
    EXPECT_FALSE(s.controller->property("running").toBool());
    EXPECT_EQ(running.count(), 2);

    ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
    s.meter->unplug();
    EXPECT_TRUE(s.waitFor([&] { return !s.controller->isConnected(); }, 5000));
    EXPECT_EQ(connected.count(), 2);
    // The host then reports the disconnect: the recording ends, nothing more to announce of the meter.
    s.controller->removeDevice();
    EXPECT_FALSE(s.controller->isRunning());
    EXPECT_EQ(running.count(), 4);
    EXPECT_EQ(connected.count(), 2);
}

TEST(Session, UnplugDuringARecordingKeepsTheFile)
{
    Session s;
    ASSERT_TRUE(s.connect());
    s.controller->initDevice(4, 0, false);
    ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
    WaveformData* store = s.controller->store();
    ASSERT_TRUE(s.waitFor([&] {
        std::shared_lock<std::shared_mutex> lock(store->lock());
        return store->count() > 1200;
    }));
    s.meter->unplug();
    ASSERT_TRUE(s.waitFor([&] { return !s.controller->reader()->isBusy(); }, 5000));
    s.controller->removeDevice();
    s.waitFor([] { return false; }, 700); // the next flush
    const QString file = store->csvPath;
    qint64 stored = 0;
    {
        std::shared_lock<std::shared_mutex> lock(store->lock());
        stored = store->count();
    }
    ASSERT_GT(stored, 1000);
    store->flushAutoSave();
    ThreadWork worker;
    WaveformData reloaded;
    EXPECT_TRUE(kvqtest::runFileJob(worker, false, file, &reloaded, 0).done());
    EXPECT_EQ(reloaded.count(), stored);
}

// What the tool bar's values are, as the session knows it: live only while
// samples arrive; a stop, a file read back, a meter's record and a lost
// meter each say so, and every change of it reaches the tool bar.
TEST(Session, TheValuesSayWhetherTheyAreLive)
{
    Session s;
    const auto state = [&] { return s.controller->getBasicInfo().value("state").toString(); };
    EXPECT_EQ(state(), QStringLiteral("disconnected"));
    ASSERT_TRUE(s.connect());
    s.controller->setAutoSave(false);
    s.controller->initDevice(4, 0, false);
    EXPECT_EQ(state(), QStringLiteral("stopped"));
    QSignalSpy changed(s.controller.get(), &SessionController::sendWaveformDataChanged);
    ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
    EXPECT_EQ(state(), QStringLiteral("live"));
    WaveformData* store = s.controller->store();
    ASSERT_TRUE(s.waitFor([&] {
        return [&] {
            std::shared_lock<std::shared_mutex> lock(store->lock());
            return store->count();
        }() > 300;
    }));
    changed.clear();
    ASSERT_TRUE(s.controller->startWaveFormDataUp(0));
    EXPECT_EQ(state(), QStringLiteral("stopped"));
    EXPECT_GE(changed.count(), 1); // the tool bar hears of the stop though no sample follows

    // A file read back: "file" until a recording starts again.
    QSignalSpy ended(s.controller.get(), &SessionController::sendThreadProgressType);
    ASSERT_TRUE(s.controller->saveWaveFormData(s.tmp.path() + "/saved.sqlite3"));
    ASSERT_TRUE(s.waitFor([&] { return !ended.isEmpty() && ended.last().at(0).toInt() == -1; }));
    ASSERT_TRUE(s.controller->readWaveFormData(s.tmp.path() + "/saved.sqlite3"));
    ASSERT_TRUE(s.waitFor([&] { return s.controller->store() != store; }));
    EXPECT_EQ(state(), QStringLiteral("file"));
    ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
    EXPECT_EQ(state(), QStringLiteral("live"));
    ASSERT_TRUE(s.controller->startWaveFormDataUp(0));

    // A meter's offline record, whatever the meter does meanwhile.
    QSignalSpy records(s.controller.get(), &SessionController::sendOfflineRecordInfo);
    ASSERT_TRUE(s.controller->getOfflineRecordInfo());
    ASSERT_TRUE(s.waitFor([&] { return records.count() == 2; }, 3000));
    const QList<QVariant> r = records.at(1);
    s.controller->getOfflineRecordData(uchar(r.at(1).toInt()), r.at(5).toDouble(), r.at(6).toDouble(),
                                       ushort(r.at(4).toUInt()), r.at(2).toUInt(), uchar(r.at(7).toUInt()));
    EXPECT_EQ(state(), QStringLiteral("offline"));

    // Live again, then the meter pulled: the last values are not live.
    ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
    EXPECT_EQ(state(), QStringLiteral("live"));
    s.meter->unplug();
    ASSERT_TRUE(s.waitFor([&] { return !s.controller->reader()->isBusy(); }, 5000));
    s.slot.clear(); // as the connector lets go of a meter that went away
    changed.clear();
    s.controller->removeDevice();
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(state(), QStringLiteral("disconnected"));
}

namespace {

qint64 countOf(WaveformData* store)
{
    std::shared_lock<std::shared_mutex> lock(store->lock());
    return store->count();
}

// A recording of the emulated meter with the host's device side as the
// program has it (plug events, the connector) and the follower in place of
// the window; the session is started on the meter "KQ240001".
struct Unattended {
    Session s;
    DeviceHost host;
    MeterFollower follower;
    WaveformData* store = nullptr;
    explicit Unattended(bool reconnect, int autoSaveType = 0, emulator::MeterConfig config = {})
        : s(config), host(&s.slot, &s.core.shared(), nullptr), follower(host, *s.controller)
    {
        s.controller->setReconnect(reconnect);
        s.controller->setAutoSaveType(autoSaveType);
        host.start(600000);
    }
    void start()
    {
        ASSERT_TRUE(s.connect());
        s.controller->initDevice(4, 0, false, QStringLiteral("KQ240001"));
        ASSERT_TRUE(s.controller->startWaveFormDataUp(1));
        store = s.controller->store();
        ASSERT_TRUE(s.waitFor([&] { return countOf(store) > 1500; }));
    }
    // The recording's file, read back.
    std::unique_ptr<WaveformData> file(int type)
    {
        QString path = store->csvPath;
        if (type == 1) {
            const QStringList found = QDir(s.tmp.path() + "/auto").entryList({"*.sqlite3"}, QDir::Files);
            EXPECT_EQ(found.size(), 1);
            path = found.isEmpty() ? QString() : s.tmp.path() + "/auto/" + found.first();
        }
        auto loaded = std::make_unique<WaveformData>();
        ThreadWork worker;
        EXPECT_TRUE(kvqtest::runFileJob(worker, false, path, loaded.get(), qint8(type)).done())
            << qPrintable(path);
        return loaded;
    }
};

} // namespace

TEST(Session, AnUnpluggedMeterComingBackContinuesTheSameRecording)
{
    for (int type : {0, 1}) {
        SCOPED_TRACE(type == 0 ? "CSV" : "SQLite");
        Unattended u(true, type);
        u.start();
        QSignalSpy logs(u.s.controller.get(), &SessionController::sendSegmentLog);
        QSignalSpy resumed(u.s.controller.get(), &SessionController::acquisitionResumed);
        u.s.meter->unplug();
        ASSERT_TRUE(u.s.waitFor([&] { return u.s.controller->waitingForMeter(); }, 5000));
        const qint64 before = countOf(u.store);
        u.s.waitFor([] { return false; }, 3000); // three seconds without the meter
        EXPECT_EQ(countOf(u.store), before);
        u.s.meter->replug();
        ASSERT_TRUE(u.s.waitFor([&] { return resumed.count() == 1; }));
        EXPECT_FALSE(u.s.controller->waitingForMeter());
        EXPECT_TRUE(u.s.controller->isRunning());
        EXPECT_GE(resumed.first().at(0).toLongLong(), 3000);
        ASSERT_TRUE(u.s.waitFor([&] { return countOf(u.store) > before + 1500; }));
        ASSERT_EQ(u.s.controller->store(), u.store); // the same store all along

        // Energy and capacity start again from zero on request; the recording goes on.
        double energyBeforeReset = 0;
        {
            std::shared_lock<std::shared_mutex> lock(u.store->lock());
            energyBeforeReset = u.store->energyTotal();
        }
        u.s.controller->resetCounters();
        const qint64 atReset = countOf(u.store);
        ASSERT_TRUE(u.s.waitFor([&] { return countOf(u.store) > atReset + 200; }));
        ASSERT_TRUE(u.s.controller->startWaveFormDataUp(0));
        u.s.waitFor([] { return false; }, 300);
        files::closeAutoSaveFile(*u.store);

        std::shared_lock<std::shared_mutex> lock(u.store->lock());
        const qint64 n = u.store->count();
        const qint64* t = u.store->times();
        const float* energy = u.store->values(Energy);
        for (qint64 i = 1; i < n; ++i)
            ASSERT_GT(t[i], t[i - 1]) << i;
        ASSERT_EQ(u.store->gaps().size(), 1u);
        const Gap gap = u.store->gaps()[0];
        EXPECT_GE(gap.after - gap.before, 3000);
        const qint64 first = std::lower_bound(t, t + n, gap.after) - t;
        ASSERT_EQ(t[first - 1], gap.before);
        // 5 V at about 0.6 A: one millisecond adds about a microwatt-hour.
        EXPECT_GT(energy[first], energy[first - 1]);
        EXPECT_LT(energy[first] - energy[first - 1], 1e-5);
        EXPECT_LT(energy[n - 1], energyBeforeReset);
        EXPECT_LT(energy[n - 1], 0.001);

        bool logged = false;
        for (const QList<QVariant>& line : logs)
            logged |= line.at(0).toString().contains(QStringLiteral("中断")) && line.at(1).toInt() == 1;
        EXPECT_TRUE(logged) << "no log line with the gap's length";

        // One file holds both sides, the gap readable as a jump in its times.
        const std::unique_ptr<WaveformData> file = u.file(type);
        ASSERT_EQ(file->count(), n);
        for (qint64 i = 0; i < n; i += 97)
            ASSERT_EQ(file->times()[i], t[i]) << i;
        ASSERT_EQ(file->gaps().size(), 1u);
        EXPECT_EQ(file->gaps()[0].before, gap.before);
        EXPECT_EQ(file->gaps()[0].after, gap.after);
    }
}

// A meter that stays on the bus but stops answering: reads fail, the session
// asks the connector to look again every two seconds, and the meter resumes
// the recording once it answers again. No plug event is involved.
TEST(Session, AMeterThatStopsAnsweringIsWaitedForToo)
{
    Unattended u(true);
    u.start();
    QSignalSpy resumed(u.s.controller.get(), &SessionController::acquisitionResumed);
    QSignalSpy wanted(u.s.controller.get(), &SessionController::reconnectWanted);
    const std::shared_ptr<emulator::MeterEmulator> meter = u.s.meter->meter();
    meter->setSilent(true);
    ASSERT_TRUE(u.s.waitFor([&] { return u.s.controller->waitingForMeter(); }, 10000));
    const qint64 before = countOf(u.store);
    ASSERT_TRUE(u.s.waitFor([&] { return wanted.count() >= 2; }, 10000)); // the first look, and a later one
    meter->setSilent(false);
    ASSERT_TRUE(u.s.waitFor([&] { return resumed.count() == 1; }, 20000));
    ASSERT_TRUE(u.s.waitFor([&] { return countOf(u.store) > before + 1000; }));
    EXPECT_EQ(u.s.controller->store(), u.store);
    std::shared_lock<std::shared_mutex> lock(u.store->lock());
    EXPECT_EQ(u.store->gaps().size(), 1u);
}

TEST(Session, WithoutReconnectAnUnplugEndsTheRecordingAsBefore)
{
    Unattended u(false);
    u.start();
    QSignalSpy wanted(u.s.controller.get(), &SessionController::reconnectWanted);
    QSignalSpy dropped(&u.follower, &MeterFollower::disconnected);
    u.s.meter->unplug();
    ASSERT_TRUE(u.s.waitFor([&] { return dropped.count() == 1; }, 5000));
    EXPECT_FALSE(u.s.controller->waitingForMeter());
    EXPECT_FALSE(u.s.controller->isRunning());
    u.s.meter->replug();
    QSignalSpy other(&u.follower, &MeterFollower::otherMeter);
    ASSERT_TRUE(u.s.waitFor([&] { return other.count() == 1; }));
    EXPECT_EQ(wanted.count(), 0);
    // The window then starts afresh: a new store, the old recording complete in its file.
    const qint64 kept = countOf(u.store);
    const QString path = u.store->csvPath;
    u.s.controller->initDevice(4, 0, false, QStringLiteral("KQ240001"));
    EXPECT_EQ(countOf(u.s.controller->store()), 0);
    WaveformData reloaded;
    ThreadWork worker;
    EXPECT_TRUE(kvqtest::runFileJob(worker, false, path, &reloaded, 0).done());
    EXPECT_EQ(reloaded.count(), kept);
}

TEST(Session, AnotherMeterIsNotTakenForTheOneAway)
{
    Unattended u(true);
    u.start();
    u.s.meter->unplug();
    ASSERT_TRUE(u.s.waitFor([&] { return u.s.controller->waitingForMeter(); }, 5000));
    const qint64 kept = countOf(u.store);
    emulator::MeterConfig another;
    another.serial = QStringLiteral("KQ249999");
    QSignalSpy other(&u.follower, &MeterFollower::otherMeter);
    u.s.meter->replug(another);
    ASSERT_TRUE(u.s.waitFor([&] { return other.count() == 1; }));
    EXPECT_EQ(other.first().at(0).toString(), QStringLiteral("KQ249999"));
    EXPECT_TRUE(u.s.controller->waitingForMeter()); // still waiting for its own
    EXPECT_EQ(u.s.controller->store(), u.store);
    u.s.waitFor([] { return false; }, 500);
    EXPECT_EQ(countOf(u.store), kept);
    // The window starts a session on whatever meter connects: the waiting
    // recording then ends as it is, and the other meter's goes to a new store.
    QSignalSpy logs(u.s.controller.get(), &SessionController::sendSegmentLog);
    const QString path = u.store->csvPath;
    u.s.controller->initDevice(4, 0, false, QStringLiteral("KQ249999"));
    EXPECT_FALSE(u.s.controller->waitingForMeter());
    EXPECT_EQ(countOf(u.s.controller->store()), 0);
    ASSERT_GE(logs.count(), 1);
    EXPECT_TRUE(logs.first().at(0).toString().contains(QStringLiteral("KQ249999")));
    WaveformData reloaded;
    ThreadWork worker;
    EXPECT_TRUE(kvqtest::runFileJob(worker, false, path, &reloaded, 0).done());
    EXPECT_EQ(reloaded.count(), kept);
}

// The user's disconnect in the middle of a recording, through the host as
// the window's button reaches it, then the user's connect: the same meter
// connects again and records. With reconnect on, the disconnect is the
// user's own and is not waited on and undone like a pulled cable.
TEST(Session, AUserDisconnectLetsTheSameMeterConnectAgain)
{
    for (bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "reconnect on" : "reconnect off");
        Unattended u(reconnect);
        u.start();
        const std::shared_ptr<emulator::MeterEmulator> meter = u.s.meter->meter();
        QSignalSpy dropped(&u.follower, &MeterFollower::disconnected);
        QSignalSpy connected(&u.follower, &MeterFollower::otherMeter);
        QSignalSpy wanted(u.s.controller.get(), &SessionController::reconnectWanted);
        QSignalSpy reports(&u.host, &DeviceHost::meterConnection);
        u.host.setDeviceConnect(false);
        ASSERT_TRUE(u.s.waitFor([&] { return dropped.count() == 1; }, 5000));
        EXPECT_FALSE(u.s.controller->isRunning());
        // Longer than the two seconds after which a waiting recording looks again.
        u.s.waitFor([] { return false; }, 3000);
        EXPECT_FALSE(u.s.controller->waitingForMeter());
        EXPECT_EQ(wanted.count(), 0);
        EXPECT_EQ(reports.count(), 1) << "the disconnect was undone";
        EXPECT_EQ(u.s.slot.device(), nullptr);
        EXPECT_FALSE(meter->uploading()) << "the meter was left streaming";

        u.host.setDeviceConnect(true);
        ASSERT_TRUE(u.s.waitFor([&] { return reports.count() == 2; }, 15000));
        const auto answer = reports.last().at(0).value<protocol::MeterConnection>();
        EXPECT_TRUE(answer.connected) << answer.handshakeFailed;
        ASSERT_EQ(connected.count(), 1);
        EXPECT_EQ(connected.first().at(0).toString(), QStringLiteral("KQ240001"));
        u.s.controller->initDevice(4, 0, false, QStringLiteral("KQ240001"));
        ASSERT_TRUE(u.s.controller->startWaveFormDataUp(1));
        WaveformData* again = u.s.controller->store();
        EXPECT_TRUE(u.s.waitFor([&] { return countOf(again) > 1000; }));
    }
}

using kvqtest::kSanitized;

// A long unattended recording replayed faster than real time through the
// emulated meter, with the cable pulled three times: every sample the meter
// sent is in the store once, the times rise across the gaps, the process
// grows by the store's own 48 bytes a sample and not more, and the file
// holds exactly the store. KVQ_LONGRUN_HOURS sets the recording's length
// (six minutes by default; LongRun.ADayReplayed, labelled slow, runs a day).
TEST(LongRun, EverySampleOnceAcrossPulledCables)
{
    const double hours = qEnvironmentVariableIsSet("KVQ_LONGRUN_HOURS")
                             ? qEnvironmentVariable("KVQ_LONGRUN_HOURS").toDouble()
                             : 0.1;
    ASSERT_GT(hours, 0);
    const qint64 total = qint64(hours * 3600.0 * 1000.0); // samples at 1000 per second
    constexpr int kPulls = 3;
    for (int type : {0, 1}) {
        SCOPED_TRACE(type == 0 ? "CSV" : "SQLite");
        emulator::MeterConfig config;
        // Well inside what each recorder keeps up with on two cores, so that
        // the meter's backlog on the bus never counts as the program's memory.
        config.timeScale = type == 0 ? 150 : 80;
        Unattended u(true, type, config);
        QSignalSpy resumed(u.s.controller.get(), &SessionController::acquisitionResumed);
        const qint64 rssBefore = platform::residentBytes();
        QElapsedTimer clock;
        clock.start();
        u.start();
        const int patience = int(double(total) / config.timeScale / 1000.0 * 1000.0 * 3) + 60000;
        quint64 delivered = 0; // by the meters unplugged so far
        qint64 segmentStart = 0;
        for (int k = 1; k <= kPulls + 1; ++k) {
            // Each meter's own share: a backlog that arrives late never stands in for it.
            ASSERT_TRUE(u.s.waitFor([&] { return countOf(u.store) >= segmentStart + total / (kPulls + 1); },
                                    patience));
            // A clean pull: the meter falls silent, what it sent arrives, then the cable goes.
            const std::shared_ptr<emulator::MeterEmulator> meter = u.s.meter->meter();
            meter->setSilent(true);
            ASSERT_TRUE(u.s.waitFor(
                [&] { return countOf(u.store) == qint64(delivered + meter->samplesDelivered()); }, 30000))
                << countOf(u.store) << " of " << delivered + meter->samplesDelivered();
            u.s.waitFor([] { return false; }, 100);
            delivered += meter->samplesDelivered();
            ASSERT_EQ(countOf(u.store), qint64(delivered)); // nothing more came
            if (k > kPulls)
                break;
            u.s.meter->unplug();
            ASSERT_TRUE(u.s.waitFor([&] { return u.s.controller->waitingForMeter(); }, 10000));
            u.s.waitFor([] { return false; }, 500); // with the new handshake, over a second away
            u.s.meter->replug();
            ASSERT_TRUE(u.s.waitFor([&] { return resumed.count() == k; }, 20000));
            EXPECT_GT(resumed.last().at(0).toLongLong(), WaveformData::kStoredGapMs);
            segmentStart = countOf(u.store);
        }
        const double seconds = double(clock.elapsed()) / 1000.0;
        u.s.controller->startWaveFormDataUp(0);
        const files::AutoSaveEnd end = files::closeAutoSaveFile(*u.store);
        const qint64 grown = platform::residentBytes() - rssBefore;

        std::shared_lock<std::shared_mutex> lock(u.store->lock());
        const qint64 n = u.store->count();
        EXPECT_EQ(n, qint64(delivered));
        EXPECT_GE(n, total);
        EXPECT_FALSE(end.failed);
        EXPECT_EQ(end.rowsInFile, n);
        const qint64* t = u.store->times();
        for (qint64 i = 1; i < n; ++i)
            ASSERT_GT(t[i], t[i - 1]) << i;
        ASSERT_EQ(u.store->gaps().size(), size_t(kPulls)) << [&] {
            std::string text = "resumed after";
            for (const QList<QVariant>& r : resumed)
                text += " " + std::to_string(r.at(0).toLongLong()) + " ms";
            text += "; gaps";
            for (const Gap& g : u.store->gaps())
                text += " " + std::to_string(g.before) + "…" + std::to_string(g.after);
            return text;
        }();
        // The store's own 48 bytes a sample, its summaries and the rest within
        // a tenth more (a sanitizer's allocator and shadow memory are not ours).
        if (!kSanitized) {
            EXPECT_LT(double(grown), 48.0 * double(n) * 1.1 + 128.0 * 1048576.0)
                << grown / 1048576 << " MiB for " << n << " samples";
        }
        std::printf("[ figures  ] %s: %.2f h, %lld samples, %d gaps, replayed in %.1f s (%.0fx real time); "
                    "process grew %.1f MiB (%.1f bytes a sample)\n",
                    type == 0 ? "CSV" : "SQLite", double(n) / 3.6e6, static_cast<long long>(n), kPulls,
                    seconds, double(n) / 1000.0 / seconds, double(grown) / 1048576.0,
                    double(grown) / double(n));

        // The file, read back, is the store: same rows, times and gaps.
        const std::unique_ptr<WaveformData> file = u.file(type);
        ASSERT_EQ(file->count(), n);
        const qint64 stride = std::max<qint64>(1, n / 100000);
        for (qint64 i = 0; i < n; i += stride) {
            ASSERT_EQ(file->times()[i], t[i]) << i;
            ASSERT_NEAR(file->values(Voltage)[i], u.store->values(Voltage)[i], 1e-4) << i;
        }
        ASSERT_EQ(file->gaps().size(), size_t(kPulls));
        for (int g = 0; g < kPulls; ++g) {
            EXPECT_EQ(file->gaps()[size_t(g)].before, u.store->gaps()[size_t(g)].before);
            EXPECT_EQ(file->gaps()[size_t(g)].after, u.store->gaps()[size_t(g)].after);
        }
    }
}

// A PD capture from the emulated meter: the UI's part (setRate on the
// analysis state) is played by the test. Saved and opened again, the capture
// gives the same messages with the same bus values.
namespace {
bool decoderRuntime()
{
    static const bool ready = decode::startDecoderRuntime(QStringLiteral(KVQ_OUTPUT_DIR)) == 0;
    return ready;
}

std::vector<decode::PdMessage> takeMessages(decode::DecodeController& decoder)
{
    std::lock_guard<std::mutex> lock(decoder.listLock());
    std::vector<decode::PdMessage> list(decoder.messages().begin(), decoder.messages().end());
    decoder.messages().clear(); // as the page's table does before opening a file
    return list;
}
// The meter connected with PD analysis, and the page's part: decoding starts
// when the meter reports its capture running.
void readyForCapture(Session& s)
{
    ASSERT_TRUE(s.connect());
    s.slot.device()->supPtl = true; // the handshake reads it from the meter's information
    s.controller->initDevice(4, 1, false);
    SessionController* controller = s.controller.get();
    QObject::connect(controller, &SessionController::sendPtlAnalysisState, controller,
                     [controller](QString state, QString rate) {
                         if (state == "1")
                             controller->setRate(rate.toUInt());
                     });
}
} // namespace

// A capture stopped in the middle of a negotiation: every message that the
// stored capture holds reaches the table, fed as the page feeds it (one
// batch 100 ms after the first message of a burst).
TEST(Session, EveryMessageOfAStoppedCaptureReachesTheTable)
{
    ASSERT_TRUE(decoderRuntime());
    Session s;
    ASSERT_NO_FATAL_FAILURE(readyForCapture(s));
    decode::DecodeTableModel table(&s.decoder, &s.segment);
    QTimer feed;
    feed.setSingleShot(true);
    feed.setInterval(100);
    QObject::connect(&feed, &QTimer::timeout, &table, &decode::DecodeTableModel::appendRow);
    QObject::connect(s.controller.get(), &SessionController::sendDecodeDataAppend, &feed, [&] {
        if (!feed.isActive())
            feed.start();
    });
    ASSERT_TRUE(s.controller->startProtocolParsing(1));
    // Into the second burst: more of it is still on the line and in the decoder.
    ASSERT_TRUE(s.waitFor([&] { return table.getShowCount() >= 20; }, 20000)) << table.getShowCount();
    ASSERT_TRUE(s.controller->startProtocolParsing(0));
    s.waitFor([] { return false; }, 500); // the feed's last batch
    const int rows = table.getShowCount();

    // The capture as it was stored, decoded afresh.
    decode::DecodeController reference;
    ASSERT_TRUE(reference.initSession());
    reference.setSampleRate(quint64(s.segment.rate()) * 1000);
    ASSERT_TRUE(reference.decodeToEnd(&s.segment, 60000));
    std::lock_guard<std::mutex> lock(reference.listLock());
    EXPECT_EQ(rows, int(reference.messages().size()));
    EXPECT_GT(rows, 20);
}

TEST(Session, PdCaptureSavedAndOpenedAgain)
{
    ASSERT_TRUE(decoderRuntime());
    Session s;
    ASSERT_NO_FATAL_FAILURE(readyForCapture(s));
    ASSERT_TRUE(s.controller->startWaveFormDataUp(1)); // bus values for the messages
    ASSERT_TRUE(s.controller->startProtocolParsing(1));
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(s.decoder.listLock());
        return s.decoder.messages().size();
    };
    // Two negotiation bursts, a second apart.
    ASSERT_TRUE(s.waitFor([&] { return count() >= 32; }, 20000)) << count();
    ASSERT_TRUE(s.controller->startProtocolParsing(0));
    EXPECT_EQ(s.decoder.runState(), decode::DecodeController::Idle);
    ASSERT_TRUE(s.controller->startWaveFormDataUp(0));
    std::vector<decode::PdMessage> live;
    {
        std::lock_guard<std::mutex> lock(s.decoder.listLock());
        live.assign(s.decoder.messages().begin(), s.decoder.messages().end());
    }
    EXPECT_EQ(live[0].name, "Source_Capabilities");
    EXPECT_NE(live[0].vbus, decode::PdMessage::kUnset);
    EXPECT_GT(live[0].vbus, 4.0f);

    const QString file = s.tmp.path() + "/capture.kvqcc";
    QSignalSpy logs(s.controller.get(), &SessionController::sendSegmentLog);
    ASSERT_TRUE(s.controller->saveProtocolData(QUrl::fromLocalFile(file).toString()));
    takeMessages(s.decoder);
    ASSERT_TRUE(s.controller->readProtocolData(file));
    EXPECT_EQ(logs.last().at(0).toString(), QStringLiteral("加载协议文件：") + file);
    EXPECT_EQ(s.segment.rate(), 2000);
    ASSERT_TRUE(s.waitFor([&] { return count() >= live.size(); }, 20000));
    s.decoder.stopDecode();
    s.decoder.waitDecodeStopped();
    std::lock_guard<std::mutex> lock(s.decoder.listLock());
    const auto& reopened = s.decoder.messages();
    for (size_t i = 0; i < live.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reopened[i].startSample, live[i].startSample);
        EXPECT_EQ(reopened[i].name, live[i].name);
        EXPECT_EQ(reopened[i].raw, live[i].raw);
        // The file keeps bus values to the millivolt and milliampere.
        EXPECT_NEAR(reopened[i].vbus, live[i].vbus, 0.0005 + 1e-6);
        EXPECT_NEAR(reopened[i].ibus, live[i].ibus, 0.0005 + 1e-6);
    }
}

// A logic analyser's capture opens like a protocol file and is saved as one.
TEST(Session, SigrokSessionOpensAsACaptureAndSavesAsAProtocolFile)
{
    ASSERT_TRUE(decoderRuntime());
    Session s;
    QSignalSpy logs(s.controller.get(), &SessionController::sendSegmentLog);
    EXPECT_FALSE(s.controller->readSigrokSession(s.tmp.path() + "/none.sr", QString()));
    EXPECT_EQ(logs.last().at(1).toInt(), 0);
    const QString sr =
        QStringLiteral(KVQ_SOURCE_DIR "/tests/decode/data/captures/thinkpad_yoga_370-aukey_45w.sr");
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(s.decoder.listLock());
        return s.decoder.messages().size();
    };
    ASSERT_TRUE(s.controller->readSigrokSession(QUrl::fromLocalFile(sr).toString(), QString()));
    EXPECT_EQ(s.segment.rate(), 4000);
    ASSERT_TRUE(s.waitFor([&] { return count() >= 8; }));
    s.decoder.stopDecode();
    s.decoder.waitDecodeStopped();
    const QString file = s.tmp.path() + "/thinkpad.kvqcc";
    ASSERT_TRUE(s.controller->saveProtocolData(file));
    const std::vector<decode::PdMessage> first = takeMessages(s.decoder);
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(first[0].name, "Source_Capabilities");
    ASSERT_TRUE(s.controller->readProtocolData(file));
    ASSERT_TRUE(s.waitFor([&] { return count() >= 8; }));
    s.decoder.stopDecode();
    s.decoder.waitDecodeStopped();
    const std::vector<decode::PdMessage> again = takeMessages(s.decoder);
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(again[i].startSample, first[i].startSample);
        EXPECT_EQ(again[i].time, first[i].time);
        EXPECT_EQ(again[i].raw, first[i].raw);
        EXPECT_EQ(again[i].note, first[i].note);
        EXPECT_EQ(again[i].vbus, decode::PdMessage::kUnset);
    }
}

// A protocol file or sigrok session that cannot be read leaves the capture
// and its decoded messages as they were and says why in a message box.
TEST(Session, AProtocolFileThatCannotBeReadLeavesTheCaptureAlone)
{
    ASSERT_TRUE(decoderRuntime());
    Session s;
    WindowError box;
    s.controller->setErrorSink(&box);
    struct Reset {
        SessionController* controller;
        ~Reset() { controller->setErrorSink(nullptr); } // the box goes first
    } reset{s.controller.get()};
    const QString sr =
        QStringLiteral(KVQ_SOURCE_DIR "/tests/decode/data/captures/thinkpad_yoga_370-aukey_45w.sr");
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(s.decoder.listLock());
        return s.decoder.messages().size();
    };
    ASSERT_TRUE(s.controller->readSigrokSession(sr, QString()));
    ASSERT_TRUE(s.waitFor([&] { return count() >= 8; }));
    s.decoder.stopDecode();
    s.decoder.waitDecodeStopped();
    const qint64 samples = s.segment.sampleCount(0, false);
    ASSERT_GT(samples, 0);
    const auto write = [&](const QString& name, const QByteArray& bytes) { return s.file(name, bytes); };
    QSignalSpy cleared(s.controller.get(), &SessionController::sendDecodeDataClear);
    const struct {
        const char* what;
        QString path;
        bool sigrok;
    } bad[] = {
        {"missing protocol file", s.tmp.path() + "/none.kvqcc", false},
        {"not an archive", write("junk.kvqcc", QByteArray(3000, 'j')), false},
        {"missing session", s.tmp.path() + "/none.sr", true},
        {"not a session", write("junk.sr", QByteArray("PK\x03\x04", 4) + QByteArray(3000, 'j')), true},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        box.setIsClose(true);
        EXPECT_FALSE(c.sigrok ? s.controller->readSigrokSession(c.path, QString())
                              : s.controller->readProtocolData(c.path));
        EXPECT_EQ(s.segment.sampleCount(0, false), samples);
        EXPECT_EQ(s.segment.rate(), 4000);
        EXPECT_EQ(count(), 8u);
        EXPECT_EQ(cleared.count(), 0);
        EXPECT_FALSE(box.isClose());
        EXPECT_FALSE(box.errorMsg().isEmpty());
    }
    // The capture still decodes to the same messages.
    const std::vector<decode::PdMessage> before = takeMessages(s.decoder);
    const QString saved = s.tmp.path() + "/kept.kvqcc";
    ASSERT_TRUE(s.controller->saveProtocolData(saved));
    ASSERT_TRUE(s.controller->readProtocolData(saved));
    EXPECT_EQ(cleared.count(), 1);
    ASSERT_TRUE(s.waitFor([&] { return count() >= 8; }));
    s.decoder.stopDecode();
    s.decoder.waitDecodeStopped();
    const std::vector<decode::PdMessage> after = takeMessages(s.decoder);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i].raw, before[i].raw) << i;
}

namespace {

void dispatch(Session& s, int code, const QByteArray& payload)
{
    s.controller->reader()->dispatch(code, reinterpret_cast<const uint8_t*>(payload.constData()),
                                     payload.size());
}

// Report 25 with the PD box's texts (protocol, power, source, position, voltage, current).
QByteArray pdMonitorReport(const QStringList& texts)
{
    QByteArray p(55, '\0');
    const int at[] = {0, 10, 18, 26, 34, 44};
    for (int i = 0; i < texts.size() && i < 6; ++i)
        p.replace(at[i], texts[i].size(), texts[i].toLatin1());
    return p;
}

// Report 12: the meter's PD capture started (1) or ended (0), at 2 MHz.
QByteArray captureStateReport(int state)
{
    return QByteArray::fromHex(state ? "010080841e00" : "000080841e00");
}

// Report 4 with four samples of `volts` and `amps`.
QByteArray measurementReport(double volts, double amps)
{
    QByteArray p(57, '\0');
    const auto put = [&](int at, uint32_t raw) {
        p[at] = char(raw & 0xFF);
        p[at + 1] = char(raw >> 8 & 0xFF);
        p[at + 2] = char(raw >> 16 & 0xFF);
    };
    for (int k = 0; k < 4; ++k) {
        put(3 * k, uint32_t(std::lround(volts * 1e5)));
        put(12 + 3 * k, uint32_t(std::lround(amps * 1e5)));
    }
    return p;
}

protocol::Contract pps()
{
    protocol::Contract c;
    c.kind = protocol::Contract::Kind::Pps;
    c.voltageV = c.maxVoltageV = 9.2;
    c.currentA = 2;
    c.setBy = QStringLiteral("Request #3 at 0.100 s");
    return c;
}

} // namespace

// The contract alarm holds the bus to the PD box's contract, and to the one
// decoded from the capture while a capture runs and one was decoded.
TEST(Session, ContractComesFromThePdBoxOrTheRunningCapture)
{
    using Kind = protocol::Contract::Kind;
    Session s;
    SessionController& c = *s.controller;
    const auto checked = [&] { return c.reader()->alarms().contract(); };
    EXPECT_FALSE(c.contract().valid());
    dispatch(s, 25, pdMonitorReport({"PD3.0", "27W", "Source", "Fixed", "9V", "3.00A"}));
    const protocol::Contract box = c.contract();
    EXPECT_EQ(box.kind, Kind::Fixed);
    EXPECT_EQ(box.voltageV, 9.0);
    EXPECT_EQ(box.currentA, 3.0);
    EXPECT_EQ(checked(), box);

    c.setCaptureContract(pps()); // no capture runs: nothing decoded can hold
    EXPECT_EQ(c.contract(), box);
    dispatch(s, 12, captureStateReport(1));
    EXPECT_EQ(c.contract(), box); // running, nothing decoded yet
    c.setCaptureContract(pps());
    EXPECT_EQ(c.contract(), pps());
    EXPECT_EQ(checked(), pps());
    dispatch(s, 25, pdMonitorReport({"PD3.0", "27W", "Source", "Fixed", "15V", "3.00A"}));
    EXPECT_EQ(checked(), pps());                // the capture wins over the box
    c.setCaptureContract(protocol::Contract{}); // a new request whose supply still moves: nothing to hold
    EXPECT_FALSE(checked().valid());
    c.clearCaptureContract(); // nothing accepted in the capture: the box
    EXPECT_EQ(checked().voltageV, 15.0);
    c.setCaptureContract(pps());
    dispatch(s, 12, captureStateReport(0));
    EXPECT_EQ(checked().voltageV, 15.0); // the capture ended: the box again
    EXPECT_EQ(checked().kind, Kind::Fixed);
    dispatch(s, 12, captureStateReport(1));
    EXPECT_EQ(checked().voltageV, 15.0); // a new capture starts without the old one's

    dispatch(s, 25, pdMonitorReport({"PD3.0", "", "", "", "N/A", ""}));
    EXPECT_FALSE(checked().valid());
    dispatch(s, 25, pdMonitorReport({"PD3.0", "27W", "Source", "Fixed", "9V", "3.00A"}));
    EXPECT_TRUE(checked().valid());
    c.removeDevice();
    EXPECT_FALSE(c.contract().valid());
    EXPECT_FALSE(checked().valid());
}

// The reader's samples reach the contract alarm and its lines the window.
TEST(Session, ContractAlarmIsAnnouncedByTheSession)
{
    Session s;
    SessionController& c = *s.controller;
    QSignalSpy alarm(&c, &SessionController::overallAlarm);
    c.setAlarmData(QJsonObject{{"contractAlarm", true},
                               {"contractAlarmSound", true},
                               {"contractMargin", "10"},
                               {"contractTime", "0"}});
    dispatch(s, 3, QByteArray::fromHex("00060000")); // 1000 per second
    dispatch(s, 25, pdMonitorReport({"PD3.0", "27W", "Source", "Fixed", "9V", "3.00A"}));
    dispatch(s, 4, measurementReport(9, 3.2));
    const int before = alarm.count();
    dispatch(s, 4, measurementReport(9, 3.5));
    EXPECT_EQ(alarm.count(), before); // the box may lag a new contract: it must speak again first
    dispatch(s, 25, pdMonitorReport({"PD3.0", "27W", "Source", "Fixed", "9V", "3.00A"}));
    dispatch(s, 4, measurementReport(9, 3.5));
    ASSERT_EQ(alarm.count(), before + 1);
    EXPECT_TRUE(alarm.last().at(1).toBool()); // the current flag
    EXPECT_TRUE(alarm.last().at(3).toBool()); // its sound
    EXPECT_EQ(alarm.last().at(4).toString(), QStringLiteral("Alerts contract IBUS 3.5 A > 3.3 A"));
    c.setCaptureContract(pps()); // ignored: no capture
    dispatch(s, 12, captureStateReport(1));
    c.setCaptureContract(pps());
    dispatch(s, 4, measurementReport(9.2, 1.5));
    EXPECT_EQ(alarm.last().at(4).toString(), QStringLiteral("Normal contract IBUS = 1.5 A"));
    dispatch(s, 4, measurementReport(8, 1.5));
    EXPECT_EQ(alarm.last().at(4).toString(),
              QStringLiteral("Alerts contract VBUS 8 V < 8.74 V (Request #3 at 0.100 s)"));
    EXPECT_TRUE(alarm.last().at(2).toBool()); // the voltage flag
}

// The emulator's negotiations with the alarm on from the capture's start:
// a sink drawing above its contract raises the contract alarm with a line
// that names the rule, the value, the limit and the request; the clean one
// stays quiet while its decoded contract is held to the bus. The decoded
// contract is handed over as the window does with each new message.
TEST(Session, ContractAlarmOnTheEmulatorsNegotiations)
{
    ASSERT_TRUE(decoderRuntime());
    const struct {
        const char* scenario;
        const char* line; // a pattern; nullptr: no contract line at all
        const char* back; // the line when the bus is back within the contract
    } cases[] = {
        {"clean", nullptr, nullptr},
        {"over-current", "^Alerts contract IBUS 3\\.6 A > 3\\.3 A \\(Request #\\d+ at \\d+\\.\\d{3} s\\)$",
         "^Normal contract IBUS = 2 A$"},
        {"vbus-overshoot",
         "^Alerts contract VBUS \\d+\\.\\d+ V > 9\\.45 V \\(Request #\\d+ at \\d+\\.\\d{3} s\\)$",
         "^Normal contract VBUS = 9\\.\\d+ V$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        emulator::MeterConfig config;
        config.pdScenario = emulator::PdScenarioTimings::named(c.scenario);
        ASSERT_TRUE(config.pdScenario);
        const bool overshoot = QByteArray(c.scenario) == "vbus-overshoot";
        // Out for a second, so that the decoded contract arrives while VBUS
        // is still high, whatever the decoding lags behind.
        if (overshoot)
            config.pdScenario->settleAfter = 1.0;
        Session s(config);
        ASSERT_NO_FATAL_FAILURE(readyForCapture(s));
        SessionController& controller = *s.controller;
        // The check the window runs, on the same session.
        decode::NegotiationAnalysis analysis(&s.decoder);
        controller.followAnalysis(&analysis);
        QStringList lines;
        bool currentFlag = false, voltageFlag = false;
        QObject::connect(&controller, &SessionController::overallAlarm, &controller,
                         [&](bool, bool current, bool voltage, bool, const QString& msg, const QString&) {
                             if (msg.contains(QStringLiteral("contract"))) {
                                 lines << msg;
                                 currentFlag = currentFlag || current;
                                 voltageFlag = voltageFlag || voltage;
                             }
                         });
        QElapsedTimer capture;
        QObject::connect(&controller, &SessionController::sendPtlAnalysisState, &controller,
                         [&](const QString& state, const QString&) {
                             if (state != "1")
                                 return;
                             capture.start();
                             // The panel's defaults, switched on.
                             controller.setAlarmData(QJsonObject{
                                 {"contractAlarm", true}, {"contractMargin", "10"}, {"contractTime", "100"}});
                         });
        ASSERT_TRUE(controller.startWaveFormDataUp(1));
        ASSERT_TRUE(controller.startProtocolParsing(1));
        // Past the PS_RDY at 1.0 s and two draws above the contract (2.0 s to
        // 2.5 s, 3.5 s to 4.0 s), with time for the last samples to arrive.
        ASSERT_TRUE(s.waitFor([&] { return capture.isValid() && capture.elapsed() > 4300; }, 15000));
        // The contract held to the bus is the decoded one, so a quiet run is no vacuous pass.
        const protocol::Contract held = controller.contract();
        EXPECT_EQ(held.kind, protocol::Contract::Kind::Fixed);
        EXPECT_EQ(held.voltageV, 9.0);
        EXPECT_EQ(held.currentA, 3.0);
        EXPECT_TRUE(held.setBy.startsWith(QStringLiteral("Request #"))) << held.setBy.toStdString();
        // The check read VBUS from the measurements on the capture's clock:
        // the contract's 9 V at PS_RDY and after it, or the overshoot.
        const decode::ReportPtr report = analysis.report();
        ASSERT_TRUE(report);
        ASSERT_EQ(report->negotiations.size(), 1u);
        const decode::Negotiation& n = report->negotiations.front();
        ASSERT_TRUE(n.vbusAtPsRdy && n.vbusAfter50ms && n.vbusAfter200ms);
        const bool vbusFlagged =
            std::any_of(report->violations.begin(), report->violations.end(),
                        [](const auto& v) { return v.rule == decode::TimingViolation::Rule::VBUS; });
        EXPECT_EQ(vbusFlagged, overshoot);
        if (overshoot) {
            EXPECT_NEAR(*n.vbusAtPsRdy, 9.0 * 1.12, 0.02);
        } else {
            EXPECT_NEAR(*n.vbusAtPsRdy, 9.0, 0.01);
            EXPECT_NEAR(*n.vbusAfter200ms, 9.0, 0.01);
        }
        controller.startProtocolParsing(0);
        if (!c.line) {
            EXPECT_EQ(lines, QStringList{});
            continue;
        }
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.line)).match(lines.first()).hasMatch())
            << lines.first().toStdString();
        EXPECT_TRUE(lines.first().endsWith(held.setBy + ")")) << lines.first().toStdString();
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.back)).match(lines[1]).hasMatch())
            << lines[1].toStdString();
        // The flag of the quantity that is out, and only that one.
        EXPECT_EQ(currentFlag, !overshoot);
        EXPECT_EQ(voltageFlag, overshoot);
    }
}
