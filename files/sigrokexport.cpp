#include "files/sigrokexport.h"

#include "files/busfile.h"
#include "files/ziphelper.h"
#include "waveform/segment.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <shared_mutex>
#include <sys/stat.h>

namespace kvq::files {

namespace {

struct Text {
    Q_DECLARE_TR_FUNCTIONS(SigrokExport)
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Samples per member file: one buffer of the capture store. A logic member
// is then 8 MiB and an analog one 32 MiB before compression, which any
// reader of the format takes in one piece.
constexpr std::int64_t kChunkSamples = waveform::Segment::kBufferSamples;
// Samples converted at a time: what the export holds in memory per channel.
constexpr std::int64_t kBlockSamples = 64 * 1024;
// A recording whose times spread it over more samples than this is refused
// rather than written for hours (a stray time stamp far in the future).
constexpr std::int64_t kMaxRecordingSamples = std::int64_t(1) << 32;

// "2400 kHz", "4 MHz", "20 Hz": the largest unit that keeps the rate whole.
QString rateText(std::uint64_t hz)
{
    if (hz % 1000000 == 0)
        return QStringLiteral("%1 MHz").arg(hz / 1000000);
    if (hz % 1000 == 0)
        return QStringLiteral("%1 kHz").arg(hz / 1000);
    return QStringLiteral("%1 Hz").arg(hz);
}

struct Metadata {
    std::uint64_t rateHz = 0;
    QString logic;      // the logic channel's name, or empty
    QStringList analog; // the analog channels' names, numbered after the logic one
};

QByteArray metadataText(const Metadata& m)
{
    QString text = QStringLiteral("[global]\nsigrok version=KVQ-M View\n\n[device 1]\n");
    if (!m.logic.isEmpty())
        text += QStringLiteral("capturefile=logic-1\n");
    text += QStringLiteral("total probes=%1\n").arg(m.logic.isEmpty() ? 0 : 1);
    text += QStringLiteral("samplerate=%1\n").arg(rateText(m.rateHz));
    text += QStringLiteral("total analog=%1\n").arg(m.analog.size());
    const int first = m.logic.isEmpty() ? 1 : 2;
    if (!m.logic.isEmpty())
        text += QStringLiteral("probe1=%1\n").arg(m.logic);
    for (int i = 0; i < m.analog.size(); ++i)
        text += QStringLiteral("analog%1=%2\n").arg(first + i).arg(m.analog[i]);
    if (!m.logic.isEmpty())
        text += QStringLiteral("unitsize=1\n");
    return text.toUtf8();
}

// The same file, also through a link: a session never replaces its source.
bool sameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
        ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// Writes a session member by member and reports the share done.
class SessionWriter {
public:
    SessionWriter(const QString& path, const SigrokProgress& progress, double totalBytes)
        : m_zip(path), m_progress(progress), m_total(std::max(totalBytes, 1.0))
    {}
    bool open(const Metadata& meta)
    {
        return m_zip.open() && m_zip.addMember(QStringLiteral("version"), QByteArrayLiteral("2")) &&
               m_zip.addMember(QStringLiteral("metadata"), metadataText(meta));
    }
    bool begin(const QString& name) { return m_zip.beginMember(name); }
    bool write(const void* data, std::int64_t bytes)
    {
        if (!m_zip.write(static_cast<const char*>(data), bytes))
            return false;
        m_done += double(bytes);
        if (m_progress && !m_progress(std::min(1.0, m_done / m_total))) {
            m_stopped = true;
            return false;
        }
        return true;
    }
    // Floats, little-endian whatever the machine (the buffer is turned).
    bool writeFloats(float* values, std::int64_t n)
    {
        if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
            for (std::int64_t i = 0; i < n; ++i) {
                std::uint32_t bits;
                std::memcpy(&bits, &values[i], 4);
                bits = qToLittleEndian(bits);
                std::memcpy(&values[i], &bits, 4);
            }
        }
        return write(values, n * 4);
    }
    bool end() { return m_zip.endMember(); }
    // Makes the file appear; `result` says whether it did.
    void finish(SigrokExport* result)
    {
        result->ok = m_zip.commit();
        if (!result->ok)
            result->error = error();
    }
    QString error() const { return m_stopped ? Text::tr("导出已取消。") : m_zip.error(); }

private:
    ZipWriter m_zip;
    const SigrokProgress& m_progress;
    double m_total;
    double m_done = 0;
    bool m_stopped = false;
};

// The value of `points` (sorted by sample) for samples [from, from + n), held
// from each point to the next, NaN before the first.
void fillHeld(const std::vector<SigrokBusPoint>& points, bool ibus, std::int64_t from, std::int64_t n,
              float* out)
{
    auto it = std::upper_bound(points.begin(), points.end(), from,
                               [](std::int64_t s, const SigrokBusPoint& p) { return s < p.sample; });
    std::int64_t at = from;
    const std::int64_t end = from + n;
    float value = it == points.begin() ? kNaN : (ibus ? std::prev(it)->ibus : std::prev(it)->vbus);
    while (at < end) {
        const std::int64_t next = it == points.end() ? end : std::min(end, it->sample);
        std::fill(out + (at - from), out + (next - from), value);
        at = next;
        if (it != points.end() && it->sample <= at) {
            value = ibus ? it->ibus : it->vbus;
            ++it;
        }
    }
}

bool measured(float v)
{
    return std::isfinite(v) && v != decode::BusSample().vbus;
}

} // namespace

std::vector<SigrokBusPoint> busPointsOfFile(const std::vector<decode::BusSample>& bus, std::uint64_t rateHz)
{
    std::vector<SigrokBusPoint> points;
    for (const decode::BusSample& b : bus) {
        SigrokBusPoint p;
        p.sample = b.timed ? std::int64_t(double(b.key) * double(rateHz) / 1000.0) : b.key;
        p.vbus = measured(b.vbus) ? b.vbus : kNaN;
        p.ibus = measured(b.ibus) ? b.ibus : kNaN;
        points.push_back(p);
    }
    // The lines are in file order; a later line for the same sample wins.
    std::stable_sort(points.begin(), points.end(),
                     [](const SigrokBusPoint& a, const SigrokBusPoint& b) { return a.sample < b.sample; });
    std::vector<SigrokBusPoint> kept;
    for (const SigrokBusPoint& p : points) {
        if (!kept.empty() && kept.back().sample == p.sample)
            kept.back() = p;
        else
            kept.push_back(p);
    }
    return kept;
}

std::vector<SigrokBusPoint> busPointsOfStore(const waveform::WaveformData& store, double originMs,
                                             double msPerSample)
{
    std::vector<SigrokBusPoint> points;
    if (!std::isfinite(originMs) || !(msPerSample > 0))
        return points;
    std::shared_lock<std::shared_mutex> lock(store.lock());
    const qint64 count = std::min(
        {store.count(), store.channelCount(waveform::Voltage), store.channelCount(waveform::Current)});
    const double step = 1000.0 / std::max(1, store.rate());
    const qint64* times = store.times();
    const float* vbus = store.values(waveform::Voltage);
    const float* ibus = store.values(waveform::Current);
    const auto sampleAt = [&](double t) { return std::int64_t(std::ceil((t - originMs) / msPerSample)); };
    // From the last measurement that still covers capture sample 0.
    qint64 i = std::lower_bound(times, times + count, qint64(std::floor(originMs - step))) - times;
    for (; i < count; ++i) {
        SigrokBusPoint p;
        p.sample = std::max<std::int64_t>(0, sampleAt(double(times[i])));
        p.vbus = std::isfinite(vbus[i]) ? vbus[i] : kNaN;
        p.ibus = std::isfinite(ibus[i]) ? ibus[i] : kNaN;
        if (!points.empty() && points.back().sample >= p.sample)
            points.back() = p;
        else
            points.push_back(p);
        // A measurement holds for one step; past it, until the next one, nothing is known.
        const double until = double(times[i]) + step;
        if (i + 1 == count || double(times[i + 1]) > until) {
            const std::int64_t after = std::max(p.sample + 1, sampleAt(until) + 1);
            points.push_back({after, kNaN, kNaN});
        }
    }
    return points;
}

SigrokExport exportCaptureSigrok(const QString& path, waveform::Segment& store,
                                 const std::vector<SigrokBusPoint>& bus, const QString& source,
                                 const SigrokProgress& progress)
{
    SigrokExport result;
    if (sameFile(path, source)) {
        result.error = Text::tr("不能用导出覆盖打开的文件 %1。").arg(source);
        return result;
    }
    const auto use = store.hold();
    if (!use) {
        result.error = Text::tr("采集数据正在清除，无法导出。");
        return result;
    }
    const std::int64_t samples = store.sampleCount(0, false);
    if (store.rate() <= 0 || samples <= 0) {
        result.error = Text::tr("没有可导出的采集数据。");
        return result;
    }
    result.rateHz = std::uint64_t(store.rate()) * 1000;
    result.samples = samples;
    const bool withBus = std::any_of(bus.begin(), bus.end(), [](const SigrokBusPoint& p) {
        return std::isfinite(p.vbus) || std::isfinite(p.ibus);
    });
    Metadata meta;
    meta.rateHz = result.rateHz;
    meta.logic = QStringLiteral("CC");
    if (withBus)
        meta.analog = QStringList{QStringLiteral("VBUS [V]"), QStringLiteral("IBUS [A]")};

    SessionWriter out(path, progress, double(samples) * (withBus ? 9 : 1));
    if (!out.open(meta)) {
        result.error = out.error();
        return result;
    }
    // One byte per sample with the line's level in bit 0: a table spreads
    // the store's eight bits of a byte over eight samples.
    static const auto spread = [] {
        std::array<std::array<std::uint8_t, 8>, 256> table{};
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < 8; ++k)
                table[size_t(b)][size_t(k)] = std::uint8_t((b >> k) & 1);
        return table;
    }();
    std::vector<std::uint8_t> logic(static_cast<size_t>(kBlockSamples));
    std::vector<float> analog(static_cast<size_t>(kBlockSamples));
    const auto writeLogic = [&](std::int64_t from, std::int64_t n) {
        std::int64_t i = 0;
        while (i < n) {
            const std::int64_t s = from + i;
            std::int64_t bufferEnd = 0;
            const std::uint8_t* bits = store.dataAt(s, &bufferEnd, 0);
            const std::int64_t run = std::min(n - i, bufferEnd - s);
            if (!bits) {
                std::fill_n(logic.begin() + i, run, std::uint8_t(store.levelAt(s, 0, false)));
            } else {
                // Blocks start on whole bytes of the store (kBlockSamples is a multiple of 8).
                for (std::int64_t k = 0; k < run; k += 8) {
                    const auto& eight = spread[bits[k / 8]];
                    std::copy_n(eight.begin(), std::min<std::int64_t>(8, run - k), logic.begin() + i + k);
                }
            }
            i += run;
        }
        return out.write(logic.data(), n);
    };
    for (std::int64_t chunk = 0, from = 0; from < samples; ++chunk, from += kChunkSamples) {
        const std::int64_t length = std::min(kChunkSamples, samples - from);
        const QString number = QString::number(chunk + 1);
        bool ok = out.begin(QStringLiteral("logic-1-") + number);
        for (std::int64_t at = from; ok && at < from + length; at += kBlockSamples) {
            // A capture being cleared ends the export: its buffers are going.
            if (store.isClearing()) {
                result.error = Text::tr("采集数据正在清除，无法导出。");
                return result;
            }
            ok = writeLogic(at, std::min(kBlockSamples, from + length - at));
        }
        ok = ok && out.end();
        for (int channel = 0; ok && withBus && channel < 2; ++channel) {
            ok = out.begin(QStringLiteral("analog-1-%1-%2").arg(channel + 2).arg(number));
            for (std::int64_t at = from; ok && at < from + length; at += kBlockSamples) {
                const std::int64_t n = std::min(kBlockSamples, from + length - at);
                fillHeld(bus, channel == 1, at, n, analog.data());
                ok = out.writeFloats(analog.data(), n);
            }
            ok = ok && out.end();
        }
        if (!ok) {
            if (result.error.isEmpty())
                result.error = out.error();
            return result;
        }
    }
    out.finish(&result);
    return result;
}

