#include "app/beepplayer.h"
#include "app/framelesswindow.h"
#include "app/messagelanesource.h"
#include "app/qmltypes.h"
#include "app/reportaction.h"
#include "app/shortcutlistener.h"
#include "app/windowrules.h"
#include "base/sharedmemoryhelper.h"
#include "base/translator.h"
#include "decode/decodecontroller.h"
#include "decode/decodetablemodel.h"
#include "decode/messageexport.h"
#include "decode/runtime.h"
#include "device/devicehost.h"
#include "device/usbcontrol.h"
#include "device/virtualbus.h"
#include "emulator/pdscenario.h"
#include "files/sigrokfile.h"
#include "files/waveformfile.h"
#include "session/core.h"
#include "session/sessioncontroller.h"
#include "session/windowerror.h"
#include "testsupport.h"
#include "view/channelstyles.h"
#include "view/messagelane.h"
#include "view/viewmath.h"
#include "view/waveformscrollbar.h"
#include "view/waveformview.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMediaPlayer>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include <unistd.h>

using kvq::BeepPlayer;
using kvq::FramelessWindow;
using kvq::SessionController;
using kvq::SharedMemoryHelper;
using kvq::ShortcutListener;
using kvq::WindowError;
using kvq::usb::DeviceHost;

using namespace kvq::window;

TEST(WindowRules, HitTestOfBordersCaptionAndClient)
{
    const QSize size(1134, 610);
    const QRect caption = captionRect(size.width());
    EXPECT_EQ(caption, QRect(238, 4, 1134 - 8 - 234 - 106 - 1, 24));
    struct Case {
        QPoint at;
        bool maximised;
        Hit hit;
    };
    const Case cases[] = {
        {{0, 0}, false, Hit::TopLeft},      {{1133, 0}, false, Hit::TopRight},
        {{0, 609}, false, Hit::BottomLeft}, {{1133, 609}, false, Hit::BottomRight},
        {{2, 300}, false, Hit::Left},       {{1130, 300}, false, Hit::Right},
        {{500, 3}, false, Hit::Top},        {{500, 606}, false, Hit::Bottom},
        {{4, 300}, false, Hit::Client},     {{500, 10}, false, Hit::Caption},
        {{100, 10}, false, Hit::Client},                                 // logo and version
        {{1100, 10}, false, Hit::Client},                                // window buttons
        {{500, 300}, false, Hit::Client},   {{0, 0}, true, Hit::Client}, // no borders when maximised
        {{500, 10}, true, Hit::Caption},    {{-1, 5}, false, Hit::Client},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(hitTest(c.at, size, 4, caption, c.maximised)), int(c.hit))
            << c.at.x() << "," << c.at.y() << (c.maximised ? " maximised" : "");
    EXPECT_EQ(edgesOf(Hit::TopLeft), Qt::TopEdge | Qt::LeftEdge);
    EXPECT_EQ(edgesOf(Hit::Caption), Qt::Edges());
    // A window narrower than its reserved parts has no caption, not a negative one.
    EXPECT_EQ(captionRect(200).width(), 0);
}

TEST(WindowRules, FirstPlacementFitsTheScreenAndTheMinimum)
{
    struct Case {
        QRect available;
        QSize minimum;
        QRect geometry;
        QSize keptMinimum;
    };
    const Case cases[] = {
        // Room enough: the default size, centred.
        {{0, 0, 1920, 1080}, {800, 480}, {393, 235, 1134, 610}, {800, 480}},
        // A minimum taller than the default wins.
        {{0, 0, 1920, 1080}, {1006, 690}, {393, 195, 1134, 690}, {1006, 690}},
        // A small screen below a panel: cut to it at its origin, minimum with it.
        {{0, 40, 1024, 600}, {1006, 690}, {0, 40, 1024, 600}, {1006, 600}},
        {{100, 0, 900, 1000}, {1006, 690}, {100, 155, 900, 690}, {900, 690}},
    };
    for (const Case& c : cases) {
        const Placement p = initialPlacement(c.available, c.minimum);
        EXPECT_EQ(p.geometry, c.geometry) << c.available.width() << "x" << c.available.height();
        EXPECT_EQ(p.minimum, c.keptMinimum) << c.available.width() << "x" << c.available.height();
    }
}

TEST(WindowRules, StoredGeometryComesBackOntoAScreenThatIsThere)
{
    const QRect laptop(0, 0, 1366, 728);      // below a 40-pixel panel
    const QRect monitor(1366, 0, 2560, 1440); // to its right, when plugged in
    const QSize minimum(1047, 718);
    struct Case {
        const char* what;
        QRect saved;
        QVector<QRect> screens;
        QRect geometry;
        QSize keptMinimum;
    };
    const Case cases[] = {
        {"as it was", {100, 5, 1200, 720}, {laptop}, {100, 5, 1200, 720}, minimum},
        {"on the second monitor",
         {1500, 100, 1800, 1000},
         {laptop, monitor},
         {1500, 100, 1800, 1000},
         minimum},
        // The monitor is gone: back on the laptop, cut to it, at its right edge.
        {"monitor unplugged", {1500, 100, 1800, 1000}, {laptop}, {0, 0, 1366, 728}, minimum},
        {"monitor unplugged, small", {2000, 300, 1100, 720}, {laptop}, {266, 8, 1100, 720}, minimum},
        // Half off the left and top edges: moved on, size kept.
        {"hanging off", {-400, -200, 1100, 720}, {laptop}, {0, 0, 1100, 720}, minimum},
        // Smaller than the minimum (an edited file): grown to it.
        {"too small", {10, 10, 300, 200}, {laptop}, {10, 10, 1047, 718}, minimum},
        // A screen smaller than the minimum: the window and its minimum fit it.
        {"small screen", {0, 0, 1200, 800}, {{0, 0, 1024, 600}}, {0, 0, 1024, 600}, {1024, 600}},
        // Mostly on the monitor, partly on the laptop: the monitor wins.
        {"straddling", {1000, 100, 1200, 720}, {laptop, monitor}, {1366, 100, 1200, 720}, minimum},
        // Nothing stored: the first placement, centred.
        {"nothing stored", {}, {laptop}, {116, 5, 1134, 718}, minimum},
    };
    for (const Case& c : cases) {
        const Placement p = restoredPlacement(c.saved, c.screens, minimum);
        EXPECT_EQ(p.geometry, c.geometry) << c.what;
        EXPECT_EQ(p.minimum, c.keptMinimum) << c.what;
        // Whatever was stored, the whole window lies on one of the screens.
        bool onScreen = false;
        for (const QRect& screen : c.screens)
            onScreen = onScreen || screen.contains(p.geometry);
        EXPECT_TRUE(onScreen) << c.what;
    }
}

