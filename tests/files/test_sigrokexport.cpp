// sigrok sessions written by us: read back by our own reader sample for
// sample, and by sigrok-cli with the USB-PD decoder Debian ships, which must
// find the same packets in our export as in the original capture.

#include "filejob.h"
#include "files/busfile.h"
#include "files/sigrokexport.h"
#include "files/sigrokfile.h"
#include "testsupport.h"
#include "waveform/segment.h"
#include "waveform/waveformdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <shared_mutex>
#include <sys/resource.h>

using kvq::files::SigrokBusPoint;
using kvq::files::SigrokExport;
using kvq::waveform::Segment;
using kvq::waveform::WaveformData;

namespace {

const QString kCaptures = QStringLiteral(KVQ_SOURCE_DIR "/tests/decode/data/captures/");

struct Capture {
    const char* name;
    const char* probe; // the line with the traffic
};
const Capture kCaptureFiles[] = {
    {"apple_power_brick", "CC1"},
    {"power_supply_20V", "CC1"},
    {"thinkpad_yoga_370-aukey_45w", "CC2"},
    {"zy12pds_sink_module-65w_noname_supply", "CC1"},
};

bool haveSigrokCli()
{
    return !QStandardPaths::findExecutable(QStringLiteral("sigrok-cli")).isEmpty();
}

// sigrok-cli's output for `args`, with Debian's own decoders. Its analog
// output module (0.7.2) ends with a failed assertion and exit status 1
// after printing everything: there only the output is judged.
QByteArray sigrokCli(const QStringList& args, bool checkExit = true)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("SIGROKDECODE_DIR"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("sigrok-cli"), args);
    EXPECT_TRUE(p.waitForFinished(120000)) << "hang guard";
    if (checkExit) {
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    return p.readAllStandardOutput();
}

// The stock decoder's packets that no warning overlaps (a bad CRC is one):
// "start-end (rN) ROLE[id]: NAME", one a line.
QStringList stockPackets(const QString& session, const QString& probe)
{
    const QByteArray out =
        sigrokCli({"-i", session, "-P", "usb_power_delivery:cc1=" + probe, "-A",
                   "usb_power_delivery=type:src:snk:warnings", "--protocol-decoder-samplenum"});
    static const QRegularExpression line(QStringLiteral("^(\\d+)-(\\d+) usb_power_delivery-1: (.*)$"));
    struct Item {
        qint64 start, end;
        QString text;
    };
    std::vector<Item> packets, warnings;
    for (const QByteArray& raw : out.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
        if (!m.hasMatch())
            continue;
        Item item{m.captured(1).toLongLong(), m.captured(2).toLongLong(), m.captured(3)};
        (item.text.startsWith(QLatin1String("(r")) ? packets : warnings).push_back(item);
    }
    QStringList valid;
    for (const Item& p : packets) {
        const bool warned = std::any_of(warnings.begin(), warnings.end(),
                                        [&](const Item& w) { return w.start < p.end && w.end > p.start; });
        if (!warned)
            valid << QStringLiteral("%1-%2 %3").arg(p.start).arg(p.end).arg(p.text);
    }
    return valid;
}

class SigrokExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        store.setMemoryDir(tmp.path() + "/buffers");
        back.setMemoryDir(tmp.path() + "/back");
    }
    QTemporaryDir tmp;
    Segment store;
    Segment back;
};

