#include "app/framelesswindow.h"

#include "app/updatehost.h"

#include "base/helpers.h"
#include "base/logging.h"
#include "base/platform/platform.h"
#include "base/sharedmemoryhelper.h"
#include "decode/decodecontroller.h"
#include "decode/runtime.h"
#include "device/devicehost.h"
#include "session/windowerror.h"
#include "waveform/segment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QJSValue>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QScreen>

#include <cmath>

using kvq::FramelessWindow;
using kvq::SharedMemoryHelper;
using kvq::UpdateHost;
using kvq::usb::DeviceHost;

using kvq::window::Hit;

namespace {

// Work folders of running instances below the chosen cache folder: one per
// process, named after its id, so that no instance ever removes another's.
const QString kWorkFolder = QStringLiteral("kvq-work");

Qt::CursorShape cursorFor(Hit hit)
{
    switch (hit) {
    case Hit::Left:
    case Hit::Right:
        return Qt::SizeHorCursor;
    case Hit::Top:
    case Hit::Bottom:
        return Qt::SizeVerCursor;
    case Hit::TopLeft:
    case Hit::BottomRight:
        return Qt::SizeFDiagCursor;
    case Hit::TopRight:
    case Hit::BottomLeft:
        return Qt::SizeBDiagCursor;
    default:
        return Qt::ArrowCursor;
    }
}

} // namespace

kvq::FramelessWindow::FramelessWindow(QWindow* parent) : QQuickWindow(parent)
{
    setFlags(flags() | Qt::FramelessWindowHint | Qt::Window);
    kvq::writeLog(QStringLiteral("窗口创建"));
    setOpacity(0); // the UI fades it in
    setIcon(QIcon(QStringLiteral(":/resource/icon/app.png")));
    if (!m_chinese.load(QStringLiteral(":/translations/zh_CN.qm")))
        kvq::writeLog(QStringLiteral("加载中文语言失败"));
    if (!m_english.load(QStringLiteral(":/translations/en_US.qm")))
        kvq::writeLog(QStringLiteral("加载英文语言失败"));
    connect(this, &QWindow::windowStateChanged, this, &kvq::FramelessWindow::onStateChanged);

    place();
    // The window's own minimum comes from its QML after construction; until
    // it is first shown, the first placement follows it.
    connect(this, &QWindow::minimumWidthChanged, this, [this] {
        if (!m_placedForGood)
            place();
    });
    connect(this, &QWindow::minimumHeightChanged, this, [this] {
        if (!m_placedForGood)
            place();
    });
    m_caption = kvq::window::captionRect(width(), kBorder);
}

void kvq::FramelessWindow::place()
{
    // The window's own screen first: a stored geometry that lies on none of
    // them comes back there, as the first placement does.
    QVector<QRect> screens;
    if (screen())
        screens.append(screen()->availableGeometry());
    for (QScreen* other : QGuiApplication::screens())
        if (other != screen())
            screens.append(other->availableGeometry());
    const kvq::window::Placement placement =
        m_saved.isValid()
            ? kvq::window::restoredPlacement(m_saved, screens, minimumSize())
            : kvq::window::initialPlacement(screens.value(0, QRect(0, 0, 1134, 610)), minimumSize());
    if (placement.minimum != minimumSize())
        setMinimumSize(placement.minimum);
    setGeometry(placement.geometry);
    m_normal = m_normalBefore = placement.geometry;
}

void kvq::FramelessWindow::restoreGeometry(const QVariant& geometry, bool maximised)
{
    QVariant value = geometry;
    if (value.userType() == qMetaTypeId<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    const QVariantList list = value.toList();
    // Only four whole numbers of a plausible size: the file is the user's to edit.
    constexpr double kLimit = 1 << 20;
    bool valid = list.size() == 4;
    int n[4] = {};
    for (int i = 0; valid && i < 4; ++i) {
        bool ok = false;
        const double v = list.at(i).toDouble(&ok);
        valid = ok && std::isfinite(v) && std::fabs(v) < kLimit;
        n[i] = valid ? int(v) : 0;
    }
    if (m_placedForGood)
        return; // shown already: the user's own geometry wins
    if (valid && n[2] > 0 && n[3] > 0) {
        m_saved = QRect(n[0], n[1], n[2], n[3]);
        place();
    }
    if (maximised)
        setWindowStates(Qt::WindowMaximized);
}

QVariantList kvq::FramelessWindow::normalGeometry() const
{
    return {m_normal.x(), m_normal.y(), m_normal.width(), m_normal.height()};
}

bool kvq::FramelessWindow::isMaximised() const
{
    return (windowStates() & Qt::WindowMaximized) || m_stateMark == 2;
}

void kvq::FramelessWindow::noteGeometry()
{
    if (windowStates() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))
        return;
    const QRect now = geometry();
    if (now == m_normal || now.isEmpty())
        return;
    m_normalBefore = m_normal;
    m_normal = now;
}

