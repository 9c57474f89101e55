#include "base/platform/platform.h"
#include "emulator/scenario.h"
#include "tests/view/stores.h"
#include "testsupport.h"
#include "view/viewmath.h"
#include "view/waveformview.h"
#include "waveform/statistics.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>

using namespace kvq::waveform;
using kvq::view::WaveformView;

namespace {

// A view whose plot is exactly `plot` pixels wide (no right axes).
struct Fixture {
    std::unique_ptr<StyledStore> store;
    std::unique_ptr<WaveformView> view;
    Fixture(std::unique_ptr<StyledStore> s, int plot = 1000, int height = 600, int rightAxes = 0)
        : store(std::move(s))
    {
        view = std::make_unique<WaveformView>([this] { return store.get(); });
        view->setStyles(&store->styles);
        view->setSize(QSizeF(plot + 65 + 60 * rightAxes, height));
        view->setHasUpdate(true);
    }
    QImage paint()
    {
        QImage image(int(view->width()), int(view->height()), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        view->paint(&p);
        return image;
    }
};

QString outputDir()
{
    const QString dir = QStringLiteral(KVQ_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

bool near(QRgb a, QColor b, int tolerance = 3)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace

TEST(WaveformView, LayoutWithTheAuxiliaryChart)
{
    Fixture f(makeStore(10, 1, [](qint64) { return Values{}; }, {Voltage, Current, Power, Capacity}), 1000,
              600, 3);
    EXPECT_EQ(f.view->showAxisMaxCount(), 3);
    EXPECT_EQ(f.view->mainRightAxes(), 3);
    EXPECT_EQ(f.view->plotWidth(), 1000);
    EXPECT_EQ(f.view->mainRect(), QRect(60, 16, 1000, 600 - 16 - 33));

    QSignalSpy changed(f.view.get(), &WaveformView::showAxisMaxCountChanged);
    f.view->setAuxiliaryChart(true);
    EXPECT_EQ(f.view->showAxisMaxCount(), 2);
    EXPECT_EQ(f.view->mainRightAxes(), 2);
    EXPECT_EQ(changed.count(), 1);
    const int h = 600 - 16 - 33;
    EXPECT_EQ(f.view->mainRect(), QRect(60, 16, f.view->plotWidth(), h / 2 - 3));
    EXPECT_EQ(f.view->auxRect(), QRect(60, 10 + h / 2 + 16, f.view->plotWidth(), h / 2 - 10));

    // Voltage (left), current and power on the main chart, capacity beside the auxiliary one.
    f.paint();
    ASSERT_EQ(f.view->markers().size(), 4u);
    for (const auto& m : f.view->markers())
        EXPECT_EQ(m.chart, m.series == Capacity ? f.view->auxRect() : f.view->mainRect()) << m.series;
}

TEST(WaveformView, NarrowItemWithManyAxesNeverGetsANegativePlot)
{
    Fixture f(makeStore(100, 1, [](qint64) { return Values{}; },
                        {Voltage, Current, Power, Resistance, Energy, Capacity}),
              10, 40);
    f.view->setSize(QSizeF(100, 30));
    EXPECT_EQ(f.view->plotWidth(), 0);
    EXPECT_EQ(f.view->plotHeight(), 0);
    f.view->waveformDataUpdate();
    f.view->wheelChanged(false);
    f.view->setShowRange(0, 50);
    f.paint(); // no hang in the tick loops, no division by zero
    EXPECT_TRUE(std::isfinite(f.view->scale()));
    EXPECT_GT(f.view->scale(), 0);
}

TEST(WaveformView, EmptyRecordingDrawsGridAndTimeAxisOnly)
{
    Fixture f(makeStore(0, 1, [](qint64) { return Values{}; }));
    const QImage image = f.paint();
    const QRect chart = f.view->mainRect();
    const int bottom = chart.y() + chart.height();
    // The second band from the bottom is a stripe, the first is not.
    EXPECT_TRUE(near(image.pixel(chart.x() + 3, bottom - 45), QColor(0x2A, 0x2E, 0x39)));
    EXPECT_EQ(qAlpha(image.pixel(chart.x() + 3, bottom - 15)), 0);
    // No value axis: the column left of the chart stays empty.
    for (int y = 0; y < bottom; ++y)
        for (int x = 0; x < chart.x() - 8; ++x)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
    // The time axis line below the chart.
    EXPECT_TRUE(near(image.pixel(chart.x() + 10, bottom), QColor(0x99, 0x99, 0x99)));
}

TEST(WaveformView, FollowsTheWholeRecordingThenTheNewestData)
{
    auto store = makeStore(2001, 1, [](qint64) { return Values{}; });
    Fixture f(std::move(store));
    f.view->waveformDataUpdate();
    EXPECT_EQ(f.view->followMode(), 1);
    EXPECT_EQ(f.view->start(), 0);
    EXPECT_DOUBLE_EQ(f.view->scale(), 2.0); // 2000 ms over 1000 px

    // Dragging right beyond the newest sample pins it to the right edge.
    f.view->pressAt(QPointF(500, 100));
    f.view->dragTo(QPointF(100, 100));
    EXPECT_EQ(f.view->followMode(), 2);
    EXPECT_EQ(f.view->start(), 2000 - 1000 * 2);
    // Then it keeps following at the same scale.
    f.view->setShowRange(0, 500); // zoomed in: 0.5 ms per px
    f.view->pressAt(QPointF(500, 100));
    f.view->dragTo(QPointF(-5000, 100));
    EXPECT_EQ(f.view->followMode(), 2);
    EXPECT_EQ(f.view->start(), 2000 - 500);
    for (int i = 0; i < 100; ++i)
        f.store->appendStoredSample(5, 1, 5, 0, 0, 0, 0, 5, 0, 0, 2001 + i);
    f.view->waveformDataUpdate();
    EXPECT_EQ(f.view->start(), 2100 - 500);
    EXPECT_DOUBLE_EQ(f.view->scale(), 0.5);
}

TEST(WaveformView, SubPixelRefreshesKeepTheTracesButNotANewExtremeOrStyle)
{
    Fixture f(makeStore(100001, 1, [](qint64 i) {
        Values x;
        x.v = 5 + 0.001 * double(i % 7);
        return x;
    }));
    f.view->waveformDataUpdate(); // the whole recording: 100 ms per px
    const QImage before = f.paint();
    const auto append = [&](double volts, int n) {
        const qint64 from = f.store->lastTime() + 1;
        for (int i = 0; i < n; ++i)
            f.store->appendStoredSample(volts, 1, volts, 0, 0, 0, 0, volts, 0, 0, from + i);
        f.view->waveformDataUpdate();
    };
    append(5.003, 20); // a fifth of a pixel, inside the ranges
    EXPECT_EQ(f.paint(), before);
    append(9.0, 20); // a new maximum: the axis changes at once
    const QImage spike = f.paint();
    EXPECT_NE(spike, before);
    auto style = f.store->styles.at(Voltage);
    style.colour = Qt::yellow;
    f.store->styles.set(Voltage, style);
    append(5.003, 20); // new colour with the next samples
    EXPECT_NE(f.paint(), spike);
}

TEST(WaveformView, ZoomKeepsTheTimeUnderThePointer)
{
    Fixture f(makeStore(3601, 1000, [](qint64) { return Values{}; })); // an hour, one sample a second
    f.view->setShowRange(100000, 100000 + 1000 * 100);                 // 100 ms per px
    ASSERT_DOUBLE_EQ(f.view->scale(), 100);
    const QPointF pointer(60 + 400, 200);
    const double before = double(f.view->start()) + 400 * f.view->scale();
    f.view->wheelAt(pointer, false);
    EXPECT_DOUBLE_EQ(f.view->scale(), 50);
    EXPECT_EQ(f.view->followMode(), 0);
    EXPECT_NEAR(double(f.view->start()) + 400 * f.view->scale(), before, 1.0);

    // Zooming out at the end pins the newest sample to the right edge.
    f.view->setShowRange(3500000, 3600000);
    f.view->wheelAt(pointer, true);
    EXPECT_EQ(f.view->followMode(), 2);
    EXPECT_EQ(f.view->start() + qint64(1000 * f.view->scale()), 3600000);

    // Out as far as the recording goes: it fits the width and follows it whole.
    for (int i = 0; i < 20; ++i)
        f.view->wheelAt(pointer, true);
    EXPECT_EQ(f.view->followMode(), 1);
    EXPECT_EQ(f.view->start(), 0);
    EXPECT_DOUBLE_EQ(f.view->scale(), 3600);

    // The finest zoom stays at 0.05 ms per px.
    for (int i = 0; i < 40; ++i)
        f.view->wheelAt(pointer, false);
    EXPECT_DOUBLE_EQ(f.view->scale(), 0.05);
}

TEST(WaveformView, ShowStartAndShowRange)
{
    Fixture f(makeStore(10001, 1, [](qint64) { return Values{}; }));
    f.view->setShowRange(2000, 4000);
    EXPECT_EQ(f.view->start(), 2000);
    EXPECT_DOUBLE_EQ(f.view->scale(), 2.0);
    EXPECT_EQ(f.view->followMode(), 0);
    f.view->setShowStart(9000); // past the end: the newest data at the right edge
    EXPECT_EQ(f.view->followMode(), 2);
    EXPECT_EQ(f.view->start(), 8000);
    f.view->setShowRange(9000, 20000); // reaches the end: follows
    EXPECT_EQ(f.view->followMode(), 2);
    EXPECT_DOUBLE_EQ(f.view->scale(), 1.0);
    f.view->setShowRange(12000, 15000); // wholly past the end: a usable scale
    EXPECT_GT(f.view->scale(), 0);
}

TEST(WaveformView, CursorsMoveWithWidthModeAndDrag)
{
    // Three right axes keep the item wide enough to lay out again.
    Fixture f(makeStore(20001, 1, [](qint64) { return Values{}; }, {Voltage, Current, Power, Capacity}), 800,
              600, 3);
    f.view->setCursorsShow(true);
    EXPECT_EQ(f.view->cursor(0), 50);
    EXPECT_EQ(f.view->cursor(1), 300);
    f.view->setSize(QSizeF(200 + 65 + 180, 600)); // a 200-pixel plot
    ASSERT_EQ(f.view->plotWidth(), 200);
    EXPECT_EQ(f.view->cursor(0), 50); // within the plot: stays
    EXPECT_EQ(f.view->cursor(1), 195);

    Fixture g(makeStore(20001, 1, [](qint64) { return Values{}; }), 800);
    g.view->setShowRange(10000, 10000 + 800 * 10); // start 10 000, 10 ms per px
    g.view->setMeasurementType(1);
    EXPECT_EQ(g.view->cursor(0), 10500);
    EXPECT_EQ(g.view->cursor(1), 13000);
    g.view->setMeasurementType(0);
    EXPECT_EQ(g.view->cursor(0), 50);
    EXPECT_EQ(g.view->cursor(1), 300);

    // The flags of both cursors sit on top of the plot in the cursor colour.
    g.view->setCursorsShow(true);
    const QImage flags = g.paint();
    EXPECT_TRUE(near(flags.pixel(60 + 50, 3), QColor(0xE4, 0x3C, 0x65)));
    EXPECT_TRUE(near(flags.pixel(60 + 300, 3), QColor(0xE4, 0x3C, 0x65)));
    // Grab T1 at its flag and drag it past either edge.
    g.view->hoverAt(QPointF(60 + 50, 5));
    ASSERT_EQ(g.view->hoveredCursor(), 0);
    g.view->pressAt(QPointF(60 + 50, 5));
    g.view->dragTo(QPointF(-400, 5));
    EXPECT_EQ(g.view->cursor(0), 1);
    g.view->dragTo(QPointF(5000, 5));
    EXPECT_EQ(g.view->cursor(0), 799);
    g.view->release();
}

TEST(WaveformView, AbsoluteCursorsBeforeAnyDataKeepTheirTimes)
{
    Fixture f(makeStore(0, 1, [](qint64) { return Values{}; }), 800);
    f.view->setShowRange(0, 8000); // no data: the scale stays usable
    const double scale = f.view->scale();
    f.view->setMeasurementType(1);
    EXPECT_EQ(f.view->cursor(0), qint64(50 * scale));
    EXPECT_EQ(f.view->cursor(1), qint64(300 * scale));
    EXPECT_NE(f.view->cursor(0), f.view->cursor(1));
}

TEST(WaveformView, CursorAndWindowStatistics)
{
    // 5.0 V except a spike of 9 V on the sample right at the window's end.
    Fixture f(makeStore(10001, 1, [](qint64 i) {
        Values x;
        x.v = i == 4000 ? 9.0 : 5.0;
        return x;
    }));
    QJsonObject hidden = f.view->getVoltageCursorsStatistics();
    EXPECT_EQ(hidden.value("average").toString(), "00.0000");
    EXPECT_EQ(hidden.value("time").toString(), "00:00:00:000");
    EXPECT_EQ(hidden.value("vpp").toString(), "00.0000");
    EXPECT_FALSE(f.view->getPowerCursorsStatistics().contains("vpp"));

    // Cursors at 100 and 300 px, 10 ms per px from 0: 1000 … 3000 ms.
    Fixture g(makeStore(10001, 1, [](qint64) { return Values{}; }));
    g.view->setShowRange(0, 10000);
    g.view->setCursorsShow(true);
    g.view->hoverAt(QPointF(60 + 50, 5));
    g.view->pressAt(QPointF(60 + 50, 5));
    g.view->dragTo(QPointF(60 + 100, 5));
    g.view->release();
    g.view->hoverAt(QPointF(60 + 300, 5));
    ASSERT_EQ(g.view->cursor(0), 100);
    const QJsonObject c = g.view->getVoltageCursorsStatistics();
    EXPECT_EQ(c.value("time").toString(), "00:00:02:000");
    EXPECT_EQ(c.value("average").toString(), "05.0000");

    // The window [0, 4000) ends just before the spike; a paint that ranged
    // the axes over the inclusive window must not leak it into statistics.
    f.view->setShowRange(0, 4000);
    f.paint();
    const QJsonObject w = f.view->getVoltageWindowStatistics();
    EXPECT_EQ(w.value("max").toString(), "05.0000");
    EXPECT_EQ(w.value("vpp").toString(), "00.0000");
    EXPECT_EQ(w.value("time").toString(), "00:00:04:000");
}

TEST(WaveformView, StatisticsChangeReachesThePanelWithoutAPaintAndOnlyThen)
{
    // Nothing here paints the view or moves the mouse over it: the figures
    // must still follow every change, within a second or so (the limit
    // below only guards against a hang), and stay quiet when nothing changes.
    auto first = makeStore(2000, 1, [](qint64) { return Values{}; });
    WaveformData* current = first.get();
    WaveformView view([&current] { return current; });
    view.setSize(QSizeF(1065, 600));
    view.setHasUpdate(true);
    QSignalSpy spy(&view, &WaveformView::statisticsChanged);
    const auto maxOf = [&view] { return view.getVoltageWindowStatistics().value("max").toString(); };
    ASSERT_TRUE(spy.wait(5000)); // binding the first store is a change too
    EXPECT_EQ(maxOf(), "05.0000");
    auto second = makeStore(3000, 1, [](qint64 i) {
        Values x;
        x.v = i == 2500 ? 8.0 : 5.0;
        return x;
    });
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"the last samples before a stop",
         [&] {
             for (int i = 0; i < 10; ++i)
                 first->appendStoredSample(i == 5 ? 9.0 : 5.0, 1, 5, 0, 0, 0, 0, 5, 0, 0, 2000 + i);
             emit first->waveformDataChanged();
         }},
        {"a loaded recording in the store's place",
         [&] {
             current = second.get();
             first->closeAndWait();
             first.reset();
             emit second->waveformDataChanged(); // as the load announces it
         }},
        {"a cursor dragged",
         [&] {
             view.setCursorsShow(true);
             view.hoverAt(QPointF(60 + 50, 5));
             view.pressAt(QPointF(60 + 50, 5));
             view.dragTo(QPointF(60 + 120, 5));
             view.release();
         }},
        {"a language switch",
         [&] {
             QEvent change(QEvent::LanguageChange);
             QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
         }},
    };
    const char* const expected[] = {"09.0000", "08.0000", "08.0000", "08.0000"};
    for (size_t k = 0; k < changes.size(); ++k) {
        spy.clear();
        changes[k].second();
        ASSERT_TRUE(spy.wait(5000)) << changes[k].first;
        EXPECT_EQ(spy.count(), 1) << changes[k].first;
        EXPECT_EQ(maxOf(), QString::fromLatin1(expected[k])) << changes[k].first;
    }
    EXPECT_EQ(view.cursor(0), 120);
    // The pointer resting or moving on the chart changes no figure: no
    // timer keeps running and no poll follows.
    spy.clear();
    view.hoverAt(QPointF(300, 200));
    view.hoverAt(QPointF(310, 210));
    EXPECT_FALSE(spy.wait(1500));
}

TEST(WaveformView, TimeLabelsAreDrawnAtTheDevicesResolution)
{
    // The scene paints the item through a painter scaled to device pixels
    // (1.0417 on a 100 dpi screen, 1.25 … 1.75 on others). A chart drawn at
    // item size and stretched to the device repeats a pixel column every
    // 1 / (scale - 1) columns, which splits the labels' glyphs into a copy
    // shifted by a pixel. Glyphs drawn at the device's resolution almost
    // never repeat a column; the band under the time axis is counted at
    // several zoom states.
    Fixture f(makeStore(17000, 1,
                        [](qint64 i) {
                            Values v;
                            v.v = 5 + double(i % 1000) / 1000.0;
                            return v;
                        }),
              1100, 300);
    struct Zoom {
        const char* name;
        qint64 from, to;
    };
    const Zoom zooms[] = {
        {"whole", 0, 17000}, {"seconds", 3000, 9000}, {"tenths", 1200, 1500}, {"ms", 4000, 4040}};
    for (const Zoom& z : zooms) {
        f.view->setShowRange(z.from, z.to);
        for (double scale : {1.0417, 1.25, 1.5, 1.75}) {
            QImage image(int(std::lround(std::round(f.view->width()) * scale)),
                         int(std::lround(std::round(f.view->height()) * scale)), QImage::Format_RGB32);
            image.fill(Qt::black);
            QPainter p(&image);
            p.scale(scale, scale);
            f.view->paint(&p);
            p.end();
            const QRect chart = f.view->mainRect();
            const int y0 = int((chart.bottom() + 6) * scale), y1 = int((chart.bottom() + 24) * scale);
            const QRgb background = image.pixel(int(chart.x() * scale) + 3, y0 + 2);
            int text = 0, repeated = 0;
            for (int x = 1; x < image.width(); ++x) {
                bool any = false, same = true;
                for (int y = y0; y < y1; ++y) {
                    any = any || image.pixel(x, y) != background;
                    same = same && image.pixel(x, y) == image.pixel(x - 1, y);
                }
                text += any;
                repeated += any && same;
            }
            ASSERT_GT(text, 100) << z.name << " " << scale;
            EXPECT_LT(repeated, (scale - 1) * text / 3)
                << z.name << " at " << scale << ": " << repeated << " of " << text
                << " label columns repeat their neighbour";
        }
    }
}

TEST(WaveformView, APointerRestingOnTheChartDrawsNoFramesButDataDoes)
{
    // In a window as the program shows it: after every frame in which any
    // item changed (the live tiles change 20 times a second), the scene sends
    // the item under the pointer a hover at the same place.
    struct Counting : WaveformView {
        using WaveformView::WaveformView;
        int paints = 0;
        void paint(QPainter* painter) override
        {
            ++paints;
            WaveformView::paint(painter);
        }
    };
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    auto store = makeStore(5000, 1, [](qint64 i) {
        Values x;
        x.v = 5 + double(i % 700) / 700.0;
        return x;
    });
    QQuickWindow window;
    window.resize(1100, 650);
    Counting view([&store] { return store.get(); }, window.contentItem());
    view.setSize(QSizeF(700, 600));
    view.setFillColor(QColor(0x1B, 0x1E, 0x25));
    view.setHasUpdate(true);
    view.waveformDataUpdate();
    Counting tile({}, window.contentItem());
    tile.setPosition(QPointF(750, 0));
    tile.setSize(QSizeF(320, 300));
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, &tile, [&tile] { tile.update(); });
    ticks.start(50);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseMove(&window, QPoint(400, 300));
    ASSERT_TRUE(kvqtest::waitUntil([&tile] { return tile.paints > 5; }));
    QTest::qWait(300);
    const int rested = view.paints, tileRested = tile.paints;
    QTest::qWait(1000);
    ASSERT_GT(tile.paints - tileRested, 5); // the window did draw frames
    EXPECT_LE(view.paints - rested, 1) << "chart frames for a pointer at rest while "
                                       << tile.paints - tileRested << " other frames were drawn";
    // New data is still drawn.
    for (int i = 0; i < 100; ++i)
        store->appendStoredSample(9, 1, 9, 0, 0, 0, 0, 9, 0, 0, 5000 + i);
    emit store->waveformDataChanged();
    const int before = view.paints;
    EXPECT_TRUE(kvqtest::waitUntil([&view, before] { return view.paints > before; }, 3000));
}

TEST(WaveformView, LiveRefreshesAreTakenInEightTimesASecondAndTheLastIsNeverLost)
{
    auto store = makeStore(1001, 1, [](qint64) { return Values{}; });
    WaveformData* s = store.get();
    Fixture f(std::move(store));
    QSignalSpy shown(f.view.get(), &WaveformView::dataShown);
    const auto grow = [s](qint64 to) {
        for (qint64 t = s->lastTime() + 1; t <= to; ++t)
            s->appendStoredSample(5, 1, 5, 0, 0, 0, 0, 5, 0, 0, t);
        emit s->waveformDataChanged();
    };
    grow(2000);
    EXPECT_EQ(shown.count(), 1); // the first at once
    EXPECT_DOUBLE_EQ(f.view->scale(), 2.0);
    grow(3000);
    grow(4000);
    EXPECT_EQ(shown.count(), 1); // the store's next refreshes wait for the frame's 125 ms
    EXPECT_DOUBLE_EQ(f.view->scale(), 2.0);
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(shown.count(), 2); // together, with the newest samples
    EXPECT_DOUBLE_EQ(f.view->scale(), 4.0);
    EXPECT_FALSE(shown.wait(300)); // and nothing more while the store is quiet
}

TEST(WaveformView, TimesBeyond24DaysAreFound)
{
    // One sample an hour for 40 days; the voltage is the day number.
    Fixture f(makeStore(40 * 24 + 1, 3600000, [](qint64 i) {
        Values x;
        x.v = double(i / 24);
        return x;
    }));
    const qint64 day = 86400000;
    f.view->setShowRange(35 * day, 35 * day + 3600000);
    EXPECT_EQ(f.view->start(), 35 * day);
    // The window opens with the last sample before it (day 34) and ends
    // before its end; the markers reach the sample at the end.
    const QJsonObject w = f.view->getVoltageWindowStatistics();
    EXPECT_EQ(w.value("min").toString(), "34.0000");
    EXPECT_EQ(w.value("max").toString(), "35.0000");
    f.paint();
    ASSERT_EQ(f.view->markers().size(), 1u);
    EXPECT_EQ(f.view->markers()[0].windowMin.time, 35 * day - 3600000);
    EXPECT_EQ(f.view->markers()[0].windowMax.time, 35 * day);
}

TEST(WaveformView, JumpToExtremum)
{
    struct Case {
        qint64 step, n, peak;
        qint64 begin, end;
    };
    // 1000 samples/s: a 1000 ms view centred on the peak; 2 samples/s: 100 000 ms.
    const Case cases[] = {{1, 10001, 5000, 4500, 5500},
                          {500, 2001, 1000, 450000, 550000},
                          {1, 10001, 100, 0, 1000},
                          {1, 10001, 9990, 9000, 10000}};
    for (const Case& c : cases) {
        Fixture f(makeStore(c.n, c.step, [&](qint64 i) {
            Values x;
            x.v = i == c.peak ? 7.0 : 5.0;
            return x;
        }));
        f.view->waveformDataUpdate();
        f.view->jumpToExtremum("voltage", 0, true);
        EXPECT_EQ(f.view->start(), c.begin) << c.step << " " << c.peak;
        EXPECT_NEAR(f.view->start() + f.view->scale() * 1000, double(c.end), 1e-6) << c.step << " " << c.peak;
        EXPECT_EQ(f.view->followMode(), c.end < (c.n - 1) * c.step ? 0 : 2);
    }
    // Unknown series, empty scope and hidden cursors leave the view alone.
    Fixture f(makeStore(1001, 1, [](qint64) { return Values{}; }));
    f.view->setShowRange(100, 600);
    for (auto [name, scope] : {std::pair{"nope", 0}, std::pair{"voltage", 2}, std::pair{"voltage", 7}}) {
        f.view->jumpToExtremum(name, scope, true);
        EXPECT_EQ(f.view->start(), 100);
        EXPECT_DOUBLE_EQ(f.view->scale(), 0.5);
    }
}

// A 19.9 V stretch with a dip to 4.93 V between the cursors and a deeper one
// after them: the jump to the cursors' minimum centres the 4.93 V sample, in a
// store that grows and in one that rolls (low memory) and has shifted its
// samples against the summaries.
TEST(WaveformView, JumpToTheCursorsMinimumLandsOnIt)
{
    for (bool rolling : {false, true}) {
        SCOPED_TRACE(rolling ? "rolling" : "growing");
        auto store = std::make_unique<StyledStore>();
        store->setRate(1000);
        store->setLastTime(-1);
        constexpr qint64 kDip = 17000, kDeeper = 20000;
        for (qint64 i = 0; i < 23456; ++i) {
            if (rolling && i == 9000)
                kvq::platform::setAvailableMemoryOverride(100LL << 20);
            const float v = i == kDip ? 4.93f : i == kDeeper ? 3.0f : 19.9f + float(i % 7) * 0.01f;
            store->appendSample(v, 1, 0, 0, 0, 0);
        }
        kvq::platform::setAvailableMemoryOverride(-1);
        ASSERT_EQ(store->isRolling(), rolling);
        Fixture f(std::move(store));
        f.view->waveformDataUpdate();
        f.view->setShowRange(15000, 25000); // the cursors span about 15 600 ... 18 400 ms
        f.view->setCursorsShow(true);
        EXPECT_EQ(f.view->getVoltageCursorsStatistics().value("min").toString(), "04.9300");
        f.view->jumpToExtremum("voltage", 2, false);
        EXPECT_EQ(f.view->start(), kDip - 500);
        EXPECT_NEAR(f.view->scale() * f.view->plotWidth(), 1000.0, 1e-6); // a second around it
        f.view->jumpToExtremum("voltage", 0, false); // the whole recording: the deeper dip
        EXPECT_EQ(f.view->start(), kDeeper - 500);
    }
}

TEST(WaveformView, FlatTraceMarkersSitOnTheFirstSampleOfTheWindow)
{
    Fixture f(makeStore(5001, 1, [](qint64) { return Values{}; }));
    f.view->setShowRange(1000, 3000);
    f.paint();
    ASSERT_EQ(f.view->markers().size(), 1u);
    const auto& m = f.view->markers()[0];
    EXPECT_TRUE(m.windowMin.valid);
    EXPECT_EQ(m.windowMin.time, 999); // the last sample before the window opens it
    EXPECT_EQ(m.windowMax.time, 999);
}

TEST(WaveformView, GlobalExtremaComeFromTheSummariesExactly)
{
    // Several equal peaks: the first one is the extremum, wherever the blocks fall.
    const qint64 n = 1234567;
    auto store = makeStore(n, 1, [](qint64 i) {
        Values x;
        x.v = 5.0 + 0.001 * double((i * 7919) % 1000);
        if (i == 777777 || i == 1000001)
            x.v = 12.5;
        if (i == 654321 || i == 7)
            x.v = 1.25;
        return x;
    });
    std::shared_lock<std::shared_mutex> lock(store->lock());
    EXPECT_EQ(firstExtremumIndex(*store, Voltage, 0, n - 1, true), 777777);
    EXPECT_EQ(firstExtremumIndex(*store, Voltage, 0, n - 1, false), 7);
    EXPECT_EQ(firstExtremumIndex(*store, Voltage, 8, n - 1, false), 654321);
    EXPECT_EQ(firstExtremumIndex(*store, Voltage, 777778, n - 1, true), 1000001);
    // Against a plain scan on ranges that cut blocks anywhere.
    const float* v = store->values(Voltage);
    for (auto [a, b] : {std::pair<qint64, qint64>{3, 499}, {499, 4001}, {123456, 654320}, {1000002, n - 1}}) {
        for (bool findMax : {false, true}) {
            qint64 best = a;
            for (qint64 i = a + 1; i <= b; ++i)
                if (findMax ? v[i] > v[best] : v[i] < v[best])
                    best = i;
            EXPECT_EQ(firstExtremumIndex(*store, Voltage, a, b, findMax), best) << a << ".." << b;
        }
    }
}

TEST(WaveformView, HoveredTraceIsBrighterAndTheMarkerHitTestHasHysteresis)
{
    // Voltage flat at 5 V but for a dip on its first sample, so its trace sits
    // high in the chart; current in three steps, its middle step placed below
    // the voltage trace by the test.
    const auto build = [](double middle) {
        return makeStore(3001, 1,
                         [middle](qint64 i) {
                             Values x;
                             x.v = i == 0 ? 4.0 : 5.0;
                             x.a = i < 1000 ? 1.0 : i < 2000 ? middle : 1.1;
                             return x;
                         },
                         {Voltage, Current});
    };
    Fixture probe(build(1.05), 1000, 600, 1);
    probe.view->waveformDataUpdate();
    probe.paint();
    ASSERT_EQ(probe.view->markers().size(), 2u);
    const auto& mv = probe.view->markers()[0];
    const auto& mc = probe.view->markers()[1];
    const double yv = mv.windowMax.screen.y();
    // The current whose trace lies 13 pixels below the voltage.
    const double middle = mc.rangeMin + (mc.chart.top() + mc.chart.height() - (yv + 13)) * mc.perPixel;
    Fixture f(build(middle), 1000, 600, 1);
    f.view->waveformDataUpdate();
    const QImage plain = f.paint();
    const double x = 60 + 500; // inside the middle step
    ASSERT_EQ(f.view->markers().size(), 2u);

    f.view->hoverAt(QPointF(x, yv + 6)); // 6 from the voltage, 7 from the current
    EXPECT_EQ(f.view->hoveredMarker(), Voltage);
    f.view->hoverAt(QPointF(x, yv + 7)); // the current is 1 pixel nearer now: kept
    EXPECT_EQ(f.view->hoveredMarker(), Voltage);
    f.view->hoverAt(QPointF(x, yv + 9)); // 9 against 4: switches
    EXPECT_EQ(f.view->hoveredMarker(), Current);
    f.view->hoverAt(QPointF(x, yv + 200)); // far from both
    EXPECT_EQ(f.view->hoveredMarker(), -1);

    // The hovered trace is drawn in its colour lightened to 125 %.
    f.view->hoverAt(QPointF(x, yv + 1));
    ASSERT_EQ(f.view->hoveredMarker(), Voltage);
    const QImage hovered = f.paint();
    const int px = 60 + 450, py = int(std::floor(yv)); // the current lies below here
    const QColor base(QString::fromLatin1(kColours[Voltage]));
    EXPECT_TRUE(near(plain.pixel(px, py), base)) << QColor(plain.pixel(px, py)).name().toStdString();
    EXPECT_TRUE(near(hovered.pixel(px, py), base.lighter(125)))
        << QColor(hovered.pixel(px, py)).name().toStdString();

    // Leaving the item clears the hover.
    f.view->hoverLeave();
    EXPECT_EQ(f.view->hoveredMarker(), -1);
}

TEST(WaveformView, ReadoutFollowsTheMouseButNotPastTheNewestSample)
{
    // 2 ms per px from 0 over a recording of 1000 ms: the data covers the
    // left half of the plot (a store that replaces a longer one).
    auto longer = makeStore(3001, 1, [](qint64) { return Values{}; });
    WaveformData* current = longer.get();
    Fixture f(makeStore(1001, 1, [](qint64) { return Values{}; }));
    f.view = std::make_unique<WaveformView>([&current] { return current; });
    f.view->setStyles(&f.store->styles);
    f.view->setSize(QSizeF(1065, 600));
    f.view->setHasUpdate(true);
    f.view->setShowRange(0, 2000);
    current = f.store.get();
    longer.reset();
    ASSERT_DOUBLE_EQ(f.view->scale(), 2.0);
    f.view->setExtremaVisible(false);
    const QImage none = f.paint();
    const QPoint probe(60 + 300 + 20, 250);
    f.view->hoverAt(QPointF(60 + 300, 240));
    const QImage inside = f.paint();
    // The read-out box darkens the area right of the pointer.
    EXPECT_NE(inside.pixel(probe), none.pixel(probe));
    f.view->hoverAt(QPointF(60 + 800, 240)); // past the newest sample
    const QImage past = f.paint();
    EXPECT_EQ(past.pixel(QPoint(60 + 820, 250)), none.pixel(QPoint(60 + 820, 250)));
}

// "T2 - T1" follows the store the view shows: a new recording, file or
// offline record brings its own capacity, energy and cursor times, and an
// empty one shows none, in either cursor mode.
TEST(WaveformView, CursorDifferenceFollowsTheCurrentStore)
{
    const auto charging = [](double amps) {
        return makeStore(20001, 1, [amps](qint64) {
            Values x;
            x.a = amps;
            return x;
        });
    };
    const struct {
        const char* what;
        int measurementType;
    } modes[] = {{"relative", 0}, {"absolute", 1}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.what);
        std::unique_ptr<WaveformData> current = charging(2.0);
        Fixture f(makeStore(0, 1, [](qint64) { return Values{}; }));
        f.view = std::make_unique<WaveformView>([&current] { return current.get(); });
        f.view->setStyles(&f.store->styles); // one set for every store, as in the window
        f.view->setSize(QSizeF(1065, 600));
        f.view->setHasUpdate(true);
        f.view->setShowRange(0, 20000); // 20 ms per pixel
        f.view->setCursorsShow(true);
        f.view->setMeasurementType(mode.measurementType);
        if (mode.measurementType == 1) { // cursors deep into the recording
            f.view->hoverAt(QPointF(60 + 300, 5));
            f.view->pressAt(QPointF(60 + 300, 5));
            f.view->dragTo(QPointF(60 + 900, 5));
            f.view->release();
        }
        f.paint();
        const WaveformView::CursorDifference first = f.view->cursorDifference();
        const double hours = double(first.ms) / 3.6e6;
        ASSERT_GT(first.ms, 0);
        EXPECT_NEAR(first.ah, 2.0 * hours, 1e-4);
        EXPECT_NEAR(first.wh, 10.0 * hours, 5e-4);

        // A new, empty recording replaces it.
        current = makeStore(0, 1, [](qint64) { return Values{}; });
        f.paint();
        WaveformView::CursorDifference d = f.view->cursorDifference();
        EXPECT_EQ(d.ah, 0);
        EXPECT_EQ(d.wh, 0);
        const qint64 emptyMs = d.ms;
        EXPECT_EQ(emptyMs, qint64(250 * f.view->scale())) << "no times of the recording that went";

        // Then a file with another current: its own figures.
        current = charging(0.5);
        f.view->setShowRange(0, 20000);
        f.paint();
        d = f.view->cursorDifference();
        EXPECT_NEAR(d.ah, 0.5 * double(d.ms) / 3.6e6, 1e-4);
        EXPECT_NEAR(d.wh, 2.5 * double(d.ms) / 3.6e6, 5e-4);
    }
}