TEST(WindowRules, MinimisedFromMaximisedComesBackMaximised)
{
    struct Step {
        Qt::WindowState state;
        int mark;
        bool again;
    };
    const std::vector<std::vector<Step>> runs = {
        {{Qt::WindowMaximized, 1, false}, {Qt::WindowMinimized, 2, false}, {Qt::WindowNoState, 0, true}},
        {{Qt::WindowNoState, 0, false}, {Qt::WindowMinimized, 0, false}, {Qt::WindowNoState, 0, false}},
        {{Qt::WindowMaximized, 1, false}, {Qt::WindowNoState, 0, false}, {Qt::WindowMinimized, 0, false}},
        {{Qt::WindowMaximized, 1, false}, {Qt::WindowMinimized, 2, false}, {Qt::WindowFullScreen, 0, false}},
    };
    for (const auto& run : runs) {
        int mark = 0;
        for (const Step& s : run) {
            const StateStep step = nextWindowState(mark, s.state);
            EXPECT_EQ(step.mark, s.mark) << int(s.state);
            EXPECT_EQ(step.maximiseAgain, s.again) << int(s.state);
            mark = step.mark;
        }
    }
}

TEST(WindowRules, FirstLanguageFromMarkersThenTheSystem)
{
    QTemporaryDir dir;
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(firstLanguage(dir.path(), german), "zh_CN");
    EXPECT_EQ(firstLanguage(dir.path(), QLocale(QLocale::English, QLocale::UnitedKingdom)), "en_US");
    EXPECT_EQ(firstLanguage(dir.path(), QLocale(QLocale::Chinese, QLocale::Taiwan)), "zh_TW");
    QFile(dir.filePath("zh_TW")).open(QIODevice::WriteOnly);
    EXPECT_EQ(firstLanguage(dir.path(), german), "zh_TW");
    QFile(dir.filePath("en_US")).open(QIODevice::WriteOnly);
    EXPECT_EQ(firstLanguage(dir.path(), german), "en_US"); // the list's order wins
}

TEST(WindowRules, RunFileIsTheFirstExistingProtocolFile)
{
    QTemporaryDir dir;
    for (const char* name : {"A.KVQCC", "b.kvqcc", "c.kvqcc"})
        QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
    const QStringList args = {"KVQ-M",
                              "--simulate",
                              dir.filePath("A.KVQCC"),
                              dir.filePath("missing.kvqcc"),
                              dir.filePath("b.kvqcc"),
                              dir.filePath("c.kvqcc")};
    EXPECT_EQ(runFileFrom(args), dir.filePath("b.kvqcc"));
    EXPECT_EQ(runFileFrom({"KVQ-M", dir.path() + "/x.kvqcc"}), QString());
    EXPECT_EQ(runFileFrom({dir.filePath("b.kvqcc")}), QString()); // the program itself
}

TEST(Translator, TextsOfNamespacedClassesAreTranslated)
{
    kvq::Translator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/translations/en_US.qm")));
    // tr() of kvq::view::WaveformView asks with its full name.
    EXPECT_EQ(english.translate("kvq::view::WaveformView", "电压"), "Voltage");
    // A text filed under the plain name is found by the full one too.
    EXPECT_EQ(english.translate("WaveformView", "时间:"), "Time:");
    EXPECT_EQ(english.translate("kvq::view::WaveformView", "时间:"), "Time:");
    EXPECT_TRUE(english.translate("kvq::view::WaveformView", "no such text").isNull());
    EXPECT_TRUE(english.translate("kvq::", "电压").isNull());
}

namespace {

struct WindowFixture {
    QTemporaryDir data;
    QTemporaryDir cache;
    QString key = QStringLiteral("kvq_test_window_%1").arg(::getpid());
    SharedMemoryHelper shared{key};
    FramelessWindow window;
    WindowFixture()
    {
        window.setSharedBlock(&shared);
        window.setRootDir(data.path());
    }
    ~WindowFixture()
    {
        // Leave the application in Chinese for the other tests.
        window.setLanguage(QStringLiteral("zh_CN"));
    }
};

} // namespace

TEST(FramelessWindow, LanguageSwitchKeepsAMarkerAndTheEnvironment)
{
    WindowFixture f;
    QSignalSpy changed(&f.window, &FramelessWindow::languageChanged);
    EXPECT_FALSE(f.window.setLanguage(QStringLiteral("../../outside")));
    EXPECT_FALSE(f.window.setLanguage(QStringLiteral("en_US/../x")));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(QDir(f.data.path()).entryList(QDir::Files), QStringList());

    ASSERT_TRUE(f.window.setLanguage(QStringLiteral("en_US")));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(f.window.language(), "en_US");
    EXPECT_EQ(QDir(f.data.path()).entryList(QDir::Files), QStringList{"en_US"});
    EXPECT_EQ(qEnvironmentVariable("KVQ_LANG"), "en_US");
    EXPECT_EQ(QCoreApplication::translate("kvq::view::WaveformView", "电流"), "Current");

    ASSERT_TRUE(f.window.setLanguage(QStringLiteral("zh_TW"))); // the Chinese catalogue
    EXPECT_EQ(QDir(f.data.path()).entryList(QDir::Files), QStringList{"zh_TW"});
    EXPECT_EQ(QCoreApplication::translate("kvq::view::WaveformView", "电流"), "电流");

    // The next start reads the marker.
    FramelessWindow next;
    next.setRootDir(f.data.path());
    EXPECT_EQ(next.firstLanguage(), "zh_TW");
}

