#include "files/protocolfile.h"

#include "base/logging.h"
#include "base/wholefile.h"
#include "files/ziphelper.h"
#include "waveform/segment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kvq::files {

namespace {

using waveform::Segment;

// The user's messages of this file.
struct Text {
    Q_DECLARE_TR_FUNCTIONS(ProtocolFile)
};

struct FileError : std::runtime_error {
    explicit FileError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() &&
           file.flush();
}

void writeChannel(Segment& store, int channel, const QString& dir)
{
    if (!QDir().mkpath(dir))
        throw FileError(Text::tr("生成通道%1配置文件失败。").arg(channel));
    QByteArray text;
    text += QByteArray::number(qlonglong(store.startOf(channel))) + "\r\n";
    text += QByteArray::number(qlonglong(store.sampleCount(channel, false))) + "\r\n";
    const std::vector<waveform::BlockRecord>* blocks = store.blocksOf(channel);
    for (int j = 0; blocks && j < int(blocks->size()); ++j) {
        const waveform::BlockRecord& record = (*blocks)[size_t(j)];
        text += QByteArray::number(qulonglong(record.constantMask)) + ',' +
                QByteArray::number(qulonglong(record.levelMask)) + "\r\n";
        for (int k = 0; k < Segment::kBuffersPerBlock; ++k) {
            const std::uint8_t* data = record.data[size_t(k)];
            if (!data)
                continue;
            QFile bin(QStringLiteral("%1/%2-%3.bin").arg(dir).arg(j).arg(k));
            if (!bin.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                bin.write(reinterpret_cast<const char*>(data), Segment::kBufferBytes) !=
                    Segment::kBufferBytes ||
                !bin.flush())
                throw FileError(Text::tr("生成原始文件失败。"));
        }
    }
    if (!writeText(dir + QStringLiteral("/channel.ini"), text))
        throw FileError(Text::tr("生成通道%1配置文件失败。").arg(channel));
}

constexpr qint64 kCapacity = qint64(Segment::kBlocks) * Segment::kBlockSamples;
constexpr int kBuffers = Segment::kBlocks * Segment::kBuffersPerBlock;
// Text members: the top "channel.ini" is one line, a channel's one line per
// block; "bus.ini" one line per bus change (a million changes fit).
constexpr qint64 kMaxRateFile = 64 * 1024;
constexpr qint64 kMaxChannelFile = 1 << 20;
constexpr qint64 kMaxBusFile = qint64(32) << 20;
// No analyser samples the CC line faster than 1 GHz.
constexpr qint64 kMaxRateKHz = 1000 * 1000;
// Bus values beyond these are not measurements (VBUS is at most 48 V).
constexpr float kMaxBusValue = 1000.0f;

// Buffer index (block × 64 + buffer) of a member "<channel>/<j>-<k>.bin", or
// -1 for a name that is not one (such members are passed over).
int bufferIndexOf(const QString& name, const QString& prefix)
{
    if (!name.startsWith(prefix) || !name.endsWith(QLatin1String(".bin")))
        return -1;
    const QStringList parts = name.mid(prefix.size()).chopped(4).split(QLatin1Char('-'));
    if (parts.size() != 2)
        return -1;
    bool okJ = false;
    bool okK = false;
    const int j = parts[0].toInt(&okJ);
    const int k = parts[1].toInt(&okK);
    if (!okJ || !okK || j < 0 || j >= Segment::kBlocks || k < 0 || k >= Segment::kBuffersPerBlock)
        return -1;
    return j * Segment::kBuffersPerBlock + k;
}

// Reads channel `channel` from the archive; a skipped channel adds a warning.
void readChannel(Segment& store, int channel, files::ZipReader& zip, QStringList* warnings)
{
    const QString prefix = QString::number(channel) + QLatin1Char('/');
    const auto& members = zip.members();
    if (std::none_of(members.begin(), members.end(),
                     [&](const files::ZipMember& m) { return m.name.startsWith(prefix); })) {
        warnings->append(Text::tr("缺失通道%1数据目录，已经跳过。").arg(channel) + QLatin1Char('\n'));
        return;
    }
    const files::ZipMember* ini = zip.find(prefix + QStringLiteral("channel.ini"));
    if (!ini) {
        warnings->append(Text::tr("读取通道%1配置文件失败，已经跳过。").arg(channel) + QLatin1Char('\n'));
        return;
    }
    QByteArray text;
    if (!zip.readAll(*ini, kMaxChannelFile, &text))
        throw FileError(zip.error());
    const ChannelFile layout = parseChannelFile(text);
    if (!layout.error.isEmpty())
        throw FileError(Text::tr("通道%1配置文件有误：%2").arg(channel).arg(layout.error));

    // Which buffers the file holds: as data members or as constant buffers of
    // a block line. The count must not reach past them.
    std::vector<const files::ZipMember*> data(size_t(kBuffers), nullptr);
    std::vector<bool> present(size_t(kBuffers), false);
    qint64 dataBytes = 0;
    for (const files::ZipMember& m : members) {
        const int index = bufferIndexOf(m.name, prefix);
        if (index < 0)
            continue;
        data[size_t(index)] = &m;
        present[size_t(index)] = true;
        dataBytes += Segment::kBufferBytes;
    }
    for (size_t block = 0; block < layout.blocks.size(); ++block) {
        const ChannelFile::Block& b = layout.blocks[block];
        for (int k = 0; k < Segment::kBuffersPerBlock; ++k) {
            if (!(b.constantMask >> k & 1))
                continue;
            const size_t index = block * Segment::kBuffersPerBlock + size_t(k);
            if (data[index])
                throw FileError(
                    Text::tr("通道%1的缓冲区 %2-%3 既有数据又记为恒定电平。").arg(channel).arg(block).arg(k));
            present[index] = true;
        }
    }
    // A buffer never written reads low (a capture that once ran short of
    // memory has such holes), but the samples counted must end within the
    // last buffer the file holds.
    qint64 held = 0;
    for (int index = kBuffers - 1; index >= 0 && held == 0; --index)
        if (present[size_t(index)])
            held = qint64(index + 1) * Segment::kBufferSamples;
    if (layout.count > held)
        throw FileError(Text::tr("通道%1记录了 %2 个采样，但数据只有 %3 个采样。")
                            .arg(channel)
                            .arg(layout.count)
                            .arg(held));
    const QString noRoom = files::roomForCapture(store, dataBytes);
    if (!noRoom.isEmpty())
        throw FileError(noRoom);

    bool noMemory = false;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size_t(Segment::kBufferBytes)]);
    for (int index = 0; index < kBuffers && !noMemory; ++index) {
        const files::ZipMember* member = data[size_t(index)];
        if (!member)
            continue;
        std::memset(buffer.get(), 0, size_t(Segment::kBufferBytes));
        qint64 at = 0;
        if (!zip.read(*member, Segment::kBufferBytes, [&](const char* bytes, qint64 n) {
                std::memcpy(buffer.get() + at, bytes, size_t(n));
                at += n;
                return true;
            }))
            throw FileError(Text::tr("读取原始文件失败。") + QLatin1Char(' ') + zip.error());
        // A buffer of one level is recorded as constant straight away: the
        // store never maps a file for it only to find it constant.
        const std::uint8_t first = buffer[0];
        const bool uniform = (first == 0x00 || first == 0xFF) &&
                             std::all_of(buffer.get(), buffer.get() + Segment::kBufferBytes,
                                         [first](std::uint8_t b) { return b == first; });
        const int block = index / Segment::kBuffersPerBlock;
        const quint64 bit = quint64(1) << (index % Segment::kBuffersPerBlock);
        if (uniform)
            store.setConstantBuffers(channel, block, bit, first ? bit : 0);
        else
            noMemory = store.writeBytes(channel, qint64(index) * Segment::kBufferBytes, buffer.get(),
                                        Segment::kBufferBytes, true) != Segment::WriteOk;
    }
    for (size_t block = 0; block < layout.blocks.size(); ++block) {
        const ChannelFile::Block& b = layout.blocks[block];
        if (b.constantMask != 0)
            store.setConstantBuffers(channel, int(block), b.constantMask, b.levelMask);
    }
    store.setSampleCount(layout.count, channel, false);
    store.setStart(channel, layout.start);
    if (noMemory)
        throw FileError(Text::tr("申请内存失败，无法写入数据。"));
}