kvq::FramelessWindow::~FramelessWindow()
{
    if (m_active)
        QCoreApplication::removeTranslator(m_active);
}

void kvq::FramelessWindow::setDeviceHost(DeviceHost* host)
{
    if (m_host)
        disconnect(m_host, nullptr, this, nullptr);
    m_host = host;
    if (host)
        connect(host, &DeviceHost::receiveDeviceCreanInfo, this,
                &kvq::FramelessWindow::receiveDeviceCreanInfo);
}

void kvq::FramelessWindow::startPlugDetection()
{
    if (!m_host)
        return;
    const bool watching = m_host->start();
    kvq::writeLog(QStringLiteral("注册window消息:%1").arg(watching ? 1 : 0));
    if (watching)
        return;
    // The GUI thread never waits for the message: the program goes on, and a
    // manual connect still works.
    if (m_errors)
        m_errors->reportError(tr("注册USB事件失败"), false);
}

void kvq::FramelessWindow::setUpdateHost(UpdateHost* updates)
{
    if (m_updates)
        disconnect(m_updates, nullptr, this, nullptr);
    m_updates = updates;
    if (!updates)
        return;
    connect(updates, &UpdateHost::sendCheckUpdateDate, this, &kvq::FramelessWindow::sendCheckUpdateDate);
    connect(updates, &UpdateHost::sendHardwareCheckUpdateDate, this,
            &kvq::FramelessWindow::sendHardwareCheckUpdateDate);
    connect(updates, &UpdateHost::sendFwUpdateSchedule, this, &kvq::FramelessWindow::sendFwUpdateSchedule);
    connect(updates, &UpdateHost::sendDownloadSchedule, this, &kvq::FramelessWindow::sendDownloadSchedule);
}

void kvq::FramelessWindow::checkUpdate(int version, bool isShowError)
{
    if (m_updates)
        m_updates->checkUpdate(version, m_language, isShowError);
}

void kvq::FramelessWindow::checkFwUpdate()
{
    if (m_updates)
        m_updates->checkFwUpdate(m_language);
}

void kvq::FramelessWindow::fwUpdate(QString url, bool isLocal)
{
    if (m_updates)
        m_updates->fwUpdate(url, isLocal);
}

void kvq::FramelessWindow::setFwUpdateFile(QString path)
{
    if (m_updates)
        m_updates->setFwUpdateFile(kvq::repairPath(path));
}

void kvq::FramelessWindow::startFwUpdate(QString fileName)
{
    if (m_updates)
        m_updates->startFwUpdate(fileName);
}

void kvq::FramelessWindow::leaveBootloader()
{
    if (m_updates)
        m_updates->leaveBootloader();
}

void kvq::FramelessWindow::updateApp()
{
    if (!m_updates)
        return;
    const QString error = m_updates->updateApp();
    if (!error.isEmpty()) {
        if (m_errors)
            m_errors->reportError(error, false);
        return;
    }
    windowClose();
}

void kvq::FramelessWindow::setDeviceConnect(bool connect)
{
    if (m_host)
        m_host->setDeviceConnect(connect);
}

// ------------------------------------------------------------ window frame

void kvq::FramelessWindow::resizeEvent(QResizeEvent* e)
{
    m_caption = kvq::window::captionRect(width(), kBorder);
    noteGeometry();
    QQuickWindow::resizeEvent(e);
}

void kvq::FramelessWindow::moveEvent(QMoveEvent* e)
{
    noteGeometry();
    QQuickWindow::moveEvent(e);
}

void kvq::FramelessWindow::mousePressEvent(QMouseEvent* e)
{
    const Hit hit = kvq::window::hitTest(e->pos(), size(), kBorder, m_caption, visibility() == Maximized);
    if (e->button() == Qt::LeftButton && hit != Hit::Client) {
        if (hit == Hit::Caption) {
            // The move starts with the first movement, so that a double click
            // still reaches the caption.
            m_captionPressed = true;
            m_pressGlobal = e->globalPos();
        } else {
            startSystemResize(kvq::window::edgesOf(hit));
        }
        e->accept();
        return;
    }
    QQuickWindow::mousePressEvent(e);
}

