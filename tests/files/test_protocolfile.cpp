#include "files/protocolfile.h"
#include "files/ziphelper.h"
#include "testsupport.h"
#include "waveform/segment.h"
#include "zipcraft.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>

#include <sys/resource.h>

using kvq::waveform::Segment;
using kvq::files::ZipHelper;

namespace {

class ProtocolFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        store.setMemoryDir(tmp.path() + "/buffers");
    }
    // A protocol file made of `members` (name -> contents; a name ending in
    // "/" is a directory).
    QString makeFile(const std::map<QString, QByteArray>& members)
    {
        const QString dir = tmp.path() + "/src" + QString::number(++made);
        QDir().mkpath(dir);
        for (const auto& m : members) {
            if (m.first.endsWith('/')) {
                QDir().mkpath(dir + '/' + m.first);
                continue;
            }
            QDir().mkpath(QFileInfo(dir + '/' + m.first).absolutePath());
            EXPECT_TRUE(kvqtest::writeAll(dir + '/' + m.first, m.second));
        }
        const QString file = dir + ".kvqcc";
        ZipHelper zip;
        EXPECT_TRUE(zip.compressDir(dir, file));
        return file;
    }
    kvq::files::ProtocolFileResult read(const QString& file)
    {
        bus.clear();
        return kvq::files::readProtocolFile(store, file, tmp.path() + "/cache", &bus);
    }

    QTemporaryDir tmp;
    Segment store;
    std::vector<kvq::decode::BusSample> bus;
    int made = 0;
};

TEST_F(ProtocolFile, DamagedFilesEndWithTheirMessage)
{
    const QByteArray rate = "SamplingFrequency=2000\r\n";
    const QString missingTop = makeFile({{"0/channel.ini", "0\r\n8\r\n"}});
    QFile::copy(missingTop, tmp.path() + "/cut.kvqcc");
    const QString truncated = tmp.path() + "/half.kvqcc";
    kvqtest::writeAll(truncated, kvqtest::readAll(makeFile({{"channel.ini", rate}})).left(40));
    kvqtest::writeAll(tmp.path() + "/text.kvqcc", "not an archive");

    struct Case {
        QString file;
        QString message;
    };
    const Case cases[] = {
        {missingTop, "加载工程异常，错误信息:通道配置文件缺失。"},
        {truncated, "加载工程异常，错误信息:解压缩文件失败。"},
        {tmp.path() + "/text.kvqcc", "加载工程异常，错误信息:解压缩文件失败。"},
        {tmp.path() + "/absent.kvqcc", "加载工程异常，错误信息:解压缩文件失败。"},
    };
    for (const Case& c : cases) {
        const kvq::files::ProtocolFileResult result = read(c.file);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
    }
}

TEST_F(ProtocolFile, MissingChannelsAreSkippedWithAWarning)
{
    struct Case {
        std::map<QString, QByteArray> members;
        QString warning;
    };
    const Case cases[] = {
        {{{"channel.ini", "SamplingFrequency=2000\r\n"}, {"bus.ini", ""}}, "缺失通道0数据目录，已经跳过。\n"},
        {{{"channel.ini", "SamplingFrequency=2000\r\n"}, {"0/", ""}}, "读取通道0配置文件失败，已经跳过。\n"},
    };
    for (const Case& c : cases) {
        const kvq::files::ProtocolFileResult result = read(makeFile(c.members));
        EXPECT_TRUE(result.ok) << result.message.toStdString();
        EXPECT_EQ(result.warnings, QStringList{c.warning});
        EXPECT_EQ(store.sampleCount(0, false), 0);
        EXPECT_EQ(store.rate(), 2000);
    }
}

