// The waveform view painted into a 1600x1000 image with the software raster:
// a day's recording at 1000 samples/s (86.4 M samples per channel), all ten
// channels, at several zoom levels, against the naive way (one range query per
// pixel and channel, or a polyline through every sample); the cost of moving
// the mouse; and a live refresh while samples arrive. Every benchmark reports
// its median and 95th percentile frame time in milliseconds. The message lane
// over the same day with a capture of 10 000 PD messages is timed with the
// frame, beside the same frame without it.
//
// With KVQ_BENCH_DAY_SQLITE=1 the day is first saved to an SQLite file and
// loaded back through the program's own reader, so the figures hold for a day
// as a user opens it (the save and load times are printed on stderr).
#include "base/platform/platform.h"
#include "emulator/scenario.h"
#include "files/threadwork.h"
#include "view/messagelane.h"
#include "view/waveformscrollbar.h"
#include "view/waveformview.h"
#include "waveform/statistics.h"
#include "waveform/waveformdata.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <shared_mutex>
#include <vector>

using kvq::files::ThreadWork;

using namespace kvq::waveform;
using kvq::view::ChannelStyles;
using kvq::view::WaveformView;

namespace {

constexpr qint64 kDay = 86400000;
constexpr int kWidth = 1600, kHeight = 1000;
const char* const kColours[ChannelCount] = {"#FF069E45", "#FFE43C65", "#FF2880FE", "#FFC54A00", "#FF27B7D1",
                                            "#FFC80202", "#FFC320C5", "#FF8A44FF", "#FFED8102", "#FFFFFFFF"};

void styleAll(ChannelStyles& styles, bool allVisible, bool shadows)
{
    for (int c = 0; c < ChannelCount; ++c) {
        kvq::view::ChannelStyle st;
        st.visible = allVisible || c <= Power;
        st.colour = QColor(QString::fromLatin1(kColours[c]));
        st.lineWidth = 1;
        st.shadow = shadows;
        styles.set(c, st);
    }
}

std::unique_ptr<WaveformData> throughSqlite(std::unique_ptr<WaveformData> built)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/day.sqlite3");
    ThreadWork worker;
    QElapsedTimer t;
    t.start();
    worker.saveWaveFormFile(path, built->hold(), 1);
    std::fprintf(stderr, "day saved to SQLite in %.1f s (%.0f MiB)\n", double(t.elapsed()) / 1000.0,
                 double(QFileInfo(path).size()) / 1048576.0);
    built.reset();
    auto loaded = std::make_unique<WaveformData>();
    t.restart();
    worker.readWaveFormFile(path, loaded->hold(), 1);
    std::fprintf(stderr, "day loaded from SQLite in %.1f s: %lld samples\n", double(t.elapsed()) / 1000.0,
                 static_cast<long long>(loaded->count()));
    return loaded;
}

// A day of a charger under a changing load, built once (about 4 GiB).
// The day store's styles, kept beside it as the window keeps its styles.
ChannelStyles& dayStyles()
{
    static ChannelStyles styles;
    return styles;
}

WaveformData& dayStore()
{
    static std::unique_ptr<WaveformData> store = [] {
        auto s = std::make_unique<WaveformData>();
        s->setRate(1000);
        s->setLastTime(-1);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
        const float levels[] = {5.0f, 9.0f, 15.0f, 20.0f};
        for (qint64 i = 0; i < kDay; ++i) {
            const float v = levels[(i / 600000) % 4] + noise(rng);
            const float a = 0.5f + 0.4f * float(std::sin(double(i) * 1e-4)) + noise(rng);
            s->appendSample(v, a, 0.6f + noise(rng), 0.6f + noise(rng), 1.7f + noise(rng), 0.01f);
        }
        if (qEnvironmentVariableIntValue("KVQ_BENCH_DAY_SQLITE"))
            s = throughSqlite(std::move(s));
        styleAll(dayStyles(), true, true);
        return s;
    }();
    return *store;
}

struct Timing {
    std::vector<double> ms;
    void report(benchmark::State& state)
    {
        if (ms.empty())
            return;
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] =
            ms[std::min(ms.size() - 1, size_t(std::ceil(0.95 * double(ms.size()))) - 1)];
    }
};