namespace {

struct RecordingChannel {
    int channel;
    const char* name;
};
constexpr RecordingChannel kRecordingChannels[] = {
    {waveform::Voltage, "VBUS [V]"},   {waveform::Current, "IBUS [A]"},
    {waveform::Power, "Power [W]"},    {waveform::DPlus, "D+ [V]"},
    {waveform::DMinus, "D- [V]"},      {waveform::CC1, "CC1 [V]"},
    {waveform::CC2, "CC2 [V]"},        {waveform::Resistance, "Resistance [Ohm]"},
    {waveform::Energy, "Energy [Wh]"}, {waveform::Capacity, "Capacity [Ah]"},
};

} // namespace

SigrokExport exportRecordingSigrok(const QString& path, waveform::WaveformData& store, const QString& source,
                                   std::int64_t fromMs, std::int64_t toMs, const SigrokProgress& progress)
{
    SigrokExport result;
    if (sameFile(path, source)) {
        result.error = Text::tr("不能用导出覆盖打开的文件 %1。").arg(source);
        return result;
    }
    std::shared_lock<std::shared_mutex> lock(store.lock());
    const qint64* times = store.times();
    const qint64 first = std::lower_bound(times, times + store.count(), fromMs) - times;
    const qint64 end = std::upper_bound(times, times + store.count(), toMs) - times;
    if (first >= end) {
        result.error = Text::tr("没有可导出的波形数据。");
        return result;
    }
    // The session's step: every sample's time lies on one of its samples.
    std::int64_t step = 0;
    for (qint64 i = first + 1; i < end; ++i)
        step = std::gcd(step, std::int64_t(times[i] - times[first]));
    if (step <= 0)
        step = 1000;
    if (1000 % step != 0)
        step = std::gcd(step, std::int64_t(1000));
    const std::int64_t t0 = times[first];
    const std::int64_t span = (times[end - 1] - t0) / step;
    if (span >= kMaxRecordingSamples) {
        result.error =
            Text::tr("波形数据的时间跨度过长（%1 个采样），无法导出为 sigrok 会话。").arg(span + 1);
        return result;
    }
    const std::int64_t samples = span + 1;
    result.rateHz = std::uint64_t(1000 / step);
    result.samples = samples;

    std::vector<RecordingChannel> channels;
    for (const RecordingChannel& c : kRecordingChannels)
        if (store.channelCount(c.channel) >= end)
            channels.push_back(c);
    Metadata meta;
    meta.rateHz = result.rateHz;
    for (const RecordingChannel& c : channels)
        meta.analog << QString::fromUtf8(c.name);

    // Between two samples the earlier one holds, unless the meter was away.
    std::vector<qint64> gapStarts;
    for (const waveform::Gap& g : store.gaps())
        gapStarts.push_back(g.before);
    std::sort(gapStarts.begin(), gapStarts.end());
    const auto gapAfter = [&](qint64 i) {
        return std::binary_search(gapStarts.begin(), gapStarts.end(), times[i]);
    };

    SessionWriter out(path, progress, double(samples) * 4 * double(channels.size()));
    if (!out.open(meta)) {
        result.error = out.error();
        return result;
    }
    std::vector<float> block(static_cast<size_t>(kBlockSamples));
    for (std::int64_t chunk = 0, from = 0; from < samples; ++chunk, from += kChunkSamples) {
        const std::int64_t length = std::min(kChunkSamples, samples - from);
        for (size_t c = 0; c < channels.size(); ++c) {
            const float* values = store.values(channels[c].channel);
            bool ok = out.begin(QStringLiteral("analog-1-%1-%2").arg(c + 1).arg(chunk + 1));
            // The recorded sample at or before the block's first time.
            qint64 i = std::upper_bound(times + first, times + end, t0 + from * step) - times - 1;
            bool holds = i + 1 < end && !gapAfter(i);
            for (std::int64_t at = from; ok && at < from + length; at += kBlockSamples) {
                const std::int64_t n = std::min(kBlockSamples, from + length - at);
                for (std::int64_t k = 0; k < n; ++k) {
                    const std::int64_t t = t0 + (at + k) * step;
                    if (i + 1 < end && times[i + 1] <= t) {
                        while (i + 1 < end && times[i + 1] <= t)
                            ++i;
                        holds = i + 1 < end && !gapAfter(i);
                    }
                    block[size_t(k)] = times[i] == t || holds ? values[i] : kNaN;
                }
                ok = !store.closing && out.writeFloats(block.data(), n);
            }
            if (!(ok && out.end())) {
                result.error = store.closing ? Text::tr("导出已取消。") : out.error();
                return result;
            }
        }
    }
    out.finish(&result);
    return result;
}

} // namespace kvq::files
