/*
 * Exercises the waveform sample store: live appends stamped from the rate, stored samples that
 * carry their own times, derived channels and running totals, gaps, the min/max summary pyramid
 * and range queries, rolling mode under low memory, stop conditions, coalesced refreshes feeding
 * the auto-save sink, and concurrent use while the store is retired. The helpers build a live
 * store whose first sample lands at time 0, append runs of identical samples, and compute a
 * brute-force min/max to compare against the store's queries. Any test that reads the arrays while
 * another thread may write takes the store's shared lock first.
 */
#include "base/helpers.h"
#include "base/platform/platform.h"
#include "testsupport.h"
#include "waveform/acquisition.h"
#include "waveform/statistics.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

using namespace kvq;
using namespace kvq::waveform;

namespace {

// Setting the last time one step before zero puts the first appended sample at time 0. For
// example, rate 4 gives a 250 ms step, so the last time is -250 and the first sample is stamped 0.
// The step uses integer division, so rates that do not divide 1000 round down.
std::unique_ptr<WaveformData> liveStore(int rate)
{
    auto store = std::make_unique<WaveformData>();
    store->setRate(rate);
    store->setLastTime(-(1000 / rate));
    return store;
}

// Every sample gets the same voltage and current, and the four trailing arguments are fixed. The
// defaults of 5 V and 2 A give 10 W, which the energy and capacity tests rely on.
void appendConstant(WaveformData& s, qint64 n, float v = 5.0f, float i = 2.0f)
{
    for (qint64 k = 0; k < n; ++k)
        s.appendSample(v, i, 0.6f, 0.6f, 1.68f, 0.0f);
}

// This is the reference for rangeMinMax. It orders the bounds, clamps them to 0..n-1, and returns
// {0, 0} when the range misses the data. With n = 10, the range -3..4 scans samples 0..4, and
// 12..20 gives {0, 0}.
std::pair<float, float> scan(const WaveformData& s, int channel, qint64 a, qint64 b)
{
    if (b < a)
        std::swap(a, b);
    const qint64 n = s.channelCount(channel);
    a = std::max<qint64>(a, 0);
    if (n == 0 || b < 0 || a >= n)
        return {0, 0};
    b = std::min(b, n - 1);
    const float* v = s.values(channel);
    auto [lo, hi] = std::minmax_element(v + a, v + b + 1);
    return {*lo, *hi};
}

// Restores the real memory figure however a test ends.
struct MemoryOverride {
    explicit MemoryOverride(qint64 bytes) { platform::setAvailableMemoryOverride(bytes); }
    ~MemoryOverride() { platform::setAvailableMemoryOverride(-1); }
};

} // namespace

TEST(WaveformData, LiveTimesFollowTheRate)
{
    const struct {
        int rate;
        std::vector<qint64> firstTimes;
    } cases[] = {{1000, {0, 1, 2}}, {2, {0, 500, 1000}}, {4, {0, 250, 500}}, {500, {0, 2, 4}}};
    for (const auto& c : cases) {
        auto s = liveStore(c.rate);
        appendConstant(*s, 1000);
        EXPECT_EQ(std::vector<qint64>(s->times(), s->times() + 3), c.firstTimes) << c.rate;
        // After 1000 samples the last time is 999 steps from zero. At rate 4 that is 999 * 250 =
        // 249750.
        EXPECT_EQ(s->lastTime(), 999 * (1000 / c.rate)) << c.rate;
    }
    auto none = liveStore(1000);
    none->setRate(0);
    none->appendSample(5, 1, 0, 0, 0, 0);
    EXPECT_EQ(none->count(), 0); // a rate of 0 takes nothing
}

