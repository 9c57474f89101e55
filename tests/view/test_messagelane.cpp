#include "tests/view/stores.h"
#include "view/messagelane.h"
#include "view/viewmath.h"
#include "view/waveformview.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

using namespace kvq::waveform;
using kvq::view::ChartLayout;
using kvq::view::LaneColumn;
using kvq::view::LaneMark;
using kvq::view::LaneMarks;
using kvq::view::LaneText;
using kvq::view::MessageLane;
using kvq::view::WaveformView;

namespace {

// Marks handed over as they are, with a record of what the lane asked for.
class FakeSource : public kvq::view::MessageLaneSource {
public:
    LaneMarks list;
    bool hide = false;
    bool onClock = true;
    std::vector<int> activated;
    const LaneMarks& marks() const override { return list; }
    bool goodCrcHidden() const override { return hide; }
    bool aligned() const override { return onClock; }
    LaneText textOf(int message) const override
    {
        return {QStringLiteral("Msg%1").arg(message), QStringLiteral("Source"), QString::number(message % 8),
                QStringLiteral("note of %1").arg(message)};
    }
    void activate(int message) override { activated.push_back(message); }
};

LaneMark mark(double time, int message, bool goodCrc = false, QRgb colour = qRgb(0xfc, 0xae, 0x3e))
{
    LaneMark m;
    m.time = time;
    m.message = message;
    m.goodCrc = goodCrc;
    m.colour = colour;
    return m;
}

// A view over 10 s of samples with a 1000-pixel plot and a lane over it.
struct LaneFixture {
    std::unique_ptr<StyledStore> store = makeStore(10001, 1, [](qint64) { return Values{}; });
    WaveformView view{[this] { return store.get(); }};
    FakeSource source;
    MessageLane lane;
    LaneFixture()
    {
        view.setStyles(&store->styles);
        view.setSize(QSizeF(1000 + 65, 400));
        view.setHasUpdate(true);
        lane.setSize(QSizeF(view.width(), MessageLane::kHeight));
        lane.setView(&view);
        lane.setSource(&source);
    }
    // The view at `scale` ms per pixel from `start`.
    void window(qint64 start, double scale)
    {
        view.setShowRange(start, start + qint64(std::llround(scale * double(view.plotWidth()))));
    }
    QImage paint()
    {
        QImage image(int(lane.width()), int(lane.height()), QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        lane.paint(&p);
        return image;
    }
};

} // namespace

// Every mark in the window is counted once, in the column the traces put a
// sample of the same time; marks outside the window are in no column.
TEST(MessageLane, ColumnsCountEveryMarkOnceInTheColumnOfItsTime)
{
    std::mt19937 random(25);
    std::vector<LaneMark> marks;
    double t = 3.0;
    for (int i = 0; i < 20000; ++i) {
        // Bursts of messages a fraction of a millisecond apart between long pauses.
        t += (i % 40 == 0) ? std::uniform_real_distribution<double>(50, 900)(random)
                           : std::uniform_real_distribution<double>(0.05, 4)(random);
        marks.push_back(mark(t, i));
    }
    struct Case {
        double start, scale;
        int width;
    };
    const Case cases[] = {
        {0, 0.05, 1600},  {1234.5, 0.5, 1600},        {1000, 1, 800}, {0, 50, 1600}, {77777, 123.4, 900},
        {0, 18000, 1600}, {marks.back().time, 1, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " scale " << c.scale);
        std::map<qint64, int> want;
        std::map<qint64, size_t> firstOf;
        for (size_t i = 0; i < marks.size(); ++i) {
            const qint64 x = qint64(std::floor((marks[i].time - c.start) / c.scale));
            if (marks[i].time >= c.start && x < c.width) {
                if (want[x]++ == 0)
                    firstOf[x] = i;
            }
        }
        const std::vector<LaneColumn> got = kvq::view::laneColumns(marks, c.start, c.scale, c.width);
        ASSERT_EQ(got.size(), want.size());
        auto w = want.begin();
        for (const LaneColumn& col : got) {
            ASSERT_EQ(col.x, w->first);
            ASSERT_EQ(col.count, w->second) << "column " << col.x;
            ASSERT_EQ(col.first, firstOf[w->first]);
            ++w;
        }
    }
}

// GoodCRC marks are left out of the shown list, which stays in time order
// when a mark arrives late, and an aggregated column takes the colour of a
// message that is not GoodCRC.
TEST(MessageLane, GoodCrcIsLeftOutWhileHiddenAndDoesNotColourAColumn)
{
    LaneMarks marks;
    const QRgb red = qRgb(0xff, 0x26, 0x68), green = qRgb(0x4e, 0xdc, 0x44);
    marks.append(mark(10.0, 0, false, red));
    marks.append(mark(10.2, 1, true, green));
    marks.append(mark(30.0, 3, false, red));
    marks.append(mark(20.0, 2, true, green)); // late
    std::vector<int> all, shown;
    for (const LaneMark& m : marks.shown(false))
        all.push_back(m.message);
    for (const LaneMark& m : marks.shown(true))
        shown.push_back(m.message);
    EXPECT_EQ(all, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(shown, (std::vector<int>{0, 3}));

    // One column of 100 ms holding a GoodCRC first, then a message.
    LaneMarks column;
    column.append(mark(1.0, 0, true, green));
    column.append(mark(2.0, 1, false, red));
    const std::vector<LaneColumn> c = kvq::view::laneColumns(column.all(), 0, 100, 10);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].count, 2);
    EXPECT_EQ(c[0].colour, red);
    EXPECT_FALSE(c[0].goodCrc);
}