// Each shared capture, opened, written and opened again, is the same line
// sample for sample at the same rate, on one logic channel "CC".
TEST_F(SigrokExportTest, SharedCapturesComeBackSampleForSample)
{
    for (const Capture& c : kCaptureFiles) {
        SCOPED_TRACE(c.name);
        const QString original = kCaptures + c.name + ".sr";
        const kvq::files::SigrokImport in = kvq::files::importSigrokSession(original, c.probe, store);
        ASSERT_TRUE(in.ok) << in.error.toStdString();
        const QString path = tmp.path() + "/" + c.name + ".sr";
        const SigrokExport out = kvq::files::exportCaptureSigrok(path, store, {}, original);
        ASSERT_TRUE(out.ok) << out.error.toStdString();
        EXPECT_EQ(out.samples, in.samples);
        EXPECT_EQ(out.rateHz, in.rateHz);

        const kvq::files::SigrokImport again = kvq::files::importSigrokSession(path, QString(), back);
        ASSERT_TRUE(again.ok) << again.error.toStdString();
        EXPECT_EQ(again.probes, QStringList{"CC"});
        EXPECT_EQ(again.rateHz, in.rateHz);
        ASSERT_EQ(back.sampleCount(0, false), store.sampleCount(0, false));
        qint64 differ = 0, first = -1;
        for (qint64 s = 0; s < store.sampleCount(0, false); ++s)
            if (store.levelAt(s, 0, false) != back.levelAt(s, 0, false)) {
                first = first < 0 ? s : first;
                ++differ;
            }
        EXPECT_EQ(differ, 0) << "first at sample " << first;
    }
}

// sigrok-cli's own USB-PD decoder finds in our export the packets, at the
// same samples, that it finds in the original capture.
TEST_F(SigrokExportTest, StockDecoderFindsTheSamePacketsInTheExport)
{
    if (!haveSigrokCli())
        GTEST_SKIP() << "sigrok-cli is not installed (scripts/setup installs it)";
    for (const Capture& c : kCaptureFiles) {
        SCOPED_TRACE(c.name);
        const QString original = kCaptures + c.name + ".sr";
        ASSERT_TRUE(kvq::files::importSigrokSession(original, c.probe, store).ok);
        const QString path = tmp.path() + "/" + c.name + ".sr";
        ASSERT_TRUE(kvq::files::exportCaptureSigrok(path, store, {}).ok);
        const QStringList expected = stockPackets(original, c.probe);
        ASSERT_GE(expected.size(), 8);
        EXPECT_EQ(stockPackets(path, "CC"), expected);
    }
}

