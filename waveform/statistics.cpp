/*
 * Answers whole-recording and time-window statistics queries over a WaveformData store. Time
 * stamps are mapped to sample indexes by binary search, or by a galloping search from a known
 * index, and windowQuery turns a time interval into an index range. It then asks the store's
 * summary-backed rangeMinMax and rangeSum for the figures, while firstExtremumIndex walks the same
 * min-max summary levels to find the first sample equal to the extreme. totalStatistics and
 * intervalStatistics take the store's shared lock themselves; the other queries expect the caller
 * to hold it.
 */
#include "waveform/statistics.h"

#include "base/helpers.h"
#include "waveform/waveformdata.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <utility>

namespace kvq::waveform {

// lower_bound gives the first index whose time is at or after t, so one less is the last one
// strictly before it, or -1 when index 0 is already at or after t; the times must be
// non-decreasing.
qint64 lastBefore(const WaveformData& store, qint64 t)
{
    const qint64* times = store.times();
    return qint64(std::lower_bound(times, times + store.count(), t) - times) - 1;
}

qint64 lastBeforeFrom(const WaveformData& store, qint64 t, qint64 from)
{
    const qint64* times = store.times();
    const qint64 count = store.count();
    // The probe distance doubles while the probed time is still before t. For example, with
    // times[i] = 2i, from = 0 and t = 9, it probes 1, 3 and 7 and stops at lo = 3, span = 4.
    qint64 lo = std::max<qint64>(from, 0), span = 1;
    while (lo + span < count && times[lo + span] < t) {
        lo += span;
        span *= 2;
    }
    // The window runs through index lo + span, the first probe that was not before t (or the end),
    // so the bound lies inside it; in the example it searches [3, 8) and returns 5 - 1 = 4.
    const qint64* end = times + std::min(count, lo + span + 1);
    return qint64(std::lower_bound(times + lo, end, t) - times) - 1;
}

qint64 firstAtOrAfter(const WaveformData& store, qint64 t)
{
    const qint64* times = store.times();
    return qint64(std::lower_bound(times, times + store.count(), t) - times);
}

QJsonObject totalStatistics(const WaveformData& store, int channel)
{
    std::shared_lock<std::shared_mutex> lock(store.lock());
    const Statistics& stats = store.stats();
    // Any channel other than Voltage or Current takes the power sum.
    const double sum = channel == Voltage   ? stats.voltageSum
                       : channel == Current ? stats.currentSum
                                            : stats.powerSum;
    const double average = stats.count > 0 ? sum / double(stats.count) : 0.0;
    float min = stats.minimum[size_t(channel)];
    // kNoMinimum means no sample has set the minimum yet, so an empty recording reports 0.
    if (min == Statistics::kNoMinimum)
        min = 0;
    const float max = stats.maximum[size_t(channel)];
    // The time is clamped because applyRate can leave lastTime negative before the first sample.
    return statisticObject(channel, average, double(min), double(max), std::max<qint64>(store.lastTime(), 0));
}

QJsonObject statisticObject(int channel, double average, double min, double max, qint64 milliseconds)
{
    QJsonObject result;
    result.insert(QStringLiteral("average"), formatFixed4(average));
    result.insert(QStringLiteral("min"), formatFixed4(min));
    result.insert(QStringLiteral("max"), formatFixed4(max));
    result.insert(QStringLiteral("time"), formatElapsed(milliseconds, false, true));
    if (channel == Voltage)
        result.insert(QStringLiteral("vpp"), formatFixed4(max - min));
    return result;
}

WindowResult windowQuery(const WaveformData& store, int channel, qint64 t0, qint64 t1, WindowEnd end,
                         int want)
{
    WindowResult r;
    // n is this channel's own sample count. Offline appends leave the line channels shorter than
    // count, so last is clamped to n - 1 further down.
    const qint64 n = store.channelCount(channel);
    const qint64 count = store.count();
    if (n == 0 || count == 0)
        return r;
    // With times 0, 10, 20, 30 and t0 = 15, first is index 1, so the window includes the sample
    // just before t0.
    r.first = std::max<qint64>(lastBefore(store, t0), 0);
    // With t1 = 25, EndBefore gives last = 2 and EndAtOrAfter gives 3; a t1 at or past the last
    // time stamp takes the final sample either way.
    if (t1 >= store.lastTime())
        r.last = count - 1;
    else
        r.last = end == EndBefore ? lastBefore(store, t1) : firstAtOrAfter(store, t1);
    if (end == EndAtOrAfter && r.last < r.first)
        std::swap(r.first, r.last);
    r.last = std::min(r.last, n - 1);
    if (r.last < r.first)
        return r;
    r.found = true;
    // Each flag of want adds one store query, so findExtremum's want of 0 only fixes the indexes.
    if (want & WantMinMax)
        std::tie(r.min, r.max) = store.rangeMinMax(channel, r.first, r.last);
    if (want & WantSum)
        r.sum = store.rangeSum(channel, r.first, r.last);
    if (want & WantPositions) {
        r.firstMin = firstExtremumIndex(store, channel, r.first, r.last, false);
        r.firstMax = firstExtremumIndex(store, channel, r.first, r.last, true);
    }
    return r;
}

QJsonObject intervalStatistics(const WaveformData& store, int channel, qint64 t0, qint64 t1)
{
    std::shared_lock<std::shared_mutex> lock(store.lock());
    double average = 0, min = 0, max = 0;
    // A window lying entirely at or after the last time stamp counts as empty instead of reporting
    // the final sample.
    const bool noData = store.count() == 0 || (t0 >= store.lastTime() && t1 >= store.lastTime());
    if (!noData) {
        const WindowResult r = windowQuery(store, channel, t0, t1);
        if (r.found) {
            min = double(r.min);
            max = double(r.max);
            // The average is taken over the samples in the window, not over the time span.
            average = r.sum / double(r.last - r.first + 1);
        }
    }
    return statisticObject(channel, average, min, max, t1 - t0);
}

qint64 findExtremum(const WaveformData& store, int channel, qint64 t0, qint64 t1, bool findMax)
{
    const WindowResult r = windowQuery(store, channel, t0, t1, EndAtOrAfter, 0);
    return r.found ? firstExtremumIndex(store, channel, r.first, r.last, findMax) : -1;
}

qint64 firstExtremumIndex(const WaveformData& store, int channel, qint64 first, qint64 last, bool findMax)
{
    const qint64 n = store.channelCount(channel);
    first = std::max<qint64>(first, 0);
    last = std::min(last, n - 1);
    if (first > last)
        return -1;
    const float* v = store.values(channel);
    // The target is one of the stored values, so an exact float comparison can find it.
    const auto [lo, hi] = store.rangeMinMax(channel, first, last);
    const float target = findMax ? hi : lo;
    const auto linear = [&](qint64 a, qint64 b) -> qint64 {
        for (qint64 i = a; i <= b; ++i)
            if (v[i] == target)
                return i;
        return -1;
    };
    const Summary& s = store.summary(channel);
    // Rolling shifts the samples against the summaries' block grid (see rangeMinMax).
    const qint64 shift = store.droppedSamples() % WaveformData::kBlockSize;
    const std::size_t levels = std::min(s.mins.size(), s.maxs.size());
    const auto holds = [&](std::size_t level, qint64 entry) {
        return findMax ? s.maxs[level][size_t(entry)] == target : s.mins[level][size_t(entry)] == target;
    };
    const auto exists = [&](std::size_t level, qint64 entry) {
        return entry < qint64(s.mins[level].size()) && entry < qint64(s.maxs[level].size());
    };
    // The same walk as the range query: the largest whole block at d, else
    // single samples up to the next block boundary.
    qint64 d = first;
    while (d <= last) {
        bool folded = false;
        qint64 size = WaveformData::kBlockSize;
        // size starts as the span of one entry at the top level: kBlockSize times kFanOut for each
        // level above level 0.
        for (std::size_t j = 1; j < levels; ++j)
            size *= WaveformData::kFanOut;
        for (std::size_t j = levels; j-- > 0; size /= WaveformData::kFanOut) {
            const qint64 grid = d + shift;
            // An entry is used only if it starts at d on the shifted grid, ends inside the range
            // and exists. The newest partial block has no entry, so its samples are scanned.
            if (grid % size != 0 || d + size - 1 > last || !exists(j, grid / size))
                continue;
            folded = true;
            // Blocks are visited in rising position, so the first entry that holds the target
            // contains its first occurrence; the descent keeps the first child that holds it at
            // each level.
            if (holds(j, grid / size)) {
                // Down to the first child block that holds it, then its samples.
                qint64 entry = grid / size;
                for (std::size_t k = j; k > 0; --k) {
                    qint64 child = entry * WaveformData::kFanOut;
                    const qint64 end = child + WaveformData::kFanOut;
                    while (child < end && !(exists(k - 1, child) && holds(k - 1, child)))
                        ++child;
                    if (child == end) // summaries out of step with the data
                        return linear(d, last);
                    entry = child;
                }
                // The level-0 entry maps back to samples by subtracting shift; the start is
                // clamped to first because that block can begin before the range.
                const qint64 a = std::max<qint64>(entry * WaveformData::kBlockSize - shift, first);
                const qint64 found = linear(a, std::min(a + WaveformData::kBlockSize - 1, last));
                return found >= 0 ? found : linear(d, last);
            }
            d += size;
            break;
        }
        if (folded)
            continue;
        // This is the last index before the next block edge. With kBlockSize 500, shift 120 and d
        // = 730, the grid position 850 lies in block 500..999, so end is 879.
        const qint64 end = std::min(last, (d + shift) / WaveformData::kBlockSize * WaveformData::kBlockSize +
                                              WaveformData::kBlockSize - 1 - shift);
        for (; d <= end; ++d)
            if (v[d] == target)
                return d;
    }
    return -1;
}

} // namespace kvq::waveform
