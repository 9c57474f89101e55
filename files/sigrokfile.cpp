#include "files/sigrokfile.h"

#include "files/ziphelper.h"
#include "waveform/segment.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryFile>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace kvq::files {

namespace {

// The user's messages of this file.
struct Text {
    Q_DECLARE_TR_FUNCTIONS(SigrokFile)
};

constexpr int kMaxUnitSize = 8;
// Logic files of a session are a few MiB each; anything far beyond is not one.
constexpr qint64 kMaxMember = qint64(1) << 30;
// A line that changes level this often carries PD traffic (one message
// alone has a few hundred edges); fewer are attach and detach steps.
constexpr std::int64_t kTrafficEdges = 200;

constexpr qint64 kMaxMetadata = 1 << 20;
constexpr qint64 kCapacity = qint64(waveform::Segment::kBlocks) * waveform::Segment::kBlockSamples;

} // namespace

SigrokMetadata parseSigrokMetadata(const QByteArray& text)
{
    SigrokMetadata meta;
    bool inDevice = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inDevice = line == QLatin1String("[device 1]");
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (!inDevice || eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("samplerate"))
            meta.rate = parseSigrokRate(value);
        else if (key == QLatin1String("unitsize"))
            meta.unitSize = value.toInt();
        else if (key == QLatin1String("capturefile"))
            meta.capturefile = value;
        else if (key.startsWith(QLatin1String("probe"))) {
            bool ok = false;
            const int n = key.mid(5).toInt(&ok);
            if (ok && n >= 1 && n <= 64)
                meta.probes[n - 1] = value;
        }
    }
    return meta;
}

std::uint64_t parseSigrokRate(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*([0-9]+(?:\\.[0-9]+)?)\\s*([kMG]?)Hz\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    double value = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    if (unit == QLatin1String("k"))
        value *= 1e3;
    else if (unit == QLatin1String("M"))
        value *= 1e6;
    else if (unit == QLatin1String("G"))
        value *= 1e9;
    // No logic analyser samples faster than this; larger values are garbage.
    if (!(value >= 0 && value < 1e12))
        return 0;
    return std::uint64_t(value + 0.5);
}

namespace {

// Reads the session; with `store` the samples of the chosen (or busiest)
// probe go into it, without it only the edges of every probe are counted.
// Members are streamed, never held whole: memory stays at a few MiB whatever
// the session's length.
SigrokImport readSession(const QString& path, const QString& probe, waveform::Segment* store)
{
    SigrokImport result;
    ZipReader zip(path);
    if (!zip.open()) {
        result.error = zip.error().isEmpty() ? Text::tr("不是 sigrok 会话文件。") : zip.error();
        return result;
    }
    QByteArray text;
    const ZipMember* metadata = zip.find(QStringLiteral("metadata"));
    if (!metadata) {
        result.error = Text::tr("sigrok 会话文件缺少 metadata。");
        return result;
    }
    if (!zip.readAll(*metadata, kMaxMetadata, &text)) {
        result.error = zip.error();
        return result;
    }
    const SigrokMetadata meta = parseSigrokMetadata(text);
    for (const auto& entry : meta.probes)
        result.probes << entry.second;
    if (meta.rate == 0 || meta.rate % 1000 != 0 || meta.unitSize < 1 || meta.unitSize > kMaxUnitSize ||
        meta.probes.empty() || meta.capturefile.isEmpty()) {
        result.error = Text::tr("sigrok 会话文件的采样率、探头或数据格式无法使用。");
        return result;
    }
    // The logic members in their numeric order: logic-1-1, logic-1-2, ..., logic-1-10.
    std::map<int, const ZipMember*> members;
    const QString prefix = meta.capturefile + QLatin1Char('-');
    for (const ZipMember& m : zip.members()) {
        bool ok = false;
        const int n = m.name.startsWith(prefix) ? m.name.mid(prefix.size()).toInt(&ok) : 0;
        if (ok && n > 0 && m.name == prefix + QString::number(n))
            members[n] = &m;
    }
    if (members.empty()) {
        result.error = Text::tr("sigrok 会话文件没有采样数据。");
        return result;
    }
    // Members are numbered from 1 without gaps; a missing one would join
    // the samples around it as if they were contiguous.
    int expected = 1;
    for (const auto& [n, m] : members) {
        if (n != expected) {
            result.error = Text::tr("sigrok 会话文件缺少采样数据 %1，无法接续。")
                               .arg(prefix + QString::number(expected));
            return result;
        }
        ++expected;
        if (m->size > quint64(kMaxMember)) {
            result.error = Text::tr("sigrok 会话文件的 %1 超过 1 GiB，无法读取。").arg(m->name);
            return result;
        }
    }

    int bit = -1;
    if (!probe.isEmpty()) {
        for (const auto& entry : meta.probes)
            if (entry.second.compare(probe, Qt::CaseInsensitive) == 0)
                bit = entry.first;
        if (bit < 0) {
            result.error = Text::tr("sigrok 会话文件中没有探头 %1。").arg(probe);
            return result;
        }
    }

    // What the members claim, checked against what they hold as they are
    // read: the capture store and the disk (or memory) behind it must take it.
    const int unit = meta.unitSize;
    qint64 declared = 0;
    for (const auto& entry : members)
        declared += qint64(entry.second->size);
    const qint64 samples = declared / unit;
    if (samples > kCapacity) {
        result.error = Text::tr("sigrok 会话文件有 %1 个采样，超出了采集存储的容量。").arg(samples);
        return result;
    }
    if (store) {
        result.error = roomForCapture(*store, (samples + 7) / 8);
        if (!result.error.isEmpty())
            return result;
    }

    struct Line {
        std::int64_t edges = 0;
        int last = -1; // level of the previous sample, -1 before the first
    };
    std::map<int, Line> lines; // probe bit -> its edges
    for (const auto& entry : meta.probes)
        if ((bit < 0 || entry.first == bit) && entry.first < unit * 8)
            lines[entry.first];
    if (lines.empty() || samples == 0) {
        result.error = Text::tr("sigrok 会话文件没有采样数据。");
        return result;
    }

    // One walk over the samples: `each` sees every whole sample in order
    // (a sample split between two reads is carried over).
    const auto walk = [&](const std::function<bool(const std::uint8_t*, qint64)>& each) {
        QByteArray carry;
        for (const auto& entry : members) {
            const bool read = zip.read(*entry.second, kMaxMember, [&](const char* data, qint64 n) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
                if (!carry.isEmpty()) {
                    const qint64 take = std::min<qint64>(unit - carry.size(), n);
                    carry.append(data, int(take));
                    bytes += take;
                    n -= take;
                    if (carry.size() < unit)
                        return true;
                    if (!each(reinterpret_cast<const std::uint8_t*>(carry.constData()), 1))
                        return false;
                    carry.clear();
                }
                const qint64 count = n / unit;
                if (count > 0 && !each(bytes, count))
                    return false;
                carry.append(reinterpret_cast<const char*>(bytes + count * unit), int(n - count * unit));
                return true;
            });
            if (!read) {
                if (result.error.isEmpty())
                    result.error = zip.error().isEmpty() ? Text::tr("sigrok 会话文件已损坏。") : zip.error();
                return false;
            }
        }
        return true;
    };
    const auto countEdges = [&](const std::uint8_t* bytes, qint64 count) {
        for (auto& [b, line] : lines) {
            const int byteIndex = b / 8;
            const int shift = b % 8;
            for (qint64 i = 0; i < count; ++i) {
                const int level = (bytes[i * unit + byteIndex] >> shift) & 1;
                line.edges += line.last >= 0 && level != line.last;
                line.last = level;
            }
        }
        return true;
    };