template <typename F> double timeMs(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::unique_ptr<WaveformView> makeView(WaveformData& s, ChannelStyles& styles = dayStyles())
{
    auto view = std::make_unique<WaveformView>([&s] { return &s; });
    view->setStyles(&styles);
    view->setSize(QSizeF(kWidth, kHeight));
    view->setHasUpdate(true);
    view->legendChanged();
    return view;
}

// Span in ms of the window (0: the whole recording); the window ends mid-day.
void showSpan(WaveformView& view, qint64 span)
{
    if (span == 0) {
        view.waveformDataUpdate(); // follows the whole recording
        return;
    }
    const qint64 from = kDay / 2;
    view.setShowRange(from, from + span);
}

void BM_Frame(benchmark::State& state)
{
    WaveformData& s = dayStore();
    styleAll(dayStyles(), true, state.range(1) != 0);
    auto view = makeView(s);
    const qint64 span =
        state.range(0) < 0 ? qint64(std::llround(0.05 * double(view->plotWidth()))) : state.range(0);
    showSpan(*view, span);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    Timing t;
    for (auto _ : state) {
        view->invalidate();
        image.fill(Qt::transparent);
        QPainter p(&image);
        t.ms.push_back(timeMs([&] { view->paint(&p); }));
    }
    t.report(state);
    state.counters["scale_ms_per_px"] = view->scale();
}

// The naive frame: per channel one range query per pixel column (summaries,
// but no reuse of bucket edges, every column drawn as its own line), or in
// point mode a polyline through every sample in view.
void BM_NaiveFrame(benchmark::State& state)
{
    WaveformData& s = dayStore();
    auto view = makeView(s);
    const qint64 span =
        state.range(0) < 0 ? qint64(std::llround(0.05 * double(view->plotWidth()))) : state.range(0);
    showSpan(*view, span);
    const double scale = view->scale();
    const qint64 start = view->start();
    const QRect chart = view->mainRect();
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    Timing t;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter p(&image);
        t.ms.push_back(timeMs([&] {
            std::shared_lock<std::shared_mutex> lock(s.lock());
            const qint64* times = s.times();
            for (int c = 0; c < ChannelCount; ++c) {
                const auto [lo, hi] = s.rangeMinMax(c, lastBefore(s, start) + 1,
                                                    lastBefore(s, start + qint64(chart.width() * scale)));
                const double per = std::max(1e-9, double(hi - lo)) / chart.height();
                p.setPen(QPen(QColor(QString::fromLatin1(kColours[c])), 1));
                p.setRenderHint(QPainter::Antialiasing, scale < 10);
                if (scale < 10) {
                    const qint64 a = std::max<qint64>(0, lastBefore(s, start));
                    const qint64 b =
                        std::min(s.count() - 1, firstAtOrAfter(s, start + qint64(chart.width() * scale)));
                    QPolygonF line;
                    for (qint64 i = a; i <= b; ++i)
                        line << QPointF(chart.left() + double(times[i] - start) / scale,
                                        chart.bottom() - double(s.values(c)[i] - lo) / per);
                    p.drawPolyline(line);
                    continue;
                }
                for (int x = 0; x < chart.width(); ++x) {
                    const qint64 a = std::max<qint64>(0, lastBefore(s, start + qint64(x * scale)));
                    const qint64 b = std::max<qint64>(a, lastBefore(s, start + qint64((x + 1) * scale)));
                    const auto [vlo, vhi] = s.rangeMinMax(c, a, b);
                    p.drawLine(QPointF(chart.left() + x, chart.bottom() - double(vlo - lo) / per),
                               QPointF(chart.left() + x, chart.bottom() - double(vhi - lo) / per));
                }
            }
        }));
    }
    t.report(state);
}

// Moving the mouse across the plot: cursor test, marker hit test and the
// repaint of the light layer above the traces.
void BM_Hover(benchmark::State& state)
{
    WaveformData& s = dayStore();
    styleAll(dayStyles(), true, true);
    auto view = makeView(s);
    showSpan(*view, state.range(0));
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&image);
        view->paint(&p); // the traces, the markers and the column cache
    }
    Timing move, repaint;
    int i = 0;
    for (auto _ : state) {
        const QPointF at(view->mainRect().left() + 3 + (i * 37) % (view->plotWidth() - 6),
                         view->mainRect().top() + 5 + (i * 13) % (view->mainRect().height() - 10));
        ++i;
        move.ms.push_back(timeMs([&] { view->hoverAt(at); }));
        QPainter p(&image);
        repaint.ms.push_back(timeMs([&] { view->paint(&p); }));
    }
    move.report(state);
    std::sort(repaint.ms.begin(), repaint.ms.end());
    if (!repaint.ms.empty())
        state.counters["repaint_median_ms"] = repaint.ms[repaint.ms.size() / 2];
}

