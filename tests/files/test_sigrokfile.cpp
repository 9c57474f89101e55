#include "base/platform/platform.h"
#include "files/sigrokfile.h"
#include "testsupport.h"
#include "waveform/segment.h"
#include "zipcraft.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kvq::waveform::Segment;
using kvqtest::CraftMember;

namespace {

// Three bytes a sample: CC1 on bit 0 stays low, CC2 on bit 17 toggles every
// ten samples, so CC2 carries the traffic.
const QByteArray kMetadata = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
                             "total probes=24\nsamplerate=4 MHz\nprobe1=CC1\nprobe18=CC2\nunitsize=3\n";

QByteArray samples(qint64 first, qint64 count)
{
    QByteArray out(int(count * 3), '\0');
    for (qint64 i = 0; i < count; ++i)
        if ((first + i) / 10 % 2)
            out[int(i * 3 + 2)] = 0x02;
    return out;
}

class SigrokSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        store.setMemoryDir(tmp.path() + "/buffers");
    }
    QString write(const std::vector<CraftMember>& members)
    {
        const QString path = tmp.path() + "/s" + QString::number(++made) + ".sr";
        EXPECT_TRUE(kvqtest::writeAll(path, kvqtest::craftZip(members)));
        return path;
    }
    QTemporaryDir tmp;
    Segment store;
    int made = 0;
};

// Samples are read whole across the reader's blocks and the file's members
// (a block of 256 KiB is no multiple of three bytes), into more than one
// buffer of the store, and the line with the traffic is found.
TEST_F(SigrokSession, SamplesArriveWholeAcrossMembersAndBuffers)
{
    const qint64 first = Segment::kBufferSamples - 100000;
    const qint64 second = 200003;
    const QString path = write({{"metadata", kMetadata},
                                {"version", "2"},
                                {"logic-1-1", samples(0, first)},
                                {"logic-1-2", samples(first, second)}});
    const kvq::files::SigrokImport scan = kvq::files::scanSigrokSession(path);
    ASSERT_TRUE(scan.ok) << scan.error.toStdString();
    EXPECT_EQ(scan.samples, first + second);
    EXPECT_EQ(scan.busyProbes, QStringList{"CC2"});

    const kvq::files::SigrokImport imported = kvq::files::importSigrokSession(path, QString(), store);
    ASSERT_TRUE(imported.ok) << imported.error.toStdString();
    EXPECT_EQ(imported.probe, "CC2");
    EXPECT_EQ(store.rate(), 4000);
    ASSERT_EQ(store.sampleCount(0, false), first + second);
    for (qint64 s : std::initializer_list<qint64>{0, 9, 10, 19, 20, first - 1, first, first + 7,
                                                  Segment::kBufferSamples - 1, Segment::kBufferSamples,
                                                  first + second - 1})
        EXPECT_EQ(store.levelAt(s, 0, false), s / 10 % 2 == 1) << s;

    // A named probe is taken as it is, even a quiet one.
    ASSERT_TRUE(kvq::files::importSigrokSession(path, "cc1", store).ok);
    EXPECT_EQ(store.sampleCount(0, false), first + second);
    EXPECT_FALSE(store.levelAt(15, 0, false));
}

// Sessions that claim more than they hold, or whose members cannot be taken
// as one contiguous capture, are refused with their reason, quickly and
// without taking memory.
TEST_F(SigrokSession, SessionsThatDoNotAddUpAreRefused)
{
    const QByteArray chunk = samples(0, 3000000);
    QByteArray flipped = chunk;
    flipped[1000] = char(flipped[1000] ^ 0x02);
    const qint64 chunkCrc =
        qint64(crc32(0, reinterpret_cast<const Bytef*>(chunk.constData()), uInt(chunk.size())));
    const qint64 gib = qint64(1) << 30;

    std::vector<CraftMember> shared{{"metadata", kMetadata}, {"logic-1-10", QByteArray(64 << 20, '\0')}};
    for (int n = 11; n < 50; ++n)
        shared.push_back({"logic-1-" + QByteArray::number(n), {}, false, -1, -1, 1});
    std::vector<CraftMember> beyondStore{{"metadata", kMetadata}};
    for (int n = 1; n <= 481; ++n) // 481 GiB at three bytes a sample: beyond the store's 320 blocks
        beyondStore.push_back({"logic-1-" + QByteArray::number(n), "x", false, gib});
    std::vector<CraftMember> lying{{"metadata", kMetadata}};
    for (int n = 1; n <= 100; ++n)
        lying.push_back({"logic-1-" + QByteArray::number(n), chunk.left(999), false, gib - 1});

    struct Case {
        const char* name;
        std::vector<CraftMember> members;
        const char* reason;
    };
    const Case cases[] = {
        {"a gap in the numbering",
         {{"metadata", kMetadata}, {"logic-1-1", chunk}, {"logic-1-3", chunk}},
         "缺少采样数据 logic-1-2"},
        {"forty members on one stream", shared, "共用数据"},
        {"a member beyond 1 GiB",
         {{"metadata", kMetadata}, {"logic-1-1", "xyz", false, gib + 3}},
         "超过 1 GiB"},
        {"a flipped bit",
         {{"metadata", kMetadata}, {"logic-1-1", flipped, true, -1, chunkCrc}},
         "logic-1-1 已损坏（校验和不符）"},
        {"more samples than the store holds", beyondStore, "超出了采集存储的容量"},
        {"sizes the data does not have", lying, "logic-1-1 已损坏（长度与声明不符）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(c.members);
        const qint64 peakBefore = kvq::platform::peakResidentBytes();
        QElapsedTimer clock;
        clock.start();
        const kvq::files::SigrokImport imported = kvq::files::importSigrokSession(path, QString(), store);
        EXPECT_FALSE(imported.ok);
        EXPECT_TRUE(imported.error.contains(QString::fromUtf8(c.reason))) << imported.error.toStdString();
        const kvq::files::SigrokImport scan = kvq::files::scanSigrokSession(path);
        EXPECT_FALSE(scan.ok);
        EXPECT_EQ(scan.error, imported.error);
        EXPECT_EQ(store.sampleCount(0, false), 0);
        // Hang and memory guards, generous: a refusal reads little or nothing.
        EXPECT_LT(clock.elapsed(), 60000);
        EXPECT_LT(kvq::platform::peakResidentBytes() - peakBefore, qint64(500) << 20);
    }
}

} // namespace