TEST(WaveformData, DerivedChannels)
{
    auto s = liveStore(1000);
    s->appendSample(5.0f, 0.0f, 0.6f, 0.5f, 1.7f, 0.1f);
    s->appendSample(5.0f, 2.0f, 0.6f, 0.5f, 1.7f, 0.1f);
    EXPECT_EQ(s->values(Resistance)[0], 0.0f); // no current: resistance 0, not infinity
    EXPECT_EQ(s->values(Capacity)[0], 0.0f);
    // Power is voltage times current (5 V * 2 A = 10 W), and resistance is voltage over current (5
    // / 2 = 2.5 ohms).
    EXPECT_FLOAT_EQ(s->values(Power)[1], 10.0f);
    EXPECT_FLOAT_EQ(s->values(Resistance)[1], 2.5f);
    EXPECT_FLOAT_EQ(s->values(CC2)[1], 0.1f);
    // The statistics cover both samples, so the minimum current is the 0 A of the first one.
    EXPECT_EQ(s->stats().count, 2);
    EXPECT_FLOAT_EQ(s->stats().minimum[Current], 0.0f);
    EXPECT_FLOAT_EQ(s->stats().maximum[Power], 10.0f);
}

TEST(WaveformData, OneHourAtFiveVoltsTwoAmpsIsTenWattHours)
{
    auto s = liveStore(1000);
    // 3,600,000 samples at 1 ms make one hour, so 5 V at 2 A gives 10 Wh and 2 Ah. The float
    // Energy channel is checked with a looser tolerance than the double totals.
    appendConstant(*s, 3600000);
    EXPECT_NEAR(s->energyTotal(), 10.0, 1e-6);
    EXPECT_NEAR(s->capacityTotal(), 2.0, 1e-7);
    EXPECT_NEAR(s->values(Energy)[s->count() - 1], 10.0f, 1e-4);
}

TEST(WaveformData, StoredSamplesKeepTimeOrder)
{
    const struct {
        std::vector<qint64> given;
        std::vector<qint64> kept;
    } cases[] = {{{0, 10, 5, 20}, {0, 10, 20}}, {{0, 10, 10, 11}, {0, 10, 10, 11}}, {{-5, 0}, {0}}};
    for (const auto& c : cases) {
        WaveformData s;
        for (qint64 t : c.given)
            s.appendStoredSample(1, 2, 2, 0, 0, 0, 0, 0.5, 0, 0, t);
        EXPECT_EQ(std::vector<qint64>(s.times(), s.times() + s.count()), c.kept);
    }
}

TEST(WaveformData, AGapMovesTheClockButNotTheCounters)
{
    struct Case {
        int rate;
        qint64 gapMs;
        qint64 expectedJump; // from the last sample before to the first after
    };
    // The jump is the gap rounded to the nearest step, but at least one step. At 2 SPS, 3100 / 500
    // = 6.2 rounds to 6 steps (3000 ms) and 3300 / 500 = 6.6 rounds to 7 steps (3500 ms). At 20
    // SPS a 10 ms gap still moves one 50 ms step, and at 1000 SPS a 0 ms gap moves 1 ms.
    for (const Case& c : {Case{1000, 3000, 3000}, Case{1000, 0, 1}, Case{2, 3100, 3000}, Case{2, 3300, 3500},
                          Case{20, 10, 50}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " SPS, gap " << c.gapMs << " ms");
        auto store = liveStore(c.rate);
        store->markGap(5000); // before any sample: nothing to break, the first sample still gets 0
        appendConstant(*store, 10);
        const double energy = store->energyTotal();
        store->markGap(c.gapMs);
        appendConstant(*store, 10);
        // The arrays and the gap list are read under the shared lock.
        std::shared_lock<std::shared_mutex> lock(store->lock());
        ASSERT_EQ(store->count(), 20);
        const qint64 step = 1000 / c.rate;
        EXPECT_EQ(store->times()[0], 0);
        EXPECT_EQ(store->times()[10] - store->times()[9], c.expectedJump);
        EXPECT_EQ(store->times()[19] - store->times()[10], 9 * step);
        ASSERT_EQ(store->gaps().size(), 1u);
        EXPECT_EQ(store->gaps()[0].before, store->times()[9]);
        EXPECT_EQ(store->gaps()[0].after, store->times()[10]);
        // Energy goes on from its value before the gap: one step at 10 W more, nothing for the gap.
        EXPECT_NEAR(store->values(Energy)[10], energy + 10.0 / c.rate / 3600.0, 1e-6);
        // Both halves are ten identical samples, so the total exactly doubles; the gap itself adds
        // no energy.
        EXPECT_NEAR(store->energyTotal(), 2 * energy, 1e-12);
    }
}