    // The chosen line goes into the store one buffer at a time.
    constexpr std::int64_t piece = waveform::Segment::kBufferBytes;
    std::vector<std::uint8_t> bits;
    std::int64_t written = 0; // samples
    const auto flush = [&](std::int64_t bytes, bool whole) {
        const std::int64_t at = (written - 1) / 8 / piece * piece;
        if (store->writeBytes(0, at, bits.data(), bytes, whole) != waveform::Segment::WriteOk) {
            result.error = Text::tr("申请内存失败，无法写入数据。");
            return false;
        }
        std::fill(bits.begin(), bits.end(), 0);
        return true;
    };
    const auto keep = [&](const std::uint8_t* bytes, qint64 count) {
        const int byteIndex = bit / 8;
        const int shift = bit % 8;
        for (qint64 i = 0; i < count; ++i) {
            const std::int64_t s = written % (piece * 8);
            bits[size_t(s >> 3)] |= std::uint8_t(((bytes[i * unit + byteIndex] >> shift) & 1) << (s & 7));
            ++written;
            if (written % (piece * 8) == 0 && !flush(piece, true))
                return false;
        }
        return !store->isClearing();
    };

    const bool chosen = bit >= 0;
    const auto prepareStore = [&] {
        store->clearCapture();
        store->setRate(std::int64_t(meta.rate / 1000));
        bits.assign(size_t(piece), 0);
    };
    if (store && chosen)
        prepareStore();
    const auto both = [&](const std::uint8_t* b, qint64 n) { return countEdges(b, n) && keep(b, n); };
    if (!walk(store && chosen ? std::function<bool(const std::uint8_t*, qint64)>(both)
                              : std::function<bool(const std::uint8_t*, qint64)>(countEdges)))
        return result;
    for (const auto& [b, line] : lines)
        if (line.edges >= kTrafficEdges)
            result.busyProbes << meta.probes.at(b);
    result.rateHz = meta.rate;
    result.samples = samples;
    if (!store) {
        result.ok = true;
        return result;
    }
    if (!chosen) {
        // The busiest line; among equals the first probe named like a CC line.
        std::int64_t best = -1;
        for (const auto& [b, line] : lines) {
            const bool cc = meta.probes.at(b).startsWith(QLatin1String("CC"), Qt::CaseInsensitive);
            const std::int64_t score = line.edges * 2 + (cc ? 1 : 0);
            if (score > best) {
                best = score;
                bit = b;
            }
        }
        prepareStore();
        if (!walk(keep))
            return result;
    }
    if (written % (piece * 8) != 0 && !flush((written % (piece * 8) + 7) / 8, false))
        return result;
    store->setSampleCount(written, 0, false);
    result.ok = true;
    result.probe = meta.probes.at(bit);
    return result;
}

} // namespace

SigrokImport importSigrokSession(const QString& path, const QString& probe, waveform::Segment& store)
{
    return readSession(path, probe, &store);
}

SigrokImport scanSigrokSession(const QString& path)
{
    return readSession(path, QString(), nullptr);
}

} // namespace kvq::files
