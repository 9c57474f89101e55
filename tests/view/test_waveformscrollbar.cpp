#include "tests/view/stores.h"
#include "view/viewmath.h"
#include "view/waveformscrollbar.h"
#include "view/waveformview.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace kvq::waveform;
using kvq::view::overviewLabelStep;
using kvq::view::WaveformScrollbar;
using kvq::view::WaveformView;

namespace {

// A 600 × 68 strip under a view with a 1000-pixel plot, both on one store.
struct Strip {
    std::unique_ptr<StyledStore> store;
    std::unique_ptr<WaveformView> view;
    std::unique_ptr<WaveformScrollbar> bar;
    explicit Strip(std::unique_ptr<StyledStore> s, int width = 600) : store(std::move(s))
    {
        view = std::make_unique<WaveformView>([this] { return store.get(); });
        view->setStyles(&store->styles);
        view->setSize(QSizeF(1000 + 65, 400));
        view->setHasUpdate(true);
        bar = std::make_unique<WaveformScrollbar>([this] { return store.get(); });
        bar->setStyles(&store->styles);
        bar->setSize(QSizeF(width, 68));
        bar->setView(view.get());
    }
    QImage paint()
    {
        QImage view(1065, 400, QImage::Format_ARGB32_Premultiplied);
        QPainter pv(&view);
        this->view->paint(&pv);
        QImage image(int(bar->width()), int(bar->height()), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        bar->paint(&p);
        return image;
    }
};

// Rows of the overview that hold the trace's colour in column x.
std::vector<int> traceRows(const QImage& overview, int x)
{
    std::vector<int> rows;
    for (int y = 0; y < overview.height(); ++y)
        if (qAlpha(overview.pixel(x, y)) > 0)
            rows.push_back(y);
    return rows;
}

} // namespace

TEST(WaveformScrollbar, LabelSteps)
{
    // {ms per 200 px, step}: rounded down to the first unit below, at least 100 ms.
    const std::pair<qint64, qint64> cases[] = {
        {20000, 20000}, // 60 s in 600 px: the unit below is 10 000
        {25000, 20000}, {61000, 60000}, {3600000, 3600000}, {750, 500}, {150, 100}, {40, 100}, {0, 100},
    };
    for (const auto& [per200, step] : cases)
        EXPECT_EQ(overviewLabelStep(per200), step) << per200;
}

TEST(WaveformScrollbar, FlatRecordingIsALineInTheMiddleOfItsWidenedRange)
{
    Strip s(makeStore(60001, 1, [](qint64) { return Values{}; }));
    s.paint();
    EXPECT_EQ(s.bar->channel(), Voltage);
    EXPECT_FLOAT_EQ(s.bar->rangeMin(), 5.0f);
    EXPECT_FLOAT_EQ(s.bar->rangeMax(), 5.0f);
    // The range widened to 4.9 … 5.1 over 48 rows: the line at the middle.
    const std::vector<int> rows = traceRows(s.bar->overview(), 300);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows.front(), 24, 1);
    EXPECT_DOUBLE_EQ(s.bar->msPerPx(), 100.0); // 60 000 ms over 600 px
}

// Hours at the recording's minimum and at its maximum (a charger idling at
// 5 V, then charging at 9 V) stay inside the strip, clear of its frame.
TEST(WaveformScrollbar, LevelsAtTheRangesEndsStayOffTheEdges)
{
    Strip s(makeStore(60001, 1, [](qint64 i) { return Values{i < 30000 ? 5.0 : 9.0}; }));
    s.paint();
    const int last = s.bar->overview().height() - 1;
    for (const int x : {100, 500}) {
        const std::vector<int> rows = traceRows(s.bar->overview(), x);
        ASSERT_EQ(rows.size(), 1u) << x;
        EXPECT_GE(rows.front(), 2) << x;
        EXPECT_LE(rows.front(), last - 2) << x;
    }
}