// The bus values go into "VBUS [V]" and "IBUS [A]" at the capture's rate,
// each held until the next point, NaN where nothing was measured; sigrok-cli
// reads them back as written.
TEST_F(SigrokExportTest, BusValuesBecomeHeldAnalogChannels)
{
    store.setRate(1000); // 1 MHz
    std::vector<std::uint8_t> bits(4000, 0x5a);
    ASSERT_EQ(store.writeBytes(0, 0, bits.data(), qint64(bits.size()), false), Segment::WriteOk);
    store.setSampleCount(32000, 0, false);
    // A bus file's lines: the first at sample 100, a change at 20000 and a
    // line without a measurement at 30000.
    std::vector<kvq::decode::BusSample> file = {
        {100, 5.04f, 0.5f, false}, {20000, 9.01f, 2.25f, false}, {30000, -99999.0f, -99999.0f, false}};
    const std::vector<SigrokBusPoint> points = kvq::files::busPointsOfFile(file, 1000000);
    const QString path = tmp.path() + "/bus.sr";
    const SigrokExport out = kvq::files::exportCaptureSigrok(path, store, points);
    ASSERT_TRUE(out.ok) << out.error.toStdString();

    // The messages a capture was decoded into give the points of the protocol
    // file saved from them: an export from the window is a converted file's.
    const std::vector<kvq::decode::MessageBus> messages = {
        {100, 5.04f, 0.5f}, {5000, 5.04f, 0.5f}, {20000, 9.01f, 2.25f}, {30000, -99999.0f, -99999.0f}};
    const std::vector<SigrokBusPoint> direct = kvq::files::busPointsOfMessages(messages);
    const std::vector<SigrokBusPoint> saved = kvq::files::busPointsOfFile(
        kvq::decode::parseBusFile(QString::fromLatin1(kvq::decode::formatBusFile(messages))), 1000000);
    ASSERT_EQ(direct.size(), messages.size());
    for (qint64 s = 0; s < 32000; s += 50) {
        float a[2], b[2];
        for (const auto& [list, out] : {std::pair{&direct, a}, std::pair{&saved, b}}) {
            auto it = std::upper_bound(list->begin(), list->end(), s,
                                       [](qint64 x, const SigrokBusPoint& p) { return x < p.sample; });
            out[0] = it == list->begin() ? NAN : std::prev(it)->vbus;
            out[1] = it == list->begin() ? NAN : std::prev(it)->ibus;
        }
        for (int k = 0; k < 2; ++k)
            EXPECT_TRUE(a[k] == b[k] || (std::isnan(a[k]) && std::isnan(b[k]))) << s;
    }

    if (!haveSigrokCli())
        GTEST_SKIP() << "sigrok-cli is not installed (scripts/setup installs it)";
    const QByteArray shown = sigrokCli({"-i", path, "--show"});
    EXPECT_TRUE(shown.contains("- CC: logic")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("- VBUS [V]: analog")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("- IBUS [A]: analog")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Samplerate: 1000000")) << shown.toStdString();
    // The analog output lists every sample of one channel, then the next's.
    QStringList vbus, ibus;
    for (const QByteArray& line : sigrokCli({"-i", path, "-O", "analog"}, false).split('\n')) {
        if (line.startsWith("VBUS [V]: "))
            vbus << QString::fromUtf8(line.mid(10)).section(' ', 0, 0);
        else if (line.startsWith("IBUS [A]: "))
            ibus << QString::fromUtf8(line.mid(10)).section(' ', 0, 0);
    }
    ASSERT_EQ(vbus.size(), 32000);
    ASSERT_EQ(ibus.size(), 32000);
    const struct {
        qint64 sample;
        const char *vbus, *ibus;
    } expected[] = {{0, "nan", "nan"},       {99, "nan", "nan"},      {100, "5.04", "0.50"},
                    {19999, "5.04", "0.50"}, {20000, "9.01", "2.25"}, {29999, "9.01", "2.25"},
                    {30000, "nan", "nan"},   {31999, "nan", "nan"}};
    for (const auto& e : expected) {
        EXPECT_EQ(vbus[int(e.sample)], e.vbus) << e.sample;
        EXPECT_EQ(ibus[int(e.sample)], e.ibus) << e.sample;
    }
    // The logic channel is the store's bits, lowest first: 0x5a = 0,1,0,1,1,0,1,0.
    const kvq::files::SigrokImport back1 = kvq::files::importSigrokSession(path, QString(), back);
    ASSERT_TRUE(back1.ok) << back1.error.toStdString();
    for (qint64 s = 0; s < 16; ++s)
        EXPECT_EQ(back.levelAt(s, 0, false), bool((0x5a >> (s % 8)) & 1)) << s;
}

// A live session's measurements on the capture's clock: capture sample s
// lies at origin + s * msPerSample, a measurement covers its sample until
// the next one, and a step with nothing measured (the meter away) is NaN.
TEST_F(SigrokExportTest, StoreMeasurementsLandOnTheCaptureClock)
{
    WaveformData rec;
    rec.setRate(20); // one measurement every 50 ms
    // 1000, 1050, ..., 1200 ms, then the meter away until 3200 ms.
    for (qint64 t : {1000, 1050, 1100, 1150, 1200, 3200, 3250})
        ASSERT_TRUE(rec.appendStoredSample(5.0 + t / 1000.0, t / 10000.0, 0, 0, 0, 0, 0, 0, 0, 0, t));
    ASSERT_EQ(rec.gaps().size(), 1u);
    // A 1 kHz capture that starts at 1030 ms: sample s is at 1030 + s ms.
    const std::vector<SigrokBusPoint> points = kvq::files::busPointsOfStore(rec, 1030.0, 1.0);
    struct {
        qint64 sample;
        float vbus; // NaN: not measured
    } expected[] = {
        {0, 6.0f},     // the 1000 ms measurement still covers 1030 ms
        {19, 6.0f},    // 1049 ms
        {20, 6.05f},   // 1050 ms
        {170, 6.2f},   // 1200 ms, the last before the gap
        {219, 6.2f},   // 1249 ms: within its step
        {221, NAN},    // 1251 ms: past it, the meter was away
        {2169, NAN},   // 3199 ms
        {2170, 8.2f},  // 3200 ms
        {2269, 8.25f}, // 3299 ms
        {2271, NAN},   // 3301 ms: after the last measurement's step
    };
    for (const auto& e : expected) {
        auto it = std::upper_bound(points.begin(), points.end(), e.sample,
                                   [](qint64 s, const SigrokBusPoint& p) { return s < p.sample; });
        ASSERT_NE(it, points.begin()) << e.sample;
        const float got = std::prev(it)->vbus;
        if (std::isnan(e.vbus))
            EXPECT_TRUE(std::isnan(got)) << e.sample << ": " << got;
        else
            EXPECT_FLOAT_EQ(got, e.vbus) << e.sample;
    }
    // Without a clock there is nothing to place.
    EXPECT_TRUE(kvq::files::busPointsOfStore(rec, std::nan(""), 1.0).empty());
}

// The little-endian float32 samples of a WAV file that sigrok-cli wrote:
// channel after channel within a frame.
struct Wav {
    int channels = 0;
    quint32 rate = 0;
    std::vector<float> samples;
};
Wav readWav(const QByteArray& bytes)
{
    Wav wav;
    const auto u16 = [&](int at) { return quint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8); };
    const auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    int at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        if (id == "fmt ") {
            wav.channels = u16(at + 10);
            wav.rate = u32(at + 12);
        } else if (id == "data") {
            for (int p = at + 8; p + 4 <= bytes.size(); p += 4) {
                const quint32 bits = u32(p);
                float f;
                std::memcpy(&f, &bits, 4);
                wav.samples.push_back(f);
            }
            break;
        }
        at += 8 + int(u32(at + 4));
    }
    return wav;
}

