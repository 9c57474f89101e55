#pragma once

// The thread of a worker object: the worker lives on it, is reached by queued
// calls and signals, and the thread's end is awaited for a bounded time only.
//
// A thread that does not end within the bound is never deleted while it runs
// (Qt aborts the process for that): it is left to end on its own and then
// freed, together with the worker it was given to own.

#include <QString>
#include <QThread>

class QObject;

namespace kvq {

class WorkerThread {
public:
    explicit WorkerThread(const QString& name);
    // stop() with the default bound.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the thread and moves `worker` (which has no parent) onto it.
    // With `owned`, stop() deletes the worker once the thread has ended.
    void start(QObject* worker, QThread::Priority priority = QThread::InheritPriority, bool owned = false);

    // Ends the thread's event loop and waits for the thread at most `boundMs`
    // (the default bound when negative). True when the thread has ended (or
    // never ran). On time-out, and when called on the thread itself, it logs,
    // lets go of the thread and returns false: the thread and an owned worker
    // are freed when the thread ends.
    bool stop(int boundMs = -1);

    QThread* thread() const { return m_thread; }

    // 15 s unless set; tests shorten it.
    static int defaultBoundMs();
    static void setDefaultBoundMs(int ms);

private:
    void release();

    QThread* m_thread;
    QObject* m_owned = nullptr;
};

} // namespace kvq
