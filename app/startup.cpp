#include "app/startup.h"

#include "app/framelesswindow.h"

#include "app/menustyle.h"
#include "app/qmltypes.h"
#include "app/reportaction.h"
#include "base/appversion.h"
#include "base/folders.h"
#include "base/helpers.h"
#include "base/logging.h"
#include "base/platform/platform.h"
#include "base/platform/quitsignals.h"
#include "session/core.h"
#include "session/sessioncontroller.h"

#include "app/beepplayer.h"
#include "app/updatehost.h"
#include "app/windowrules.h"
#include "base/sharedmemoryhelper.h"
#include "crash/crashhandler.h"
#include "decode/decodecontroller.h"
#include "decode/negotiationanalysis.h"
#include "decode/runtime.h"
#include "device/devicehost.h"
#include "device/usbcontrol.h"
#include "device/virtualbus.h"
#include "emulator/simulation.h"
#include "session/windowerror.h"
#include "view/channelstyles.h"
#include "waveform/segment.h"
#include "waveform/waveformdata.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QResource>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>

#include <cstdarg>
#include <cstdio>
#include <memory>

using kvq::BeepPlayer;
using kvq::FramelessWindow;
using kvq::MenuStyle;
using kvq::QBreakpadHandler;
using kvq::SessionController;
using kvq::SharedMemoryHelper;
using kvq::UpdateHost;
using kvq::WindowError;
using kvq::usb::DeviceHost;

namespace kvq {
namespace {

// The decoder library's log lines become program log lines (not flushed at once).
int decoderLog(void*, int, const char* format, va_list args)
{
    char line[2048];
    std::vsnprintf(line, sizeof(line), format, args);
    writeLog(QString::fromUtf8(line));
    return 0;
}

// 0 ready, 1 the runtime could not start, 2 the decoders could not be loaded.
int startDecoders()
{
    kvq_log_callback_set(&decoderLog, nullptr);
    kvq_log_loglevel_set(2);
    return kvq::decode::startDecoderRuntime(QCoreApplication::applicationDirPath());
}

const char* const kMainQml = "qrc:/qml/main.qml";

void loadApplicationFonts()
{
    // Fonts come from Debian's font packages, bundled at build time into a
    // binary resource beside the program under the names the UI asks for.
    QResource::registerResource(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts.rcc"));
    QFont font = QGuiApplication::font();
    int uiFont = -1;
    for (const char* path : {":/resource/JetBrainsMono-SemiBold.ttf", ":/resource/OPPOSans-B.ttf"}) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
        if (id >= 0 && QByteArray(path).endsWith("OPPOSans-B.ttf"))
            uiFont = id;
    }
    const QStringList families = uiFont >= 0 ? QFontDatabase::applicationFontFamilies(uiFont) : QStringList();
    if (families.isEmpty())
        return;
    font.setFamily(families.first());
    QGuiApplication::setFont(font);
}

// An update swap that was interrupted (the updater killed, the power cut)
// leaves its journal in the installation, which may then hold files of two
// releases. The updater that rides along settles it, offline, before the
// program reads any of its files. Empty when the installation is whole,
// else why it is not.
QString settleInterruptedUpdate(const QString& dataDir)
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString staging = folder + QStringLiteral("/.kvq-update");
    // A link there is no staging folder of ours (the updater refuses it too).
    const QFileInfo info(staging);
    if (info.isSymLink() || !info.isDir() || !QFileInfo::exists(staging + QStringLiteral("/journal.json")))
        return {};
    // Run from outside the installation: the updater there may be one of the
    // files the swap left halfway. A temporary folder may forbid programs, the
    // data folder is the second choice.
    for (const QString& parent : {QDir::tempPath(), dataDir}) {
        QTemporaryDir dir(parent + QStringLiteral("/kvq-settle-XXXXXX"));
        const QString updater = dir.path() + QStringLiteral("/update");
        if (!dir.isValid() || !writeCarriedUpdater(updater))
            continue;
        QProcess settle;
        settle.setProcessChannelMode(QProcess::MergedChannels);
        settle.start(updater, {QStringLiteral("--settle"), folder});
        if (!settle.waitForStarted())
            continue;
        constexpr int kSettleMs = 10 * 60 * 1000; // every file of a large release read once or twice
        if (!settle.waitForFinished(kSettleMs)) {
            settle.kill();
            settle.waitForFinished();
            return QStringLiteral("the updater did not finish");
        }
        if (settle.exitStatus() == QProcess::NormalExit && settle.exitCode() == 0)
            return {};
        // Its last line says why (Qt's own notices may come before it).
        const QString said =
            QString::fromLocal8Bit(settle.readAll()).trimmed().section(QLatin1Char('\n'), -1);
        return said.isEmpty() ? QStringLiteral("the updater failed") : said;
    }
    return QStringLiteral("the updater could not be started");
}

// The program does not run from a mixed installation: it says so and ends.
void refuseMixedInstallation(const QString& dataDir, const QString& reason)
{
    QTranslator english;
    if (window::firstLanguage(dataDir, QLocale::system()) == QLatin1String("en_US") &&
        english.load(QStringLiteral(":/translations/en_US.qm")))
        QCoreApplication::installTranslator(&english);
    const QString text =
        QCoreApplication::translate(
            "Startup", "上次更新被中断，安装的文件无法恢复一致，程序不能启动。请重新安装本程序。\n%1")
            .arg(reason);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QStringLiteral("KVQ-M View"), text);
    QCoreApplication::removeTranslator(&english);
}

} // namespace