// A recording becomes one analog channel per quantity, named with its unit,
// at its own rate; sigrok-cli reads every value back bit for bit, and the
// gap where the meter was away as NaN.
TEST_F(SigrokExportTest, RecordingComesBackThroughSigrokCli)
{
    WaveformData rec;
    rec.setRate(20);
    std::vector<qint64> times;
    for (qint64 t = 0; t < 2000; t += 50)
        times.push_back(t);
    for (qint64 t = 4000; t < 4500; t += 50) // after 2 s away
        times.push_back(t);
    for (size_t i = 0; i < times.size(); ++i) {
        const double k = double(i);
        ASSERT_TRUE(rec.appendStoredSample(5 + k / 7, 0.1 + k / 13, 0.5 + k / 3, 0.6, 0.01 * k, 1.68, 0.02,
                                           50 + k, 0.001 * k, 0.0002 * k, times[i]));
    }
    const QString path = tmp.path() + "/recording.sr";
    const SigrokExport out = kvq::files::exportRecordingSigrok(path, rec);
    ASSERT_TRUE(out.ok) << out.error.toStdString();
    EXPECT_EQ(out.rateHz, 20u);
    EXPECT_EQ(out.samples, 90); // 0 .. 4450 ms in 50 ms steps

    if (!haveSigrokCli())
        GTEST_SKIP() << "sigrok-cli is not installed (scripts/setup installs it)";
    const QByteArray shown = sigrokCli({"-i", path, "--show"});
    for (const char* name : {"VBUS [V]", "IBUS [A]", "Power [W]", "D+ [V]", "D- [V]", "CC1 [V]", "CC2 [V]",
                             "Resistance [Ohm]", "Energy [Wh]", "Capacity [Ah]"})
        EXPECT_TRUE(shown.contains(QByteArray("- ") + name + ": analog")) << name << "\n"
                                                                          << shown.toStdString();
    EXPECT_TRUE(shown.contains("Samplerate: 20\n")) << shown.toStdString();

    const QString wavPath = tmp.path() + "/recording.wav";
    sigrokCli({"-i", path, "-O", "wav", "-o", wavPath});
    const Wav wav = readWav(kvqtest::readAll(wavPath));
    ASSERT_EQ(wav.channels, 10);
    EXPECT_EQ(wav.rate, 20u);
    ASSERT_EQ(wav.samples.size(), size_t(90 * 10));
    std::shared_lock<std::shared_mutex> lock(rec.lock());
    size_t recorded = 0;
    for (qint64 n = 0; n < 90; ++n) {
        const qint64 t = n * 50;
        const bool present = recorded < times.size() && times[recorded] == t;
        for (int c = 0; c < 10; ++c) {
            const float got = wav.samples[size_t(n * 10 + c)];
            if (present)
                EXPECT_EQ(got, rec.values(c)[recorded]) << "t " << t << " channel " << c;
            else
                EXPECT_TRUE(std::isnan(got)) << "t " << t << " channel " << c << ": " << got;
        }
        recorded += present;
    }
    EXPECT_EQ(recorded, times.size());
}

