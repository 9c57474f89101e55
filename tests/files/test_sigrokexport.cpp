// sigrok sessions written by us: read back by our own reader sample for
// sample, and by sigrok-cli with the USB-PD decoder Debian ships, which must
// find the same packets in our export as in the original capture.

#include "files/busfile.h"
#include "files/sigrokexport.h"
#include "files/sigrokfile.h"
#include "testsupport.h"
#include "waveform/segment.h"
#include "waveform/waveformdata.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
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

} // namespace