TEST(WaveformScrollbar, NoTraceAcrossAGap)
{
    // 30 s, the meter away for 10 s, 30 s more: about 117 ms per pixel.
    auto store = makeStore(60001, 1, [](qint64 i) { return Values{i < 30000 ? 5.0 : 9.0}; });
    auto gapped = std::make_unique<StyledStore>();
    gapped->setRate(1000);
    for (qint64 i = 0; i < 60001; ++i) {
        const double v = i < 30000 ? 5.0 : 9.0;
        gapped->appendStoredSample(v, 1, v, 0.6, 0.6, 1.7, 0, v, 0, 0, i < 30000 ? i : i + 10000);
    }
    for (int c = 0; c < ChannelCount; ++c)
        gapped->styles.set(c, store->styles.at(c));
    Strip s(std::move(gapped));
    s.paint();
    const double msPerPx = s.bar->msPerPx();
    const int before = int(29999 / msPerPx), after = int(std::ceil(40000 / msPerPx));
    for (int x = before + 2; x <= after - 2; ++x)
        EXPECT_TRUE(traceRows(s.bar->overview(), x).empty()) << "column " << x << " lies in the gap";
    EXPECT_FALSE(traceRows(s.bar->overview(), before - 2).empty());
    EXPECT_FALSE(traceRows(s.bar->overview(), after + 2).empty());
}

TEST(WaveformScrollbar, OnlyEnergyShownDrawsEnergyInItsColour)
{
    Strip s(makeStore(10001, 1, [](qint64 i) { return Values{5, 1.0 + double(i % 100) / 100}; }, {Energy}));
    s.paint();
    EXPECT_EQ(s.bar->channel(), Energy);
    EXPECT_FLOAT_EQ(s.bar->rangeMax(), s.store->stats().maximum[Energy]);
    const QColor energy(QString::fromLatin1(kColours[Energy]));
    bool found = false;
    for (int x = 0; x < 600 && !found; ++x)
        for (int y : traceRows(s.bar->overview(), x))
            found = found || QColor::fromRgba(s.bar->overview().pixel(x, y)).rgb() == energy.rgb();
    EXPECT_TRUE(found);
}

TEST(WaveformScrollbar, DraggingTheWindowAndSelectingARange)
{
    // 30 000 ms over 600 px: 50 ms per pixel.
    Strip s(makeStore(30001, 1, [](qint64) { return Values{}; }));
    s.view->setShowRange(10000, 12000);
    s.paint();
    ASSERT_DOUBLE_EQ(s.bar->msPerPx(), 50.0);
    const QRectF window = s.bar->windowRect();
    EXPECT_NEAR(window.left(), 200, 0.01);
    QSignalSpy starts(s.bar.get(), &WaveformScrollbar::moveShowStart);
    s.bar->pressAt(QPointF(window.center().x(), 10));
    s.bar->moveTo(QPointF(window.center().x() + 100, 10));
    s.bar->release();
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts.front().front().toLongLong(), 15000); // 100 px × 50 ms after 10 000
    // A selection drawn right to left gives the range between the two times.
    QSignalSpy ranges(s.bar.get(), &WaveformScrollbar::setShowRange);
    s.bar->pressAt(QPointF(500, 10));
    s.bar->moveTo(QPointF(450, 10));
    s.bar->release();
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges.front().at(0).toLongLong(), 25000);
    EXPECT_EQ(ranges.front().at(1).toLongLong(), 22500);
    // A click beside the window selects nothing.
    s.bar->pressAt(QPointF(500, 10));
    s.bar->release();
    EXPECT_EQ(ranges.size(), 1);
    // The wheel towards the user zooms out.
    QSignalSpy wheels(s.bar.get(), &WaveformScrollbar::wheelChanged);
    s.bar->wheel(-120);
    s.bar->wheel(120);
    ASSERT_EQ(wheels.size(), 2);
    EXPECT_TRUE(wheels.at(0).at(0).toBool());
    EXPECT_FALSE(wheels.at(1).at(0).toBool());
}

