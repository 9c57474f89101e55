/*
 * Holds a growing recording of ten float channels that share one time-stamp array, together with
 * running totals, per-block min/max/sum summaries and gap marks, all guarded by one shared mutex.
 * Each of the three append paths (live sample, offline voltage/current pair, sample read from a
 * stored file) reserves room, stamps a time, pushes the stored channels and updates the
 * statistics. Every kBlockSize samples it folds the newest block into each channel's Summary,
 * whose levels group kFanOut entries each. When memory runs low, appends through commonTail roll:
 * each one drops the oldest sample, and every kBlockSize drops the oldest summary block goes too,
 * which shifts the summary grid against the sample indexes. Changes reach views through a
 * coalescing refresh timer, and an optional auto-save sink is flushed on a periodic timer.
 */
#include "waveform/waveformdata.h"

#include "base/helpers.h"
#include "base/platform/platform.h"
#include "waveform/acquisition.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace kvq::waveform {

// Indexed by channel, in the same order as the value array built in appendSample: voltage,
// current, power, D+, D-, CC1, CC2, resistance, energy, capacity.
const char* const kChannelKeys[ChannelCount] = {"voltage", "electric", "power",    "dup",    "ddown",
                                                "c1",      "c2",       "resistor", "energy", "capacity"};

// Exact, case-sensitive match; -1 for a key not in the table.
int channelOfKey(const QString& key)
{
    for (int i = 0; i < ChannelCount; ++i)
        if (key == QLatin1String(kChannelKeys[i]))
            return i;
    return -1;
}

namespace {

// Zero current makes voltage / current infinite, or NaN for 0 / 0; either is stored as 0.
float finiteOrZero(double value)
{
    return std::isfinite(value) ? float(value) : 0.0f;
}

// The offline path does not store these channels, so their arrays and summaries can be shorter
// than the others.
bool isLineChannel(int channel)
{
    return channel >= DPlus && channel <= CC2;
}

// Minimum, maximum and sum of one block in a single pass. Eight independent
// lanes let the compiler keep vector registers busy; the lanes are folded at
// the end, so the result is the same as a plain loop's (the sum only differs
// in the order of its additions).
void blockStats(const float* v, qint64 n, float& lo, float& hi, double* sum)
{
    // n must be at least 1, because v[0] seeds every lane and lanes that never see a sample must
    // not add a foreign value. For n = 13, eight samples go through the lanes and five through the
    // tail.
    constexpr int kLanes = 8;
    float l[kLanes], h[kLanes];
    double s[kLanes] = {};
    for (int j = 0; j < kLanes; ++j)
        l[j] = h[j] = v[0];
    qint64 i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (int j = 0; j < kLanes; ++j) {
            const float x = v[i + j];
            l[j] = x < l[j] ? x : l[j];
            h[j] = x > h[j] ? x : h[j];
            if (sum)
                s[j] += double(x);
        }
    }
    // The tail feeds lane 0 only; its sum is computed even without a sum pointer and is then
    // discarded.
    for (; i < n; ++i) {
        l[0] = v[i] < l[0] ? v[i] : l[0];
        h[0] = v[i] > h[0] ? v[i] : h[0];
        s[0] += double(v[i]);
    }
    lo = l[0];
    hi = h[0];
    double total = s[0];
    for (int j = 1; j < kLanes; ++j) {
        lo = l[j] < lo ? l[j] : lo;
        hi = h[j] > hi ? h[j] : hi;
        total += s[j];
    }
    if (sum)
        *sum = total;
}

} // namespace

void Statistics::reset()
{
    count = 0;
    voltageSum = currentSum = powerSum = 0;
    // kNoMinimum marks a minimum no sample has set yet; the maximum starts at 0.
    minimum.fill(kNoMinimum);
    maximum.fill(0.0f);
}

// Adds one entry at the given level and carries upward. With fan-out F, the F-th entry at level 0
// adds the minimum and maximum of the last F as one entry at level 1, and the F*F-th also
// completes a level-1 group and adds one at level 2.
void Summary::add(std::size_t level, float lo, float hi)
{
    for (;;) {
        if (mins.size() <= level) {
            mins.resize(level + 1);
            maxs.resize(level + 1);
        }
        std::vector<float>& lows = mins[level];
        std::vector<float>& highs = maxs[level];
        lows.push_back(lo);
        highs.push_back(hi);
        if (lows.size() % WaveformData::kFanOut != 0)
            return;
        lo = *std::min_element(lows.end() - WaveformData::kFanOut, lows.end());
        hi = *std::max_element(highs.end() - WaveformData::kFanOut, highs.end());
        ++level;
    }
}

