/*
 * Links the QML page to an UpdateWorker that runs on its own thread. Calls go to the worker as
 * queued invocations by name, and its signals come back to this object's thread, where they become
 * properties and signals for the page. The expected order is init (the worker loads the manifest),
 * then removeMainApp (ask the running program to quit and poll until it has), then startDownload.
 * When the worker reports that it has installed, the updated program is started and the updater
 * exits.
 */
#include "updater/updatehelper.h"

#include "base/sharedmemoryhelper.h"
#include "updater/updateworker.h"
#include "version.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProcess>
#include <QThread>

using kvq::SharedMemoryHelper;

namespace kvq::updater {

namespace {
// The poll runs every 100 ms for at most 10 s, which is 100 ticks.
constexpr int kQuitPollMs = 100;
constexpr int kQuitWaitMs = 10000;
} // namespace

UpdateHelper::UpdateHelper(QObject* parent)
    : QObject(parent), m_target(resolveTarget(QCoreApplication::arguments())),
      m_installDir(QCoreApplication::applicationDirPath()), m_thread(new QThread(this)),
      m_worker(new UpdateWorker(m_installDir, KVQ_APP_VERSION_NUM))
{
    m_thread->setObjectName(QStringLiteral("UpdateWorker"));
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &UpdateWorker::loaded, this, [this](bool ok, const QString& message, int count, bool) {
        // The count is updated only when loading succeeds, so a failed load keeps the last good
        // count.
        if (ok && count != m_need) {
            m_need = count;
            emit needDownloadNumChanged();
        }
        if (!ok)
            qWarning().noquote() << "Update stopped:" << message;
        emit loadFinished(ok, message);
    });
    connect(m_worker, &UpdateWorker::fileStarted, this, [this](int index) {
        setIndex(index);
        setProgress(0);
    });
    connect(m_worker, &UpdateWorker::fileProgress, this, &UpdateHelper::setProgress);
    connect(m_worker, &UpdateWorker::failed, this, [this](const QString& message) {
        qWarning().noquote() << "Update stopped:" << message;
        emit downloadFailed(message);
    });
    connect(m_worker, &UpdateWorker::installed, this, &UpdateHelper::onInstalled);
    m_thread->start();

    m_waitForQuit.setInterval(kQuitPollMs);
    connect(&m_waitForQuit, &QTimer::timeout, this, [this] {
        m_waited += kQuitPollMs;
        // Without a shared key nothing is polled, so the first tick reports that the program has
        // quit.
        const int running = m_shared ? m_shared->runningInstances() : 0;
        if (running == 0 || m_waited >= kQuitWaitMs) {
            m_waitForQuit.stop();
            qInfo() << "UpdateHelper::removeMainApp running instances:" << running;
            if (running != 0)
                qWarning().noquote() << "Update stopped: the program is still running.";
            emit mainAppRemoved(running == 0);
        }
    });
}

UpdateHelper::~UpdateHelper()
{
    // The worker is cancelled before the thread is told to quit, and wait() blocks until that
    // thread has stopped.
    m_worker->cancel();
    m_thread->quit();
    m_thread->wait();
}

void UpdateHelper::init()
{
    qInfo() << "UpdateHelper::init target =" << m_target.target << "middlePath =" << m_target.middlePath
            << "appPath =" << m_installDir;
    // The worker's methods are named as strings, so load and run must stay invokable on
    // UpdateWorker. Queued, they run on the worker's thread.
    QMetaObject::invokeMethod(m_worker, "load", Qt::QueuedConnection, Q_ARG(QString, m_target.middlePath),
                              Q_ARG(QStringList, m_target.executables));
}

void UpdateHelper::removeMainApp()
{
    qInfo() << "UpdateHelper::removeMainApp sharedKey =" << m_target.sharedKey;
    if (!m_target.sharedKey.isEmpty()) {
        // The helper is kept, so the poll can count instances and onInstalled can clear the
        // request.
        m_shared = std::make_unique<SharedMemoryHelper>(m_target.sharedKey);
        m_shared->requestQuit();
    }
    // The count restarts on each call, so a second call waits the full 10 s again.
    m_waited = 0;
    m_waitForQuit.start();
}

void UpdateHelper::startDownload()
{
    qInfo() << "UpdateHelper::startDownload called.";
    QMetaObject::invokeMethod(m_worker, "run", Qt::QueuedConnection);
}

void UpdateHelper::close()
{
    qInfo() << "UpdateHelper::close called. pid =" << QCoreApplication::applicationPid();
    m_worker->cancel();
    QCoreApplication::exit(0);
}

void UpdateHelper::setIndex(int index)
{
    // Signals fire only on a change, so repeated reports do not make the page redraw.
    if (index != m_index) {
        m_index = index;
        emit isDownloadNumChanged();
    }
}

void UpdateHelper::setProgress(int percent)
{
    if (percent != m_progress) {
        m_progress = percent;
        emit downloadProgressChanged();
    }
}

void UpdateHelper::onInstalled()
{
    // The new program must not find the request meant for the old one.
    if (m_shared)
        m_shared->clearQuitRequest();
    const QString program = m_installDir + QLatin1Char('/') + m_target.target;
    qInfo() << "Launching updated application:" << program << m_target.programArguments;
    emit startingProgram(program);
    // A list of arguments, no shell: each reaches the program as it was given.
    QProcess::startDetached(program, m_target.programArguments, m_installDir);
    // The updater exits whether or not startDetached managed to start the program.
    QCoreApplication::exit(0);
}

} // namespace kvq::updater