TEST(WaveformData, JumpsInStoredTimesReadBackAsGaps)
{
    struct Case {
        const char* what;
        qint64 step;
        qint64 jump;
        bool gap;
    };
    // At each step size the cases pair a jump that is read back as a gap with one that is not. A
    // jump equal to a slow record's own 10 s step is not a gap.
    for (const Case& c :
         {Case{"1 ms steps, 1.5 s jump", 1, 1500, true}, Case{"1 ms steps, 0.9 s jump", 1, 900, false},
          Case{"500 ms steps, 2.5 s jump", 500, 2500, true}, Case{"500 ms steps, 2 s jump", 500, 2000, false},
          Case{"an offline record's 10 s steps", 10000, 10000, false},
          Case{"10 s steps, 60 s jump", 10000, 60000, true}}) {
        SCOPED_TRACE(c.what);
        WaveformData store;
        qint64 t = 0;
        for (int i = 0; i < 20; ++i) {
            store.appendStoredSample(5, 1, 5, 0, 0, 0, 0, 5, 0, 0, t);
            t += i == 9 ? c.jump : c.step;
        }
        std::shared_lock<std::shared_mutex> lock(store.lock());
        ASSERT_EQ(store.gaps().size(), c.gap ? 1u : 0u);
        if (c.gap) {
            EXPECT_EQ(store.gaps()[0].before, store.times()[9]);
            EXPECT_EQ(store.gaps()[0].after, store.times()[10]);
        }
        // The read lock is released so that clearData does not run while this thread holds it,
        // then taken again to read the gap list.
        lock.unlock();
        store.clearData();
        lock.lock();
        EXPECT_TRUE(store.gaps().empty());
    }
}

TEST(WaveformData, PyramidLevels)
{
    const struct {
        qint64 samples;
        size_t level0;
        size_t level1;
        size_t level2;
    } cases[] = {{499, 0, 0, 0}, {500, 1, 0, 0}, {3999, 7, 0, 0}, {4000, 8, 1, 0}, {32000, 64, 8, 1}};
    for (const auto& c : cases) {
        auto s = liveStore(1000);
        appendConstant(*s, c.samples);
        const Summary& sum = s->summary(Voltage);
        // A level that does not exist yet counts as size 0.
        const auto sizeAt = [&sum](size_t j) { return j < sum.mins.size() ? sum.mins[j].size() : size_t(0); };
        EXPECT_EQ(sizeAt(0), c.level0) << c.samples;
        EXPECT_EQ(sizeAt(1), c.level1) << c.samples;
        EXPECT_EQ(sizeAt(2), c.level2) << c.samples;
    }
}

