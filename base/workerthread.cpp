#include "base/workerthread.h"

#include "base/logging.h"

#include <QObject>

#include <atomic>
#include <memory>

namespace kvq {

namespace {

std::atomic<int> g_boundMs{15000};

// Runs `later` in `context`'s thread when `thread` finishes, or `now` here
// when it has finished already; one of them, once.
template <class Later, class Now> void whenFinished(QThread* thread, QObject* context, Later later, Now now)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(thread, &QThread::finished, context, [done, later] {
        if (!done->exchange(true))
            later();
    });
    if (thread->isFinished() && !done->exchange(true))
        now();
}

} // namespace

int WorkerThread::defaultBoundMs()
{
    return g_boundMs.load();
}

void WorkerThread::setDefaultBoundMs(int ms)
{
    g_boundMs = ms;
}

WorkerThread::WorkerThread(const QString& name) : m_thread(new QThread)
{
    m_thread->setObjectName(name);
}

WorkerThread::~WorkerThread()
{
    stop();
}

void WorkerThread::start(QObject* worker, QThread::Priority priority, bool owned)
{
    if (owned)
        m_owned = worker;
    m_thread->start(priority);
    worker->moveToThread(m_thread);
}

bool WorkerThread::stop(int boundMs)
{
    if (!m_thread)
        return true;
    m_thread->quit();
    if (QThread::currentThread() == m_thread) {
        // The worker goes on its own thread (after the thread's end, as a
        // deferred deletion): the thread cannot wait for itself.
        release();
        return false;
    }
    const int bound = boundMs < 0 ? defaultBoundMs() : boundMs;
    if (m_thread->wait(unsigned(bound))) {
        delete m_owned;
        m_owned = nullptr;
        delete m_thread;
        m_thread = nullptr;
        return true;
    }
    writeLog(QStringLiteral("线程%1未在%2毫秒内结束，待其结束后释放").arg(m_thread->objectName()).arg(bound));
    release();
    return false;
}

void WorkerThread::release()
{
    QThread* thread = m_thread;
    m_thread = nullptr;
    if (QObject* worker = m_owned) {
        m_owned = nullptr;
        // Deferred deletions on the worker's thread run as it finishes.
        whenFinished(
            thread, worker, [worker] { worker->deleteLater(); }, [worker] { delete worker; });
    }
    whenFinished(
        thread, thread, [thread] { thread->deleteLater(); }, [thread] { delete thread; });
}

} // namespace kvq