// A bus value as measured, or the mark of none.
bool plausibleBusValue(float value)
{
    return value == -99999.0f || (std::isfinite(value) && std::fabs(value) <= kMaxBusValue);
}

} // namespace

ChannelFile parseChannelFile(const QByteArray& text)
{
    ChannelFile file;
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines)
        line = line.trimmed();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const auto fail = [&](const QString& why) {
        file.blocks.clear();
        file.error = why;
        return file;
    };
    if (lines.size() < 2)
        return fail(Text::tr("缺少起始位置或采样数。"));
    bool okStart = false;
    bool okCount = false;
    file.start = lines[0].toLongLong(&okStart);
    file.count = lines[1].toLongLong(&okCount);
    if (!okCount || file.count < 0 || file.count > kCapacity)
        return fail(Text::tr("采样数“%1”无效。").arg(QString::fromUtf8(lines[1].left(40))));
    if (!okStart || file.start < 0 || file.start > file.count)
        return fail(Text::tr("起始位置“%1”无效。").arg(QString::fromUtf8(lines[0].left(40))));
    if (lines.size() - 2 > Segment::kBlocks)
        return fail(Text::tr("块记录超过 %1 行。").arg(Segment::kBlocks));
    for (int i = 2; i < lines.size(); ++i) {
        const QList<QByteArray> masks = lines[i].split(',');
        ChannelFile::Block block;
        bool okC = false;
        bool okL = false;
        if (masks.size() == 2) {
            const QByteArray c = masks[0].trimmed();
            const QByteArray l = masks[1].trimmed();
            // Unsigned decimals only: toULongLong would take "-1" as a huge mask.
            const auto digits = [](const QByteArray& t) {
                return !t.isEmpty() &&
                       std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
            };
            if (digits(c) && digits(l)) {
                block.constantMask = c.toULongLong(&okC);
                block.levelMask = l.toULongLong(&okL);
            }
        }
        if (!okC || !okL)
            return fail(
                Text::tr("第 %1 行不是块记录：“%2”。").arg(i + 1).arg(QString::fromUtf8(lines[i].left(40))));
        block.valid = true;
        file.blocks.push_back(block);
    }
    return file;
}