TEST(WaveformView, RebindsWhenItsStoreIsRetired)
{
    auto first = makeStore(500, 1, [](qint64) { return Values{}; });
    auto second = makeStore(2000, 1, [](qint64) {
        Values x;
        x.v = 7;
        return x;
    });
    WaveformData* current = first.get();
    WaveformView view([&current] { return current; });
    view.setStyles(&second->styles); // styles that outlive the first store
    view.setSize(QSizeF(1065, 600));
    view.setHasUpdate(true);
    view.setShowRange(100, 400);
    ASSERT_EQ(view.store(), first.get());
    current = second.get();
    first->closeAndWait();
    first.reset(); // its destroy signal rebinds the view
    EXPECT_EQ(view.store(), second.get());
    EXPECT_EQ(view.start(), 0);
    EXPECT_DOUBLE_EQ(view.scale(), 0.3); // the scale is kept
    QImage image(1065, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    view.paint(&p);
    ASSERT_EQ(view.markers().size(), 1u);
    EXPECT_FLOAT_EQ(view.markers()[0].windowMax.value, 7.0f);

    // A store that goes without a successor leaves the view unbound.
    current = nullptr;
    second.reset();
    EXPECT_EQ(view.store(), nullptr);
    view.paint(&p);
    EXPECT_EQ(view.getVoltageWindowStatistics().value("max").toString(), "00.0000");
}

TEST(WaveformView, OpaqueFillMakesAnOpaqueItemButNotAnotherScreenshot)
{
    QTemporaryDir dir;
    Fixture f(makeStore(500, 1, [](qint64) { return Values{}; }));
    EXPECT_FALSE(f.view->opaquePainting());
    f.view->setFillColor(QColor("#252933"));
    EXPECT_TRUE(f.view->opaquePainting());
    const QImage image = f.paint();
    EXPECT_EQ(QColor(image.pixel(2, 2)), QColor("#252933"));
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 255);
    ASSERT_TRUE(f.view->saveScreenshot(dir.filePath("s.png")));
    EXPECT_TRUE(near(QImage(dir.filePath("s.png")).pixel(2, 2), QColor(14, 15, 19), 0));
}