// An export never replaces the file its data came from (through a link
// neither), and one stopped on request leaves nothing.
TEST_F(SigrokExportTest, RefusesItsSourceAndLeavesNothingWhenStopped)
{
    const QString original = kCaptures + "apple_power_brick.sr";
    const QString source = tmp.path() + "/source.sr";
    ASSERT_TRUE(QFile::copy(original, source));
    ASSERT_TRUE(QFile::link(source, tmp.path() + "/link.sr"));
    ASSERT_TRUE(kvq::files::importSigrokSession(source, "CC1", store).ok);
    const QByteArray before = kvqtest::readAll(source);
    for (const QString& target : {source, tmp.path() + "/link.sr", tmp.path() + "/./source.sr"}) {
        const SigrokExport refused = kvq::files::exportCaptureSigrok(target, store, {}, source);
        EXPECT_FALSE(refused.ok) << target.toStdString();
        EXPECT_FALSE(refused.error.isEmpty());
        EXPECT_EQ(kvqtest::readAll(source), before);
        EXPECT_TRUE(QFileInfo(tmp.path() + "/link.sr").isSymLink());
    }
    WaveformData rec;
    ASSERT_TRUE(rec.appendStoredSample(5, 1, 5, 0, 0, 0, 0, 5, 0, 0, 0));
    EXPECT_FALSE(kvq::files::exportRecordingSigrok(source, rec, source).ok);
    EXPECT_EQ(kvqtest::readAll(source), before);

    int calls = 0;
    const SigrokExport stopped = kvq::files::exportCaptureSigrok(
        tmp.path() + "/stopped.sr", store, {}, QString(), [&](double) { return ++calls < 3; });
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(QDir(tmp.path()).entryList({"*stopped*"}, QDir::Files | QDir::Hidden), QStringList());
}