TEST(WaveformData, RangeQueryAgreesWithAScan)
{
    WaveformData s;
    // A fixed seed makes any failing range reproducible.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 1);
    const qint64 n = 70000;
    for (qint64 i = 0; i < n; ++i)
        s.appendStoredSample(5 + noise(rng), 1 + noise(rng), 0, 0, 0, 0, 0, 0, 0, 0, i);
    s.rebuildSummaries();
    // Positions reach 1000 past each end, so ranges that start or end outside the data, and
    // reversed bounds, are compared too.
    std::uniform_int_distribution<qint64> pos(-1000, n + 1000);
    for (int i = 0; i < 3000; ++i) {
        const qint64 a = pos(rng), b = pos(rng);
        EXPECT_EQ(s.rangeMinMax(Voltage, a, b), scan(s, Voltage, a, b)) << a << ".." << b;
    }
    const struct {
        qint64 a, b;
        std::pair<float, float> expected;
    } edges[] = {{-10, -1, {0, 0}},
                 {n, n + 5, {0, 0}},
                 {5, 5, scan(s, Voltage, 5, 5)},
                 {0, 4999, scan(s, Voltage, 0, 4999)},
                 {n - 1, n + 100, scan(s, Voltage, n - 1, n - 1)}};
    for (const auto& e : edges)
        EXPECT_EQ(s.rangeMinMax(Voltage, e.a, e.b), e.expected) << e.a << ".." << e.b;
    EXPECT_EQ(WaveformData().rangeMinMax(Voltage, 0, 10), (std::pair<float, float>(0, 0)));
    // An unknown channel index gives {0, 0}, the same as no data.
    EXPECT_EQ(s.rangeMinMax(42, 0, 10), (std::pair<float, float>(0, 0)));
}

TEST(WaveformData, OfflineRecordLeavesTheLineChannelsEmpty)
{
    WaveformData s;
    s.setOffline(true, 1000, 0);
    // With the last time at -1000 and 1000 ms steps, sample k is stamped k * 1000, so sample 99 is
    // at 99000.
    s.setLastTime(-1000);
    s.setEnergyTotal(1.5);
    for (int i = 0; i < 100; ++i)
        s.appendVoltageCurrent(9.0f, 1.0f);
    for (int c = 0; c < ChannelCount; ++c)
        EXPECT_EQ(s.channelCount(c), (c >= DPlus && c <= CC2) ? 0 : 100) << c;
    EXPECT_EQ(s.times()[99], 99000);
    EXPECT_FLOAT_EQ(s.values(Energy)[99], 1.5f); // energy and capacity stay as the record gave them
    EXPECT_EQ(s.summary(Voltage).mins.size(), 0u);
}

TEST(WaveformData, RollingModeKeepsTheLengthWhileMemoryIsLow)
{
    auto s = liveStore(1000);
    {
        // This makes the store see 400 MiB available until the end of the block.
        MemoryOverride low(400LL << 20);
        appendConstant(*s, 1499);
        EXPECT_FALSE(s->isRolling()); // not checked before the 1500th sample
        appendConstant(*s, 1);
        EXPECT_TRUE(s->isRolling());
        // Switching to rolling mode drops the oldest sample as the new one arrives, so the count
        // stays at 1499.
        EXPECT_EQ(s->count(), 1499);
        EXPECT_EQ(s->headTime(), 0);
        appendConstant(*s, 600);
        // Each further sample pushes out one old sample: after 600 more, the first kept time is
        // 601.
        EXPECT_EQ(s->count(), 1499);
        EXPECT_EQ(s->times()[0], 601);
        EXPECT_EQ(s->headTime(), 600);
        EXPECT_EQ(s->summary(Voltage).mins[0].size(), 3u); // 4 blocks summarised, the first dropped
    }
    // These 1500 samples reach the next memory check, which now sees the real figure.
    appendConstant(*s, 1500); // the next check finds memory again
    EXPECT_FALSE(s->isRolling());
    EXPECT_GT(s->count(), 1499);
}