TEST(WaveformView, ClosingStoreIsNotDrawn)
{
    Fixture f(makeStore(500, 1, [](qint64) { return Values{}; }));
    f.store->closing = true;
    f.paint();
    EXPECT_TRUE(f.view->markers().empty());
}

TEST(WaveformView, ScreenshotsInEveryFormatAndAnUnwritablePath)
{
    QTemporaryDir dir;
    Fixture f(makeStore(5001, 1, [](qint64 i) {
        Values x;
        x.v = 5 + 0.1 * std::sin(double(i) / 300);
        return x;
    }));
    f.view->waveformDataUpdate();
    for (const char* suffix : {"png", "jpg", "bmp"}) {
        const QString path = dir.filePath(QStringLiteral("shot.") + QLatin1String(suffix));
        ASSERT_TRUE(f.view->saveScreenshot(path)) << suffix;
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), QByteArray(suffix == QByteArray("jpg") ? "jpeg" : suffix));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << suffix;
        EXPECT_EQ(image.size(), QSize(1065, 600));
        // The background colour in the corner, the statistics box at the
        // bottom left of the plot.
        EXPECT_TRUE(near(image.pixel(2, 2), QColor(14, 15, 19), 6)) << suffix;
        const QRect chart = f.view->mainRect();
        const QPoint inBox(chart.x() + 10, chart.y() + chart.height() - 40);
        EXPECT_FALSE(near(image.pixel(inBox), QColor(14, 15, 19), 6)) << suffix;
    }
    // The file URL the file dialog hands over works too; the log panel's
    // line names the file as written, not the URL.
    QSignalSpy saved(f.view.get(), &WaveformView::screenshotSaved);
    EXPECT_TRUE(f.view->saveScreenshot(QStringLiteral("file://") + dir.filePath("url.png")));
    EXPECT_TRUE(QFile::exists(dir.filePath("url.png")));
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.last().at(0).toString(), QStringLiteral("保存截图：") + dir.filePath("url.png"));

    QSignalSpy failed(f.view.get(), &WaveformView::screenshotFailed);
    EXPECT_FALSE(f.view->saveScreenshot(dir.filePath("no/such/folder/shot.png")));
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(saved.count(), 1); // a failure is not reported as saved
}