int runMainProgram(int argc, char** argv, const std::function<void(QObject* root)>& whenUp)
{
    // First of all, so that not even Qt's start-up notices reach the terminal.
    bool verbose = false;
    for (int i = 1; i < argc; ++i)
        verbose = verbose || qstrcmp(argv[i], "--verbose") == 0;
    installMessageHandler(verbose);

    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    // Taken before the application exists, so that no organisation or
    // application name finds its way into the path.
    const QString dataLocation = platform::appDataLocation();

    // The QML root once the engine has made it; outlives the application,
    // whose quit signal handler looks at it.
    QPointer<QObject> root;
    QApplication app(argc, argv);
    // --simulate: an emulated meter on a virtual bus stands in for the real
    // bus, which is then never touched.
    const bool simulate = QCoreApplication::arguments().contains(QStringLiteral("--simulate"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kvq::appVersion()));
    QCoreApplication::setOrganizationName(QStringLiteral("Korvanex"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("korvanex.com"));
    QCoreApplication::setApplicationName(QStringLiteral("KVQ-M View"));
    QApplication::setStyle(new MenuStyle);

    const AppFolders folders =
        formAppFolders(dataLocation, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));

    const QString unsettled = settleInterruptedUpdate(folders.data);
    startLog(folders.log);
    if (!unsettled.isEmpty()) {
        writeLog(QStringLiteral("An interrupted update left the installation mixed: %1").arg(unsettled));
        releaseHeldMessages();
        refuseMixedInstallation(folders.data, unsettled);
        closeLog();
        return 1;
    }
    QBreakpadHandler::instance()->setDumpPath(folders.crash);
    loadApplicationFonts();
    // The locale codec stays UTF-8 here: on Linux it also encodes file names,
    // and a legacy codec would garble every non-ASCII path.

    registerQmlTypes();
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);

    // Held by pointer so that the QML objects (a session controller among them)
    // are gone before the stores they use are torn down at exit.
    auto enginePtr = std::make_unique<QQmlApplicationEngine>();
    QQmlApplicationEngine& engine = *enginePtr;
    qCDebug(lcStartup).noquote() << folders.data;
    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("tempDir"), folders.data);

    Core::Options options;
    options.simulate = simulate;
    // This process's own folder below the cache folder: never another's.
    options.cacheDir = FramelessWindow::workDirFor(folders.temp);
    Core core(options);
    SharedMemoryHelper& shared = core.shared();
    // The QML knows the session controller by the name its pages use.
    std::unique_ptr<SessionController> session = core.makeSession();
    const std::unique_ptr<kvq::view::ChannelStyles> styles = kvq::makeWindowStyles(*session);
    kvq::publishToQml(*context, *session, *styles);
    const std::unique_ptr<kvq::decode::NegotiationAnalysis> analysis = kvq::makeNegotiationAnalysis(*session);
    kvq::publishAnalysisToQml(*context, *analysis);
    kvq::ReportAction reportAction(*session);
    context->setContextProperty(QStringLiteral("reportAction"), &reportAction);
    BeepPlayer beeper;
    QObject::connect(session.get(), &SessionController::beepRequested, &beeper, &BeepPlayer::play);
    WindowError* windowError = nullptr;
    const QUrl mainUrl(QString::fromLatin1(kMainQml));
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &app,
                     [&, context, mainUrl](QObject* object, const QUrl& url) {
                         if (!object && url == mainUrl) {
                             QCoreApplication::exit(-1);
                             return;
                         }
                         if (!object || root)
                             return;
                         root = object;
                         // Before the QML's own start-up, which setRoot begins.
                         windowError = object->findChild<WindowError*>(QStringLiteral("windowError"));
                         session->setErrorSink(windowError);
                         if (auto* window = qobject_cast<FramelessWindow*>(object)) {
                             window->setErrorBox(windowError);
                             window->setWorkDir(core.cacheDir());
                             QObject::connect(window, &FramelessWindow::workDirChanged, &app,
                                              [&core](const QString& dir) { core.setCacheDir(dir); });
                             QObject::connect(window, &FramelessWindow::closing, &app, [&core] {
                                 // Before the work folder with the capture's buffers goes.
                                 core.decoder().stopDecode();
                                 core.decoder().waitDecodeStopped();
                             });
                         }
                         context->setContextProperty(QStringLiteral("setRoot"), 1);
                     });

    context->setContextProperty(QStringLiteral("app_VERSION"), QString::fromLatin1(kvq::appVersion()));
    context->setContextProperty(QStringLiteral("app_VERSION_NUM"), kvq::appVersionNum());

    const QStringList info = systemInfoLines();
    for (int i = 0; i < info.size(); ++i)
        writeLog(info.at(i), i == 0);
    // The file opens with the system information; the notices so far follow it.
    releaseHeldMessages();

    const int decodeInitCode = startDecoders();
    context->setContextProperty(QStringLiteral("windowType"), 1);
    context->setContextProperty(QStringLiteral("decode_init_code"), decodeInitCode);
    context->setContextProperty(QStringLiteral("setRoot"), QVariant::fromValue<QObject*>(nullptr));
    context->setContextProperty(QStringLiteral("appName"), QStringLiteral("KVQ-M View"));
    context->setContextProperty(QStringLiteral("tempPath"), makeCleanPath(folders.temp));
    context->setContextProperty(QStringLiteral("autoSavePath"), makeCleanPath(folders.autoSave));

    platform::installQuitSignalHandler(&app, [&root] {
        // Same road as the user's close button, so shutdown work runs once.
        if (auto* frameless = qobject_cast<FramelessWindow*>(root))
            frameless->windowClose(); // also while it is still hidden behind the loading window
        else if (auto* window = qobject_cast<QWindow*>(root))
            window->close();
        else
            QCoreApplication::quit();
    });

    // The connector starts once the QML exists, so that its messages have a window.
    std::unique_ptr<DeviceHost> deviceHost;
    std::unique_ptr<UpdateHost> updateHost;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &app, [&](QObject* object, const QUrl&) {
        if (!object || deviceHost)
            return;
        deviceHost = std::make_unique<DeviceHost>(&core.slot(), &shared, windowError);
        context->setContextProperty(QStringLiteral("deviceHost"), deviceHost.get());
        updateHost = std::make_unique<UpdateHost>(deviceHost->connector(), windowError, folders.data,
                                                  SharedMemoryHelper::keyFor(simulate));
        auto* window = qobject_cast<FramelessWindow*>(object);
        if (window) {
            window->setDeviceHost(deviceHost.get());
            window->setSharedBlock(&shared);
            window->setUpdateHost(updateHost.get());
        }
        shared.registerInstance();
        if (window)
            window->startPlugDetection();
        else
            deviceHost->start();
    });
    context->setContextProperty(QStringLiteral("deviceHost"), QVariant::fromValue<QObject*>(nullptr));

    engine.load(mainUrl);
    // A failed load reports before the event loop runs, where exit() has no effect.
    if (!root) {
        enginePtr.reset();
        session.reset();
        closeLog();
        return -1;
    }
    if (whenUp)
        whenUp(root);
    const int code = app.exec();
    updateHost.reset();
    deviceHost.reset();
    // The QML goes before the session it shows, the session before the core.
    enginePtr.reset();
    session.reset();
    shared.unregisterInstance();
    closeLog();
    return code;
}

} // namespace kvq