// Keeps level 0 and regroups every upper level from it. This is needed after level 0 loses its
// first entry, because every upper group then covers different blocks; entries that do not fill a
// group stay unrepresented above, as with add.
void Summary::rebuildUpper()
{
    mins.resize(std::min<std::size_t>(mins.size(), 1));
    maxs.resize(mins.size());
    // The loop bound grows with each emplace_back and stops at the first level with fewer than
    // kFanOut entries.
    for (std::size_t level = 0; level < mins.size(); ++level) {
        const std::size_t groups = mins[level].size() / WaveformData::kFanOut;
        if (groups == 0)
            break;
        mins.emplace_back();
        maxs.emplace_back();
        for (std::size_t g = 0; g < groups; ++g) {
            const auto lo = mins[level].begin() + std::ptrdiff_t(g * WaveformData::kFanOut);
            const auto hi = maxs[level].begin() + std::ptrdiff_t(g * WaveformData::kFanOut);
            mins[level + 1].push_back(*std::min_element(lo, lo + WaveformData::kFanOut));
            maxs[level + 1].push_back(*std::max_element(hi, hi + WaveformData::kFanOut));
        }
    }
}

WaveformData::WaveformData(int autoSaveType, QObject* parent)
    : QObject(parent), m_autoSaveType(autoSaveType), m_startTime(QDateTime::currentDateTime())
{
    // The single-shot 50 ms timer bundles the change signals of many appends; the flush timer
    // repeats while a sink is set.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(50);
    connect(&m_refreshTimer, &QTimer::timeout, this, &WaveformData::onRefreshTimeout);
    m_flushTimer.setInterval(kAutoSaveFlushMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &WaveformData::flushAutoSave);
}

WaveformData::~WaveformData()
{
    // Listeners hear destroy before the auto-save sink is closed against this store.
    emit destroy();
    if (m_autoSave)
        m_autoSave->close(*this);
}

void WaveformData::setAutoSave(std::unique_ptr<AutoSaveSink> sink)
{
    // The previous sink is closed before it is replaced, and the flush timer runs only while a
    // sink exists.
    if (m_autoSave)
        m_autoSave->close(*this);
    m_autoSave = std::move(sink);
    if (m_autoSave)
        m_flushTimer.start();
    else
        m_flushTimer.stop();
}

std::unique_ptr<AutoSaveSink> WaveformData::takeAutoSave()
{
    m_flushTimer.stop();
    // The sink goes to the caller without being closed.
    return std::move(m_autoSave);
}

void WaveformData::flushAutoSave()
{
    if (m_autoSave)
        m_autoSave->flush(*this);
}

bool WaveformData::reserveOne(bool offline)
{
    // Eleven capacity checks per sample would be a good part of an append's
    // cost: remember how many appends every array can still take.
    if (m_room > 0) {
        --m_room;
        return true;
    }
    // Reserves one more slot on every stored array (the line channels are skipped offline) and
    // keeps the smallest remaining room. If the tightest array can then take 1000 more, m_room
    // becomes 999 and the next 999 appends skip the checks.
    std::size_t room = std::size_t(-1);
    for (int c = 0; c < ChannelCount; ++c) {
        if (offline && isLineChannel(c))
            continue;
        GrowableArray<float>& values = m_values[size_t(c)];
        if (!values.reserveMore(1))
            return false;
        room = std::min(room, values.room());
    }
    if (!m_times.reserveMore(1))
        return false;
    m_room = std::min(room, m_times.room()) - 1;
    return true;
}

void WaveformData::reportAppendFailure()
{
    // exchange lets only the first failure emit the message; later appends are refused by the
    // m_appendFailed check until clearData resets it.
    if (!m_appendFailed.exchange(true))
        emit sendSegmentLog(tr("内存不足，记录已停止，已记录的数据仍保留。"), 0);
}

