// The display settings that each view carries itself: two views of one store
// (the data record page and the PD page's chart) follow their own.

#include "tests/view/stores.h"
#include "view/waveformview.h"
#include "waveform/waveformdata.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace kvq::waveform;
using kvq::view::WaveformView;

namespace {

std::unique_ptr<WaveformView> viewOf(WaveformData& store)
{
    auto view = std::make_unique<WaveformView>([&store] { return &store; });
    view->setSize(QSizeF(1185, 600));
    view->setHasUpdate(true);
    return view;
}

void paint(WaveformView& view)
{
    QImage image(int(view.width()), int(view.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    view.paint(&p);
}

} // namespace

TEST(ViewSettings, AuxiliaryChartBelongsToEachView)
{
    auto store = makeStore(100, 10, [](qint64) { return Values{}; }, {Voltage, Current, Power, DPlus});
    auto a = viewOf(*store);
    auto b = viewOf(*store);
    const QRect whole = b->mainRect();

    QSignalSpy changed(a.get(), &WaveformView::auxiliaryChartChanged);
    a->setAuxiliaryChart(true);
    EXPECT_TRUE(a->auxiliaryChart());
    EXPECT_EQ(changed.count(), 1);
    a->setAuxiliaryChart(true);
    EXPECT_EQ(changed.count(), 1); // no change, no signal
    // The other view lays itself out again (a legend change) and keeps one chart.
    b->legendChanged();
    EXPECT_FALSE(b->auxiliaryChart());
    EXPECT_EQ(b->mainRect(), whole);
    EXPECT_LT(a->mainRect().height(), whole.height() / 2);

    // D+ goes to the auxiliary chart of the view that has one only.
    paint(*a);
    paint(*b);
    int dPlus = 0;
    for (const auto& m : a->markers()) {
        if (m.series == DPlus) {
            EXPECT_EQ(m.chart, a->auxRect());
            ++dPlus;
        }
    }
    EXPECT_EQ(dPlus, 1);
    for (const auto& m : b->markers())
        EXPECT_EQ(m.chart, b->mainRect()) << m.series;
}

TEST(ViewSettings, AuxiliaryChartSetBeforeAStoreIsKept)
{
    // The PD page's chart may be told before it has a store to draw.
    WaveformData* none = nullptr;
    auto view = std::make_unique<WaveformView>([&none] { return none; });
    view->setSize(QSizeF(1185, 600));
    view->setAuxiliaryChart(true);
    auto store = makeStore(100, 10, [](qint64) { return Values{}; }, {Voltage, DPlus});
    none = store.get();
    view->waveformDestroy(); // binds the source's store
    ASSERT_EQ(view->store(), store.get());
    EXPECT_TRUE(view->auxiliaryChart());
    EXPECT_GT(view->auxRect().height(), 0);
    EXPECT_LT(view->mainRect().height(), view->plotHeight() / 2);
}

TEST(ViewSettings, ShowWithZeroMovesOnlyThisViewsAxes)
{
    // Voltage between 19 and 21 V: fitted, its axis starts well above zero.
    auto store = makeStore(1000, 10, [](qint64 i) { return Values{19.0 + double(i % 3), 1}; }, {Voltage});
    auto zero = viewOf(*store);
    auto fitted = viewOf(*store);
    QSignalSpy changed(zero.get(), &WaveformView::showWithZeroChanged);
    zero->setShowWithZero(true);
    EXPECT_EQ(changed.count(), 1);
    paint(*zero);
    paint(*fitted);
    ASSERT_EQ(zero->markers().size(), 1u);
    ASSERT_EQ(fitted->markers().size(), 1u);
    EXPECT_EQ(zero->markers()[0].rangeMin, 0.0);
    EXPECT_GT(fitted->markers()[0].rangeMin, 10.0);

    // Turned off again, the axis fits the values at the next paint.
    zero->setShowWithZero(false);
    paint(*zero);
    ASSERT_EQ(zero->markers().size(), 1u);
    EXPECT_EQ(zero->markers()[0].rangeMin, fitted->markers()[0].rangeMin);
}