// The lane draws a GoodCRC thinner than a message, not at all while GoodCRC
// is hidden, and one mark with its count for a column of several.
TEST(MessageLane, DrawsMessagesGoodCrcAndCountsInTheirColumns)
{
    LaneFixture f;
    f.window(0, 1.0);
    f.source.list.append(mark(100.2, 0));       // column 100
    f.source.list.append(mark(200.5, 1, true)); // column 200, GoodCRC
    for (int k = 0; k < 12; ++k)                // column 400: twelve messages
        f.source.list.append(mark(400.0 + k * 0.05, 2 + k));
    emit f.source.changed();
    ASSERT_TRUE(f.lane.hasMarks());
    const auto markWidth = [](const QImage& image, int x) {
        const int y = int(image.height()) - 5;
        int w = 0;
        for (int dx = -3; dx <= 3; ++dx) {
            const QRgb p = image.pixel(ChartLayout::kLeft + x + dx, y);
            w += qRed(p) > 150 && qGreen(p) > 60; // the mark's lightened orange
        }
        return w;
    };
    QImage image = f.paint();
    EXPECT_EQ(markWidth(image, 100), 2);
    EXPECT_EQ(markWidth(image, 200), 1);
    EXPECT_EQ(markWidth(image, 400), 3);
    EXPECT_EQ(markWidth(image, 300), 0);
    // The count's light digits above the column of twelve, none above a single mark.
    const auto lightAbove = [&](int x) {
        int n = 0;
        for (int y = 0; y < 8; ++y)
            for (int dx = -6; dx <= 6; ++dx)
                n += qGray(image.pixel(ChartLayout::kLeft + x + dx, y)) > 200;
        return n;
    };
    EXPECT_GT(lightAbove(400), 0);
    EXPECT_EQ(lightAbove(100), 0);

    f.source.hide = true;
    emit f.source.changed();
    image = f.paint();
    EXPECT_EQ(markWidth(image, 200), 0);
    EXPECT_EQ(markWidth(image, 100), 2);
}

// Hovering finds the column within a few pixels and says which message and
// how many; a click hands the column's first message to the source.
TEST(MessageLane, HoverAndClickFindTheMarkUnderThePointer)
{
    LaneFixture f;
    f.window(1000, 2.0);
    f.source.list.append(mark(1500.0, 7)); // x 250
    f.source.list.append(mark(1900.0, 8)); // x 450
    f.source.list.append(mark(1900.9, 9)); // x 450 as well
    f.source.list.append(mark(999.0, 6));  // left of the window
    emit f.source.changed();
    QSignalSpy hover(&f.lane, &MessageLane::hoverChanged);
    struct Case {
        double x;
        int message; // -1: nothing under the pointer
        QString title;
    };
    const Case cases[] = {
        {250.5, 7, "Msg7"},           {253, 7, "Msg7"}, {248, 7, "Msg7"}, {256, -1, ""},
        {450, 8, "Msg8 等 2 条消息"}, {0.5, -1, ""},    {600, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const QPointF pos(ChartLayout::kLeft + c.x, 10);
        f.lane.hoverAt(pos);
        EXPECT_EQ(f.lane.hoverShown(), c.message >= 0);
        EXPECT_EQ(f.lane.hoverTitle(), c.title);
        if (c.message >= 0) {
            EXPECT_EQ(f.lane.hoverDetail(), QStringLiteral("Source   ID %1").arg(c.message % 8));
            EXPECT_EQ(f.lane.hoverSummary(), QStringLiteral("note of %1").arg(c.message));
        }
        f.source.activated.clear();
        EXPECT_EQ(f.lane.clickAt(pos), c.message);
        EXPECT_EQ(f.source.activated, c.message >= 0 ? std::vector<int>{c.message} : std::vector<int>{});
    }
    EXPECT_GT(hover.count(), 0);
    // A lane without its view's window has nothing under the pointer.
    f.lane.hoverLeave();
    EXPECT_FALSE(f.lane.hoverShown());
    // A capture from a file says that its marks are not on the measurement clock.
    f.source.onClock = false;
    f.lane.hoverAt(QPointF(ChartLayout::kLeft + 250, 10));
    EXPECT_TRUE(f.lane.hoverDetail().contains(QStringLiteral("未与测量对齐")));
}

// Centring keeps the zoom and puts the time in the middle of the plot, or
// as near it as the recording's ends allow; the lane hears of every window
// change.
TEST(MessageLane, CentringKeepsTheZoomAndTellsTheLane)
{
    LaneFixture f;
    f.window(0, 2.0);
    QSignalSpy changed(&f.view, &WaveformView::windowChanged);
    struct Case {
        double time;
        qint64 start;
    };
    const Case cases[] = {{5000.7, 4000}, {500, 0}, {9900, 10000 - 2000}, {7000, 6000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        f.view.centreOn(c.time);
        EXPECT_EQ(f.view.scale(), 2.0);
        EXPECT_EQ(f.view.start(), c.start);
    }
    EXPECT_EQ(changed.count(), 4);
}