void WaveformData::updateStats(const float (&v)[ChannelCount])
{
    // Sums are kept for voltage, current and power only; minimum and maximum for all ten channels.
    ++m_stats.count;
    m_stats.voltageSum += double(v[Voltage]);
    m_stats.currentSum += double(v[Current]);
    m_stats.powerSum += double(v[Power]);
    // Branch-free, so that the ten channels compare as vectors.
    float* mx = m_stats.maximum.data();
    float* mn = m_stats.minimum.data();
    for (int c = 0; c < ChannelCount; ++c) {
        mx[c] = v[c] > mx[c] ? v[c] : mx[c];
        mn[c] = v[c] < mn[c] ? v[c] : mn[c];
    }
}

void WaveformData::summarizeLast(bool includeLines)
{
    // The voltage array's length stands for every summarized channel; this runs when a block of
    // kBlockSize samples has just completed, so the last kBlockSize samples are that block.
    const qint64 n = m_values[Voltage].size();
    if (n < kBlockSize)
        return;
    for (int c = 0; c < ChannelCount; ++c) {
        if (!includeLines && isLineChannel(c))
            continue;
        float lo, hi;
        double sum;
        blockStats(m_values[size_t(c)].data() + n - kBlockSize, kBlockSize, lo, hi, &sum);
        m_summaries[size_t(c)].add(0, lo, hi);
        m_summaries[size_t(c)].sums.push_back(sum);
    }
}

void WaveformData::setRate(int rate)
{
    m_rate = rate;
    if (rate > 0) {
        // The step is whole milliseconds: rate 3 gives 333, and a rate above 1000 gives 0.
        // m_perHour is hours per sample, so power times it is energy per sample; a rate of 0 or
        // below leaves both unchanged.
        m_step = 1000 / rate;
        m_perHour = 1.0 / 3600.0 * (1.0 / rate);
    }
}

void WaveformData::applyRate(int rate)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    setRate(rate);
    // Before the first sample, lastTime is set one step back so the first append lands on 0; for
    // example, rate 100 gives -10, then 0.
    if (m_lastTime <= 0 && rate > 0)
        m_lastTime = -(1000 / rate);
}

void WaveformData::markCaptureStart()
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    // The time the next live append will get; clearData resets it to NaN.
    m_captureOrigin = double(m_lastTime + m_step);
}

void WaveformData::commonTail()
{
    // Count-downs instead of two 64-bit divisions per sample.
    ++m_sampleCounter;
    // Count-downs: the memory probe runs every kMemoryCheckEvery samples and a block is summarized
    // every kBlockSize samples.
    if (--m_untilMemoryCheck == 0) {
        m_untilMemoryCheck = kMemoryCheckEvery;
        const qint64 available = platform::availablePhysicalMemory();
        // A negative result (memory unknown) never turns rolling on; rolling holds below 500 MiB
        // and stops when a later check finds more.
        m_rolling = available >= 0 && available / (1024 * 1024) < 500;
    }
    if (--m_untilSummary == 0) {
        m_untilSummary = kBlockSize;
        summarizeLast(!m_offline);
    }
    // While rolling, each append removes one sample from the front, so the store's size stays
    // constant; m_headTime keeps the dropped sample's time.
    if (!m_rolling || m_times.empty())
        return;
    m_headTime = m_times[0];
    ++m_dropped;
    for (auto& values : m_values)
        values.dropFront(1);
    m_times.dropFront(1);
    // The summaries lose their first block only after kBlockSize drops, so in between the grid is
    // off by m_dropped % kBlockSize, which the range queries add back as shift.
    if (--m_rollCountdown == 0) {
        m_rollCountdown = kBlockSize;
        for (Summary& s : m_summaries) {
            if (s.mins.empty() || s.mins[0].empty() || s.maxs[0].empty())
                continue;
            s.mins[0].erase(s.mins[0].begin());
            s.maxs[0].erase(s.maxs[0].begin());
            if (!s.sums.empty())
                s.sums.erase(s.sums.begin());
            s.rebuildUpper();
        }
    }
}