// Pictures of the view on a day of the emulated charger, for a person to look
// at: the whole day, zoomed in, with cursors, and with a hovered marker.
TEST(WaveformView, PicturesOfAnEmulatedDay)
{
    kvq::emulator::ChargerScenario charger(3);
    const qint64 step = 50; // 20 samples/s for 24 h
    const qint64 n = 86400000 / step + 1;
    Fixture f(makeStore(n, step,
                        [&](qint64 i) {
                            const auto b = charger.at(double(i * step) / 1000.0);
                            Values x;
                            x.v = b.vbus;
                            x.a = b.ibus;
                            x.dp = b.dp;
                            x.dm = b.dm;
                            x.c1 = b.cc1;
                            x.c2 = b.cc2;
                            return x;
                        },
                        {Voltage, Current, Power, Energy}),
              1400, 700, 3);
    f.store->setStartTime(QDateTime(QDate(2026, 12, 1), QTime(8, 0)));
    auto style = f.store->styles.at(Current);
    style.shadow = true;
    f.store->styles.set(Current, style);
    f.view->legendChanged();
    f.view->waveformDataUpdate();
    // The whole day fits the plot, beyond 18 s per pixel.
    EXPECT_EQ(f.view->start(), 0);
    EXPECT_GE(double(f.view->plotWidth()) * f.view->scale(), 86400000.0);
    const QString dir = outputDir();
    ASSERT_TRUE(f.view->saveScreenshot(dir + "/view-day.png"));

    f.view->setShowRange(43200000, 43200000 + 90000); // 90 s around noon
    ASSERT_TRUE(f.view->saveScreenshot(dir + "/view-zoomed.png"));

    f.view->setCursorsShow(true);
    ASSERT_TRUE(f.view->saveScreenshot(dir + "/view-cursors.png"));
    f.view->setCursorsShow(false);

    // A live paint with the pointer on the voltage trace: marker and panel.
    f.paint();
    const auto& mv = f.view->markers()[0];
    const QPointF on = mv.windowMax.screen;
    f.view->hoverAt(on);
    ASSERT_EQ(f.view->hoveredMarker(), Voltage);
    QImage live(int(f.view->width()), int(f.view->height()), QImage::Format_RGB32);
    live.fill(QColor(14, 15, 19));
    {
        QPainter p(&live);
        f.view->paint(&p);
    }
    {
        // paint() replaced the background with the view's transparent layer:
        // composite it over the window's colour for the picture.
        QImage layer(live.size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter lp(&layer);
        f.view->paint(&lp);
        lp.end();
        QPainter p(&live);
        p.fillRect(live.rect(), QColor(14, 15, 19));
        p.drawImage(0, 0, layer);
    }
    ASSERT_TRUE(live.save(dir + "/view-hovered-marker.png"));
}

// The report reader announces a new upload rate from its own thread; the
// view takes the new legend on the GUI thread, never on the reader's.
TEST(WaveformView, LegendChangesFromAnotherThreadReachTheViewOnItsOwn)
{
    Fixture f(makeStore(500, 1, [](qint64) { return Values{}; }));
    f.view->legendChanged();
    ASSERT_EQ(f.view->mainRightAxes(), 0);
    {
        // Shown without a word, so that only the reader's signal lays it out.
        const QSignalBlocker quiet(f.store->styles);
        f.store->styles.setVisible(Current, true);
    }
    std::thread reader([&] { emit f.store->legendChanged(); });
    reader.join();
    EXPECT_EQ(f.view->mainRightAxes(), 0); // not laid out on the reader's thread
    QCoreApplication::processEvents();
    EXPECT_EQ(f.view->mainRightAxes(), 1); // but on the GUI thread
}

// A view out of sight does no work for the store's refreshes and catches up
// when it is shown again.
TEST(WaveformView, HiddenViewCatchesUpWhenShown)
{
    Fixture f(makeStore(1001, 1, [](qint64) { return Values{}; }));
    f.view->waveformDataUpdate();
    const double before = f.view->scale();
    f.view->setHasUpdate(false);
    for (qint64 t = 1001; t < 11001; ++t)
        f.store->appendStoredSample(5, 1, 5, 0.6f, 0.6f, 1.7f, 0, 5, 0, 0, t);
    f.view->waveformDataUpdate();
    EXPECT_DOUBLE_EQ(f.view->scale(), before); // nothing followed while hidden
    f.view->setHasUpdate(true);
    EXPECT_GT(f.view->scale(), before * 5); // the whole recording again
}

// Samples at irregular times with a few spikes: every spike is drawn in the
// column its time falls in, and nowhere else, at several zooms (the bucket
// edges are found by galloping from the one before; a slip would move or
// lose a spike).
TEST(WaveformView, SpikesAtIrregularTimesLandInTheirColumns)
{
    std::vector<qint64> times;
    qint64 t = 0;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 300000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        t += 1 + qint64(seed >> 27); // 1 … 32 ms apart
        times.push_back(t);
    }
    const std::vector<int> spikes = {1000, 77777, 150001, 212345, 299000};
    auto store = std::make_unique<StyledStore>();
    store->setRate(1000);
    for (int i = 0; i < int(times.size()); ++i) {
        const double v = std::find(spikes.begin(), spikes.end(), i) != spikes.end() ? 9.0 : 5.0;
        store->appendStoredSample(v, 1, v, 0.6, 0.6, 1.7, 0, v, 0, 0, times[size_t(i)]);
    }
    for (int c = 0; c < ChannelCount; ++c) {
        kvq::view::ChannelStyle st;
        st.visible = c == Voltage;
        st.colour = QColor(QString::fromLatin1(kColours[c]));
        store->styles.set(c, st);
    }
    Fixture f(std::move(store));
    f.view->setExtremaVisible(false); // the markers would be high columns of their own
    const QColor trace(QString::fromLatin1(kColours[Voltage]));
    for (const auto& [from, to] :
         {std::pair<qint64, qint64>{0, t}, {times[70000], times[160000]}, {times[146000], times[154000]}}) {
        f.view->setShowRange(from, to);
        const QImage image = f.paint();
        // The columns whose trace reaches the upper quarter of the image.
        constexpr int left = 60; // the plot's left edge
        std::vector<int> high;
        for (int x = left + 1; x < left + int(f.view->plotWidth()); ++x) // past the axis line
            for (int y = 0; y < image.height() / 4; ++y)
                if (const QRgb px = image.pixel(x, y);
                    qAlpha(px) > 100 && near(qUnpremultiply(px), trace, 40)) {
                    high.push_back(x - left);
                    break;
                }
        for (const int i : spikes) {
            const double column = double(times[size_t(i)] - f.view->start()) / f.view->scale();
            if (column < 0 || column >= double(f.view->plotWidth()))
                continue;
            const bool drawn = std::any_of(high.begin(), high.end(),
                                           [&](int x) { return std::abs(double(x) - column) <= 1.5; });
            EXPECT_TRUE(drawn) << "spike " << i << " at column " << column << " (window " << from << "…" << to
                               << ")";
        }
        for (const int x : high) {
            const bool near_spike = std::any_of(spikes.begin(), spikes.end(), [&](int i) {
                return std::abs(double(times[size_t(i)] - f.view->start()) / f.view->scale() - x) <= 2.5;
            });
            EXPECT_TRUE(near_spike) << "a high column without a spike at " << x;
        }
    }
}

