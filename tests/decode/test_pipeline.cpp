/*
 * Checks the path from a logic capture to decoded USB PD messages. It feeds the decoder from four
 * recorded sigrok sessions compared against reference decoder output, a protocol file saved and
 * read back, the emulated meter's traffic, and annotations passed straight to the controller. It
 * also covers the controller's run lifecycle: short memory, stop, finish, a live capture that
 * grows or is cleared, a new session during a run, and a capture whose length is not a whole
 * number of bytes. Each test gives its Segment store a memory directory inside a fresh
 * QTemporaryDir, so stores never share files between tests.
 */
#include "base/platform/platform.h"
#include "decode/decodecontroller.h"
#include "decode/decodetablemodel.h"
#include "emulator/pdtraffic.h"
#include "farcapture.h"
#include "files/protocolfile.h"
#include "files/sigrokfile.h"
#include "pdtestsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <map>

using kvq::decode::DecodeController;
using kvq::decode::PdMessage;
using kvq::waveform::Segment;

namespace {

// Our message names against the reference decoder's spelling.
const std::map<QString, QString> kReferenceNames = {
    {QStringLiteral("GOOD CRC"), QStringLiteral("GOOD CRC")},
    {QStringLiteral("Source_Capabilities"), QStringLiteral("SOURCE CAP")},
    {QStringLiteral("Sink_Capabilities"), QStringLiteral("SINK CAP")},
    {QStringLiteral("Request"), QStringLiteral("REQUEST")},
    {QStringLiteral("Accept"), QStringLiteral("ACCEPT")},
    {QStringLiteral("PS_RDY"), QStringLiteral("PS RDY")},
    {QStringLiteral("Get_Sink_Cap"), QStringLiteral("GET SINK CAP")},
    {QStringLiteral("DR_Swap"), QStringLiteral("DR SWAP")},
    {QStringLiteral("Vendor_Defined"), QStringLiteral("VDM")},
};

// One recorded session: the base name of its .sr file in the capture directory, also used to find
// its reference file and to name the test, and the probe expected to carry the traffic.
struct Capture {
    const char* name;
    const char* probe;
};

// Lets gtest print a parameter as name:probe in failure output instead of raw bytes.
void PrintTo(const Capture& c, std::ostream* os)
{
    *os << c.name << ':' << c.probe;
}

// Gives each parameterised test a runtime, a temporary cache and a store whose memory directory
// lies in that cache.
class RealCapture : public ::testing::TestWithParam<Capture> {
protected:
    // ASSERT in SetUp stops the test before its body when the runtime cannot start or the
    // temporary directory could not be made.
    void SetUp() override
    {
        ASSERT_TRUE(kvqtest::ensureRuntime());
        ASSERT_TRUE(cache.isValid());
        store.setMemoryDir(cache.path());
    }
    QTemporaryDir cache;
    Segment store;
};

// Turns the model's detail object into JSON text, so checks can search for quoted keys such as
// "Voltage" and for values ending in a unit.
QString detailText(const PdMessage& m)
{
    return QString::fromUtf8(QJsonDocument(kvq::decode::DecodeTableModel::detailOf(m)).toJson());
}

// Before asking the user which probe to open: the scan names the line with
// the traffic, and the rate and length of the capture, without a store.
TEST_P(RealCapture, ScanNamesTheBusyLine)
{
    const Capture c = GetParam();
    const QString path = kvqtest::captureDir() + QLatin1Char('/') + c.name + QStringLiteral(".sr");
    // The scan reads only the session's metadata and needs no store.
    const kvq::files::SigrokImport scan = kvq::files::scanSigrokSession(path);
    ASSERT_TRUE(scan.ok) << scan.error.toStdString();
    EXPECT_TRUE(scan.busyProbes.contains(QString::fromLatin1(c.probe)))
        << scan.busyProbes.join(',').toStdString();
    // Every busy probe is also one of the probes, so the busy list can never be the longer one.
    EXPECT_GE(scan.probes.size(), scan.busyProbes.size());
    // Importing with an empty probe name must report the same sample count and rate that the scan
    // gave.
    const kvq::files::SigrokImport imported = kvq::files::importSigrokSession(path, QString(), store);
    EXPECT_EQ(scan.samples, imported.samples);
    EXPECT_EQ(scan.rateHz, imported.rateHz);
    // A path that does not exist gives ok false rather than an empty success.
    EXPECT_FALSE(kvq::files::scanSigrokSession(path + QStringLiteral(".missing")).ok);
}

TEST_P(RealCapture, SameMessagesAsTheReferenceDecoder)
{
    const Capture c = GetParam();
    const kvq::files::SigrokImport imported = kvq::files::importSigrokSession(
        kvqtest::captureDir() + QLatin1Char('/') + c.name + QStringLiteral(".sr"), QString(), store);
    ASSERT_TRUE(imported.ok) << imported.error.toStdString();
    // No probe was named in the import, so this checks the importer's own choice of line.
    EXPECT_EQ(imported.probe, QString::fromLatin1(c.probe)); // the line with traffic is found

    DecodeController controller;
    const std::vector<PdMessage> ours = kvqtest::decodeAll(controller, store);
    const std::vector<kvqtest::RefMessage> ref = kvqtest::readReference(
        kvqtest::referenceFile(QString::fromLatin1(c.name), QString::fromLatin1(c.probe)));
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(ours.size(), ref.size());
    // Tolerance of one bit period in samples at 300 kbit/s. For example, a 12 MHz capture allows
    // start samples up to 40 apart.
    const double bit = double(imported.rateHz) / 300000.0;
    for (size_t i = 0; i < ref.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(std::abs(double(ours[i].startSample - ref[i].start)), bit);
        EXPECT_EQ(ours[i].sop, ref[i].sop);
        EXPECT_EQ(ours[i].role, ref[i].role);
        EXPECT_EQ(ours[i].messageId, ref[i].id);
        // The ASSERT stops this iteration before at() is called on a name the map lacks.
        ASSERT_TRUE(kReferenceNames.count(ours[i].name)) << ours[i].name.toStdString();
        EXPECT_EQ(kReferenceNames.at(ours[i].name), ref[i].name);
        EXPECT_FALSE(ours[i].note.contains(QLatin1String("CRC error"))) << ours[i].note.toStdString();
        // Time is in milliseconds, truncated: sample 6000000 at 12 MHz gives 500.
        EXPECT_EQ(ours[i].time, qint64(double(ours[i].startSample) * 1000.0 / double(imported.rateHz)));
        // Header fields agree with the message annotation.
        EXPECT_EQ(ours[i].headerMessageId, ours[i].messageId);
        // specRevision holds the header's zero-based field and revision the annotation's number,
        // so header value 2 pairs with (r3).
        EXPECT_EQ(ours[i].specRevision + 1, ours[i].revision);
        EXPECT_EQ(ours[i].numObjects, ours[i].items.size());
        // Raw text length follows from the object count n: no objects gives (12*3)/2-1 = 17
        // characters, and one object gives (20*3)/2-1 = 29.
        EXPECT_EQ(ours[i].raw.size(), ((4 + 8 * ours[i].items.size() + 8) * 3) / 2 - 1);

        const QString detail = detailText(ours[i]);
        // Every capability object must parse into fields whose first key is Type, and the message
        // detail must carry voltage and current with their units.
        if (ours[i].name == QLatin1String("Source_Capabilities")) {
            for (const auto& item : ours[i].items) {
                const auto fields = kvq::decode::DecodeTableModel::parseDetail(item.detailText);
                ASSERT_FALSE(fields.empty());
                EXPECT_EQ(fields[0].first, QStringLiteral("Type"));
            }
            EXPECT_TRUE(detail.contains(QLatin1String("\"Voltage\""))) << detail.toStdString();
            EXPECT_TRUE(detail.contains(QLatin1String(" V\""))) << detail.toStdString();
            EXPECT_TRUE(detail.contains(QLatin1String("\"Maximum current\""))) << detail.toStdString();
            EXPECT_TRUE(detail.contains(QLatin1String(" A\""))) << detail.toStdString();
        }
        if (ours[i].name == QLatin1String("Request")) {
            EXPECT_TRUE(detail.contains(QLatin1String("\"Object position\""))) << detail.toStdString();
            EXPECT_TRUE(detail.contains(QLatin1String("\"Operating current\""))) << detail.toStdString();
            EXPECT_TRUE(detail.contains(QLatin1String(" A\""))) << detail.toStdString();
            EXPECT_TRUE(detail.contains(QLatin1String("\"Requested PDO\""))) << detail.toStdString();
        }
    }
}

// Saved as a protocol file and opened again, a capture decodes to the same
// messages, and the messages take the saved bus values from their change points.
TEST_P(RealCapture, ProtocolFileRoundTrip)
{
    const Capture c = GetParam();
    // Unlike the other tests, this one names the probe explicitly.
    ASSERT_TRUE(kvq::files::importSigrokSession(kvqtest::captureDir() + QLatin1Char('/') + c.name +
                                                    QStringLiteral(".sr"),
                                                QString::fromLatin1(c.probe), store)
                    .ok);
    DecodeController controller;
    std::vector<PdMessage> first = kvqtest::decodeAll(controller, store);
    // At least six messages are needed so that all three VBUS values below are used.
    ASSERT_GE(first.size(), 6u);
    // Bus values as a capture would have them: VBUS changes twice.
    std::vector<kvq::decode::MessageBus> bus;
    for (size_t i = 0; i < first.size(); ++i) {
        // Messages 0-1 get 5 V, 2-4 get 9 V and the rest 15 V, with IBUS held at 0.5 A. That gives
        // two changes, hence the three points expected back.
        const float v = i < 2 ? 5.0f : i < 5 ? 9.0f : 15.0f;
        bus.push_back({first[i].startSample, v, 0.5f});
    }
    const QString file = cache.path() + QStringLiteral("/capture.kvqcc");
    const kvq::files::ProtocolFileResult saved = kvq::files::saveProtocolFile(store, bus, file, cache.path());
    ASSERT_TRUE(saved.ok) << saved.message.toStdString();
    // The success message is a fixed prefix followed by the file's path.
    EXPECT_EQ(saved.message, QStringLiteral("保存协议文件：") + file);

    Segment reopened;
    // A separate memory directory, so the reopened store cannot reuse the first store's files.
    reopened.setMemoryDir(cache.path() + QStringLiteral("/second"));
    std::vector<kvq::decode::BusSample> points;
    const kvq::files::ProtocolFileResult read =
        kvq::files::readProtocolFile(reopened, file, cache.path(), &points);
    ASSERT_TRUE(read.ok) << read.message.toStdString();
    EXPECT_TRUE(read.warnings.isEmpty());
    // One entry was given per message, but only the three value changes come back as points.
    EXPECT_EQ(points.size(), 3u);
    EXPECT_EQ(reopened.rate(), store.rate());
    ASSERT_EQ(reopened.sampleCount(0, false), store.sampleCount(0, false));
    // Levels are compared at a stride of samples rather than at every sample.
    for (qint64 s = 0; s < store.sampleCount(0, false); s += 997)
        ASSERT_EQ(reopened.levelAt(s, 0, false), store.levelAt(s, 0, false)) << s;

    DecodeController again;
    // The second decode takes its bus values from the read change points, not from live
    // measurement.
    again.setBusList(&points);
    const std::vector<PdMessage> second = kvqtest::decodeAll(again, reopened);
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(second[i].startSample, first[i].startSample);
        EXPECT_EQ(second[i].name, first[i].name);
        EXPECT_EQ(second[i].raw, first[i].raw);
        // Each message must carry the VBUS given at its own start, so the change points must land
        // on the right messages.
        EXPECT_EQ(second[i].vbus, bus[i].vbus);
        EXPECT_EQ(second[i].ibus, 0.5f);
    }
}