void WaveformData::appendSample(float voltage, float current, float dPlus, float dMinus, float cc1, float cc2)
{
    const int rate = m_rate;
    if (rate <= 0)
        return;
    const qint64 step = m_step;
    const double power = finiteOrZero(double(voltage) * double(current));
    // Energy and capacity grow by power or current times the hours one sample lasts, and are
    // stored as running totals.
    const double dE = finiteOrZero(power * m_perHour);
    const double dC = finiteOrZero(double(current) * m_perHour);
    bool failed = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        if (m_appendFailed.load() || !reserveOne(false)) {
            failed = true;
        } else {
            m_lastTime += step;
            // A gap set by markGap spans from the previous sample's time to this one.
            if (m_gapPending) {
                m_gapPending = false;
                m_gaps.push_back({m_times.back(), m_lastTime});
            }
            m_energyTotal += dE;
            m_capacityTotal += dC;
            const float v[ChannelCount] = {voltage,
                                           current,
                                           float(power),
                                           dPlus,
                                           dMinus,
                                           cc1,
                                           cc2,
                                           finiteOrZero(double(voltage) / double(current)),
                                           float(m_energyTotal),
                                           float(m_capacityTotal)};
            for (int c = 0; c < ChannelCount; ++c)
                m_values[size_t(c)].pushUnchecked(v[c]);
            m_times.pushUnchecked(m_lastTime);
            updateStats(v);
            commonTail();
        }
    }
    if (failed) {
        reportAppendFailure();
        return;
    }
    requestRefresh();
    // The stop check runs after the lock is released, with the wall-clock time; a type of 0
    // disables it.
    if (m_stop && m_stop->type.load(std::memory_order_relaxed) != 0 &&
        checkStopCondition(*m_stop, voltage, current, QDateTime::currentMSecsSinceEpoch()))
        emit trigStop();
}

void WaveformData::appendVoltageCurrent(float voltage, float current)
{
    const float power = finiteOrZero(double(voltage) * double(current));
    const float resistance = finiteOrZero(double(voltage) / double(current));
    bool failed = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        if (m_appendFailed.load() || !reserveOne(true)) {
            failed = true;
        } else {
            // The offline path advances by m_offlinePeriod and calls no commonTail, so it never
            // probes memory or rolls; energy and capacity repeat their current totals.
            m_lastTime += m_offlinePeriod;
            const float stored[ChannelCount] = {voltage,
                                                current,
                                                power,
                                                0,
                                                0,
                                                0,
                                                0,
                                                resistance,
                                                float(m_energyTotal),
                                                float(m_capacityTotal)};
            for (int c = 0; c < ChannelCount; ++c)
                if (!isLineChannel(c))
                    m_values[size_t(c)].pushUnchecked(stored[c]);
            m_times.pushUnchecked(m_lastTime);
            ++m_sampleCounter;
            if (--m_untilSummary == 0) {
                m_untilSummary = kBlockSize;
                summarizeLast(false);
            }
            // The channels not measured here, including energy and capacity, count as 0 in the
            // statistics.
            const float counted[ChannelCount] = {voltage, current, power, 0, 0, 0, 0, resistance, 0, 0};
            updateStats(counted);
        }
    }
    if (failed)
        reportAppendFailure();
    else
        requestRefresh();
}

bool WaveformData::appendStoredSample(double voltage, double current, double power, double dPlus,
                                      double dMinus, double cc1, double cc2, double resistance, double energy,
                                      double capacity, qint64 time)
{
    bool failed = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        // A time going backwards is refused without marking a failure; an equal time is accepted.
        if (time < m_lastTime)
            return false;
        if (m_appendFailed.load() || !reserveOne(false)) {
            failed = true;
        } else {
            if (!m_times.empty()) {
                const qint64 step = time - m_lastTime;
                // The first step only sets m_minStoredStep. With a smallest step of 10 ms, a jump
                // is a gap only when it exceeds both kStoredGapMs and 40 ms; m_minStoredStep
                // tracks the smallest positive step.
                if (m_minStoredStep > 0 && step > std::max(kStoredGapMs, 4 * m_minStoredStep))
                    m_gaps.push_back({m_lastTime, time});
                if (step > 0 && (m_minStoredStep == 0 || step < m_minStoredStep))
                    m_minStoredStep = step;
            }
            m_lastTime = time;
            const float v[ChannelCount] = {float(voltage), float(current), float(power), float(dPlus),
                                           float(dMinus),  float(cc1),     float(cc2),   float(resistance),
                                           float(energy),  float(capacity)};
            for (int c = 0; c < ChannelCount; ++c)
                m_values[size_t(c)].pushUnchecked(v[c]);
            m_times.pushUnchecked(time);
            updateStats(v);
            commonTail();
        }
    }
    if (failed)
        reportAppendFailure();
    return !failed;
}