TEST(WaveformData, StopConditionArmsWaitsAndFires)
{
    // Voltage below 4.0 V for 2000 ms; each step is (ms since the first sample, volts, fires).
    const struct {
        const char* name;
        std::vector<std::tuple<qint64, float, bool>> steps;
    } cases[] = {
        {"fires after the wait",
         {{0, 3.9f, false}, {1000, 5.0f, false}, {1999, 5.0f, false}, {2000, 3.9f, true}}},
        {"disarmed by a good sample",
         {{0, 3.9f, false},
          {2000, 4.1f, false},
          {2500, 3.9f, false},
          {4000, 3.9f, false},
          {4500, 3.9f, true}}},
        {"never met", {{0, 5.0f, false}, {3000, 5.0f, false}}},
    };
    for (const auto& c : cases) {
        StopCondition stop;
        stop.type = 3;
        stop.threshold = 4.0;
        stop.durationMs = 2000;
        // A large base shows that only the differences between times matter.
        const qint64 base = 1700000000000;
        for (const auto& [at, volts, fires] : c.steps)
            EXPECT_EQ(checkStopCondition(stop, volts, 1.0f, base + at), fires) << c.name << " at " << at;
    }
    StopCondition power;
    power.type = 1;
    power.threshold = 10.0;
    EXPECT_FALSE(checkStopCondition(power, 5.0f, 1.0f, 100)); // 5 W arms
    EXPECT_TRUE(checkStopCondition(power, 5.0f, 1.0f, 101));  // no wait: fires on the next
    StopCondition off;
    // A default StopCondition never fires.
    EXPECT_FALSE(checkStopCondition(off, 0, 0, 1));
}

TEST(WaveformData, LiveStoreEmitsTrigStop)
{
    // Only the store handed the condition looks at it.
    StopCondition condition;
    condition.type = 2;
    condition.threshold = 0.5;
    condition.durationMs = 0;
    auto s = liveStore(1000);
    auto other = liveStore(1000);
    // The store keeps a pointer, so the condition must outlive the appends.
    s->setStopCondition(&condition);
    QSignalSpy stop(s.get(), &WaveformData::trigStop);
    QSignalSpy otherStop(other.get(), &WaveformData::trigStop);
    for (WaveformData* store : {s.get(), other.get()}) {
        store->appendSample(5, 0.1f, 0, 0, 0, 0);
        store->appendSample(5, 0.1f, 0, 0, 0, 0);
    }
    // With a zero duration the first sample arms the condition and the second fires it, as in the
    // power case above.
    EXPECT_EQ(stop.count(), 1);
    EXPECT_EQ(otherStop.count(), 0);
}

TEST(WaveformData, ClearCarriesTheTimeOffset)
{
    auto s = liveStore(1000);
    appendConstant(*s, 10000);
    QSignalSpy changed(s.get(), &WaveformData::waveformDataChanged);
    s->clearData();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(s->count(), 0);
    // The offset holds the last time of the cleared data: 9999 for 10000 samples at 1 ms.
    EXPECT_EQ(s->timeOffset, 9999);
    EXPECT_EQ(s->stats().count, 0);
    // kNoMinimum marks statistics that have seen no sample.
    EXPECT_EQ(s->stats().minimum[Voltage], Statistics::kNoMinimum);
    EXPECT_EQ(s->energyTotal(), 0);
    appendConstant(*s, 1);
    // The first sample after clearing is stamped 1, not 0.
    EXPECT_EQ(s->times()[0], 1);
}

TEST(WaveformData, FailedGrowthStopsAppendingOnceAndKeepsTheData)
{
    auto s = liveStore(1000);
    appendConstant(*s, 1000);
    const qint64 held = s->count();
    QSignalSpy log(s.get(), &WaveformData::sendSegmentLog);
    // Capping the limit at the bytes already in use makes any further array growth fail.
    setGrowableArrayLimit(growableArrayBytes()); // no further growth anywhere
    appendConstant(*s, 200000);
    setGrowableArrayLimit(-1);
    EXPECT_TRUE(s->appendFailed());
    ASSERT_EQ(log.count(), 1);
    // The failure is reported once, through sendSegmentLog, with 0 as the second argument.
    EXPECT_EQ(log[0][1].toInt(), 0);
    EXPECT_GE(s->count(), held);
    const qint64 n = s->count();
    for (int c = 0; c < ChannelCount; ++c)
        EXPECT_EQ(s->channelCount(c), n); // all arrays still agree
    // The data kept before the failure still has its 1 ms times.
    EXPECT_EQ(s->times()[n - 1], n - 1);
    appendConstant(*s, 10); // stays stopped
    EXPECT_EQ(s->count(), n);
}