// Constant blocks need no buffer files; foreign file names are passed over; a
// short buffer file reads as far as it goes.
TEST_F(ProtocolFile, BlocksAndBuffersAsRecorded)
{
    const QByteArray all = QByteArray::number(~quint64(0));
    QByteArray short0(100, char(0xA5));
    const QString file = makeFile({
        {"channel.ini", "SamplingFrequency=4000\r\n"},
        {"bus.ini", "sample=10,vbus=5.000,ibus=0.500\r\n00:00:01.500,9.000V/1.000A\r\nrubbish"},
        {"0/channel.ini", "0\r\n" + QByteArray::number(qlonglong(2 * Segment::kBlockSamples)) + "\r\n" +
                              QByteArray::number(~quint64(0) - 1) +
                              ",0\r\n" +                         // block 0: buffer 0 from its file
                              all + ",6148914691236517205\r\n"}, // block 1: constant, levels 1,0,1,0...
        {"0/0-0.bin", short0},
        {"0/9999-0.bin", "x"},
        {"0/0-64.bin", "x"},
        {"0/a-b.bin", "x"},
        {"0/0-1-2.bin", "x"},
    });
    const kvq::files::ProtocolFileResult result = read(file);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.message, "加载协议文件：" + file);
    EXPECT_EQ(store.rate(), 4000);
    EXPECT_EQ(store.sampleCount(0, false), 2 * Segment::kBlockSamples);
    ASSERT_EQ(bus.size(), 2u);
    EXPECT_EQ(bus[0].key, 10);
    EXPECT_TRUE(bus[1].timed);
    EXPECT_EQ(bus[1].key, 1500);
    // 0xA5: bits 1,0,1,0,0,1,0,1 for the first 800 samples, then zeros.
    EXPECT_TRUE(store.levelAt(0, 0, false));
    EXPECT_FALSE(store.levelAt(1, 0, false));
    EXPECT_TRUE(store.levelAt(7, 0, false));
    EXPECT_TRUE(store.levelAt(799, 0, false));
    EXPECT_FALSE(store.levelAt(807, 0, false));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(store.levelAt(Segment::kBlockSamples + k * Segment::kBufferSamples + 5, 0, false),
                  k % 2 == 0)
            << k;
    std::int64_t end = 0;
    EXPECT_EQ(store.dataAt(Segment::kBlockSamples, &end, 0), nullptr); // constant: no bytes behind it
}