// Live: 50 samples arrive per refresh (1000 samples/s, 50 ms timer) into a
// recording that already holds an hour; the view follows the whole
// recording. Timed: the data update and the repaint on the GUI thread.
// range(0): 0 the emulated charger with the default channels (voltage,
// current, power); 1 all ten channels of pure noise, whose envelopes fill
// every chart from top to bottom (the most pixels a refresh can cost).
void BM_LiveRefresh(benchmark::State& state)
{
    WaveformData s;
    ChannelStyles styles;
    s.setRate(1000);
    s.setLastTime(-1);
    const bool noisy = state.range(0) != 0;
    styleAll(styles, noisy, false);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    kvq::emulator::ChargerScenario charger(5);
    qint64 i = 0;
    const auto append = [&](qint64 n) {
        for (qint64 k = 0; k < n; ++k, ++i) {
            if (noisy) {
                s.appendSample(9.0f + noise(rng), 1.0f + noise(rng), 0.6f, 0.6f, 1.7f, 0.0f);
            } else {
                const auto b = charger.at(double(i) / 1000.0);
                s.appendSample(float(b.vbus), float(b.ibus), float(b.dp), float(b.dm), float(b.cc1),
                               float(b.cc2));
            }
        }
    };
    append(3600000);
    auto view = makeView(s, styles);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    Timing t;
    const long long before = kvq::platform::residentBytes();
    for (auto _ : state) {
        append(50);
        QPainter p(&image);
        t.ms.push_back(timeMs([&] {
            view->waveformDataUpdate();
            view->paint(&p);
        }));
    }
    t.report(state);
    state.counters["rss_growth_MiB"] = double(kvq::platform::residentBytes() - before) / 1048576.0 -
                                       50.0 * double(state.iterations()) * 48.5 / 1048576.0;
}

void BM_DayStoreMemory(benchmark::State& state)
{
    const long long before = kvq::platform::residentBytes();
    WaveformData& s = dayStore();
    const long long afterStore = kvq::platform::residentBytes();
    auto view = makeView(s);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view->invalidate();
        QPainter p(&image);
        view->paint(&p);
    }
    state.counters["store_bytes_per_sample"] = double(afterStore - before) / double(kDay);
    state.counters["view_MiB_after_paint"] = double(kvq::platform::residentBytes() - afterStore) / 1048576.0;
}

// A capture of 10 000 messages in the middle of the day: negotiations of
// eight messages (every other one a GoodCRC) 480 ms apart, ten minutes long.
class CaptureMarks : public kvq::view::MessageLaneSource {
public:
    CaptureMarks()
    {
        const QRgb colours[] = {qRgb(0xfc, 0xae, 0x3e), qRgb(0x72, 0x9f, 0xcf), qRgb(0x4e, 0xdc, 0x44)};
        const double from = double(kDay / 2) - 300000;
        for (int i = 0; i < 10000; ++i) {
            kvq::view::LaneMark m;
            m.time = from + double(i / 8) * 480.0 + double(i % 8) * 1.7;
            m.goodCrc = i % 2 == 1;
            m.colour = colours[(i / 2) % 3];
            m.message = i;
            m_marks.append(m);
        }
    }
    const kvq::view::LaneMarks& marks() const override { return m_marks; }
    bool goodCrcHidden() const override { return false; }
    bool aligned() const override { return true; }
    kvq::view::LaneText textOf(int) const override { return {}; }
    void activate(int) override {}

private:
    kvq::view::LaneMarks m_marks;
};