// A disk that fills up (here: a file size limit) at any point of the
// export is a failure that leaves the old file as it was and nothing beside it.
TEST_F(SigrokExportTest, AFullDiskIsAFailureThatLeavesTheOldFile)
{
    store.setRate(4000);
    std::vector<std::uint8_t> bytes(2 << 20);
    std::uint32_t x = 12345;
    for (std::uint8_t& b : bytes) { // a busy line: the export does not compress to nothing
        x = x * 1664525u + 1013904223u;
        b = std::uint8_t(x >> 24);
    }
    ASSERT_EQ(store.writeBytes(0, 0, bytes.data(), qint64(bytes.size()), true), Segment::WriteOk);
    store.setSampleCount(qint64(bytes.size()) * 8, 0, false);
    const std::vector<SigrokBusPoint> bus = {{0, 5.0f, 1.0f}, {1000000, 9.0f, 2.0f}};
    QDir().mkpath(tmp.path() + "/target");
    const QString file = tmp.path() + "/target/capture.sr";
    ASSERT_TRUE(kvqtest::writeAll(file, "the old session"));
    // At the archive's start, in the first member, in a later one.
    for (rlim_t limit : {rlim_t(10), rlim_t(64 << 10), rlim_t(2 << 20)}) {
        SCOPED_TRACE(limit);
        struct rlimit before {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = before;
        limited.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const SigrokExport failed = kvq::files::exportCaptureSigrok(file, store, bus);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(failed.ok);
        EXPECT_FALSE(failed.error.isEmpty());
        EXPECT_EQ(kvqtest::readAll(file), "the old session");
        EXPECT_EQ(QDir(tmp.path() + "/target").entryList(QDir::Files | QDir::Hidden),
                  QStringList{"capture.sr"});
    }
    const SigrokExport saved = kvq::files::exportCaptureSigrok(file, store, bus);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    ASSERT_TRUE(kvq::files::importSigrokSession(file, QString(), back).ok);
    EXPECT_EQ(back.sampleCount(0, false), store.sampleCount(0, false));
}

// The file worker saves a recording given a ".sr" name as a session, with
// its progress; a failure's log line says why.
TEST_F(SigrokExportTest, TheFileWorkerSavesASessionAndSaysWhyNot)
{
    WaveformData rec;
    for (qint64 t = 0; t < 5000; ++t)
        ASSERT_TRUE(rec.appendStoredSample(5, 1, 5, 0, 0, 0, 0, 5, 0, 0, t));
    kvq::files::ThreadWork worker;
    const QString path = tmp.path() + "/saved.sr";
    const kvqtest::FileJob saved = kvqtest::runFileJob(worker, true, path, &rec, 1);
    ASSERT_TRUE(saved.done()) << ::testing::PrintToString(saved.result.outcome);
    EXPECT_GT(saved.progress, 1);
    EXPECT_DOUBLE_EQ(saved.lastProgress, 1.0);
    // A session, not an SQLite file under its name.
    EXPECT_TRUE(kvqtest::readAll(path).startsWith("PK\x03\x04"));
    if (haveSigrokCli()) {
        const QByteArray shown = sigrokCli({"-i", path, "--show"});
        EXPECT_TRUE(shown.contains("Samplerate: 1000\n")) << shown.toStdString();
        EXPECT_TRUE(shown.contains("Analog sample count: 5000")) << shown.toStdString();
    }

    WaveformData empty;
    const kvqtest::FileJob failed = kvqtest::runFileJob(worker, true, tmp.path() + "/empty.sr", &empty, 1);
    EXPECT_EQ(failed.result.outcome, kvq::files::FileOutcome::WriteFailed);
    const QVector<kvq::files::FileLogLine> lines = kvq::files::ThreadWork::logLines(failed.result);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].text, "保存波形文件：写入文件失败 (没有可导出的波形数据。)");
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/empty.sr"));
}

// A recording whose times spread it over more samples than a session is
// worth (here a stray time stamp 58 days on, at 1 ms steps) is refused at
// once instead of being written for hours.
TEST_F(SigrokExportTest, ARecordingSpreadTooFarIsRefusedAtOnce)
{
    WaveformData rec;
    ASSERT_TRUE(rec.appendStoredSample(5, 1, 5, 0, 0, 0, 0, 5, 0, 0, 0));
    ASSERT_TRUE(rec.appendStoredSample(5, 1, 5, 0, 0, 0, 0, 5, 0, 0, 1));
    ASSERT_TRUE(rec.appendStoredSample(5, 1, 5, 0, 0, 0, 0, 5, 0, 0, 5'000'000'001));
    const QString path = tmp.path() + "/far.sr";
    const SigrokExport refused = kvq::files::exportRecordingSigrok(path, rec);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.contains("5000000002")) << refused.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    // The span before the stray sample exports.
    EXPECT_TRUE(kvq::files::exportRecordingSigrok(path, rec, QString(), 0, 1).ok);
}

} // namespace
