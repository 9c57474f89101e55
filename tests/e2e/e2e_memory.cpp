// The window remembers itself, end to end: the real program started three
// times one after the other on one display and one data folder (run under
// xvfb-run; KVQ_E2E_PHASE says which start this is).
//  1. Without settings: the window is moved and resized, the dividers are
//     dragged with the mouse, the window is maximised and closed.
//  2. It comes back maximised, with the normal geometry and the dividers of
//     the first start; it is made normal again and closed.
//  3. The settings now name a geometry on a monitor that is gone and smaller
//     than the window's minimum: it comes back whole on the screen, at least
//     its minimum size. Then, with the emulated meter recording, the keys:
//     zoom out, zoom to fit, back to the zoom before; start/stop does nothing
//     while the settings dialog shows and stops the recording once it is closed.
// Exit code 0 when every step held; one line per failed step on stderr.
#include "app/startup.h"
#include "e2ehelpers.h"
#include "view/waveformview.h"
#include "waveform/waveformdata.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

using e2e::fail;
using e2e::findItem;

const int kPhase = qEnvironmentVariableIntValue("KVQ_E2E_PHASE");
// Where the first start leaves the window and its dividers.
const QRect kGeometry(30, 40, 1300, 780);
constexpr int kColumnWidth = 260; // dragged from 190
constexpr int kUpperHeight = 366; // dragged from 326
constexpr int kLowerHeight = 280; // the PD page's, from 220

QString settingsFile()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Korvanex/KVQ-M2_View/set.ini");
}

// A press on a point of the window, a move in steps and a release, as a hand would.
void drag(QWindow* window, QPoint from, QPoint by)
{
    QTest::mouseMove(window, from);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 5; ++i)
        QTest::mouseMove(window, from + by * i / 5);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, from + by);
}

QString text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect normalGeometry(QObject* root)
{
    QVariantList g;
    QMetaObject::invokeMethod(root, "normalGeometry", Q_RETURN_ARG(QVariantList, g));
    return g.size() == 4 ? QRect(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt()) : QRect();
}

bool maximised(QObject* root)
{
    bool on = false;
    QMetaObject::invokeMethod(root, "isMaximised", Q_RETURN_ARG(bool, on));
    return on;
}

void check(bool ok, const QString& what)
{
    if (!ok)
        fail(qPrintable(what));
}

bool running(QQuickWindow* window)
{
    QQuickItem* run = findItem(window, QStringLiteral("runButton"));
    return run && run->property("imageSource").toString().contains(QLatin1String("waveformStop"));
}