void kvq::FramelessWindow::mouseMoveEvent(QMouseEvent* e)
{
    if (m_manualMove && (e->buttons() & Qt::LeftButton)) {
        setPosition(m_moveOrigin + (e->globalPos() - m_pressGlobal));
        e->accept();
        return;
    }
    if (m_captionPressed && (e->buttons() & Qt::LeftButton)) {
        m_captionPressed = false;
        // Without a window manager that moves windows (a bare X server), the
        // window follows the pointer itself.
        if (!startSystemMove()) {
            m_manualMove = true;
            m_moveOrigin = position();
            m_pressGlobal = e->globalPos();
        }
        e->accept();
        return;
    }
    if (e->buttons() == Qt::NoButton) {
        const Hit hit = kvq::window::hitTest(e->pos(), size(), kBorder, m_caption, visibility() == Maximized);
        const bool border = hit != Hit::Client && hit != Hit::Caption;
        if (border) {
            setCursor(cursorFor(hit));
            m_cursorSet = true;
        } else if (m_cursorSet) {
            unsetCursor();
            m_cursorSet = false;
        }
    }
    QQuickWindow::mouseMoveEvent(e);
}

void kvq::FramelessWindow::mouseReleaseEvent(QMouseEvent* e)
{
    m_manualMove = false;
    if (m_captionPressed) {
        m_captionPressed = false;
        e->accept();
        return;
    }
    QQuickWindow::mouseReleaseEvent(e);
}

void kvq::FramelessWindow::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && m_caption.contains(e->pos())) {
        m_captionPressed = false;
        toggleMaximized();
        e->accept();
        return;
    }
    QQuickWindow::mouseDoubleClickEvent(e);
}

void kvq::FramelessWindow::toggleMaximized()
{
    if (visibility() == Maximized)
        showNormal();
    else
        showMaximized();
}

bool kvq::FramelessWindow::event(QEvent* e)
{
    if (e->type() == QEvent::Show)
        m_placedForGood = true;
    if (e->type() == QEvent::Close && !m_closed) {
        // The window manager's close button, Alt+F4 or a quit signal: the
        // same orderly exit as the title bar's close button.
        windowClose();
        return true;
    }
    return QQuickWindow::event(e);
}

void kvq::FramelessWindow::onStateChanged(Qt::WindowState state)
{
    // A window manager may report the maximised geometry before the state
    // that explains it: that geometry was never the normal one.
    if (state == Qt::WindowMaximized && screen() && m_normal == geometry() &&
        m_normal == screen()->availableGeometry())
        m_normal = m_normalBefore;
    const kvq::window::StateStep step = kvq::window::nextWindowState(m_stateMark, state);
    m_stateMark = step.mark;
    if (step.maximiseAgain) {
        showMaximized();
        return;
    }
    setWindowStateValue(state);
}

void kvq::FramelessWindow::setWindowStateValue(Qt::WindowState state)
{
    if (state == m_windowState)
        return;
    m_windowState = state;
    emit windowState_Changed();
}

void kvq::FramelessWindow::activateWindow()
{
    if (visibility() == Minimized)
        showNormal();
    requestActivate();
    raise();
}

QRect kvq::FramelessWindow::getScreenQRect() const
{
    return screen() ? screen()->availableGeometry() : QRect();
}

// ------------------------------------------------------------ language

void kvq::FramelessWindow::setRootDir(const QString& dir)
{
    if (dir == m_rootDir)
        return;
    m_rootDir = dir;
    m_firstLanguage = kvq::window::firstLanguage(dir, QLocale::system());
    emit rootDirChanged();
}

void kvq::FramelessWindow::initLanguage()
{
    if (m_firstLanguage.isEmpty())
        m_firstLanguage = kvq::window::firstLanguage(m_rootDir, QLocale::system());
    setLanguage(m_firstLanguage);
    emit firstLanguageChanged();
}