TEST(FramelessWindow, CacheWorkIsConfinedToThisProcesssFolder)
{
    WindowFixture f;
    const QString base = f.cache.path() + "/kvq-work";
    // A user's own files, the folder of a running instance (pid 1 always
    // runs) and one left by a killed instance.
    QDir().mkpath(f.cache.path() + "/save");
    QFile(f.cache.path() + "/save/mine.txt").open(QIODevice::WriteOnly);
    QDir().mkpath(base + "/1/memory");
    QDir().mkpath(base + "/2147483000/memory/123");

    QSignalSpy moved(&f.window, &FramelessWindow::workDirChanged);
    f.window.setCacheDir(f.cache.path());
    const QString own = base + "/" + QString::number(QCoreApplication::applicationPid());
    EXPECT_EQ(f.window.workDir(), own);
    ASSERT_EQ(moved.count(), 1); // the core's capture buffers follow
    EXPECT_EQ(moved.at(0).at(0).toString(), own);
    f.window.setCacheDir(f.cache.path()); // the same folder again: nothing moves
    EXPECT_EQ(moved.count(), 1);
    EXPECT_TRUE(QDir(own).exists());
    EXPECT_TRUE(QFile::exists(f.cache.path() + "/save/mine.txt"));
    EXPECT_TRUE(QDir(base + "/1").exists());
    EXPECT_FALSE(QDir(base + "/2147483000").exists());

    QSignalSpy closing(&f.window, &FramelessWindow::closing);
    f.window.windowClose();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(QDir(own).exists());
    EXPECT_TRUE(QDir(base + "/1").exists());
    EXPECT_TRUE(QFile::exists(f.cache.path() + "/save/mine.txt"));
    f.window.windowClose(); // once only
    EXPECT_EQ(closing.count(), 1);
}

TEST(FramelessWindow, QuitRequestIsForTheInstancesRunningBeforeTheStart)
{
    WindowFixture f;
    QSignalSpy closing(&f.window, &FramelessWindow::closing);
    f.shared.incrementByte(SharedMemoryHelper::kQuitRequest); // left by an updater
    f.window.initMethod();
    EXPECT_EQ(f.shared.byteAt(SharedMemoryHelper::kQuitRequest), 0);
    f.window.checkUpdateNow();
    EXPECT_EQ(closing.count(), 0);
    f.shared.incrementByte(SharedMemoryHelper::kQuitRequest); // an updater asks now
    f.window.checkUpdateNow();
    EXPECT_EQ(closing.count(), 1);
}

TEST(FramelessWindow, PathRepairDecodesUrlsOnly)
{
    WindowFixture f;
    EXPECT_EQ(f.window.pathRepair_("file:///tmp/a%20b.kvqcc"), "/tmp/a b.kvqcc");
    EXPECT_EQ(f.window.pathRepair_("/tmp/100%25 real.csv"), "/tmp/100%25 real.csv");
    EXPECT_EQ(f.window.pathRepair_("C:\\\\data\\\\x.csv"), "C:/data/x.csv");
}

TEST(FramelessWindow, DecoderStartFailuresAreShown)
{
    WindowFixture f;
    WindowError error;
    f.window.setErrorBox(&error);
    const std::pair<int, const char*> cases[] = {{1, "初始化协议解码库失败，无法使用协议解码库。"},
                                                 {2, "获取解码库列表失败。"},
                                                 {3, "解码库列表为空。"}};
    for (auto [code, text] : cases) {
        f.window.initSet(code);
        EXPECT_EQ(error.errorMsg(), QString::fromUtf8(text)) << code;
        error.setIsClose(true);
    }
}

// Without plug events the meter is never found by itself: the user is told
// why, not only the log.
TEST(FramelessWindow, PlugDetectionThatCannotStartIsShown)
{
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available);
        WindowFixture f;
        WindowError error;
        f.window.setErrorBox(&error);
        kvq::usb::VirtualUsbBus bus;
        bus.setPlugEventsAvailable(available);
        kvq::usb::USBDeviceSlot slot(bus);
        {
            DeviceHost host(&slot, &f.shared, &error);
            f.window.setDeviceHost(&host);
            f.window.startPlugDetection();
            EXPECT_EQ(error.errorMsg(), available ? QString() : QStringLiteral("注册USB事件失败"));
            f.window.setDeviceHost(nullptr);
        }
    }
}

namespace {
// Filters run last-installed first: this one, installed first, sees an event
// only when the listener let it through.
struct KeyCounter : QObject {
    int keys = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        keys += e->type() == QEvent::KeyPress ? 1 : 0;
        return false;
    }
};
} // namespace

TEST(ShortcutListener, ReportsKeysAndFocusLossWithoutTakingThem)
{
    QObject watched;
    KeyCounter later;
    watched.installEventFilter(&later);
    ShortcutListener listener;
    QSignalSpy pressed(&listener, &ShortcutListener::keyPress);
    QSignalSpy released(&listener, &ShortcutListener::keyRelease);
    QSignalSpy focus(&listener, &ShortcutListener::focusOut);
    listener.init(nullptr); // ignored
    listener.init(&watched);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&watched, &press);
    EXPECT_EQ(pressed.count(), 0); // not enabled yet
    later.keys = 0;

    listener.setEnabled(true);
    QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QKeyEvent ctrlUp(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(&watched, &ctrl);
    QCoreApplication::sendEvent(&watched, &ctrlUp);
    QCoreApplication::sendEvent(&watched, &out);
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressed.at(0).at(0).toInt(), int(Qt::Key_Control));
    EXPECT_EQ(released.count(), 1);
    EXPECT_EQ(focus.count(), 1);
    EXPECT_EQ(later.keys, 1); // the filter installed before it still saw the key

    listener.setEnabled(false);
    QCoreApplication::sendEvent(&watched, &press);
    EXPECT_EQ(pressed.count(), 1);
}