TEST(WaveformView, NoTraceIsDrawnAcrossAGap)
{
    // 10 s at 5 V, the meter away for 3 s, 10 s at 9 V: live (a marked gap)
    // and read back from a file (a jump in the times).
    const auto build = [](bool live) {
        auto store = std::make_unique<StyledStore>();
        store->setRate(1000);
        store->setLastTime(-1);
        for (int i = 0; i < 20000; ++i) {
            const float v = i < 10000 ? 5.0f : 9.0f;
            if (live) {
                if (i == 10000)
                    store->markGap(3000);
                store->appendSample(v, 1, 0.6f, 0.6f, 1.7f, 0);
            } else {
                const qint64 t = i < 10000 ? i : i + 2999;
                store->appendStoredSample(v, 1, v, 0.6, 0.6, 1.7, 0, v, 0, 0, t);
            }
        }
        for (int c = 0; c < ChannelCount; ++c) {
            kvq::view::ChannelStyle st;
            st.visible = c == Voltage;
            st.colour = QColor(QString::fromLatin1(kColours[c]));
            st.shadow = true;
            st.lineWidth = 2;
            store->styles.set(c, st);
        }
        return store;
    };
    const QColor trace(QString::fromLatin1(kColours[Voltage]));
    for (const bool live : {true, false}) {
        Fixture f(build(live));
        f.view->setExtremaVisible(false);
        // The whole recording (columns of min-max pairs), and 5 ms per pixel
        // around the gap (a line through every sample).
        for (const auto& [from, to] : {std::pair<qint64, qint64>{0, 22999}, {9000, 14000}}) {
            SCOPED_TRACE(testing::Message()
                         << (live ? "live" : "loaded") << ", window " << from << "…" << to);
            f.view->setShowRange(from, to);
            const QImage image = f.paint();
            image.save(outputDir() +
                       QStringLiteral("/gap-%1-%2.png").arg(live ? "live" : "loaded").arg(from));
            constexpr int left = 60;
            const auto columnOf = [&](qint64 t) { return double(t - f.view->start()) / f.view->scale(); };
            const auto traced = [&](int column) {
                for (int y = 0; y < image.height() - 30; ++y)
                    if (const QRgb px = image.pixel(left + column, y);
                        qAlpha(px) > 20 && near(qUnpremultiply(px), trace, 40))
                        return true;
                return false;
            };
            const double before = columnOf(9999), after = columnOf(13000);
            int inside = 0;
            for (int x = int(std::ceil(before)) + 3; x <= int(std::floor(after)) - 3; ++x, ++inside)
                EXPECT_FALSE(traced(x)) << "column " << x << " lies in the gap";
            EXPECT_GT(inside, 20);
            EXPECT_TRUE(traced(int(before) - 3));
            EXPECT_TRUE(traced(int(after) + 3));
        }
    }
}