// Runs each RealCapture test once per recorded session.
INSTANTIATE_TEST_SUITE_P(Shared, RealCapture,
                         ::testing::Values(Capture{"apple_power_brick", "CC1"},
                                           Capture{"power_supply_20V", "CC1"},
                                           Capture{"thinkpad_yoga_370-aukey_45w", "CC2"},
                                           Capture{"zy12pds_sink_module-65w_noname_supply", "CC1"}),
                         [](const ::testing::TestParamInfo<Capture>& info) {
                             // gtest test names allow only letters, digits and underscores, so
                             // "thinkpad_yoga_370-aukey_45w" becomes
                             // "thinkpad_yoga_370_aukey_45w". The cast keeps isalnum defined for
                             // bytes above 127.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// The emulated meter's line decodes to the negotiation it was made of.
TEST(EmulatedLine, NegotiationBurstsDecode)
{
    ASSERT_TRUE(kvqtest::ensureRuntime());
    QTemporaryDir cache;
    Segment store;
    store.setMemoryDir(cache.path());
    // 2000 is the 2 MHz rate that the sample checks below use.
    store.setRate(2000);
    kvq::emulator::PdTrafficConfig config;
    // A Hard Reset after every second burst gives the expected list of burst, burst, Hard Reset,
    // burst.
    config.hardResetEvery = 2;
    kvq::emulator::PdTraffic line(config);
    // 750000 bytes of one-bit samples is 6000000 samples, three seconds at 2 MHz. That fits three
    // bursts one second apart.
    std::vector<std::uint8_t> bytes(3 * 2000000 / 8);
    // In report-sized pieces, as the meter sends them.
    for (size_t at = 0; at < bytes.size(); at += 250)
        line.fill(bytes.data() + at, 250);
    ASSERT_EQ(store.writeBytes(0, 0, bytes.data(), qint64(bytes.size()), true), Segment::WriteOk);
    EXPECT_EQ(line.burstsStarted(), 3u);

    DecodeController controller;
    const std::vector<PdMessage> messages = kvqtest::decodeAll(controller, store);
    const QStringList burst = {"Source_Capabilities",
                               "GOOD CRC",
                               "Request",
                               "GOOD CRC",
                               "Accept",
                               "GOOD CRC",
                               "PS_RDY",
                               "GOOD CRC",
                               "Get_Sink_Cap",
                               "GOOD CRC",
                               "Sink_Capabilities",
                               "GOOD CRC",
                               "Vendor_Defined",
                               "GOOD CRC",
                               "Vendor_Defined",
                               "GOOD CRC"};
    // 16 + 16 + 1 + 16 = 49 names. Index 16 opens the second burst, index 32 is the Hard Reset and
    // index 33 opens the third burst.
    QStringList expected = burst + burst + QStringList{"Hard Reset"} + burst;
    QStringList names;
    for (const PdMessage& m : messages)
        names << m.name;
    ASSERT_EQ(names, expected);
    for (const PdMessage& m : messages)
        EXPECT_FALSE(m.note.contains(QLatin1String("CRC error"))) << m.note.toStdString();
    EXPECT_EQ(messages[0].role, QStringLiteral("SRC"));
    EXPECT_EQ(messages[1].role, QStringLiteral("SNK"));
    EXPECT_EQ(messages[0].startSample, 400000); // 0.2 s at 2 MHz
    // The second burst starts exactly one second (2000000 samples) after the first.
    EXPECT_EQ(messages[16].startSample, 400000 + 2000000);
    EXPECT_TRUE(messages[0].note.contains(QLatin1String("PPS 3.3V-21V 3A")))
        << messages[0].note.toStdString();
    EXPECT_TRUE(messages[2].note.contains(QLatin1String("Request #2 3A / 3A max")))
        << messages[2].note.toStdString();
    EXPECT_TRUE(messages[12].note.contains(QLatin1String("REQ Discover Identity SVID:FF00")))
        << messages[12].note.toStdString();
    EXPECT_TRUE(messages[14].note.contains(QLatin1String("ID header VID:1209")))
        << messages[14].note.toStdString();
    // Message IDs count on per sender and start again after the Hard Reset.
    EXPECT_EQ(messages[16].messageId, 5); // after 0-4 in the first burst
    EXPECT_EQ(messages[33].messageId, 0);
    EXPECT_EQ(messages[33].role, QStringLiteral("SRC"));
}

// The annotation parser, fed as the decoder feeds it.
class Annotations : public ::testing::Test {
protected:
    // Passes the texts the way the decoder does: a bare pointer to C strings ending in a null
    // entry, which marks the end of the list for the controller.
    void feed(qint64 start, int cls, std::initializer_list<const char*> texts)
    {
        std::vector<const char*> list(texts);
        list.push_back(nullptr);
        controller.annotation(start, cls, list.data());
    }
    // Copies the list under the controller's lock so the test never reads it while it changes.
    std::vector<PdMessage> messages()
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        return {controller.messages().begin(), controller.messages().end()};
    }
    DecodeController controller;
};

TEST_F(Annotations, PacketsAreBuiltFromTheirAnnotations)
{
    // The annotations arrive in bus order: preamble, SOP, symbols, header, the message line, data
    // object, notes, CRC and EOP. The packet is committed at the EOP.
    feed(100, 1, {"Preamble", "P"});
    feed(150, 2, {"SOP", "S"});
    feed(160, 7, {"0x1", "1"});
    feed(165, 7, {"0x6", "6"});
    feed(170, 7, {"0x1", "1"});
    feed(175, 3, {"H:91a1", "H"});
    // The message line starts at the preamble's sample but arrives later; the packet open since
    // the preamble still takes it. Its text gives revision 3, role SRC/UFP and message ID 0, and
    // its class 20 becomes the message's cls.
    feed(100, 20, {"(r3) SRC/UFP[0]: Source_Capabilities", "Source_Capabilities"});
    feed(180, 4, {"[0]0a01912c", "0a01912c"});
    // A two-text note becomes the latest data object's detail name and JSON detail. Its first text
    // also opens the message note.
    feed(180, 11,
         {"[1] Fixed 5V 3A (15W)", R"({"format":"pd_detail_v1","items":[{"key":"Voltage","value":"5 V"}]})"});
    // A one-text note is appended to the note after four spaces.
    feed(190, 11, {"second note"});
    feed(200, 5, {"CRC:406c4abf", "CRC"});
    feed(210, 6, {"EOP"});
    feed(999, 3, {"H:0041"}); // no packet open: ignored
    auto list = messages();
    ASSERT_EQ(list.size(), 1u);
    const PdMessage& m = list[0];
    EXPECT_EQ(m.sop, QStringLiteral("SOP"));
    EXPECT_EQ(m.raw, QStringLiteral("16 1"));
    // Header 0x91a1 splits into extended 1, object count 1, message ID 0, power role 1, spec
    // revision 2, data role 1 and type 1. These are the values checked below.
    EXPECT_EQ(m.headerText, QStringLiteral("91a1"));
    EXPECT_EQ(m.type, 1);
    EXPECT_EQ(m.dataRole, 1);
    EXPECT_EQ(m.specRevision, 2);
    EXPECT_EQ(m.powerRole, 1);
    EXPECT_EQ(m.headerMessageId, 0);
    EXPECT_EQ(m.numObjects, 1);
    EXPECT_EQ(m.extended, 1);
    EXPECT_EQ(m.revision, 3);
    EXPECT_EQ(m.role, QStringLiteral("SRC/UFP"));
    EXPECT_EQ(m.messageId, 0);
    EXPECT_EQ(m.name, QStringLiteral("Source_Capabilities"));
    EXPECT_EQ(m.cls, 20);
    EXPECT_EQ(m.crc, QStringLiteral("406c4abf"));
    EXPECT_EQ(m.note, QStringLiteral("[1] Fixed 5V 3A (15W)    second note"));
    ASSERT_EQ(m.items.size(), 1);
    EXPECT_EQ(m.items[0].value, QStringLiteral("0a01912c"));
    EXPECT_EQ(m.items[0].detailName, QStringLiteral("[1] Fixed 5V 3A (15W)"));
    EXPECT_TRUE(m.items[0].detailText.startsWith(QLatin1Char('{')));
    EXPECT_TRUE(m.extHeaderText.isEmpty());
    EXPECT_EQ(m.dataSize, 0);
    EXPECT_EQ(m.vbus, PdMessage::kUnset); // no measurement yet
}

// A new preamble while a packet is still open commits the open one with the note "Pack no eop" and
// class 0, even though its message line was class 12.
TEST_F(Annotations, PreambleWithoutEopCommitsThePacketAsCutShort)
{
    {
        // No bus list is set here, so messages take the live bus values written under the live bus
        // lock.
        std::lock_guard<std::mutex> lock(controller.liveBus().lock);
        controller.liveBus().vbus = 9.0f;
        controller.liveBus().ibus = 1.5f;
    }
    feed(10, 1, {"Preamble"});
    feed(20, 12, {"Hard Reset"});
    feed(30, 1, {"Preamble"});
    // Extended header 0x9c05 gives chunked 1, chunk number 3, request chunk 1 and data size 5.
    feed(40, 3, {"EH:9c05"});
    feed(41, 3, {"H:zz"}); // not hexadecimal: fields stay 0
    feed(50, 6, {"EOP"});
    auto list = messages();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].note, QStringLiteral("Pack no eop"));
    EXPECT_EQ(list[0].name, QStringLiteral("Hard Reset"));
    EXPECT_EQ(list[0].cls, 0);
    EXPECT_EQ(list[0].vbus, 9.0f);
    EXPECT_EQ(list[1].extHeaderText, QStringLiteral("9c05"));
    EXPECT_EQ(list[1].dataSize, 5);
    EXPECT_EQ(list[1].requestChunk, 1);
    EXPECT_EQ(list[1].chunkNumber, 3);
    EXPECT_EQ(list[1].chunked, 1);
    EXPECT_EQ(list[1].type, 0);
}