qint64 parseRateFile(const QByteArray& text, QString* error)
{
    qint64 rate = 0;
    bool seen = false;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const QList<QByteArray> parts = line.split('=');
        if (parts.size() != 2) {
            *error = Text::tr("通道配置文件第 %1 行无法识别：“%2”。")
                         .arg(i + 1)
                         .arg(QString::fromUtf8(line.left(40)));
            return 0;
        }
        if (parts[0].trimmed() != "SamplingFrequency")
            continue; // keys of later versions
        bool ok = false;
        const qint64 kHz = parts[1].trimmed().toLongLong(&ok);
        if (seen) {
            *error = Text::tr("通道配置文件中的采样率重复。");
            return 0;
        }
        if (!ok || kHz <= 0 || kHz > kMaxRateKHz) {
            *error = Text::tr("采样率“%1”无效。").arg(QString::fromUtf8(parts[1].trimmed().left(40)));
            return 0;
        }
        seen = true;
        rate = kHz;
    }
    if (!seen)
        *error = Text::tr("通道配置文件中缺少采样率。");
    return rate;
}

QString makeTimedFolder(const QString& base)
{
    for (;;) {
        const QString dir = base + QLatin1Char('/') + QString::number(QDateTime::currentSecsSinceEpoch());
        if (!QFileInfo::exists(dir)) {
            QDir().mkpath(dir);
            return dir;
        }
        QThread::msleep(10);
    }
}