TEST(WaveformView, ZoomToFitShowsEverySampleAndZoomBackReturnsExactly)
{
    // 2004 ms over a 1000-pixel plot: 2.004 ms per pixel, which rounded to
    // the nearest hundredth would leave the newest 4 ms off the right edge.
    Fixture f(makeStore(2005, 1, [](qint64 i) {
        Values x;
        x.v = 5 + 0.001 * double(i % 13);
        return x;
    }));
    const auto showsAll = [&] {
        return f.view->start() <= f.store->headTime() &&
               double(f.view->start()) + double(f.view->plotWidth()) * f.view->scale() >=
                   double(f.store->lastTime());
    };
    f.view->waveformDataUpdate();
    EXPECT_TRUE(showsAll()) << f.view->scale(); // following the whole recording

    QSignalSpy canBack(f.view.get(), &WaveformView::canZoomBackChanged);
    EXPECT_FALSE(f.view->canZoomBack());
    EXPECT_FALSE(f.view->zoomBack()); // nothing to return to

    f.view->setShowRange(700, 900);
    const qint64 start = f.view->start();
    const double scale = f.view->scale();
    const int follow = f.view->followMode();
    ASSERT_EQ(follow, 0);
    f.view->zoomToFit();
    EXPECT_TRUE(showsAll()) << f.view->start() << " " << f.view->scale();
    EXPECT_EQ(f.view->followMode(), 1); // and it keeps fitting as data arrives
    EXPECT_TRUE(f.view->canZoomBack());

    EXPECT_TRUE(f.view->zoomBack());
    EXPECT_EQ(f.view->start(), start);
    EXPECT_EQ(f.view->scale(), scale); // the very same double, not a range recomputed
    EXPECT_EQ(f.view->followMode(), follow);
    // Back once more: to the whole recording the view followed before the range.
    EXPECT_TRUE(f.view->zoomBack());
    EXPECT_EQ(f.view->followMode(), 1);
    EXPECT_FALSE(f.view->canZoomBack());
    EXPECT_EQ(canBack.count(), 2); // became possible once, impossible once
}