// Metadata that a save never writes, or that do not agree with the data
// present, refuse the file with the reason, before the store takes anything.
TEST_F(ProtocolFile, MalformedMetadataIsRefusedWithItsReason)
{
    const QByteArray capacity = QByteArray::number(qlonglong(Segment::kBlocks) * Segment::kBlockSamples);
    const QByteArray oneBuffer = QByteArray::number(qlonglong(Segment::kBufferSamples));
    const QByteArray data(Segment::kBufferBytes, char(0x5A));
    QByteArray manyBlocks;
    for (int j = 0; j <= Segment::kBlocks; ++j)
        manyBlocks += "0,0\r\n";
    struct Case {
        const char* name;
        std::map<QString, QByteArray> changed; // members that differ from a good file
        const char* reason;
    };
    const Case cases[] = {
        {"rate 0", {{"channel.ini", "SamplingFrequency=0\r\n"}}, "采样率“0”无效"},
        {"negative rate", {{"channel.ini", "SamplingFrequency=-2000\r\n"}}, "采样率“-2000”无效"},
        {"absurd rate", {{"channel.ini", "SamplingFrequency=99999999999\r\n"}}, "采样率“99999999999”无效"},
        {"rate not a number", {{"channel.ini", "SamplingFrequency=fast\r\n"}}, "采样率“fast”无效"},
        {"rate twice",
         {{"channel.ini", "SamplingFrequency=2000\r\nSamplingFrequency=4000\r\n"}},
         "采样率重复"},
        {"no rate", {{"channel.ini", "Other=1\r\n"}}, "缺少采样率"},
        {"rate line without =", {{"channel.ini", "SamplingFrequency 2000\r\n"}}, "第 1 行无法识别"},
        {"no count", {{"0/channel.ini", "0\r\n"}}, "缺少起始位置或采样数"},
        {"negative count", {{"0/channel.ini", "0\r\n-8\r\n0,0\r\n"}}, "采样数“-8”无效"},
        {"count beyond any store", {{"0/channel.ini", "0\r\n" + capacity + "1\r\n0,0\r\n"}}, "无效"},
        {"start beyond the count", {{"0/channel.ini", "900\r\n800\r\n0,0\r\n"}}, "起始位置“900”无效"},
        {"start not a number", {{"0/channel.ini", "zero\r\n800\r\n0,0\r\n"}}, "起始位置“zero”无效"},
        {"block line without a comma", {{"0/channel.ini", "0\r\n800\r\n0 0\r\n"}}, "第 3 行不是块记录"},
        {"masks not numbers", {{"0/channel.ini", "0\r\n800\r\nx,y\r\n"}}, "第 3 行不是块记录"},
        {"negative mask", {{"0/channel.ini", "0\r\n800\r\n-1,0\r\n"}}, "第 3 行不是块记录"},
        {"three masks", {{"0/channel.ini", "0\r\n800\r\n1,2,3\r\n"}}, "第 3 行不是块记录"},
        {"more block lines than blocks",
         {{"0/channel.ini", "0\r\n800\r\n" + manyBlocks}},
         "块记录超过 320 行"},
        {"count beyond the buffers present",
         {{"0/channel.ini", "0\r\n" + oneBuffer + "1\r\n0,0\r\n"}},
         "但数据只有 8388608 个采样"},
        {"171.8 G samples behind one buffer",
         {{"0/channel.ini", "0\r\n" + capacity + "\r\n0,0\r\n"}},
         "但数据只有 8388608 个采样"},
        {"a buffer both constant and present",
         {{"0/channel.ini", "0\r\n800\r\n1,1\r\n"}},
         "缓冲区 0-0 既有数据又记为恒定电平"},
        {"bus value not a number",
         {{"bus.ini", "sample=10,vbus=nan,ibus=0.5"}},
         "电流记录文件中有无效的数值"},
        {"bus value absurd", {{"bus.ini", "sample=10,vbus=5,ibus=1e30"}}, "电流记录文件中有无效的数值"},
        {"bus sample beyond any store",
         {{"bus.ini", "sample=" + capacity + "1,vbus=5,ibus=1"}},
         "电流记录文件中有无效的数值"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<QString, QByteArray> members{{"channel.ini", "SamplingFrequency=2000\r\n"},
                                              {"bus.ini", "sample=10,vbus=5.000,ibus=0.500"},
                                              {"0/channel.ini", "0\r\n800\r\n0,0\r\n"},
                                              {"0/0-0.bin", data}};
        for (const auto& m : c.changed)
            members[m.first] = m.second;
        const kvq::files::ProtocolFileResult result = read(makeFile(members));
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.message.startsWith("加载工程异常，错误信息:")) << result.message.toStdString();
        EXPECT_TRUE(result.message.contains(QString::fromUtf8(c.reason))) << result.message.toStdString();
        EXPECT_TRUE(bus.empty());
        EXPECT_EQ(store.sampleCount(0, false), 0);
        store.clearCapture();
    }

    // Constant blocks may stand for their samples: the whole store in a few lines.
    QByteArray constant = "0\r\n" + capacity + "\r\n";
    for (int j = 0; j < Segment::kBlocks; ++j)
        constant += QByteArray::number(~quint64(0)) + ",0\r\n";
    const kvq::files::ProtocolFileResult whole =
        read(makeFile({{"channel.ini", "SamplingFrequency=2000\r\n"}, {"0/channel.ini", constant}}));
    ASSERT_TRUE(whole.ok) << whole.message.toStdString();
    EXPECT_EQ(store.sampleCount(0, false), qint64(Segment::kBlocks) * Segment::kBlockSamples);
    store.clearCapture();

    // A buffer that was never written (a capture short of memory for a
    // moment) is a hole that reads low; the count may reach past it. A buffer
    // file of one level is held as constant, without bytes behind it.
    const kvq::files::ProtocolFileResult holed =
        read(makeFile({{"channel.ini", "SamplingFrequency=2000\r\n"},
                       {"0/channel.ini",
                        "0\r\n" + QByteArray::number(qlonglong(4 * Segment::kBufferSamples)) + "\r\n0,0\r\n"},
                       {"0/0-0.bin", data},
                       {"0/0-2.bin", data},
                       {"0/0-3.bin", QByteArray(Segment::kBufferBytes, char(0xFF))}}));
    ASSERT_TRUE(holed.ok) << holed.message.toStdString();
    EXPECT_EQ(store.sampleCount(0, false), 4 * Segment::kBufferSamples);
    EXPECT_FALSE(store.levelAt(Segment::kBufferSamples + 1, 0, false));
    EXPECT_TRUE(store.levelAt(2 * Segment::kBufferSamples + 1, 0, false)); // 0x5A: bit 1 set
    EXPECT_FALSE(store.levelAt(2 * Segment::kBufferSamples + 2, 0, false));
    std::int64_t end = 0;
    EXPECT_NE(store.dataAt(2 * Segment::kBufferSamples, &end, 0), nullptr);
    EXPECT_EQ(store.dataAt(3 * Segment::kBufferSamples, &end, 0), nullptr);
    EXPECT_TRUE(store.levelAt(3 * Segment::kBufferSamples + 12345, 0, false));
}