TEST(FramelessWindow, StoredGeometryIsAppliedBeforeTheFirstShowAndReportedAtTheExit)
{
    WindowFixture f;
    f.window.setMinimumSize(QSize(600, 400));
    const QRect screen = f.window.screen()->availableGeometry();
    // Stored on a monitor far to the right that is no longer there.
    f.window.restoreGeometry(QVariantList{screen.right() + 500, 40, 700, 450}, false);
    const QRect g = f.window.geometry();
    EXPECT_TRUE(screen.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
    EXPECT_EQ(g.size(), QSize(700, 450).boundedTo(screen.size()));
    EXPECT_EQ(f.window.normalGeometry(), (QVariantList{g.x(), g.y(), g.width(), g.height()}));
    EXPECT_FALSE(f.window.isMaximised());
    // A minimum that arrives later (the QML sets it) keeps the stored place.
    f.window.setMinimumSize(QSize(650, 420));
    EXPECT_EQ(f.window.geometry().topLeft(), g.topLeft());

    // What the file may hold otherwise leaves the window where it is.
    for (const QVariant& junk :
         {QVariant(QVariantList{1, 2, 3}), QVariant(QVariantList{"a", 0, 700, 450}),
          QVariant(QVariantList{0, 0, -5, 450}), QVariant(QVariantList{0, 0, 1e300, 450}),
          QVariant(QStringLiteral("0,0,700,450")), QVariant()}) {
        f.window.restoreGeometry(junk, false);
        EXPECT_EQ(f.window.geometry(), g);
    }

    // Maximised at the last exit: maximised again, its normal geometry kept
    // for the exit after this one.
    f.window.restoreGeometry(QVariantList{screen.x() + 20, screen.y() + 30, 640, 430}, true);
    EXPECT_TRUE(f.window.isMaximised());
    EXPECT_EQ(f.window.normalGeometry(), (QVariantList{screen.x() + 20, screen.y() + 30, 650, 430}));

    // The exit says so before the window is hidden, while it is still as the user left it.
    bool visibleThen = true, maximisedThen = false;
    QObject::connect(&f.window, &FramelessWindow::leaving, [&] {
        visibleThen = f.window.isVisible();
        maximisedThen = f.window.isMaximised();
    });
    f.window.setVisible(true); // as the QML shows it (show() would make it normal)
    QSignalSpy leaving(&f.window, &FramelessWindow::leaving);
    f.window.windowClose();
    EXPECT_EQ(leaving.count(), 1);
    EXPECT_TRUE(visibleThen);
    EXPECT_TRUE(maximisedThen);
}

namespace {

// The window's QML types on a core of their own, as start-up wires them:
// the session controller handed the engine as "controller".
// The view and the strip as the window's QML declares them, or the items
// of `qml` (with a view named "view").
constexpr const char* kViewAndStrip =
    "import QtQuick 2.15\nimport kvq.qml.Controls 1.0\n"
    "Item { WaveformView { objectName: \"view\"; width: 600; height: 300 }\n"
    "       WaveformScrollBar { objectName: \"strip\"; width: 600; height: 60 } }";

struct WindowOnCore {
    QTemporaryDir tmp;
    kvq::Core core;
    std::unique_ptr<SessionController> session = core.makeSession();
    std::unique_ptr<kvq::view::ChannelStyles> styles = kvq::makeWindowStyles(*session);
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    kvq::view::WaveformView* view = nullptr;
    kvq::view::WaveformScrollbar* strip = nullptr;

    static kvq::Core::Options options(const QString& dir, const kvq::emulator::MeterConfig& meter)
    {
        kvq::Core::Options o;
        o.simulate = true;
        o.cacheDir = dir + "/cache";
        o.meter = meter;
        return o;
    }
    explicit WindowOnCore(const char* qml = kViewAndStrip, const kvq::emulator::MeterConfig& meter = {})
        : core(options(tmp.path(), meter))
    {
        session->setAutoSavePath(tmp.path() + "/auto");
        kvq::registerQmlTypes();
        kvq::publishToQml(*engine.rootContext(), *session, *styles);
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/window_on_core.qml")));
        root.reset(component.create());
        if (!root)
            ADD_FAILURE() << component.errorString().toStdString();
        else {
            view = root->findChild<kvq::view::WaveformView*>(QStringLiteral("view"));
            strip = root->findChild<kvq::view::WaveformScrollbar*>(QStringLiteral("strip"));
        }
    }
    ~WindowOnCore()
    {
        root.reset(); // the QML goes before the session, the session before the core
        session.reset();
    }
};

} // namespace

// Each store the session hands over (a new connection, a recording, a file
// read) reaches the view and the strip once, before the old store goes; a
// file that cannot be read hands nothing over; nothing is shown of a
// store that has gone.
TEST(WindowTypes, ViewsFollowTheSessionsStore)
{
    WindowOnCore w;
    ASSERT_TRUE(w.view && w.strip);
    EXPECT_NE(w.session->store(), nullptr);
    EXPECT_EQ(w.view->store(), w.session->store());
    EXPECT_EQ(w.strip->store(), w.session->store());

    // At each change the items move on while the old store still exists.
    int changes = 0;
    std::vector<QPointer<kvq::waveform::WaveformData>> shown;
    QObject::connect(w.session.get(), &SessionController::storeChanged, w.view, [&] {
        ++changes;
        shown.emplace_back(w.view->store());
    });
    const auto handedOver = [&](const char* what, const std::function<bool()>& act) {
        SCOPED_TRACE(what);
        const QPointer<kvq::waveform::WaveformData> before = w.session->store();
        const int was = changes;
        ASSERT_TRUE(act());
        ASSERT_TRUE(kvqtest::waitUntil([&] { return changes > was; }));
        kvqtest::waitUntil([] { return false; }, 100); // no second change follows
        EXPECT_EQ(changes, was + 1);
        EXPECT_EQ(shown.back(), w.session->store());
        EXPECT_TRUE(before.isNull()); // retired after the items let go
        EXPECT_EQ(w.view->store(), w.session->store());
        EXPECT_EQ(w.strip->store(), w.session->store());
        QImage image(600, 300, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        w.view->paint(&painter);
        w.strip->paint(&painter);
    };
    ASSERT_NE(w.core.slot().connectFreeDevice({}), -1);
    handedOver("connected", [&] {
        w.session->initDevice(4, 0, false);
        return true;
    });
    handedOver("recording", [&] { return w.session->startWaveFormDataUp(1); });
    handedOver("recording again", [&] { return w.session->reStartWaveFormDataUp(); });
    ASSERT_TRUE(w.session->startWaveFormDataUp(0));

    const QString file = w.tmp.path() + "/three.csv";
    ASSERT_TRUE(
        kvqtest::writeAll(file, kvq::files::csvHeader(false, "ThreadWork", kvq::files::CsvEncoding::Gb2312) +
                                    "\r\n5,1,5,0,0,0,0,5,0,0,0\r\n5,1,5,0,0,0,0,5,0,0,1"
                                    "\r\n5,1,5,0,0,0,0,5,0,0,2\r\n"));
    handedOver("file", [&] { return w.session->readWaveFormData(file); });

    const int before = changes;
    QSignalSpy ended(w.session.get(), &SessionController::sendThreadProgressType);
    ASSERT_TRUE(w.session->readWaveFormData(w.tmp.path() + "/none.csv"));
    ASSERT_TRUE(kvqtest::waitUntil([&] { return !ended.isEmpty() && ended.last().at(0).toInt() == -1; }));
    EXPECT_EQ(changes, before);
    EXPECT_EQ(w.view->store(), w.session->store());

    // The session's end leaves the items with nothing.
    w.session.reset();
    EXPECT_EQ(w.view->store(), nullptr);
    EXPECT_EQ(w.strip->store(), nullptr);
}

// The styles the pages set through the session reach the views the QML
// makes and stay as set when the session hands over a new store.
TEST(WindowTypes, StylesSetThroughTheSessionReachTheViews)
{
    WindowOnCore w;
    ASSERT_TRUE(w.view && w.strip);
    EXPECT_EQ(w.view->styles(), w.styles.get());
    EXPECT_EQ(w.strip->styles(), w.styles.get());
    // Pure green pixels: the voltage axis and trace in the colour set below.
    const auto greenPixels = [&] {
        QImage image(600, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        w.view->paint(&painter);
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                n += qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60;
            }
        return n;
    };
    const auto recording = [&](const std::function<bool()>& start) {
        const QPointer<kvq::waveform::WaveformData> before = w.session->store();
        ASSERT_TRUE(start());
        ASSERT_TRUE(kvqtest::waitUntil([&] {
            kvq::waveform::WaveformData* store = w.view->store();
            if (before || store != w.session->store())
                return false;
            std::shared_lock<std::shared_mutex> lock(store->lock());
            return store->count() > 200;
        }));
        kvqtest::waitUntil([] { return false; }, 200); // the view takes the samples in
    };
    ASSERT_NE(w.core.slot().connectFreeDevice({}), -1);
    w.session->setAutoSave(false);
    w.session->initDevice(4, 0, false);
    w.view->setHasUpdate(true);
    recording([&] { return w.session->startWaveFormDataUp(1); });
    ASSERT_EQ(greenPixels(), 0);
    QVariantList colours;
    for (int c = 0; c < kvq::waveform::ChannelCount; ++c)
        colours << (c == kvq::waveform::Voltage ? "#00FF00" : "#808080");
    w.session->setWaveformColor(colours);
    EXPECT_GT(greenPixels(), 0);
    recording([&] { return w.session->reStartWaveFormDataUp(); }); // a new store
    EXPECT_GT(greenPixels(), 0);

    // Hidden: gone from the traces and axes; the power axis leaves the legend.
    const int axes = w.view->mainRightAxes();
    w.session->setWaveFormDataShow(kvq::waveform::Voltage, false);
    w.session->setWaveFormDataShow(kvq::waveform::Power, false);
    EXPECT_EQ(greenPixels(), 0);
    EXPECT_EQ(w.view->mainRightAxes(), axes - 1);
}

namespace {

kvq::decode::PdMessage pdMessage(const char* name, qint64 sample, int cls, quint8 id = 0)
{
    kvq::decode::PdMessage m;
    m.name = QString::fromLatin1(name);
    m.role = QStringLiteral("Source");
    m.note = QStringLiteral("%1 note\nsecond line").arg(m.name);
    m.startSample = sample;
    m.cls = quint8(cls);
    m.messageId = id;
    return m;
}

void appendMessages(kvq::decode::DecodeController& decoder, const std::vector<kvq::decode::PdMessage>& list)
{
    std::lock_guard<std::mutex> lock(decoder.listLock());
    for (const kvq::decode::PdMessage& m : list)
        decoder.messages().push_back(m);
}

} // namespace

// The lane's marks: each message at origin + sample * ms per sample, taken
// in as the list grows and again from the start after a clear or when the
// clock moves; attach and detach rows are no marks. A click selects the
// message's row, with or without GoodCRC in the table; choosing a row asks
// the views to centre on its message.
TEST(MessageLaneSource, MarksFollowTheMessagesAndTheClockAndSelectRows)
{
    kvq::decode::DecodeController decoder;
    kvq::decode::DecodeTableModel table(&decoder, nullptr);
    kvq::MessageLaneSource lanes;
    kvq::MessageLaneSource::Clock clock{true, 1000.0, 0.0005}; // 2 MHz
    lanes.setTableModel(&table);
    lanes.setDecoder(&decoder, [&] { return clock; });
    const auto marks = [&] {
        std::vector<std::pair<double, int>> got;
        for (const kvq::view::LaneMark& m : lanes.marks().all())
            got.emplace_back(m.time, m.message);
        return got;
    };
    appendMessages(decoder, {pdMessage("Source_Capabilities", 2000, 1), pdMessage("GOOD CRC", 2401, 0)});
    QSignalSpy changed(&lanes, &kvq::view::MessageLaneSource::changed);
    lanes.refresh();
    EXPECT_EQ(changed.count(), 1);
    using Marks = std::vector<std::pair<double, int>>;
    EXPECT_EQ(marks(), (Marks{{1001.0, 0}, {1001.2005, 1}}));
    EXPECT_TRUE(lanes.marks().all()[1].goodCrc);
    EXPECT_EQ(lanes.marks().all()[0].colour, kvq::decode::DecodeTableModel::colorOf(1).rgb());

    kvq::decode::PdMessage attach = pdMessage("", 3000, 61);
    attach.note = QStringLiteral("Attach C1");
    appendMessages(decoder, {attach, pdMessage("Request", 4000, 3, 1)});
    lanes.refresh();
    EXPECT_EQ(marks(), (Marks{{1001.0, 0}, {1001.2005, 1}, {1002.0, 3}}));
    lanes.refresh(); // nothing new: nothing changes
    EXPECT_EQ(changed.count(), 2);
    const kvq::view::LaneText t = lanes.textOf(3);
    EXPECT_EQ(t.name, QStringLiteral("Request"));
    EXPECT_EQ(t.id, QStringLiteral("1"));
    EXPECT_EQ(t.summary, QStringLiteral("Request note"));

    clock.originMs = 250.0; // a new capture on the store
    lanes.refresh();
    EXPECT_EQ(marks(), (Marks{{251.0, 0}, {251.2005, 1}, {252.0, 3}}));

    // A click selects the row, also where the filter leaves GoodCRC out.
    table.appendRow();
    lanes.activate(3);
    EXPECT_EQ(table.selectedMessage(), 3);
    EXPECT_EQ(table.data(table.index(table.selectRow(), 2), kvq::decode::DecodeTableModel::DisplayRole),
              QStringLiteral("Request"));
    QSignalSpy busy(&table, &kvq::decode::DecodeTableModel::busyChanged);
    table.setShowScreen(true);
    ASSERT_TRUE(kvqtest::waitUntil([&] { return !table.busy(); }));
    EXPECT_TRUE(lanes.goodCrcHidden());
    lanes.activate(3);
    EXPECT_EQ(table.selectRow(), 2); // caps, attach, request
    EXPECT_EQ(table.selectedMessage(), 3);
    EXPECT_FALSE(table.selectMessage(1)); // a hidden GoodCRC has no row

    QSignalSpy centre(&lanes, &kvq::view::MessageLaneSource::centreRequested);
    table.chooseRow(0);
    ASSERT_EQ(centre.count(), 1);
    EXPECT_DOUBLE_EQ(centre.last().at(0).toDouble(), 251.0);

    // A clear empties the lane.
    table.clear();
    EXPECT_TRUE(lanes.marks().all().empty());
}

// The selection follows the message through the table's window of 500 rows.
TEST(MessageLaneSource, SelectingAMessageMovesTheTablesWindowOntoIt)
{
    kvq::decode::DecodeController decoder;
    kvq::decode::DecodeTableModel table(&decoder, nullptr);
    std::vector<kvq::decode::PdMessage> list;
    for (int i = 0; i < 1200; ++i)
        list.push_back(pdMessage(i % 2 ? "GOOD CRC" : "Request", i * 1000, i % 2 ? 0 : 3));
    appendMessages(decoder, list);
    table.appendRow();
    QSignalSpy reveal(&table, &kvq::decode::DecodeTableModel::revealRow);
    struct Case {
        int message, first;
    };
    for (const Case c : {Case{1100, 700}, Case{10, 0}, Case{600, 350}}) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(table.selectMessage(c.message));
        EXPECT_EQ(table.getShowFirst(), c.first);
        EXPECT_EQ(table.selectedMessage(), c.message);
        EXPECT_EQ(table.data(table.index(table.selectRow(), 0), kvq::decode::DecodeTableModel::DisplayRole),
                  QString::number(c.message));
        EXPECT_EQ(reveal.last().at(0).toInt(), c.message - c.first);
    }
    EXPECT_FALSE(table.selectMessage(1200));
}

namespace {

// The data record page's view with the lane over it, on the session's
// table and messages.
constexpr const char* kLaneWindow =
    "import QtQuick 2.15\nimport kvq.qml.Controls 1.0\nimport kvq.qml.Model 1.0\n"
    "Item { width: 1065; height: 400\n"
    "  DecodeTableModel { id: table; objectName: \"table\" }\n"
    "  MessageLaneSource { id: lanes; objectName: \"lanes\"; tableModel: table }\n"
    "  MessageLane { objectName: \"lane\"; width: 1065; height: 22; view: view; source: lanes }\n"
    "  WaveformView { id: view; objectName: \"view\"; y: 22; width: 1065; height: 378; hasUpdate: true } }";

bool decoderRuntime()
{
    static const bool ready = kvq::decode::startDecoderRuntime(QStringLiteral(KVQ_OUTPUT_DIR)) == 0;
    return ready;
}

// The lane window on an emulated meter that plays the clean negotiation
// while it captures, recorded at 20 samples/s, until the bus has stepped.
struct CleanCapture {
    kvq::emulator::PdScenario scenario;
    std::unique_ptr<WindowOnCore> w;
    kvq::decode::DecodeTableModel* table = nullptr;
    kvq::MessageLaneSource* lanes = nullptr;
    kvq::view::MessageLane* lane = nullptr;

    static kvq::emulator::MeterConfig meter()
    {
        kvq::emulator::MeterConfig config;
        config.pdScenario = kvq::emulator::PdScenarioTimings::named("clean");
        return config;
    }
    CleanCapture() : scenario(*kvq::emulator::PdScenarioTimings::named("clean"))
    {
        w = std::make_unique<WindowOnCore>(kLaneWindow, meter());
        table = w->root->findChild<kvq::decode::DecodeTableModel*>(QStringLiteral("table"));
        lanes = w->root->findChild<kvq::MessageLaneSource*>(QStringLiteral("lanes"));
        lane = w->root->findChild<kvq::view::MessageLane*>(QStringLiteral("lane"));
    }
    // The capture runs from before the step to well after it; the table
    // takes the messages in as the page does.
    void run()
    {
        ASSERT_TRUE(table && lanes && lane && w->view);
        SessionController* session = w->session.get();
        ASSERT_NE(w->core.slot().connectFreeDevice({}), -1);
        w->core.slot().device()->supPtl = true;
        session->setAutoSave(false);
        QObject::connect(session, &SessionController::sendPtlAnalysisState, session,
                         [session](QString state, QString rate) {
                             if (state == "1")
                                 session->setRate(rate.toUInt());
                         });
        QObject::connect(session, &SessionController::sendDecodeDataAppend, table,
                         &kvq::decode::DecodeTableModel::appendRow);
        QObject::connect(session, &SessionController::sendDecodeDataClear, table,
                         &kvq::decode::DecodeTableModel::clear);
        session->initDevice(4, 1, false);
        ASSERT_TRUE(session->startWaveFormDataUp(1));
        // Some measurements before the capture: its origin is not the store's 0.
        ASSERT_TRUE(kvqtest::waitUntil([&] {
            std::shared_lock<std::shared_mutex> lock(session->store()->lock());
            return session->store()->count() > 30;
        }));
        ASSERT_TRUE(session->startProtocolParsing(1));
        const double until = scenario.vbusStepAt() + 0.6;
        ASSERT_TRUE(kvqtest::waitUntil(
            [&] {
                kvq::waveform::WaveformData* store = session->store();
                std::shared_lock<std::shared_mutex> lock(store->lock());
                return std::isfinite(store->captureOrigin()) &&
                       double(store->lastTime()) > store->captureOrigin() + until * 1000;
            },
            20000));
        ASSERT_TRUE(session->startProtocolParsing(0));
        ASSERT_TRUE(session->startWaveFormDataUp(0));
        kvqtest::waitUntil([] { return false; }, 200); // the last appends reach the lane
    }
    // The mark of the first message of this name (-1: none).
    int markOf(const char* name) const
    {
        const auto& all = lanes->marks().all();
        for (size_t i = 0; i < all.size(); ++i)
            if (lanes->textOf(all[i].message).name == QLatin1String(name))
                return int(i);
        return -1;
    }
};

} // namespace

// A message and a bus step that the meter produces at the same moment (the
// PS_RDY's preamble and VBUS going from 5 V to 9 V) land in the same pixel
// column at every zoom the view reaches where a column is at least one
// measurement sample (50 ms) wide, wherever the column edges fall.
TEST(MessageLane, AMessageAndTheBusStepAtTheSameMomentShareAPixelColumn)
{
    ASSERT_TRUE(decoderRuntime());
    CleanCapture c;
    ASSERT_NO_FATAL_FAILURE(c.run());
    EXPECT_TRUE(c.lanes->aligned());
    const int psRdy = c.markOf("PS_RDY");
    ASSERT_GE(psRdy, 0);
    const double messageAt = c.lanes->marks().all()[size_t(psRdy)].time;
    // The step as the store holds it: the first sample above 7 V after 5 V.
    qint64 stepAt = -1;
    {
        kvq::waveform::WaveformData* store = c.w->session->store();
        std::shared_lock<std::shared_mutex> lock(store->lock());
        for (qint64 i = 1; i < store->count() && stepAt < 0; ++i)
            if (store->values(kvq::waveform::Voltage)[i - 1] < 6 &&
                store->values(kvq::waveform::Voltage)[i] > 7)
                stepAt = store->times()[i];
    }
    ASSERT_GE(stepAt, 0);
    kvq::view::WaveformView& view = *c.w->view;
    int windows = 0;
    for (double scale = 50; scale <= kvq::view::WaveformView::kMaxScale;
         scale = kvq::view::zoomScale(scale, true)) {
        const qint64 column = qint64(std::llround(scale));
        // Column edges at the step itself and at fractions of a column before it.
        for (int k = 0; k < 5; ++k) {
            const qint64 start = std::max<qint64>(0, stepAt - column * 3 - k * column / 5);
            view.setShowRange(start, start + column * view.plotWidth());
            if (view.start() != start)
                continue; // beyond the recording's ends
            ++windows;
            SCOPED_TRACE(testing::Message() << "scale " << view.scale() << " start " << start);
            const qint64 stepColumn =
                kvq::view::laneColumnOf(double(stepAt), double(view.start()), view.scale());
            const std::vector<kvq::view::LaneColumn> columns = c.lane->columns();
            const auto holds =
                std::find_if(columns.begin(), columns.end(), [&](const kvq::view::LaneColumn& col) {
                    return size_t(psRdy) >= col.first && size_t(psRdy) < col.first + size_t(col.count);
                });
            ASSERT_NE(holds, columns.end());
            EXPECT_EQ(holds->x, stepColumn)
                << "message at " << messageAt << " ms, step at " << stepAt << " ms";
        }
    }
    EXPECT_GT(windows, 10);
}

// A click on a mark selects its message's row in the table; choosing a row
// centres the view on its message at the zoom it had.
TEST(MessageLane, AClickSelectsTheRowAndChoosingARowCentresTheView)
{
    ASSERT_TRUE(decoderRuntime());
    CleanCapture c;
    ASSERT_NO_FATAL_FAILURE(c.run());
    kvq::view::WaveformView& view = *c.w->view;
    const int accept = c.markOf("Accept"), psRdy = c.markOf("PS_RDY");
    ASSERT_GE(accept, 0);
    ASSERT_GE(psRdy, 0);
    const kvq::view::LaneMark acceptMark = c.lanes->marks().all()[size_t(accept)];
    const kvq::view::LaneMark psRdyMark = c.lanes->marks().all()[size_t(psRdy)];
    // 1 ms per pixel around the Accept.
    const qint64 start = qint64(acceptMark.time) - 300;
    view.setShowRange(start, start + view.plotWidth());
    const double x = kvq::view::ChartLayout::kLeft + (acceptMark.time - double(view.start())) / view.scale();
    EXPECT_EQ(c.lane->clickAt(QPointF(x, 10)), acceptMark.message);
    EXPECT_EQ(c.table->selectedMessage(), acceptMark.message);
    EXPECT_EQ(
        c.table->data(c.table->index(c.table->selectRow(), 2), kvq::decode::DecodeTableModel::DisplayRole),
        QStringLiteral("Accept"));
    EXPECT_EQ(view.start(), start); // a click does not move the view

    // The PS_RDY's row chosen in the table: 200 ms later, in the middle.
    const double scale = view.scale();
    c.table->selectMessage(psRdyMark.message);
    c.table->chooseRow(c.table->selectRow());
    EXPECT_EQ(view.scale(), scale);
    const double middle = double(view.start()) + double(view.plotWidth()) * view.scale() / 2;
    EXPECT_NEAR(middle, psRdyMark.time, view.scale());
}

// A capture opened from a file has no measurement clock: its messages are
// placed from the store's time 0, and the lane says that they are not aligned.
TEST(MessageLane, ACaptureFromAFileCountsFromTimeZeroAndSaysSo)
{
    ASSERT_TRUE(decoderRuntime());
    CleanCapture c;
    ASSERT_NO_FATAL_FAILURE(c.run());
    const int live = c.markOf("PS_RDY");
    ASSERT_GE(live, 0);
    const double liveTime = c.lanes->marks().all()[size_t(live)].time;
    const double origin = c.w->session->captureClock().originMs;
    ASSERT_GT(origin, 0); // measurements ran before the capture
    const QString file = c.w->tmp.path() + "/capture.kvqcc";
    ASSERT_TRUE(c.w->session->saveProtocolData(QUrl::fromLocalFile(file).toString()));
    c.table->clear(); // as the page does before it opens a file
    ASSERT_TRUE(c.w->session->readProtocolData(file));
    ASSERT_TRUE(kvqtest::waitUntil([&] { return c.markOf("PS_RDY") >= 0; }, 20000));
    EXPECT_FALSE(c.lanes->aligned());
    const kvq::view::LaneMark reopened = c.lanes->marks().all()[size_t(c.markOf("PS_RDY"))];
    EXPECT_DOUBLE_EQ(reopened.time, liveTime - origin);
    kvq::view::WaveformView& view = *c.w->view;
    view.setShowRange(0, view.plotWidth() * 5);
    c.lane->hoverAt(QPointF(kvq::view::ChartLayout::kLeft + reopened.time / view.scale(), 10));
    ASSERT_TRUE(c.lane->hoverShown());
    EXPECT_TRUE(c.lane->hoverDetail().contains(QStringLiteral("未与测量对齐")));
}

// The PD page's report of a live capture: the session's measurements over
// the capture (the load of 2 A starts after the last message, so only the
// measurement store has it), the capture's negotiation and what the meter's
// fast-charge detection said in this session.
TEST(ReportAction, LiveCaptureReportTakesTheSessionsMeasurementsAndDetection)
{
    ASSERT_TRUE(decoderRuntime());
    CleanCapture c;
    ASSERT_NO_FATAL_FAILURE(c.run());
    kvq::ReportAction action(*c.w->session);
    emit c.w->session->sendFastPtlInfo(QStringLiteral("1"), false, QStringLiteral("QC2 5V"));
    emit c.w->session->sendFastPtlInfo(QStringLiteral("1"), true, QStringLiteral("QC2 9V"));
    emit c.w->session->sendFastPtlInfo(QStringLiteral("7"), false, QStringLiteral("UFCS none"));
    QSignalSpy written(&action, &kvq::ReportAction::written);
    const QString path = c.w->tmp.path() + "/report.json";
    ASSERT_TRUE(action.save(QUrl::fromLocalFile(path).toString()));
    EXPECT_TRUE(action.busy());
    EXPECT_FALSE(action.save(QUrl::fromLocalFile(path).toString())); // one at a time
    ASSERT_TRUE(written.wait(20000));
    EXPECT_FALSE(action.busy());
    ASSERT_EQ(written.first().at(1).toBool(), true) << written.first().at(2).toString().toStdString();
    EXPECT_EQ(written.first().at(0).toString(), path);
    const QJsonObject o = QJsonDocument::fromJson(kvqtest::readAll(path)).object();
    const QJsonArray negotiations = o["negotiations"].toArray();
    ASSERT_EQ(negotiations.size(), 1);
    EXPECT_DOUBLE_EQ(negotiations[0].toObject()["voltage_v"].toDouble(), 9);
    EXPECT_NEAR(o["vbus_v"].toObject()["min"].toDouble(), 5, 0.3);
    EXPECT_NEAR(o["vbus_v"].toObject()["max"].toDouble(), 9, 0.3);
    EXPECT_NEAR(o["ibus_a"].toObject()["max"].toDouble(), 2, 0.2);
    const QJsonArray fast = o["fast_charge"].toArray();
    ASSERT_EQ(fast.size(), 2);
    EXPECT_EQ(fast[0].toObject()["protocol"].toString(), "QC2");
    EXPECT_TRUE(fast[0].toObject()["supported"].toBool());
    EXPECT_EQ(fast[0].toObject()["info"].toString(), "QC2 5V · QC2 9V");
    EXPECT_EQ(fast[1].toObject()["protocol"].toString(), "UFCS");
    EXPECT_FALSE(fast[1].toObject()["supported"].toBool());

    // Into a folder that does not exist: the failure is said, not a success.
    written.clear();
    ASSERT_TRUE(action.save(c.w->tmp.path() + "/missing/report.html"));
    ASSERT_TRUE(written.wait(20000));
    EXPECT_FALSE(written.first().at(1).toBool());
    EXPECT_FALSE(written.first().at(2).toString().isEmpty());
    EXPECT_FALSE(action.openReport(c.w->tmp.path() + "/missing/report.html"));
}

// The window's export on the session: a capture opened from a sigrok
// session written back as one (the same samples at the same rate) and the
// table's rows as CSV, each off the window's thread.
TEST(WindowTypes, TheWindowExportsTheCaptureAndItsRows)
{
    ASSERT_TRUE(decoderRuntime());
    WindowOnCore w("import QtQuick 2.15\nimport kvq.qml.Model 1.0\n"
                   "Item { DecodeTableModel { objectName: \"table\" }\n"
                   "  MessageExporter { objectName: \"exporter\" } }");
    auto* table = w.root->findChild<kvq::decode::DecodeTableModel*>(QStringLiteral("table"));
    auto* exporter = w.root->findChild<kvq::decode::MessageExporter*>(QStringLiteral("exporter"));
    ASSERT_TRUE(table && exporter);
    SessionController* session = w.session.get();
    QObject::connect(session, &SessionController::sendDecodeDataAppend, table,
                     &kvq::decode::DecodeTableModel::appendRow);
    QObject::connect(session, &SessionController::sendDecodeDataClear, table,
                     &kvq::decode::DecodeTableModel::clear);
    const QString original =
        QStringLiteral(KVQ_SOURCE_DIR "/tests/decode/data/captures/thinkpad_yoga_370-aukey_45w.sr");
    ASSERT_TRUE(session->readSigrokSession(original, QString()));
    ASSERT_TRUE(kvqtest::waitUntil([&] { return table->getCount() == 8; }, 20000)) << table->getCount();

    QSignalSpy finished(exporter, &kvq::decode::MessageExporter::finished);
    QSignalSpy failed(exporter, &kvq::decode::MessageExporter::failed);
    const QString sr = w.tmp.path() + "/again.sr";
    ASSERT_TRUE(exporter->exportCapture(QUrl::fromLocalFile(sr).toString()));
    ASSERT_TRUE(finished.wait(30000)) << (failed.isEmpty() ? "" : failed[0][0].toString().toStdString());
    kvq::waveform::Segment first, again;
    first.setMemoryDir(w.tmp.path() + "/first");
    again.setMemoryDir(w.tmp.path() + "/again");
    const kvq::files::SigrokImport a = kvq::files::importSigrokSession(original, QString(), first);
    const kvq::files::SigrokImport b = kvq::files::importSigrokSession(sr, QString(), again);
    ASSERT_TRUE(a.ok && b.ok) << b.error.toStdString();
    EXPECT_EQ(b.samples, a.samples);
    EXPECT_EQ(b.rateHz, a.rateHz);

    const QString csv = w.tmp.path() + "/rows.csv";
    ASSERT_TRUE(exporter->exportShown(table, csv));
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(finished[1][1].toInt(), 8);
    EXPECT_EQ(kvqtest::readAll(csv).count("\r\n"), 9);
    EXPECT_TRUE(failed.isEmpty());
}

TEST(BeepPlayer, PlaysTheProgramsTone)
{
    kvq::BeepPlayer beeper;
    QMediaPlayer* player = beeper.findChild<QMediaPlayer*>();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->media().request().url(), QUrl("qrc:/resource/static/beep.mp3"));
    // The tone decodes through GStreamer (or the service is missing and the system beep stands in).
    kvqtest::waitUntil(
        [&] { return player->mediaStatus() == QMediaPlayer::LoadedMedia || !player->isAvailable(); }, 5000);
    if (player->isAvailable()) {
        EXPECT_EQ(player->mediaStatus(), QMediaPlayer::LoadedMedia) << player->errorString().toStdString();
        EXPECT_TRUE(beeper.hasTone());
    }
    beeper.play(); // either way, never a crash
    beeper.play();
}