// A frame of the day with the message lane over it (range(1) 1) or without
// it (0): the traces drawn again as after a zoom, then the lane.
void BM_LaneFrame(benchmark::State& state)
{
    WaveformData& s = dayStore();
    styleAll(dayStyles(), false, false);
    auto view = makeView(s);
    const qint64 span =
        state.range(0) < 0 ? qint64(std::llround(0.05 * double(view->plotWidth()))) : state.range(0);
    showSpan(*view, span);
    static CaptureMarks marks;
    kvq::view::MessageLane lane;
    lane.setSize(QSizeF(kWidth, kvq::view::MessageLane::kHeight));
    lane.setView(view.get());
    lane.setSource(&marks);
    const bool withLane = state.range(1) != 0;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QImage laneImage(kWidth, kvq::view::MessageLane::kHeight, QImage::Format_ARGB32_Premultiplied);
    Timing t, laneOnly;
    for (auto _ : state) {
        view->invalidate();
        image.fill(Qt::transparent);
        laneImage.fill(Qt::transparent);
        QPainter p(&image);
        QPainter q(&laneImage);
        t.ms.push_back(timeMs([&] {
            view->paint(&p);
            if (withLane)
                laneOnly.ms.push_back(timeMs([&] { lane.paint(&q); }));
        }));
    }
    t.report(state);
    if (withLane) {
        std::sort(laneOnly.ms.begin(), laneOnly.ms.end());
        state.counters["lane_median_ms"] = laneOnly.ms[laneOnly.ms.size() / 2];
        state.counters["lane_columns"] = double(lane.columns().size());
    }
    state.counters["scale_ms_per_px"] = view->scale();
}

} // namespace

// range(0): the span in view in ms (0 the whole day, -1 the finest zoom);
// range(1): shadows on (1) or the default styles without them (0).
// The data record page's statistics poll on a day: window and cursor
// figures of the open section (voltage), as the page asks for them each second.
void BM_StatisticsPoll(benchmark::State& state)
{
    WaveformData& s = dayStore();
    styleAll(dayStyles(), true, false);
    auto view = makeView(s);
    showSpan(*view, state.range(0));
    view->setCursorsShow(true);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&image);
        view->paint(&p);
    }
    Timing t;
    for (auto _ : state) {
        view->invalidate(); // no answer kept from the last poll
        t.ms.push_back(timeMs([&] {
            benchmark::DoNotOptimize(view->getVoltageWindowStatistics());
            benchmark::DoNotOptimize(view->getVoltageCursorsStatistics());
        }));
    }
    t.report(state);
}

// One frame of dragging the overview strip over a day: the view moves to the
// new start and draws, the strip draws its cached overview and the window.
void BM_StripDragFrame(benchmark::State& state)
{
    WaveformData& s = dayStore();
    styleAll(dayStyles(), true, false);
    auto view = makeView(s);
    showSpan(*view, 3600000);
    kvq::view::WaveformScrollbar strip([&s] { return &s; });
    strip.setStyles(&dayStyles());
    strip.setSize(QSizeF(kWidth, 68));
    strip.setView(view.get());
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QImage stripImage(kWidth, 68, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&stripImage);
        strip.paint(&p); // the overview is drawn once
    }
    qint64 start = kDay / 4;
    Timing t;
    for (auto _ : state) {
        start = start + 20 * qint64(strip.msPerPx()) < kDay * 3 / 4 ? start + 20 * qint64(strip.msPerPx())
                                                                    : kDay / 4;
        image.fill(Qt::transparent);
        stripImage.fill(Qt::transparent);
        t.ms.push_back(timeMs([&] {
            view->setShowStart(start);
            QPainter p(&image);
            view->paint(&p);
            QPainter q(&stripImage);
            strip.paint(&q);
        }));
    }
    t.report(state);
    state.counters["overview_renders"] = strip.overviewRenders();
}

BENCHMARK(BM_DayStoreMemory)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticsPoll)->Arg(0)->Arg(3600000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripDragFrame)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame)
    ->ArgsProduct({{0, 3600000, 60000, 10000, -1}, {0, 1}})
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaiveFrame)
    ->Args({0})
    ->Args({3600000})
    ->Args({60000})
    ->Args({10000})
    ->Args({-1})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
// range(0): the span in view in ms (0 the whole day, 600 000 the whole
// capture, -1 the finest zoom); range(1): the lane on (1) or off (0).
BENCHMARK(BM_LaneFrame)
    ->ArgsProduct({{0, 600000, 10000, -1}, {0, 1}})
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hover)->Arg(0)->Arg(10000)->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveRefresh)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