// The keys of the data record page in the real window, on a live recording.
void keys(QQuickWindow* window)
{
    auto* view = qobject_cast<kvq::view::WaveformView*>(findItem(window, QStringLiteral("waveformView")));
    QQuickItem* settings = findItem(window, QStringLiteral("setPopup"));
    if (!view || !settings) {
        fail("no waveform view or settings dialog");
        return;
    }
    // Two seconds of samples, the window in front.
    const bool live = QTest::qWaitFor(
        [&] { return view->store() && view->store()->count() > 2000 && running(window); }, 30000);
    check(live, QStringLiteral("no live recording within 30 s"));
    check(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window; }, 5000),
          QStringLiteral("the window never had the focus"));
    if (!live)
        return;
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(window, key, Qt::ControlModifier);
        QCoreApplication::processEvents();
    };
    check(view->followMode() == 1, QStringLiteral("the view does not fit the recording at first"));
    press(Qt::Key_Minus); // the whole recording already: zooming out keeps it whole
    press(Qt::Key_Equal);
    const double zoomed = view->scale();
    const qint64 start = view->start();
    check(view->followMode() != 1, QStringLiteral("Ctrl+= did not zoom in"));
    press(Qt::Key_0);
    check(view->followMode() == 1, QStringLiteral("Ctrl+0 did not fit the whole recording"));
    press(Qt::Key_Z);
    check(view->scale() == zoomed && view->followMode() != 1,
          QStringLiteral("Ctrl+Z gave %1 ms per pixel, not %2").arg(view->scale()).arg(zoomed));
    if (view->followMode() == 0)
        check(view->start() == start, QStringLiteral("Ctrl+Z did not return to the same start"));

    settings->setVisible(true);
    press(Qt::Key_R);
    QTest::qWait(300);
    check(running(window), QStringLiteral("Ctrl+R stopped the recording under the settings dialog"));
    settings->setVisible(false);
    press(Qt::Key_R);
    check(QTest::qWaitFor([&] { return !running(window); }, 5000),
          QStringLiteral("Ctrl+R did not stop the recording"));

    // Pictures of a tool tip and of the page menu with their keys.
    QQuickItem* fit = findItem(window, QStringLiteral("zoomFitButton"));
    QObject* tip = fit ? fit->findChild<QObject*>(QStringLiteral("tip")) : nullptr;
    if (tip) {
        tip->setProperty("isShow", true);
        QTest::qWait(200);
        e2e::picture(window, QStringLiteral("keys-tooltip-zh.png"));
        tip->setProperty("isShow", false);
    }
    if (QQuickItem* menu = findItem(window, QStringLiteral("menuButton"))) {
        QMetaObject::invokeMethod(menu, "clicked");
        QTest::qWait(300);
        e2e::picture(window, QStringLiteral("keys-menu-zh.png"));
        QTest::keyClick(window, Qt::Key_Escape);
        e2e::setLanguage(window, "en_US");
        QMetaObject::invokeMethod(menu, "clicked");
        QTest::qWait(300);
        e2e::picture(window, QStringLiteral("keys-menu-en.png"));
        QTest::keyClick(window, Qt::Key_Escape);
        e2e::setLanguage(window, "zh_CN");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (kPhase < 1 || kPhase > 3) {
        std::fprintf(stderr, "e2e: KVQ_E2E_PHASE must be 1, 2 or 3\n");
        return 2;
    }
    if (kPhase == 1) {
        QFile::remove(settingsFile());
    } else if (kPhase == 3) {
        // A monitor far to the right and below, unplugged since; an edited size.
        QFile file(settingsFile());
        QByteArray ini;
        if (file.open(QIODevice::ReadOnly))
            ini = file.readAll();
        file.close();
        const int at = ini.indexOf("windowGeometry=");
        const int end = ini.indexOf('\n', at);
        if (at < 0 || end < 0) {
            fail("the settings of the second start hold no window geometry");
            return e2e::finish();
        }
        ini.replace(at, end - at, "windowGeometry=[3200,1900,500,300]");
        ini.replace("windowMaximized=true", "windowMaximized=false");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(ini) != ini.size())
            fail("could not write the settings for the third start");
        file.close();
    }
    bool closed = false;
    const int code = kvq::runMainProgram(argc, argv, [&](QObject* root) {
        auto* poll = new QTimer(root);
        poll->setInterval(100);
        QObject::connect(poll, &QTimer::timeout, root, [=, &closed]() mutable {
            auto* window = qobject_cast<QQuickWindow*>(root);
            if (!window || !window->isVisible() || window->opacity() < 0.99)
                return; // still starting
            poll->stop();
            QQuickItem* column = findItem(root, QStringLiteral("rightColumn"));
            QQuickItem* upper = findItem(root, QStringLiteral("upperPanel"));
            QQuickItem* pd = findItem(root, QStringLiteral("protocolPage"));
            if (!column || !upper || !pd) {
                fail("no right column, upper panel or PD page");
            } else if (kPhase == 1) {
                window->setGeometry(kGeometry);
                // The X server moves it in its own time; the layout follows.
                check(QTest::qWaitFor([&] { return window->geometry() == kGeometry; }, 5000),
                      QStringLiteral("the window is at %1, not moved").arg(text(window->geometry())));
                QTest::qWait(200);
                check(column->width() == 190,
                      QStringLiteral("the column starts %1 wide").arg(column->width()));
                // The handles sit just left of the column and just below the upper panel.
                const QPointF left = column->mapToScene(QPointF(-2.5, column->height() / 2));
                drag(window, left.toPoint(), QPoint(190 - kColumnWidth, 0));
                const QPointF below = upper->mapToScene(QPointF(upper->width() / 2, upper->height() + 2.5));
                drag(window, below.toPoint(), QPoint(0, kUpperHeight - 326));
                check(column->width() == kColumnWidth,
                      QStringLiteral("the dragged column is %1 wide").arg(column->width()));
                check(upper->height() == kUpperHeight,
                      QStringLiteral("the dragged upper panel is %1 high").arg(upper->height()));
                pd->setProperty("lowerHeight", kLowerHeight);
                QMetaObject::invokeMethod(root, "toggleMaximized");
                check(QTest::qWaitFor([&] { return maximised(root); }, 5000),
                      QStringLiteral("the window did not maximise"));
            } else if (kPhase == 2) {
                check(maximised(root), QStringLiteral("the window did not come back maximised"));
                check(normalGeometry(root) == kGeometry,
                      QStringLiteral("normal geometry %1 instead of %2")
                          .arg(text(normalGeometry(root)), text(kGeometry)));
                check(column->width() == kColumnWidth,
                      QStringLiteral("the column came back %1 wide").arg(column->width()));
                check(upper->height() == kUpperHeight,
                      QStringLiteral("the upper panel came back %1 high").arg(upper->height()));
                check(pd->property("lowerHeight").toInt() == kLowerHeight,
                      QStringLiteral("the PD page's lower part came back %1 high")
                          .arg(pd->property("lowerHeight").toInt()));
                QMetaObject::invokeMethod(root, "toggleMaximized");
                check(QTest::qWaitFor([&] { return !maximised(root) && window->geometry() == kGeometry; },
                                      5000),
                      QStringLiteral("the window stayed maximised"));
                check(window->geometry() == kGeometry, QStringLiteral("made normal at %1 instead of %2")
                                                           .arg(text(window->geometry()), text(kGeometry)));
            } else {
                const QRect screen = window->screen()->availableGeometry();
                const QRect g = window->geometry();
                check(screen.contains(g),
                      QStringLiteral("the window at %1 is not on the screen %2").arg(text(g), text(screen)));
                check(g.width() >= window->minimumWidth() && g.height() >= window->minimumHeight(),
                      QStringLiteral("the window at %1 is smaller than its minimum").arg(text(g)));
                check(!maximised(root), QStringLiteral("the window came back maximised"));
                // The upper panel's height of a taller window leaves the lower panel its minimum.
                QQuickItem* lower = findItem(root, QStringLiteral("lowerPanel"));
                check(lower && lower->height() >= 134,
                      QStringLiteral("the lower panel is %1 high").arg(lower ? lower->height() : -1));
                std::printf("e2e: the window came back at %s on the screen %s\n", qPrintable(text(g)),
                            qPrintable(text(screen)));
                keys(window);
            }
            e2e::picture(root, QStringLiteral("layout-start%1.png").arg(kPhase));
            closed = true;
            QMetaObject::invokeMethod(root, "windowClose");
        });
        poll->start();
    });
    if (code != 0)
        fail("the program did not exit with 0");
    if (!closed)
        fail("the window was never closed");
    return e2e::finish();
}
