#pragma once

// The main window: a frameless top-level window whose title bar and borders
// are drawn by the QML. Its caption and 4-pixel border bands start the
// system's own move and resize (X11 and Wayland alike), a double click on
// the caption maximises. Beside the window it hosts what belongs to the
// program rather than to a session: the UI language, the cache folder, the
// instance bookkeeping of the shared block, the meter's plug events and the
// orderly exit.

#include "app/windowrules.h"
#include "base/translator.h"
#include "session/windowerror.h"

#include <QJsonObject>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

namespace kvq::usb {
class DeviceHost;
}
namespace kvq {
class SharedMemoryHelper;
}
namespace kvq {
class UpdateHost;
}

namespace kvq {

class FramelessWindow : public QQuickWindow {
    Q_OBJECT
    Q_PROPERTY(QString firstLanguage READ firstLanguage NOTIFY firstLanguageChanged)
    Q_PROPERTY(Qt::WindowState windowState READ windowStateValue WRITE setWindowStateValue NOTIFY
                   windowState_Changed)
    Q_PROPERTY(QString rootDir READ rootDir WRITE setRootDir NOTIFY rootDirChanged)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)

public:
    explicit FramelessWindow(QWindow* parent = nullptr);
    ~FramelessWindow() override;

    static constexpr int kBorder = 4;
    static constexpr int kTitleHeight = 24;

    QString firstLanguage() const { return m_firstLanguage; }
    Qt::WindowState windowStateValue() const { return m_windowState; }
    void setWindowStateValue(Qt::WindowState state);
    QString rootDir() const { return m_rootDir; }
    void setRootDir(const QString& dir);
    QString language() const { return m_language; }
    QRect captionRect() const { return m_caption; }

    // The meter's side: plug events, connection requests and their results.
    void setDeviceHost(kvq::usb::DeviceHost* host);
    // Starts the host's plug detection; a failure is shown to the user, who
    // otherwise waits for a meter that is never found by itself.
    void startPlugDetection();
    // The shared block of the running instances (null: none).
    void setSharedBlock(kvq::SharedMemoryHelper* shared) { m_shared = shared; }
    // Version checks, firmware upgrades and the updater (null: none).
    void setUpdateHost(kvq::UpdateHost* updates);
    // The message box of the window's failures (null: the log only).
    void setErrorBox(kvq::WindowError* errors) { m_errors = errors; }
    // This process's work folder as the core has it at start-up; setCacheDir
    // moves it and says so with workDirChanged.
    void setWorkDir(const QString& dir) { m_workDir = dir; }

    Q_INVOKABLE void windowClose();
    // Late start-up: says what kept the PD decoder from starting (0 ready;
    // 1 the runtime, 2 the decoder list, 3 no decoder at all).
    Q_INVOKABLE void initSet(int decodeInitCode);
    Q_INVOKABLE void checkUpdateNow();
    Q_INVOKABLE void activateWindow();
    Q_INVOKABLE void initLanguage();
    // False for a code that is not one of the program's languages.
    Q_INVOKABLE bool setLanguage(QString code);
    Q_INVOKABLE QRect getScreenQRect() const;
    Q_INVOKABLE bool isWindows() const { return false; }
    Q_INVOKABLE void initMethod();
    Q_INVOKABLE void showMinimized_() { showMinimized(); }
    Q_INVOKABLE void toggleMaximized();
    // The geometry stored at the last exit ([x, y, width, height]; anything
    // else is ignored) and whether the window was maximised then: applied
    // before the window is first shown, brought onto a screen that is there now.
    Q_INVOKABLE void restoreGeometry(const QVariant& geometry, bool maximised);
    // What to store at the exit: the geometry of the normal (not maximised)
    // window as [x, y, width, height], and whether it is maximised (also
    // when minimised from maximised).
    Q_INVOKABLE QVariantList normalGeometry() const;
    Q_INVOKABLE bool isMaximised() const;
    Q_INVOKABLE QString pathRepair_(QString path) const;
    Q_INVOKABLE void setAppName(QString appName) { setTitle(appName); }
    Q_INVOKABLE void setCacheDir(QString dir);
    Q_INVOKABLE void clearCachePath();
    Q_INVOKABLE void setDeviceConnect(bool connect);
    Q_INVOKABLE QString getRunFilePath() const { return m_runFilePath; }
    // Updates: the program's version check, the meter's firmware check,
    // firmware download and upgrade, and the updater.
    Q_INVOKABLE void checkUpdate(int version, bool isShowError);
    Q_INVOKABLE void checkFwUpdate();
    Q_INVOKABLE void fwUpdate(QString url, bool isLocal);
    Q_INVOKABLE void setFwUpdateFile(QString path);
    Q_INVOKABLE void startFwUpdate(QString fileName);
    Q_INVOKABLE void leaveBootloader();
    Q_INVOKABLE void updateApp();

    // This process's own work folder below the cache folder (capture buffers,
    // protocol file work); only it is ever removed.
    QString workDir() const { return m_workDir; }
    static QString workDirFor(const QString& cacheDir);

signals:
    void firstLanguageChanged();
    void windowState_Changed();
    void rootDirChanged();
    void languageChanged();
    void receiveDeviceCreanInfo(int port, QJsonObject json, bool connect);
    // The orderly exit begins: the last moment the window and its layout are
    // as the user left them (emitted before the window is hidden).
    void leaving();
    // The orderly exit has begun (the window is hidden, the event loop ends next).
    void closing();
    // The work folder moved to `dir` (the user chose another cache folder).
    void workDirChanged(const QString& dir);
    void sendCheckUpdateDate(int state, QString url, QJsonObject json);
    void sendHardwareCheckUpdateDate(int state, QString url, QJsonObject json);
    void sendFwUpdateSchedule(int schedule, int state);
    void sendDownloadSchedule(int schedule, QString msg, QString fileName);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void place();
    bool event(QEvent* e) override;

private:
    void onStateChanged(Qt::WindowState state);
    // Keeps the geometry of the window in its normal state.
    void noteGeometry();

    QPointer<kvq::usb::DeviceHost> m_host;
    QPointer<kvq::UpdateHost> m_updates;
    QPointer<kvq::WindowError> m_errors;
    QTimer m_quitWatch; // an updater's quit request, looked at once a second
    kvq::SharedMemoryHelper* m_shared = nullptr;
    QRect m_caption;
    int m_stateMark = 0;
    Qt::WindowState m_windowState = Qt::WindowNoState;
    QString m_rootDir;
    QString m_firstLanguage;
    QString m_language;
    QString m_runFilePath;
    QString m_workDir;
    kvq::Translator m_english;
    kvq::Translator m_chinese;
    QTranslator* m_active = nullptr;
    bool m_captionPressed = false;
    bool m_placedForGood = false; // shown once: the user owns the geometry
    QRect m_saved;                // the geometry of the last exit, when there was one
    QRect m_normal;               // the normal window's geometry, and the one before it
    QRect m_normalBefore;
    bool m_manualMove = false;
    QPoint m_pressGlobal;
    QPoint m_moveOrigin;
    bool m_cursorSet = false;
    bool m_closed = false;
};

} // namespace kvq