TEST(WaveformScrollbar, OverviewIsRenderedAgainOnlyForNewPixelsOrAChangedStyle)
{
    Strip s(makeStore(60001, 1, [](qint64 i) { return Values{5.0 + double(i % 1000) / 1000}; }));
    s.paint();
    const int first = s.bar->overviewRenders();
    s.paint();
    EXPECT_EQ(s.bar->overviewRenders(), first); // nothing new: the cached image
    // Less than a pixel of new data (100 ms per pixel) keeps it.
    for (qint64 t = 60001; t < 60051; ++t)
        s.store->appendStoredSample(5.5f, 1, 5.5f, 0.6f, 0.6f, 1.7f, 0, 5.5f, 0, 0, t);
    s.paint();
    EXPECT_EQ(s.bar->overviewRenders(), first);
    for (qint64 t = 60051; t < 60400; ++t)
        s.store->appendStoredSample(5.5f, 1, 5.5f, 0.6f, 0.6f, 1.7f, 0, 5.5f, 0, 0, t);
    s.paint();
    EXPECT_EQ(s.bar->overviewRenders(), first + 1);
    kvq::view::ChannelStyle style = s.store->styles.at(Voltage);
    style.colour = Qt::yellow;
    s.store->styles.set(Voltage, style);
    s.paint();
    EXPECT_EQ(s.bar->overviewRenders(), first + 2);
}

TEST(WaveformScrollbar, OneSampleOrNoneDrawsWithoutDividingByZero)
{
    Strip one(makeStore(1, 1, [](qint64) { return Values{}; }));
    const QImage image = one.paint();
    EXPECT_GT(one.bar->msPerPx(), 0);
    EXPECT_TRUE(std::isfinite(one.bar->windowRect().left()));
    Strip none(makeStore(0, 1, [](qint64) { return Values{}; }));
    none.paint();
    EXPECT_EQ(none.bar->overviewRenders(), 0);
}

TEST(WaveformScrollbar, RebindsWhenItsStoreIsRetired)
{
    Strip s(makeStore(1001, 1, [](qint64) { return Values{}; }));
    s.paint();
    auto next = makeStore(2001, 1, [](qint64) { return Values{9}; });
    std::unique_ptr<WaveformData> old = std::move(s.store);
    s.store = std::move(next);
    old.reset(); // emits destroy: the strip binds to the successor
    s.paint();
    EXPECT_FLOAT_EQ(s.bar->rangeMax(), 9.0f);
}

// A time label that would run past the strip's right end is left out
// rather than cut: 61 s in 600 px put the 00:01:00 label 10 px from the end.
TEST(WaveformScrollbar, NoLabelIsCutAtTheRightEnd)
{
    Strip s(makeStore(61001, 1, [](qint64) { return Values{}; }));
    const QImage image = s.paint();
    int labelPixels = 0, edgePixels = 0;
    for (int y = 48; y < 68; ++y)
        for (int x = 0; x < 600; ++x) {
            const QRgb c = image.pixel(x, y);
            if (qRed(c) > 60 && qAbs(qRed(c) - qGreen(c)) < 8 && qAbs(qRed(c) - qBlue(c)) < 8) { // grey text
                ++labelPixels;
                edgePixels += x >= 585;
            }
        }
    EXPECT_GT(labelPixels, 0); // the other labels are there
    EXPECT_EQ(edgePixels, 0);
}

// A channel hidden in the shared styles leaves the view's traces and axes and
// the strip at once, without a word from the store.
TEST(WaveformScrollbar, HiddenChannelsLeaveTheViewAndTheStrip)
{
    Strip s(makeStore(30001, 1, [](qint64) { return Values{}; }, {Voltage, Current}));
    const QColor voltage(QString::fromLatin1(kColours[Voltage]));
    const auto voltagePixels = [&] {
        QImage image(1065, 400, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        s.view->paint(&p);
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixel(x, y) == voltage.rgba();
        return n;
    };
    s.paint();
    EXPECT_EQ(s.bar->channel(), Voltage);
    EXPECT_EQ(s.view->mainRightAxes(), 1); // current's
    EXPECT_GT(voltagePixels(), 0);

    s.store->styles.setVisible(Voltage, false);
    s.paint();
    EXPECT_EQ(s.bar->channel(), Current);
    EXPECT_EQ(voltagePixels(), 0);
    s.store->styles.setVisible(Current, false);
    EXPECT_EQ(s.view->mainRightAxes(), 0);
}