ProtocolFileResult saveProtocolFile(Segment& store, const std::vector<decode::MessageBus>& messages,
                                    const QString& path, const QString& cacheDir)
{
    ProtocolFileResult result;
    const Hold<Segment> use = store.hold();
    const QString dir = makeTimedFolder(cacheDir + QStringLiteral("/save"));
    if (!QFileInfo(dir).isDir()) {
        result.message = Text::tr("保存工程失败。");
        return result;
    }
    // The archive is written beside the target and takes its place only when
    // complete, so a failed or stopped save leaves no half file and an
    // existing target as it was.
    WholeFile target(path);
    try {
        const QByteArray rate = "SamplingFrequency=" + QByteArray::number(qlonglong(store.rate())) + "\r\n";
        if (!writeText(dir + QStringLiteral("/channel.ini"), rate))
            throw FileError(Text::tr("生成通道配置文件失败。"));
        if (!writeText(dir + QStringLiteral("/bus.ini"), decode::formatBusFile(messages)))
            throw FileError(Text::tr("生成电流记录文件失败。"));
        for (int c = 0; c < store.channelCount(); ++c)
            writeChannel(store, c, dir + QLatin1Char('/') + QString::number(c));
        if (QFileInfo(path).isDir()) {
            result.message = Text::tr("文件被占用，无法删除文件。");
            QDir(dir).removeRecursively();
            return result;
        }
        ZipHelper zip;
        if (!target.open(false) || !zip.compressDir(dir, target.tempPath()))
            throw FileError(Text::tr("生成压缩文件失败。"));
    } catch (const FileError& error) {
        result.message = Text::tr("保存工程异常，错误信息:%1").arg(error.text());
        return result;
    }
    if (!target.commit()) {
        qCWarning(lcFiles) << "protocol file not saved:" << target.error();
        result.message = Text::tr("文件被占用，无法覆盖文件。");
    } else {
        result.ok = true;
        result.message = Text::tr("保存协议文件：") + path;
    }
    QDir(dir).removeRecursively();
    return result;
}

ProtocolFileResult readProtocolFile(Segment& store, const QString& path, const QString&,
                                    std::vector<decode::BusSample>* bus)
{
    ProtocolFileResult result;
    const Hold<Segment> use = store.hold();
    try {
        files::ZipReader zip(path);
        if (!zip.open())
            throw FileError(Text::tr("解压缩文件失败。") + zip.error());
        const files::ZipMember* ini = zip.find(QStringLiteral("channel.ini"));
        if (!ini)
            throw FileError(Text::tr("通道配置文件缺失。"));
        QByteArray text;
        if (!zip.readAll(*ini, kMaxRateFile, &text))
            throw FileError(Text::tr("读取通道配置文件失败。") + zip.error());
        QString why;
        const qint64 kHz = parseRateFile(text, &why);
        if (kHz <= 0)
            throw FileError(why);
        std::vector<decode::BusSample> entries;
        if (const files::ZipMember* busFile = zip.find(QStringLiteral("bus.ini"))) {
            if (!zip.readAll(*busFile, kMaxBusFile, &text))
                throw FileError(Text::tr("读取电流记录文件失败。") + zip.error());
            entries = decode::parseBusFile(QString::fromUtf8(text));
            for (const decode::BusSample& e : entries)
                if (!plausibleBusValue(e.vbus) || !plausibleBusValue(e.ibus) || e.key > kCapacity)
                    throw FileError(Text::tr("电流记录文件中有无效的数值（位置 %1）。").arg(e.key));
        }
        text.clear();
        store.setRate(kHz);
        for (int c = 0; c < store.channelCount(); ++c)
            readChannel(store, c, zip, &result.warnings);
        bus->insert(bus->end(), entries.begin(), entries.end());
    } catch (const FileError& error) {
        result.message = Text::tr("加载工程异常，错误信息:%1").arg(error.text());
        return result;
    }
    result.ok = true;
    result.message = Text::tr("加载协议文件：") + path;
    return result;
}

} // namespace kvq::files