TEST(WaveformData, RefreshesAreCoalescedAndFeedTheRecorder)
{
    auto s = liveStore(1000);
    int flushes = 0;
    // The sink only counts flushes, so the test sees how often the recorder is fed.
    struct Counter : AutoSaveSink {
        int* flushes;
        explicit Counter(int* f) : flushes(f) {}
        void flush(WaveformData&) override { ++*flushes; }
        void close(WaveformData&) override {}
    };
    s->setAutoSave(std::make_unique<Counter>(&flushes));
    QSignalSpy changed(s.get(), &WaveformData::waveformDataChanged);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 700) { // about 14 expiries of the 50 ms timer
        // Appending on another thread, then running the event loop, lets the refresh timer fire
        // between batches.
        std::thread producer([&] { appendConstant(*s, 50); });
        producer.join();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    EXPECT_GE(changed.count(), 4);  // it kept refreshing (a loaded machine may delay expiries)
    EXPECT_LE(changed.count(), 15); // at most one per 50 ms
    // The recorder is flushed once per 11 refreshes.
    EXPECT_EQ(flushes, changed.count() / 11);
}

// One thread appends, one reads ranges under the read lock, one retires the
// store the way the session controller does.
TEST(WaveformData, ConcurrentAppendQueryAndRetire)
{
    // The store is created with new and deleted by hand only after all three threads have joined.
    auto* store = new WaveformData;
    store->setRate(1000);
    store->setLastTime(-1);
    std::atomic<bool> appending{true};
    std::thread producer([&] {
        // A hold that converts to false means the store is already retiring, and the producer then
        // appends nothing.
        const StoreHold use = store->hold();
        for (int i = 0; use && i < 200000 && !store->closing.load(); ++i)
            store->appendSample(5.0f + float(i % 100) / 100.0f, 1.0f, 0.6f, 0.6f, 1.7f, 0.0f);
        appending = false;
    });
    std::thread reader([&] {
        const StoreHold use = store->hold();
        if (!use)
            return;
        std::mt19937 rng(3);
        while (!store->closing.load()) {
            std::shared_lock<std::shared_mutex> lock(store->lock());
            const qint64 n = store->count();
            // Continuing releases the lock at the end of the iteration, so the producer can add
            // samples.
            if (n < 2)
                continue;
            std::uniform_int_distribution<qint64> pos(0, n - 1);
            const auto [lo, hi] = store->rangeMinMax(Voltage, pos(rng), pos(rng));
            ASSERT_LE(lo, hi);
            // The appended voltages run from 5.00 to 5.99 V, so every min and max must lie in [5,
            // 6].
            ASSERT_GE(lo, 5.0f);
            ASSERT_LE(hi, 6.0f);
            const WindowResult w = windowQuery(*store, Voltage, pos(rng), pos(rng));
            if (w.found) {
                ASSERT_LE(w.min, w.max);
                // Each voltage is at least 5 V, so a window's sum is at least 5 times its sample
                // count, less a rounding allowance.
                ASSERT_GE(w.sum, 5.0 * double(w.last - w.first + 1) - 1e-3);
            }
        }
    });
    std::thread retire([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Retiring runs while the other threads are still using the store, and it returns only
        // after their holds have ended.
        store->closeAndWait();
        EXPECT_FALSE(store->hold()); // no new use once retiring
    });
    retire.join();
    producer.join();
    reader.join();
    // Once every hold has been released, the store reports no use, and deleting it is the last
    // step.
    EXPECT_FALSE(store->isInUse());
    delete store;
}
