// The real window at every size it must serve (run under xvfb-run with a
// 3840x2160 screen): 1047x718 (a screen below the window's minimum, where
// the tiles give up room), its own minimum (which a 1280x720 screen holds),
// 1366x768, 1920x1080 and 3840x2160, in
// Chinese and English, with the secondary values collapsed and expanded, on
// the data record page and on the PD page with a capture loaded. At each it
// checks the tool bar's panels (page buttons, pause condition, the three
// tiles, the secondary values, the PD panel, the connection panel with its
// firmware and disconnect buttons) and the right column lie inside the
// window and the bar without overlapping, that no text of the bar is elided,
// and from 1920 px on that the tiles take the bar's width instead of leaving
// it empty. It writes a picture of each state into the screenshots folder
// ("layout-<width>x<height>-<language>-<page>-<secondary>.png"). Last, the
// tiles once acquisition has stopped (the last values, marked as such) and
// once the meter is disconnected (zero, marked) ("tiles-*.png").
#include "app/startup.h"
#include "e2ehelpers.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <vector>

namespace {

using e2e::fail;
using e2e::findItem;

struct Shot {
    QSize size; // empty: the window's own minimum
    const char* language;
    int page;
    bool secondaryOpen;
    int upperTab = 0; // the right column's tabs
    int lowerTab = 0;
};

QRectF sceneRect(QQuickItem* item)
{
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

// Half a pixel of slack for fractional positions.
bool inside(const QRectF& inner, const QRectF& outer)
{
    return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inner);
}

bool overlap(const QRectF& a, const QRectF& b)
{
    const QRectF common = a.intersected(b);
    return common.width() > 0.5 && common.height() > 0.5;
}

double shownOpacity(QQuickItem* item)
{
    double opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// Every visible text below `item` that is elided, as "object: text".
void elidedTexts(QQuickItem* item, QStringList& out)
{
    if (!item || !item->isVisible() || shownOpacity(item) < 0.05)
        return;
    if (item->inherits("QQuickText") && item->property("truncated").toBool())
        out << item->property("text").toString();
    for (QQuickItem* child : item->childItems())
        elidedTexts(child, out);
}

QString shotName(const Shot& shot, const QSize& size)
{
    return QStringLiteral("layout-%1x%2-%3-%4-%5")
               .arg(size.width())
               .arg(size.height())
               .arg(QLatin1String(shot.language).left(2))
               .arg(shot.page == 0 ? QStringLiteral("record") : QStringLiteral("pd"))
               .arg(shot.secondaryOpen ? QStringLiteral("open") : QStringLiteral("closed")) +
           (shot.upperTab || shot.lowerTab ? QStringLiteral("-tabs%1%2").arg(shot.upperTab).arg(shot.lowerTab)
                                           : QString()) +
           QStringLiteral(".png");
}

// One state of the window checked: what is wrong with it, each naming the state.
QStringList check(QQuickWindow* window, const QString& name)
{
    QStringList faults;
    const auto item = [&](const char* object) { return findItem(window, QLatin1String(object)); };
    const auto failAt = [&](const QString& what) { faults << name + QStringLiteral(": ") + what; };
    const QRectF win(0, 0, window->width(), window->height());
    QQuickItem* head = item("headTools");
    const QRectF bar = sceneRect(head);
    if (!head || !inside(bar, win))
        failAt(QStringLiteral("the tool bar is not inside the window"));

    // The bar's panels from left to right: inside the bar, none over another.
    const char* panels[] = {"pageButton0", "pageButton1", "stopCondition", "tile_voltage", "tile_electric",
                            "tile_power",  "secondary",   "pdPanel",       "connection"};
    std::vector<std::pair<QString, QRectF>> rects;
    for (const char* panel : panels) {
        QQuickItem* it = findItem(head, QLatin1String(panel));
        if (!it || !it->isVisible()) {
            failAt(QStringLiteral("%1 is not shown").arg(QLatin1String(panel)));
            continue;
        }
        const QRectF r = sceneRect(it);
        if (!inside(r, bar))
            failAt(QStringLiteral("%1 at %2,%3 %4x%5 is cut off by the bar's edge (%6 wide)")
                       .arg(QLatin1String(panel))
                       .arg(r.x())
                       .arg(r.y())
                       .arg(r.width())
                       .arg(r.height())
                       .arg(bar.width()));
        for (const auto& [other, otherRect] : rects)
            if (overlap(r, otherRect))
                failAt(QStringLiteral("%1 overlaps %2").arg(QLatin1String(panel), other));
        rects.emplace_back(QLatin1String(panel), r);
    }
    for (const char* button : {"firmwareButton", "disconnectButton"}) {
        QQuickItem* it = findItem(head, QLatin1String(button));
        if (!it || !it->isVisible() || !inside(sceneRect(it), bar) ||
            !inside(sceneRect(it), sceneRect(item("connection"))))
            failAt(QStringLiteral("the %1 is not inside the connection panel").arg(QLatin1String(button)));
    }
    const double minimum[] = {182, 182, 204};
    // Inside each tile, its title, state, direction, value and unit apart.
    for (const char* tile : {"tile_voltage", "tile_electric", "tile_power"}) {
        QQuickItem* box = findItem(head, QLatin1String(tile));
        std::vector<std::pair<QString, QRectF>> parts;
        for (const char* part : {"title", "stateBadge", "direction", "value", "unit"}) {
            QQuickItem* it = findItem(box, QLatin1String(part));
            if (!it || !it->isVisible())
                continue;
            // A text's own extent: the value's item is as wide as its text.
            const QRectF r = sceneRect(it);
            if (!inside(r, sceneRect(box)))
                failAt(QStringLiteral("%1's %2 sticks out").arg(QLatin1String(tile), QLatin1String(part)));
            for (const auto& [other, otherRect] : parts)
                if (overlap(r, otherRect))
                    failAt(QStringLiteral("%1's %2 overlaps its %3")
                               .arg(QLatin1String(tile), QLatin1String(part), other));
            parts.emplace_back(QLatin1String(part), r);
        }
    }
    // From the window's minimum on; a smaller screen narrows the tiles instead of cutting panels off.
    for (int i = 0; i < 3 && window->width() >= window->minimumWidth(); ++i)
        if (rects.size() == std::size(panels) && rects[3 + i].second.width() < minimum[i] - 0.5)
            failAt(QStringLiteral("%1 is narrower than %2").arg(rects[3 + i].first).arg(minimum[i]));
    // From 1920 px on the bar is filled: the tiles grow, nothing is left empty at its end.
    if (window->width() >= 1920 && rects.size() == std::size(panels)) {
        const double unused = bar.right() - rects.back().second.right();
        if (unused > 12)
            failAt(QStringLiteral("%1 px of the bar are left empty").arg(unused));
        if (rects[3].second.width() < 300)
            failAt(QStringLiteral("the tiles do not grow (VBUS %1 px)").arg(rects[3].second.width()));
    }
    // The page beside the right column, both inside the window.
    QQuickItem* pages = item("pages");
    for (const char* part : {"upperPanel", "deviceView", "lowerPanel", "deviceViewBox"}) {
        const QRectF r = sceneRect(item(part));
        if (r.isEmpty() || !inside(r, win) || overlap(r, sceneRect(pages)) || overlap(r, bar))
            failAt(QStringLiteral("%1 is cut off or overlapped").arg(QLatin1String(part)));
    }
    if (!inside(sceneRect(pages), win) || sceneRect(pages).width() < 500)
        failAt(QStringLiteral("the page is cut off or narrower than 500 px"));
    QStringList elided;
    elidedTexts(head, elided);
    elidedTexts(item("deviceView"), elided);
    if (!elided.isEmpty())
        failAt(QStringLiteral("elided texts: ") + elided.join(QStringLiteral(" | ")));
    return faults;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Shot> shots;
    for (const char* language : {"zh_CN", "en_US"})
        for (int page : {0, 1})
            for (const QSize& size :
                 {QSize(1047, 718), QSize(), QSize(1366, 768), QSize(1920, 1080), QSize(3840, 2160)})
                for (bool open : {false, true})
                    shots.push_back({size, language, page, open});
    // The other tabs of the right column at the smallest size.
    for (const char* language : {"zh_CN", "en_US"})
        for (const auto& [upper, lower] : {std::pair{1, 2}, std::pair{2, 1}})
            shots.push_back({QSize(), language, 0, false, upper, lower});
    QElapsedTimer since;
    since.start();
    const int code = kvq::runMainProgram(argc, argv, [&](QObject* root) {
        QCursor::setPos(0, 0);
        auto* window = qobject_cast<QQuickWindow*>(root);
        auto* poll = new QTimer(root);
        poll->setInterval(100);
        int stage = 0;
        size_t next = 0;
        bool retried = false;
        QObject::connect(poll, &QTimer::timeout, root, [=, &since, &shots]() mutable {
            const auto item = [&](const char* name) { return findItem(window, QLatin1String(name)); };
            QQuickItem* head = item("headTools");
            switch (stage) {
            case 0: {
                // Connected, with live values, then a real capture on the PD page.
                QQuickItem* tile = findItem(head, QStringLiteral("tile_voltage"));
                QQuickItem* value = findItem(tile, QStringLiteral("value"));
                if (value && value->property("text").toString().toDouble() > 1.0) {
                    QVariant opened;
                    QMetaObject::invokeMethod(
                        root, "openFile_", Q_RETURN_ARG(QVariant, opened), Q_ARG(QVariant, 1),
                        Q_ARG(QVariant,
                              QUrl::fromLocalFile(QStringLiteral(KVQ_CAPTURE_DIR "/apple_power_brick.sr"))
                                  .toString()));
                    if (!opened.toBool())
                        fail("the capture was refused");
                    since.restart();
                    stage = 1;
                } else if (since.elapsed() > 20000) {
                    fail("no live values within 20 s");
                    stage = 99;
                }
                return;
            }
            case 1: {
                QQuickItem* pd = item("protocolPage");
                if ((pd && pd->property("countText").toString().toInt() >= 10) || since.elapsed() > 20000) {
                    if (!pd || pd->property("countText").toString().toInt() < 10)
                        fail("the capture did not fill the PD table within 20 s");
                    stage = 2;
                }
                return;
            }
            case 2: {
                if ((window->minimumWidth() > 1280 || window->minimumHeight() > 720))
                    fail(
                        qPrintable(QStringLiteral("the window's minimum %1x%2 does not fit a 1280x720 screen")
                                       .arg(window->minimumWidth())
                                       .arg(window->minimumHeight())));
                // The next state: language, page, size, secondary values.
                if (next >= shots.size()) {
                    // Then the tiles once their values stop being live.
                    e2e::setLanguage(root, "zh_CN");
                    window->resize(1366, 768);
                    if (QQuickItem* run = item("runButton"))
                        QMetaObject::invokeMethod(run, "clicked");
                    else
                        fail("no run button");
                    since.restart();
                    stage = 4;
                    return;
                }
                const Shot& shot = shots[next];
                if (next == 0 || qstrcmp(shots[next - 1].language, shot.language) != 0)
                    e2e::setLanguage(root, shot.language);
                QMetaObject::invokeMethod(root, "showPage", Q_ARG(QVariant, shot.page));
                window->showNormal();
                window->resize(shot.size.isEmpty() ? window->minimumSize() : shot.size);
                if (head)
                    head->setProperty("secondaryOpen", shot.secondaryOpen);
                if (QQuickItem* upper = item("upperPanel"))
                    upper->setProperty("currentTab", shot.upperTab);
                if (QQuickItem* lower = item("lowerPanel"))
                    lower->setProperty("currentTab", shot.lowerTab);
                since.restart();
                stage = 3;
                return;
            }
            case 3: {
                // The language switch and the secondary panel animate for a
                // few hundred milliseconds.
                if (since.elapsed() < 700)
                    return;
                const Shot& shot = shots[next];
                const QSize want = shot.size.isEmpty() ? window->minimumSize() : shot.size;
                if (window->size() != want)
                    fail(qPrintable(QStringLiteral("the window is %1x%2, not %3x%4")
                                        .arg(window->width())
                                        .arg(window->height())
                                        .arg(want.width())
                                        .arg(want.height())));
                const QString name = shotName(shot, window->size());
                // The bar's row places its panels at the next frame: a value
                // that changed its width just now is looked at again once.
                const QStringList faults = check(window, name);
                if (!faults.isEmpty() && !retried) {
                    retried = true;
                    return;
                }
                retried = false;
                for (const QString& fault : faults)
                    fail(qPrintable(fault));
                if (!e2e::picture(root, name))
                    fail("a picture could not be written");
                std::printf("e2e: %s checked\n", qPrintable(name));
                ++next;
                stage = 2;
                return;
            }
            case 4:
            case 5: {
                // Stopped, then disconnected: every tile dimmed and marked.
                const char* want = stage == 4 ? "stopped" : "disconnected";
                const QString shown = head ? head->property("valuesState").toString() : QString();
                if (shown != QLatin1String(want) && since.elapsed() < 10000)
                    return;
                if (since.elapsed() < 700)
                    return; // the language switch settles
                if (shown != QLatin1String(want))
                    fail(qPrintable(
                        QStringLiteral("the tiles show \"%1\", not \"%2\"").arg(shown, QLatin1String(want))));
                const QString text = stage == 4 ? QStringLiteral("已停止") : QStringLiteral("未连接");
                for (const char* key : {"tile_voltage", "tile_electric", "tile_power"}) {
                    QQuickItem* tile = findItem(head, QLatin1String(key));
                    QQuickItem* badge = findItem(tile, QStringLiteral("stateBadge"));
                    QQuickItem* label = findItem(tile, QStringLiteral("stateText"));
                    QQuickItem* value = findItem(tile, QStringLiteral("value"));
                    if (!badge || !badge->isVisible() || !label ||
                        label->property("text").toString() != text || label->property("truncated").toBool())
                        fail(qPrintable(QStringLiteral("%1 is not marked %2").arg(QLatin1String(key), text)));
                    // Stopped, the last values stay; without a meter, zero.
                    if (!value || (value->property("text").toString().toDouble() > 0) != (stage == 4))
                        fail(qPrintable(QStringLiteral("%1 shows %2")
                                            .arg(QLatin1String(key),
                                                 value ? value->property("text").toString() : QString())));
                }
                e2e::picture(root, stage == 4 ? QStringLiteral("tiles-stopped-zh.png")
                                              : QStringLiteral("tiles-disconnected-zh.png"));
                if (stage == 4)
                    QMetaObject::invokeMethod(root, "setDeviceConnect", Q_ARG(bool, false));
                since.restart();
                stage = stage == 4 ? 5 : 99;
                return;
            }
            default:
                break;
            }
            poll->stop();
            QMetaObject::invokeMethod(root, "windowClose");
        });
        poll->start();
    });
    if (code != 0)
        fail("the program did not exit with 0");
    return e2e::finish();
}