// A capture read from a file (a sigrok session has no bus measurement at
// all) never shows the meter's live values: they belong to another line.
TEST_F(Annotations, FileMessagesBeforeAnyMeasurementAreNotGivenLiveValues)
{
    {
        std::lock_guard<std::mutex> lock(controller.liveBus().lock);
        controller.liveBus().vbus = 9.0f;
        controller.liveBus().ibus = 1.5f;
    }
    // Once a bus list is set, a message before its first point stays unset, even though live
    // values exist.
    std::vector<kvq::decode::BusSample> points = {{30, 5.0f, 0.1f, false}};
    controller.setBusList(&points);
    for (qint64 s : {10, 40}) {
        feed(s, 1, {"Preamble"});
        feed(s + 5, 6, {"EOP"});
    }
    auto list = messages();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].vbus, PdMessage::kUnset);
    EXPECT_EQ(list[0].ibus, PdMessage::kUnset);
    EXPECT_EQ(list[1].vbus, 5.0f);
}

TEST_F(Annotations, FileChangePointsApplyOnePerMessage)
{
    // Points at samples 0, 25 and 30 against messages at 10, 20, 40 and 50. At most one due point
    // is consumed per message, so 12 V arrives a message late, at 50.
    std::vector<kvq::decode::BusSample> points = {
        {0, 5.0f, 0.1f, false}, {25, 9.0f, 0.2f, false}, {30, 12.0f, 0.3f, false}};
    controller.setBusList(&points);
    for (qint64 s : {10, 20, 40, 50}) {
        feed(s, 1, {"Preamble"});
        feed(s + 5, 6, {"EOP"});
    }
    auto list = messages();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].vbus, 5.0f);
    EXPECT_EQ(list[1].vbus, 5.0f); // 25 not yet due
    EXPECT_EQ(list[2].vbus, 9.0f); // both 25 and 30 are due: one per message
    EXPECT_EQ(list[3].vbus, 12.0f);
}