TEST(WaveformView, ZoomHistoryCountsAGestureOnceAndEndsWithItsRecording)
{
    Fixture f(makeStore(3601, 1000, [](qint64) { return Values{}; })); // an hour
    f.view->setShowRange(100000, 200000);                              // 100 ms per px
    const qint64 start = f.view->start();
    const double scale = f.view->scale();
    const QPointF pointer(60 + 400, 200);
    // Five wheel steps in a row are one zoom.
    for (int i = 0; i < 5; ++i)
        f.view->wheelAt(pointer, false);
    ASSERT_LT(f.view->scale(), scale);
    EXPECT_TRUE(f.view->zoomBack());
    EXPECT_EQ(f.view->start(), start);
    EXPECT_EQ(f.view->scale(), scale);

    // A pan between two wheel gestures makes them two zooms.
    f.view->wheelAt(pointer, false);
    const qint64 zoomedStart = f.view->start();
    const double zoomed = f.view->scale();
    f.view->pressAt(QPointF(500, 100));
    f.view->dragTo(QPointF(400, 100));
    f.view->release();
    f.view->wheelAt(pointer, false);
    EXPECT_TRUE(f.view->zoomBack());
    EXPECT_EQ(f.view->scale(), zoomed);
    EXPECT_EQ(f.view->start(), zoomedStart + qint64(std::llround(100 * zoomed))); // where the pan left it
    EXPECT_TRUE(f.view->zoomBack());
    EXPECT_EQ(f.view->scale(), scale);

    // A fit while the view already fits is no zoom at all.
    while (f.view->zoomBack()) {
    }
    f.view->setShowRange(0, 1000);
    f.view->zoomToFit();
    f.view->zoomToFit();
    EXPECT_TRUE(f.view->zoomBack());
    EXPECT_EQ(f.view->scale(), 1.0); // the range, not the first fit
    EXPECT_TRUE(f.view->zoomBack());
    EXPECT_FALSE(f.view->canZoomBack());

    // A wheel step that changes nothing (out beyond the whole recording)
    // is no zoom to go back from.
    f.view->setShowRange(0, 1000); // 1 ms per px
    f.view->zoomToFit();
    const double fit = f.view->scale();
    f.view->wheelAt(pointer, true);
    EXPECT_EQ(f.view->scale(), fit);
    EXPECT_EQ(f.view->followMode(), 1);
    EXPECT_TRUE(f.view->zoomBack());
    EXPECT_EQ(f.view->scale(), 1.0); // the range before the fit, not the fit again

    // Views of a recording that was cleared mean nothing for the next one.
    f.view->setShowRange(0, 1000);
    ASSERT_TRUE(f.view->canZoomBack());
    f.view->dataClear();
    EXPECT_FALSE(f.view->canZoomBack());
}

// What an export between the cursors takes: the cursors' times, the smaller
// first, in either cursor mode; nothing while the cursors are hidden.
TEST(WaveformView, TheCursorSpanIsTheTimesBetweenTheCursors)
{
    Fixture f(makeStore(20001, 1, [](qint64) { return Values{}; }), 800);
    f.view->setShowRange(10000, 10000 + 800 * 10); // start 10 000, 10 ms per px
    EXPECT_TRUE(f.view->cursorSpan().isEmpty());
    f.view->setCursorsShow(true);
    EXPECT_EQ(f.view->cursorSpan(), (QVariantList{10500.0, 13000.0})); // 50 and 300 px
    // T1 dragged past T2: the span still runs from the earlier time.
    f.view->hoverAt(QPointF(60 + 50, 5));
    f.view->pressAt(QPointF(60 + 50, 5));
    f.view->dragTo(QPointF(60 + 400, 5));
    f.view->release();
    ASSERT_EQ(f.view->cursor(0), 400);
    EXPECT_EQ(f.view->cursorSpan(), (QVariantList{13000.0, 14000.0}));
    f.view->setMeasurementType(1);
    EXPECT_EQ(f.view->cursorSpan(), (QVariantList{13000.0, 14000.0}));
}