// Archives made to expand far beyond their size: members on one stream are
// refused; members the reader has no use for are never expanded; a damaged
// buffer is named. Nothing reaches the disk.
TEST_F(ProtocolFile, CraftedArchivesCostNothing)
{
    using kvqtest::CraftMember;
    const QByteArray head = "SamplingFrequency=2000\r\n";
    const QByteArray count = QByteArray::number(qlonglong(4 * Segment::kBufferSamples));
    QByteArray noise(Segment::kBufferBytes, '\0');
    for (int i = 0; i < noise.size(); i += 977)
        noise[i] = char(i);
    QByteArray flipped = noise;
    flipped[4321] = char(flipped[4321] ^ 1);
    std::vector<CraftMember> shared{{"channel.ini", head},
                                    {"0/channel.ini", "0\r\n" + count + "\r\n0,0\r\n"}};
    for (int k = 0; k < 4; ++k)
        shared.push_back({"0/0-" + QByteArray::number(k) + ".bin", noise, false, -1, -1, k == 0 ? -1 : 2});
    std::vector<CraftMember> unused{{"channel.ini", head}, {"0/channel.ini", "0\r\n0\r\n"}};
    for (int n = 0; n < 300; ++n)
        unused.push_back({"1/" + QByteArray::number(n) + ".bin", QByteArray(1 << 20, '\0')});
    struct Case {
        const char* name;
        std::vector<CraftMember> members;
        const char* reason; // empty: opens
    };
    const Case cases[] = {
        {"buffers on one stream", shared, "0/0-1.bin 与 0/0-0.bin 共用数据"},
        {"300 MiB the reader never uses", unused, ""},
        {"a flipped bit in a buffer",
         {{"channel.ini", head},
          {"0/channel.ini", "0\r\n800\r\n0,0\r\n"},
          {"0/0-0.bin", flipped, true, -1,
           qint64(crc32(0, reinterpret_cast<const Bytef*>(noise.constData()), uInt(noise.size())))}},
         "0/0-0.bin 已损坏（校验和不符）"},
        {"a buffer beyond 1 MiB",
         {{"channel.ini", head}, {"0/channel.ini", "0\r\n800\r\n0,0\r\n"}, {"0/0-0.bin", noise + "x"}},
         "0/0-0.bin 过大"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = tmp.path() + "/crafted.kvqcc";
        ASSERT_TRUE(kvqtest::writeAll(file, kvqtest::craftZip(c.members)));
        const kvq::files::ProtocolFileResult result = read(file);
        EXPECT_EQ(result.ok, !*c.reason) << result.message.toStdString();
        EXPECT_TRUE(result.message.contains(QString::fromUtf8(c.reason))) << result.message.toStdString();
        qint64 written = 0;
        QDirIterator it(tmp.path() + "/cache", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            written += QFileInfo(it.next()).size();
        EXPECT_LT(written, 1 << 20);
        store.clearCapture();
    }
}

TEST_F(ProtocolFile, SaveWritesTheStoreAndTheBusChanges)
{
    store.setRate(2000);
    std::vector<std::uint8_t> bytes(3 << 20, 0);
    bytes[5] = 0x3C;                                         // buffer 0 holds data
    std::fill(bytes.begin() + (2 << 20), bytes.end(), 0xFF); // buffer 2 is all high
    ASSERT_EQ(store.writeBytes(0, 0, bytes.data(), qint64(bytes.size()), true), Segment::WriteOk);
    const QString file = tmp.path() + "/out.kvqcc";
    std::vector<kvq::decode::MessageBus> messages = {
        {100, 5.0f, 0.5f}, {200, 5.0f, 0.5f}, {300, 9.0f, 0.5f}, {400, 9.0f, 1.0f}};
    const kvq::files::ProtocolFileResult saved =
        kvq::files::saveProtocolFile(store, messages, file, tmp.path() + "/cache");
    ASSERT_TRUE(saved.ok) << saved.message.toStdString();
    EXPECT_TRUE(
        QDir(tmp.path() + "/cache/save").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    ZipHelper zip;
    ASSERT_TRUE(zip.extractDir(file, tmp.path() + "/look"));
    EXPECT_EQ(kvqtest::readAll(tmp.path() + "/look/channel.ini"), "SamplingFrequency=2000\r\n");
    EXPECT_EQ(kvqtest::readAll(tmp.path() + "/look/bus.ini"),
              "sample=100,vbus=5.000,ibus=0.500\r\nsample=300,vbus=9.000,ibus=0.500\r\n"
              "sample=400,vbus=9.000,ibus=1.000");
    const QList<QByteArray> lines = kvqtest::readAll(tmp.path() + "/look/0/channel.ini").split('\n');
    ASSERT_EQ(lines.size(), 2 + Segment::kBlocks + 1);
    EXPECT_EQ(lines[0], "0\r");
    EXPECT_EQ(lines[1], QByteArray::number(qlonglong(3 * Segment::kBufferSamples)) + "\r");
    EXPECT_EQ(lines[2], "6,4\r"); // buffers 1 and 2 constant, 2 at level 1
    EXPECT_EQ(QDir(tmp.path() + "/look/0").entryList({"*.bin"}), QStringList{"0-0.bin"});
    EXPECT_EQ(QFileInfo(tmp.path() + "/look/0/0-0.bin").size(), Segment::kBufferBytes);

    // No message: an empty bus file; a target that cannot be removed fails and stays.
    ASSERT_TRUE(kvq::files::saveProtocolFile(store, {}, file, tmp.path() + "/cache").ok);
    QDir().mkpath(tmp.path() + "/held/x");
    const kvq::files::ProtocolFileResult held =
        kvq::files::saveProtocolFile(store, {}, tmp.path() + "/held", tmp.path() + "/cache");
    EXPECT_FALSE(held.ok);
    EXPECT_EQ(held.message, "文件被占用，无法删除文件。");
    EXPECT_TRUE(QFileInfo(tmp.path() + "/held/x").isDir());
}

// A save that cannot be completed (here: a file size limit, as on a full
// disk) leaves the existing target as it was and nothing beside it; the next
// save that can replaces it whole.
TEST_F(ProtocolFile, AFailedSaveLeavesTheTargetAsItWas)
{
    store.setRate(2000);
    std::vector<std::uint8_t> bytes(3 << 20);
    std::uint32_t x = 12345;
    for (std::uint8_t& b : bytes) { // incompressible, so the archive is as large as the buffers
        x = x * 1664525u + 1013904223u;
        b = std::uint8_t(x >> 24);
    }
    ASSERT_EQ(store.writeBytes(0, 0, bytes.data(), qint64(bytes.size()), true), Segment::WriteOk);
    QDir().mkpath(tmp.path() + "/target");
    const QString file = tmp.path() + "/target/capture.kvqcc";
    ASSERT_TRUE(kvqtest::writeAll(file, "the old capture"));

    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = 2 << 20; // the buffers fit, the archive does not
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const kvq::files::ProtocolFileResult failed =
        kvq::files::saveProtocolFile(store, {}, file, tmp.path() + "/cache");
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "保存工程异常，错误信息:生成压缩文件失败。");
    EXPECT_EQ(kvqtest::readAll(file), "the old capture");
    EXPECT_EQ(QDir(tmp.path() + "/target").entryList(QDir::Files | QDir::Hidden),
              QStringList{"capture.kvqcc"});

    const kvq::files::ProtocolFileResult saved =
        kvq::files::saveProtocolFile(store, {}, file, tmp.path() + "/cache");
    ASSERT_TRUE(saved.ok) << saved.message.toStdString();
    EXPECT_EQ(QDir(tmp.path() + "/target").entryList(QDir::Files | QDir::Hidden),
              QStringList{"capture.kvqcc"});
    Segment reopened;
    reopened.setMemoryDir(tmp.path() + "/second");
    std::vector<kvq::decode::BusSample> points;
    ASSERT_TRUE(kvq::files::readProtocolFile(reopened, file, tmp.path() + "/cache", &points).ok);
    ASSERT_EQ(reopened.sampleCount(0, false), store.sampleCount(0, false));
    std::int64_t end = 0;
    for (std::int64_t s = 0; s < store.sampleCount(0, false); s = end) {
        const std::uint8_t* a = store.dataAt(s, &end, 0);
        const std::uint8_t* b = reopened.dataAt(s, &end, 0);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(std::memcmp(a, b, size_t(Segment::kBufferBytes)), 0) << s;
    }
}

} // namespace
