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

std::unique_ptr<WaveformView> viewOf(StyledStore& store)
{
    auto view = std::make_unique<WaveformView>([&store] { return &store; });
    view->setStyles(&store.styles);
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
    view->setStyles(&store->styles);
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

// The settings keep one entry per channel: a list of another length (a
// damaged setting) changes nothing, a whole one every channel at once.
TEST(ChannelStyles, ListsSetEveryChannelOrNone)
{
    using kvq::view::ChannelStyles;
    ChannelStyles styles;
    QSignalSpy changed(&styles, &ChannelStyles::changed);
    QVariantList colours, widths, shadows;
    for (int c = 0; c < ChannelCount; ++c) {
        colours << QColor::fromRgb(c * 20, 100, 200).name();
        widths << c % 3 + 1;
        shadows << c % 2;
    }
    const struct {
        void (ChannelStyles::*set)(const QVariantList&);
        const QVariantList& list;
    } setters[] = {{&ChannelStyles::setColours, colours},
                   {&ChannelStyles::setLineWidths, widths},
                   {&ChannelStyles::setShadows, shadows}};
    for (const auto& s : setters) {
        QVariantList shorter = s.list, longer = s.list;
        shorter.removeLast();
        longer << s.list.first();
        (styles.*s.set)(shorter);
        (styles.*s.set)(longer);
        (styles.*s.set)({});
    }
    styles.setVisible(ChannelCount, true);
    styles.setVisible(-1, true);
    EXPECT_TRUE(changed.isEmpty());
    for (int c = 0; c < ChannelCount; ++c) {
        const auto st = styles.at(c);
        EXPECT_EQ(st.visible, c <= Power) << c; // the defaults: voltage, current and power shown
        EXPECT_EQ(st.colour, QColor(0, 0, 0)) << c;
        EXPECT_EQ(st.lineWidth, 1) << c;
        EXPECT_FALSE(st.shadow) << c;
    }

    for (const auto& s : setters)
        (styles.*s.set)(s.list);
    EXPECT_EQ(changed.count(), 3);
    for (int c = 0; c < ChannelCount; ++c) {
        const auto st = styles.at(c);
        EXPECT_EQ(st.colour, QColor::fromRgb(c * 20, 100, 200)) << c;
        EXPECT_EQ(st.lineWidth, c % 3 + 1) << c;
        EXPECT_EQ(st.shadow, c % 2 == 1) << c;
    }
    EXPECT_FALSE(styles.at(ChannelCount).visible);
}
