#include "base/platform/platform.h"
#include "testsupport.h"
#include "waveform/statistics.h"
#include "waveform/waveformdata.h"

#include <gtest/gtest.h>

#include <random>
#include <shared_mutex>

using namespace kvq::waveform;

namespace {

// A store with the given voltages at 1000 samples/s (times 0, 1, 2, ...).
std::unique_ptr<WaveformData> voltages(const std::vector<float>& values)
{
    auto s = std::make_unique<WaveformData>();
    s->setRate(1000);
    s->setLastTime(-1);
    for (float v : values)
        s->appendSample(v, 1.0f, 0, 0, 0, 0);
    return s;
}

QJsonObject object(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    QJsonObject o;
    for (const auto& [k, v] : entries)
        o.insert(QString::fromLatin1(k), QString::fromLatin1(v));
    return o;
}

} // namespace

TEST(Statistics, TotalStatistics)
{
    const struct {
        const char* name;
        std::vector<float> values;
        QJsonObject expected;
    } cases[] = {
        {"three samples",
         {5.0f, 5.2f, 5.1f},
         object({{"average", "05.1000"},
                 {"min", "05.0000"},
                 {"max", "05.2000"},
                 {"time", "00:00:00:002"},
                 {"vpp", "00.2000"}})},
        {"only rising",
         {5.0f, 5.1f, 5.2f},
         object({{"average", "05.1000"},
                 {"min", "05.0000"},
                 {"max", "05.2000"},
                 {"time", "00:00:00:002"},
                 {"vpp", "00.2000"}})},
        {"prepared but empty",
         {},
         object({{"average", "00.0000"},
                 {"min", "00.0000"},
                 {"max", "00.0000"},
                 {"time", "00:00:00:000"},
                 {"vpp", "00.0000"}})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(totalStatistics(*voltages(c.values), Voltage), c.expected) << c.name;
    const QJsonObject current = totalStatistics(*voltages({5.0f}), Current);
    EXPECT_FALSE(current.contains("vpp"));
    EXPECT_EQ(current.value("average").toString(), QStringLiteral("01.0000"));
}

TEST(Statistics, WindowIndexesFollowTheExclusiveEndRule)
{
    auto s = voltages(std::vector<float>(10, 5.0f)); // times 0..9
    std::shared_lock<std::shared_mutex> lock(s->lock());
    const struct {
        qint64 t0, t1;
        bool found;
        qint64 first, last;
    } cases[] = {
        {3, 7, true, 2, 6},                         // the sample before t0 and the last before t1
        {0, 5, true, 0, 4},                         // nothing before 0: from the first sample
        {-50, 9, true, 0, 9},                       // t1 reaches the last time stamp: to the last sample
        {4, 40, true, 3, 9},  {0, 0, false, 0, -1}, // nothing before t1 = 0
    };
    for (const auto& c : cases) {
        const WindowResult r = windowQuery(*s, Voltage, c.t0, c.t1);
        EXPECT_EQ(r.found, c.found) << c.t0 << ".." << c.t1;
        if (c.found) {
            EXPECT_EQ(r.first, c.first) << c.t0 << ".." << c.t1;
            EXPECT_EQ(r.last, c.last) << c.t0 << ".." << c.t1;
            EXPECT_DOUBLE_EQ(r.sum, 5.0 * double(c.last - c.first + 1));
        }
    }
}

TEST(Statistics, DrawingWindowReachesTheFirstSampleAtOrAfterItsEnd)
{
    // Times 0..9; the values put the minimum twice (first at 2) and the maximum at 7.
    auto s = voltages({5, 6, 1, 6, 1, 6, 6, 9, 6, 6});
    std::shared_lock<std::shared_mutex> lock(s->lock());
    const struct {
        qint64 t0, t1;
        qint64 first, last, firstMin, firstMax;
    } cases[] = {
        {3, 7, 2, 7, 2, 7},   // to the sample at t1, one past what the statistics count
        {3, 6, 2, 6, 2, 3},   // 6 is the first maximum up to t1 = 6
        {4, 4, 3, 4, 4, 3},   // an empty span still reaches from the sample before to the one at t1
        {-5, 40, 0, 9, 2, 7}, // t1 past the last time stamp: to the last sample
    };
    for (const auto& c : cases) {
        const WindowResult r = windowQuery(*s, Voltage, c.t0, c.t1, EndAtOrAfter, WantAll);
        ASSERT_TRUE(r.found) << c.t0 << ".." << c.t1;
        EXPECT_EQ(r.first, c.first) << c.t0 << ".." << c.t1;
        EXPECT_EQ(r.last, c.last) << c.t0 << ".." << c.t1;
        EXPECT_EQ(r.firstMin, c.firstMin) << c.t0 << ".." << c.t1;
        EXPECT_EQ(r.firstMax, c.firstMax) << c.t0 << ".." << c.t1;
        // The figures are those of the samples the indexes name.
        const auto [lo, hi] = s->rangeMinMax(Voltage, c.first, c.last);
        EXPECT_EQ(r.min, lo);
        EXPECT_EQ(r.max, hi);
        EXPECT_EQ(s->values(Voltage)[r.firstMin], lo);
        EXPECT_EQ(s->values(Voltage)[r.firstMax], hi);
    }
    // Only what is asked for is computed.
    const WindowResult bare = windowQuery(*s, Voltage, 3, 7, EndAtOrAfter, 0);
    EXPECT_TRUE(bare.found);
    EXPECT_EQ(bare.firstMax, -1);
    EXPECT_EQ(bare.sum, 0.0);
}

TEST(Statistics, IntervalStatistics)
{
    std::vector<float> values(5000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = 5.0f + float(i % 10) / 10.0f;
    auto s = voltages(values);
    // Samples 999 (the last before 1000 ms) to 2999: 5.9 and then 200 whole cycles of 5.0 .. 5.9.
    EXPECT_EQ(intervalStatistics(*s, Voltage, 1000, 3000), object({{"average", "05.4502"},
                                                                   {"min", "05.0000"},
                                                                   {"max", "05.9000"},
                                                                   {"time", "00:00:02:000"},
                                                                   {"vpp", "00.9000"}}));
    // Past the end of the data: zeros, but the requested duration.
    EXPECT_EQ(intervalStatistics(*s, Voltage, 6000, 9000), object({{"average", "00.0000"},
                                                                   {"min", "00.0000"},
                                                                   {"max", "00.0000"},
                                                                   {"time", "00:00:03:000"},
                                                                   {"vpp", "00.0000"}}));
    WaveformData empty;
    EXPECT_EQ(intervalStatistics(empty, Power, 0, 65120).value("time").toString(),
              QStringLiteral("00:01:05:120"));
}

TEST(Statistics, RangeSumAgreesWithAScanAlsoWhenRolling)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(0, 20);
    for (bool rolling : {false, true}) {
        WaveformData s;
        s.setRate(1000);
        s.setLastTime(-1);
        if (rolling)
            kvq::platform::setAvailableMemoryOverride(100LL << 20);
        for (int i = 0; i < 4321; ++i)
            s.appendSample(value(rng), 1, 0, 0, 0, 0);
        kvq::platform::setAvailableMemoryOverride(-1);
        EXPECT_EQ(s.isRolling(), rolling);
        std::uniform_int_distribution<qint64> pos(-10, s.count() + 10);
        for (int i = 0; i < 500; ++i) {
            qint64 a = pos(rng), b = pos(rng);
            double expected = 0;
            for (qint64 k = std::max<qint64>(std::min(a, b), 0); k <= std::min(std::max(a, b), s.count() - 1);
                 ++k)
                expected += double(s.values(Voltage)[k]);
            EXPECT_NEAR(s.rangeSum(Voltage, a, b), expected, 1e-6 * (1 + expected)) << a << ".." << b;
        }
    }
}

TEST(Statistics, ExtremumIsTheFirstOccurrence)
{
    auto s = voltages({5.0f, 7.0f, 3.0f, 7.0f, 3.0f, 6.0f});
    std::shared_lock<std::shared_mutex> lock(s->lock());
    const struct {
        qint64 t0, t1;
        bool findMax;
        qint64 expected;
    } cases[] = {
        {0, 5, true, 1},  {0, 5, false, 2}, // equal values: the earliest wins
        {2, 5, true, 1},  {3, 4, false, 2}, // from the sample before t0 to the first at or after t1
        {4, 99, true, 3}, {-5, 0, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findExtremum(*s, Voltage, c.t0, c.t1, c.findMax), c.expected)
            << c.t0 << ".." << c.t1 << (c.findMax ? " max" : " min");
    WaveformData empty;
    EXPECT_EQ(findExtremum(empty, Voltage, 0, 10, true), -1);
}

// Galloping from any earlier index finds what the binary search finds.
TEST(Statistics, LastBeforeFromAgreesWithLastBefore)
{
    WaveformData s;
    qint64 t = 5;
    for (int i = 0; i < 5000; ++i) {
        t += 1 + (i * 7919) % 13; // irregular steps, some long
        s.appendStoredSample(5, 1, 5, 0, 0, 0, 0, 5, 0, 0, t);
    }
    for (qint64 query = 0; query < t + 20; query += 7) {
        const qint64 want = lastBefore(s, query);
        for (const qint64 from : {qint64(0), std::max<qint64>(want - 1000, 0), std::max<qint64>(want, 0)})
            ASSERT_EQ(lastBeforeFrom(s, query, from), want) << "t " << query << " from " << from;
    }
}

// A charger stepping between plateaus (5, 9, 15, 20 V) with noise and short
// dips: the extremum found over any interval is the first occurrence a plain
// scan by the same rules finds, also once rolling has shifted the samples
// against the summaries' block grid.
TEST(Statistics, ExtremumAgreesWithAScanAlsoWhenRolling)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    const float plateaus[] = {5.0f, 9.0f, 15.0f, 20.0f};
    for (bool rolling : {false, true}) {
        SCOPED_TRACE(rolling ? "rolling" : "growing");
        WaveformData s;
        s.setRate(1000);
        s.setLastTime(-1);
        for (int i = 0; i < 23456; ++i) {
            // Rolling starts (at a memory check) part-way, so the drops leave
            // the block grid shifted by a few hundred samples.
            if (rolling && i == 9000)
                kvq::platform::setAvailableMemoryOverride(100LL << 20);
            float v = plateaus[(i / 3000) % 4] + noise(rng);
            if (i % 1777 == 0)
                v -= 0.5f; // a dip inside a plateau
            s.appendSample(v, 1, 0, 0, 0, 0);
        }
        kvq::platform::setAvailableMemoryOverride(-1);
        ASSERT_EQ(s.isRolling(), rolling);
        // Rolling: the samples are shifted against the block grid.
        EXPECT_EQ(s.droppedSamples() % WaveformData::kBlockSize != 0, rolling);
        std::shared_lock<std::shared_mutex> lock(s.lock());
        const qint64* times = s.times();
        const float* v = s.values(Voltage);
        const qint64 n = s.count();
        std::uniform_int_distribution<qint64> at(s.headTime() - 50, s.lastTime() + 50);
        for (int k = 0; k < 400; ++k) {
            qint64 t0 = at(rng), t1 = at(rng);
            if (t1 < t0)
                std::swap(t0, t1);
            const qint64 first = s.headTime() < t0 ? lastBefore(s, t0) : 0;
            const qint64 last = t1 < s.lastTime() ? firstAtOrAfter(s, t1) : n - 1;
            const qint64 from = std::max<qint64>(std::min(first, last), 0);
            const qint64 to = std::min(std::max(first, last), n - 1);
            for (bool findMax : {false, true}) {
                qint64 want = -1;
                for (qint64 i = from; i <= to; ++i)
                    if (want < 0 || (findMax ? v[i] > v[want] : v[i] < v[want]))
                        want = i;
                const qint64 got = findExtremum(s, Voltage, t0, t1, findMax);
                ASSERT_EQ(got, want) << t0 << ".." << t1 << (findMax ? " max" : " min") << ": found "
                                     << (got >= 0 ? v[got] : 0) << " at " << (got >= 0 ? times[got] : -1)
                                     << ", the scan " << (want >= 0 ? v[want] : 0);
                if (want >= 0) {
                    const auto [lo, hi] = s.rangeMinMax(Voltage, from, to);
                    EXPECT_EQ(findMax ? hi : lo, v[want]) << from << ".." << to;
                }
            }
        }
    }
}