void WaveformData::markGap(qint64 lengthMs)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    if (m_times.empty())
        return; // nothing before it to set apart
    // Whole steps, so that the times stay on the recording's grid; the
    // append adds the last one.
    const qint64 steps = m_step > 0 ? std::max<qint64>(1, (lengthMs + m_step / 2) / m_step) : 1;
    // Step 10 and length 34 give (34 + 5) / 10 = 3 steps: 20 ms here and 10 ms at the append, 30
    // ms in all; only appendSample consumes the pending mark.
    m_lastTime += (steps - 1) * m_step;
    m_gapPending = true;
}

void WaveformData::rebuildSummaries()
{
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        for (int c = 0; c < ChannelCount; ++c) {
            Summary& s = m_summaries[size_t(c)];
            s.clear();
            const GrowableArray<float>& values = m_values[size_t(c)];
            // The trailing partial block gets no summary entry; the range queries scan its
            // samples.
            const qint64 blocks = values.size() / kBlockSize;
            if (blocks == 0)
                continue;
            // Level 0 in one pass, then the upper levels from it.
            s.mins.resize(1);
            s.maxs.resize(1);
            s.mins[0].resize(size_t(blocks));
            s.maxs[0].resize(size_t(blocks));
            s.sums.resize(size_t(blocks));
            const float* v = values.data();
            for (qint64 k = 0; k < blocks; ++k)
                blockStats(v + k * kBlockSize, kBlockSize, s.mins[0][size_t(k)], s.maxs[0][size_t(k)],
                           &s.sums[size_t(k)]);
            s.rebuildUpper();
        }
    }
    // Loaded samples become visible at once: views and labels catch up.
    emit waveformDataChanged();
}

// Folds whole summary blocks and scans only the ragged ends. With kBlockSize 500, shift 0, one
// level, a = 250 and b = 1800, it scans 250..499, folds entries 1 and 2, then scans 1500..1800.
std::pair<float, float> WaveformData::rangeMinMax(int channel, qint64 a, qint64 b) const
{
    if (channel < 0 || channel >= ChannelCount)
        return {0, 0};
    if (b < a)
        std::swap(a, b);
    const GrowableArray<float>& values = m_values[size_t(channel)];
    const qint64 n = values.size();
    a = std::max<qint64>(a, 0);
    if (n == 0 || b < 0)
        return {0, 0};
    // The range is bounded by the sample count: comparing indexes with the last
    // time stamp (milliseconds) would turn the newest samples into "no data".
    b = std::min(b, n - 1);
    if (a >= n)
        return {0, 0};
    const float* v = values.data();
    // A single sample needs no summary walk.
    if (a == b)
        return {v[a], v[a]};

    const Summary& s = m_summaries[size_t(channel)];
    float lo = std::numeric_limits<float>::max();
    float hi = -std::numeric_limits<float>::max();
    const int levels = int(std::min(s.mins.size(), s.maxs.size()));
    // Rolling drops samples one by one but summary blocks 500 at a time: the
    // block grid then starts `shift` samples before index 0.
    const qint64 shift = m_dropped % kBlockSize;
    qint64 d = a;
    while (d <= b) {
        bool folded = false;
        qint64 size = qint64(kBlockSize);
        for (int j = 1; j < levels; ++j)
            size *= kFanOut;
        for (int j = levels - 1; j >= 0; --j, size /= kFanOut) {
            if ((d + shift) % size != 0 || d + size - 1 > b)
                continue;
            const qint64 entry = (d + shift) / size;
            if (entry >= qint64(s.mins[size_t(j)].size()) || entry >= qint64(s.maxs[size_t(j)].size()))
                continue;
            lo = std::min(lo, s.mins[size_t(j)][size_t(entry)]);
            hi = std::max(hi, s.maxs[size_t(j)][size_t(entry)]);
            d += size;
            folded = true;
            break;
        }
        if (folded)
            continue;
        // max(d, ...) keeps end at or after d, so each pass moves d forward.
        const qint64 end =
            std::min(b, std::max(d, (d + shift) / kBlockSize * kBlockSize + kBlockSize - 1 - shift));
        // The samples up to the next block edge, eight lanes at a time (the
        // view asks for many ranges whose ends cut blocks).
        float blo, bhi;
        blockStats(v + d, end - d + 1, blo, bhi, nullptr);
        lo = blo < lo ? blo : lo;
        hi = bhi > hi ? bhi : hi;
        d = end + 1;
    }
    return {lo, hi};
}