// A 2 MHz capture store with a session ready to decode it.
class DecodeRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kvqtest::ensureRuntime());
        store.setMemoryDir(cache.path());
        store.setRate(2000);
        // The session comes first and the sample rate is set on it. The tests below set the rate
        // again after each new session.
        ASSERT_TRUE(controller.initSession());
        controller.setSampleRate(2000000);
    }
    QTemporaryDir cache;
    Segment store;
    DecodeController controller;
};

TEST_F(DecodeRun, ShortMemoryKeepsTheRunFromStarting)
{
    // Counts outOfMemory signals. The queued connection runs the counter in the test thread while
    // events are processed below.
    int shortages = 0;
    QObject::connect(
        &controller, &DecodeController::outOfMemory, qApp, [&] { ++shortages; }, Qt::QueuedConnection);
    // Reported free memory is forced to 100 MiB so the run refuses to start.
    kvq::platform::setAvailableMemoryOverride(100ll << 20);
    QMetaObject::invokeMethod(
        &controller, [&] { controller.decodeSegment(&store); }, Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    while (shortages == 0 && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The override is cleared before any check can end the test, so later tests see real memory
    // again.
    kvq::platform::setAvailableMemoryOverride(-1);
    controller.waitDecodeStopped();
    EXPECT_EQ(shortages, 1);
    EXPECT_EQ(controller.lastRunEnd(), DecodeController::RunEnd::OutOfMemory);
    EXPECT_EQ(controller.runState(), DecodeController::Idle);
}

TEST_F(DecodeRun, StopEndsALiveRunWaitingForSamples)
{
    // 8 Mi samples of idle line; the run then waits for more.
    const std::vector<std::uint8_t> bytes(1 << 20, 0);
    ASSERT_EQ(store.writeBytes(0, 0, bytes.data(), qint64(bytes.size()), true), Segment::WriteOk);
    QMetaObject::invokeMethod(
        &controller, [&] { controller.decodeSegment(&store); }, Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    while (controller.runState() != DecodeController::Running && timer.elapsed() < 10000)
        QThread::msleep(1);
    ASSERT_EQ(controller.runState(), DecodeController::Running);
    controller.stopDecode();
    controller.waitDecodeStopped();
    EXPECT_EQ(controller.runState(), DecodeController::Idle);
    EXPECT_EQ(controller.lastRunEnd(), DecodeController::RunEnd::Stopped);
    // A new session decodes again afterwards.
    EXPECT_TRUE(controller.initSession());
}

// A capture that has ended is decoded to its end, and the run says it finished.
TEST_F(DecodeRun, AFinishedCaptureEndsTheRunAsFinished)
{
    const std::vector<std::uint8_t> bytes(1 << 16, 0);
    ASSERT_EQ(store.writeBytes(0, 0, bytes.data(), qint64(bytes.size()), true), Segment::WriteOk);
    EXPECT_EQ(controller.lastRunEnd(), DecodeController::RunEnd::None);
    QMetaObject::invokeMethod(
        &controller, [&] { controller.decodeSegment(&store); }, Qt::QueuedConnection);
    // Marks the capture as ended, so the run finishes at the last sample instead of waiting for
    // more.
    controller.finishDecode();
    QElapsedTimer timer;
    timer.start();
    while (controller.lastRunEnd() == DecodeController::RunEnd::None && timer.elapsed() < 10000)
        QThread::msleep(1); // a hang guard
    controller.waitDecodeStopped();
    EXPECT_EQ(controller.lastRunEnd(), DecodeController::RunEnd::Finished);
    // 65536 bytes give 524288 samples, and every one must be decoded.
    EXPECT_EQ(controller.decodedSamples(), qint64(bytes.size()) * 8);
}

// A live run waits for the capture to grow: what arrives while it waits is
// decoded, and a clear of the capture lets the run go instead of leaving the
// clear waiting for the run's hold.
TEST_F(DecodeRun, ALiveRunTakesWhatArrivesAndLetsGoOfAClearedCapture)
{
    const std::vector<std::uint8_t> idle(1 << 20, 0);
    ASSERT_EQ(store.writeBytes(0, 0, idle.data(), qint64(idle.size()), true), Segment::WriteOk);
    QMetaObject::invokeMethod(
        &controller, [&] { controller.decodeSegment(&store); }, Qt::QueuedConnection);
    // The run has taken all 8388608 idle samples and is now waiting for more.
    ASSERT_TRUE(kvqtest::waitUntil([&] {
        return controller.runState() == DecodeController::Running &&
               controller.decodedSamples() == qint64(idle.size()) * 8;
    }));

    // A second of line with one negotiation, in report-sized pieces.
    kvq::emulator::PdTraffic line{kvq::emulator::PdTrafficConfig{}};
    std::vector<std::uint8_t> piece(250);
    qint64 at = qint64(idle.size());
    // 2000000 / 8 / 250 = 1000 pieces, so 250000 bytes or one second at 2 MHz, appended after the
    // idle bytes.
    for (int i = 0; i < 2000000 / 8 / 250; ++i, at += qint64(piece.size())) {
        line.fill(piece.data(), piece.size());
        ASSERT_EQ(store.writeBytes(0, at, piece.data(), qint64(piece.size()), true), Segment::WriteOk);
    }
    ASSERT_EQ(line.burstsStarted(), 1u);
    EXPECT_TRUE(kvqtest::waitUntil([&] { return controller.decodedSamples() == at * 8; }));
    // One full burst is 16 messages.
    EXPECT_GE(controller.messageCount(), 16u);

    // The clear runs on its own thread so that if it blocked on the run's hold, the test would see
    // a timeout instead of hanging.
    auto cleared = std::async(std::launch::async, [&] { store.clearCapture(); });
    if (cleared.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        controller.stopDecode(); // lets the clear end, so that the test can
        FAIL() << "the clear waited for the run";
    }
    controller.waitDecodeStopped();
    EXPECT_EQ(controller.runState(), DecodeController::Idle);
}

// A second analysis start during a live decode makes a new session: the run
// of the old one ends first instead of decoding on a destroyed session.
TEST_F(DecodeRun, NewSessionDuringALiveRunStopsTheRunFirst)
{
    const std::vector<std::uint8_t> bytes(1 << 20, 0);
    ASSERT_EQ(store.writeBytes(0, 0, bytes.data(), qint64(bytes.size()), true), Segment::WriteOk);
    QMetaObject::invokeMethod(
        &controller, [&] { controller.decodeSegment(&store); }, Qt::QueuedConnection);
    ASSERT_TRUE(kvqtest::waitUntil([&] { return controller.runState() == DecodeController::Running; }));
    // Making the session while the run is live must end that run before returning, as the Idle
    // state checked next shows.
    ASSERT_TRUE(controller.initSession());
    EXPECT_EQ(controller.runState(), DecodeController::Idle);
    // The new session needs its rate set again before it decodes.
    controller.setSampleRate(2000000);
    EXPECT_TRUE(controller.decodeToEnd(&store, 20000)); // the new session decodes
}

// A loaded capture whose length is no multiple of 8 is decoded to its last sample.
TEST_F(DecodeRun, LoadedCaptureIsDecodedToItsLastSample)
{
    const std::vector<std::uint8_t> bytes(1 << 17, 0);
    // The bytes are written with false as the last argument, unlike the live writes elsewhere.
    ASSERT_EQ(store.writeBytes(0, 0, bytes.data(), qint64(bytes.size()), false), Segment::WriteOk);
    // 131072 bytes times 8, less 5, is 1048571 samples: not a multiple of 8, so the last byte is
    // only partly used.
    const qint64 samples = qint64(bytes.size()) * 8 - 5;
    store.setSampleCount(samples, 0, false);
    EXPECT_TRUE(controller.decodeToEnd(&store, 20000));
    EXPECT_EQ(controller.decodedSamples(), samples);
}

} // namespace

namespace {

// A day of idle line with three exchanges far apart decodes in moments (a
// sample-by-sample walk of the idle took many minutes), and every message
// keeps the sample and time it has when its exchange is decoded alone.
TEST(LongCapture, IdleStretchesCostNothingAndMessagesKeepTheirPlaces)
{
    ASSERT_TRUE(kvqtest::ensureRuntime());
    // The capture provides one short exchange, written alone or placed three times in a long idle
    // capture.
    const kvqtest::FarCapture capture;
    QTemporaryDir cache;
    std::vector<PdMessage> alone;
    {
        // The near store and its controller go out of scope before the long decode, so that decode
        // shares nothing with them.
        Segment near;
        near.setMemoryDir(cache.path() + "/near");
        capture.writeNear(near);
        DecodeController controller;
        alone = kvqtest::decodeAll(controller, near);
    }
    ASSERT_EQ(alone.size(), 2u);
    ASSERT_EQ(alone[0].name, QStringLiteral("Source_Capabilities"));
    ASSERT_EQ(alone[1].name, QStringLiteral("GOOD CRC"));

    Segment far;
    far.setMemoryDir(cache.path() + "/far");
    capture.writeFar(far);
    DecodeController controller;
    ASSERT_TRUE(controller.initSession());
    controller.setSampleRate(2000000);
    ASSERT_TRUE(controller.decodeToEnd(&far, 60000)) << "hang guard: the idle day was walked";
    EXPECT_EQ(controller.decodedSamples(), kvqtest::FarCapture::kTotalSamples);
    std::vector<PdMessage> got;
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        got.assign(controller.messages().begin(), controller.messages().end());
    }
    // Each of the three placed exchanges must decode to the same two messages as the exchange
    // decoded alone.
    ASSERT_EQ(got.size(), 3 * alone.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const PdMessage& want = alone[i % alone.size()];
        // A byte offset holds 8 samples, so each copy's start is its start when decoded alone plus
        // its place in bytes times 8.
        const qint64 start = want.startSample + capture.placesInBytes[i / alone.size()] * 8;
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].name, want.name);
        EXPECT_EQ(got[i].raw, want.raw);
        EXPECT_EQ(got[i].note, want.note);
        EXPECT_EQ(got[i].startSample, start);
        // At 2 MHz, one millisecond is 2000 samples.
        EXPECT_EQ(got[i].time, qint64(double(start) / 2000.0));
        ASSERT_EQ(got[i].items.size(), want.items.size());
        for (int k = 0; k < want.items.size(); ++k)
            EXPECT_EQ(got[i].items[k].startSample, want.items[k].startSample + start - want.startSample);
    }
    // 85000000 ms is about 23.6 hours, close to the 86400000 ms of a day.
    EXPECT_GT(got.back().time, 85000000); // the last exchange near the end of the day
}

} // namespace