bool kvq::FramelessWindow::setLanguage(QString code)
{
    // Only the program's own codes: the code names a marker file in the data
    // folder and must never become a path of its own.
    if (!kvq::window::languageCodes().contains(code))
        return false;
    kvq::writeLog(QStringLiteral("设置语言:%1").arg(code));
    if (m_active)
        QCoreApplication::removeTranslator(m_active);
    m_active = code == QLatin1String("en_US") ? &m_english : &m_chinese;
    if (!m_rootDir.isEmpty()) {
        for (const QString& c : kvq::window::languageCodes())
            QFile::remove(m_rootDir + QLatin1Char('/') + c);
        QFile marker(m_rootDir + QLatin1Char('/') + code);
        if (!marker.open(QIODevice::WriteOnly))
            kvq::writeLog(QStringLiteral("设置语言标记失败:%1").arg(marker.fileName()));
    }
    m_language = code;
    kvq::platform::setEnvironment("KVQ_LANG", code);
    QCoreApplication::installTranslator(m_active);
    // Every qsTr binding is evaluated again; no handler runs on the way.
    if (QQmlEngine* engine = qmlEngine(this))
        engine->retranslate();
    emit languageChanged();
    return true;
}

// ------------------------------------------------------------ start and exit

void kvq::FramelessWindow::initMethod()
{
    m_runFilePath = kvq::window::runFileFrom(QCoreApplication::arguments());
    // A quit request is meant for the instances an updater found running;
    // this one was started after it.
    if (m_shared)
        m_shared->clearQuitRequest();
    // An updater asks a running program to quit through the shared block.
    m_quitWatch.setInterval(1000);
    connect(&m_quitWatch, &QTimer::timeout, this, &kvq::FramelessWindow::checkUpdateNow,
            Qt::UniqueConnection);
    m_quitWatch.start();
}

void kvq::FramelessWindow::initSet(int decodeInitCode)
{
    if (decodeInitCode == 0)
        decodeInitCode = kvq::decode::checkLoadedDecoders();
    const char* message = nullptr;
    switch (decodeInitCode) {
    case 1:
        message = QT_TR_NOOP("初始化协议解码库失败，无法使用协议解码库。");
        break;
    case 2:
        message = QT_TR_NOOP("获取解码库列表失败。");
        break;
    case 3:
        message = QT_TR_NOOP("解码库列表为空。");
        break;
    default:
        return;
    }
    if (m_errors)
        m_errors->reportError(tr(message), false);
    else
        kvq::writeLog(QString::fromUtf8(message));
}

void kvq::FramelessWindow::checkUpdateNow()
{
    if (m_shared && m_shared->byteAt(SharedMemoryHelper::kQuitRequest) != 0)
        windowClose();
}

QString kvq::FramelessWindow::pathRepair_(QString path) const
{
    return kvq::repairPath(path);
}

void kvq::FramelessWindow::setCacheDir(QString dir)
{
    dir = kvq::repairPath(dir);
    if (dir.isEmpty())
        return;
    const QString own = workDirFor(dir);
    if (own == m_workDir)
        return;
    if (!QDir().mkpath(own)) {
        kvq::writeLog(QStringLiteral("缓存目录创建失败:%1").arg(own));
        return;
    }
    const QString previous = m_workDir;
    m_workDir = own;
    emit workDirChanged(own);
    // Buffers already mapped keep their pages when their folder goes.
    if (!previous.isEmpty())
        QDir(previous).removeRecursively();
    clearCachePath();
}

QString kvq::FramelessWindow::workDirFor(const QString& cacheDir)
{
    return QDir::cleanPath(cacheDir) + QLatin1Char('/') + kWorkFolder + QLatin1Char('/') +
           QString::number(QCoreApplication::applicationPid());
}

void kvq::FramelessWindow::clearCachePath()
{
    if (m_workDir.isEmpty())
        return;
    // Work folders of instances that crashed or were killed: named after a
    // process that is gone. Nothing else below the user's folder is touched.
    QDir base(QFileInfo(m_workDir).path());
    for (const QString& name : base.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (number && pid != QCoreApplication::applicationPid() && !kvq::platform::processAlive(pid))
            QDir(base.filePath(name)).removeRecursively();
    }
    kvq::pruneEmptyFolders(m_workDir);
}

void kvq::FramelessWindow::windowClose()
{
    if (m_closed)
        return;
    m_closed = true;
    kvq::writeLog(QStringLiteral("软件退出"));
    emit leaving();
    hide();
    // Those who follow it stop their work in the folder here (the decoder).
    emit closing();
    // The work folder goes last: the capture store's buffers are still
    // mapped (the store itself goes after the session that writes into it).
    if (!m_workDir.isEmpty()) {
        QDir(m_workDir).removeRecursively();
        const QString base = QFileInfo(m_workDir).path();
        QDir().rmdir(base); // only when no other instance works there
    }
    QCoreApplication::quit();
}