// Adds block sums one level-0 block at a time, only while the grid is unshifted; otherwise every
// sample is summed. For a = 250 and b = 1800 it adds 250..499 singly, two sums for 500..1499, then
// 1500..1800 singly.
double WaveformData::rangeSum(int channel, qint64 a, qint64 b) const
{
    if (channel < 0 || channel >= ChannelCount)
        return 0;
    if (b < a)
        std::swap(a, b);
    const GrowableArray<float>& values = m_values[size_t(channel)];
    const qint64 n = values.size();
    a = std::max<qint64>(a, 0);
    b = std::min(b, n - 1);
    if (n == 0 || a > b)
        return 0;
    const float* v = values.data();
    const std::vector<double>& sums = m_summaries[size_t(channel)].sums;
    double total = 0;
    qint64 d = a;
    // Whole 500-blocks from their sums while the block grid lines up with the
    // sample positions (rolling mode shifts it), the ragged ends sample by sample.
    const bool aligned = m_dropped % kBlockSize == 0;
    while (d <= b) {
        const qint64 block = d / kBlockSize;
        if (aligned && d % kBlockSize == 0 && d + kBlockSize - 1 <= b && block < qint64(sums.size())) {
            total += sums[size_t(block)];
            d += kBlockSize;
        } else {
            total += double(v[d]);
            ++d;
        }
    }
    return total;
}

void WaveformData::clearData()
{
    // Samples not yet written reach the sink before they are cleared.
    flushAutoSave();
    qint64 last = 0;
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        // The last time stamp is kept to move timeOffset and the start time afterwards.
        last = m_times.empty() ? 0 : m_times.back();
        for (auto& values : m_values)
            values.clear();
        m_times.clear();
        for (Summary& s : m_summaries)
            s.clear();
        m_stats.reset();
        m_energyTotal = m_capacityTotal = 0;
        m_sampleCounter = 0;
        m_untilMemoryCheck = kMemoryCheckEvery;
        m_untilSummary = kBlockSize;
        m_headTime = 0;
        m_lastTime = 0;
        m_captureOrigin = std::numeric_limits<double>::quiet_NaN();
        m_gaps.clear();
        m_gapPending = false;
        m_minStoredStep = 0;
        // The recording goes on in the same file: count from the empty store again.
        savedRows = 0;
        m_rollCountdown = kBlockSize;
        m_rolling = false;
        m_dropped = 0;
        m_room = 0;
        // Clearing also lifts an earlier out-of-memory stop, so appends are accepted again.
        m_appendFailed = false;
    }
    // For example, after a recording that ended at 5000 ms the times restart at 0, and timeOffset
    // and m_startTime move 5000 ms on.
    if (last > 0) {
        timeOffset += last;
        // The times start again at 0 and the recording's file goes on after
        // `last`: the start moves with them, so that start + time names the
        // same moment in the view as in the file.
        m_startTime = m_startTime.addMSecs(last);
    }
    emit waveformDataChanged();
}

// May be called from the writer's thread; the flag stays set until the timer fires, so all samples
// of the next 50 ms share one waveformDataChanged.
void WaveformData::requestRefresh()
{
    // A plain load first: at thousands of samples per second nearly every call
    // finds an expiry already on its way, and a load costs far less than an exchange.
    if (m_refreshQueued.load(std::memory_order_relaxed) || m_refreshQueued.exchange(true))
        return; // one expiry already on its way
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Runs on this object's thread, where the timer lives; it does not restart a timer
            // that is already running.
            if (!m_refreshTimer.isActive())
                m_refreshTimer.start();
        },
        Qt::QueuedConnection);
}

void WaveformData::onRefreshTimeout()
{
    // The flag is cleared before emitting, so appends made during the signal's handling queue a
    // new refresh.
    m_refreshQueued = false;
    emit waveformDataChanged();
}

} // namespace kvq::waveform
