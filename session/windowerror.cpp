/*
 * Queues error messages for a QML dialog and lets worker threads block until their own message is
 * closed. Each new message gets an increasing ticket, and the front of the queue is the one shown.
 * Closing it advances m_closedUpTo, wakes the waiters and shows the next message.
 */
#include "session/windowerror.h"

#include "base/logging.h"

#include <QThread>

kvq::WindowError::WindowError(QObject* parent) : QObject(parent) {}

QString kvq::WindowError::errorMsg() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_message;
}

quint64 kvq::WindowError::enqueue(const QString& message, bool* showNow)
{
    *showNow = false;
    // An empty message yields ticket 0, which reportError never waits on.
    if (message.isEmpty())
        return 0;
    quint64 ticket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The same text as the last one still open is that message again.
        if (!m_queue.empty() && m_queue.back().text == message)
            return m_queue.back().ticket;
        ticket = m_nextTicket++;
        m_queue.push_back({ticket, message});
        // Only a message that finds the queue empty is shown at once; later ones wait behind it
        // until setIsClose moves them up.
        if (m_queue.size() == 1) {
            m_message = message;
            m_closed = false; // silently: the dialog is about to open
            *showNow = true;
        }
    }
    // Logged outside the lock, once per new message; a repeat has already returned above and is
    // not logged.
    kvq::writeLog(message);
    return ticket;
}

void kvq::WindowError::announce()
{
    // The signal must reach QML from the GUI thread.
    if (QThread::currentThread() == thread())
        emit error_msgChanged();
    else
        QMetaObject::invokeMethod(
            this, [this] { emit error_msgChanged(); }, Qt::QueuedConnection);
}

void kvq::WindowError::setErrorMsg(const QString& message)
{
    bool showNow;
    enqueue(message, &showNow);
    if (showNow)
        announce();
}

void kvq::WindowError::setIsClose(bool closed)
{
    bool changed, next = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Example: with tickets 4 and 5 queued, closing sets m_closedUpTo to 4 and shows 5, and
        // isClose stays false because a message is still open.
        if (closed && !m_queue.empty()) {
            m_closedUpTo = m_queue.front().ticket;
            m_queue.pop_front();
            if (!m_queue.empty()) {
                m_message = m_queue.front().text;
                next = true;
            }
        }
        const bool now = closed && !next;
        changed = m_closed.exchange(now) != now;
    }
    if (closed)
        m_closedChanged.notify_all();
    if (changed)
        emit isCloseChanged();
    if (next)
        emit error_msgChanged(); // the message that waited behind it
}

void kvq::WindowError::releaseWaiters()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
    }
    m_closedChanged.notify_all();
}

void kvq::WindowError::reportError(const QString& message, bool wait)
{
    bool showNow;
    const quint64 ticket = enqueue(message, &showNow);
    if (showNow)
        announce();
    // The GUI thread never blocks, and neither does a call that queued nothing.
    if (!wait || ticket == 0 || QThread::currentThread() == thread())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closedChanged.wait(lock, [this, ticket] { return m_closedUpTo >= ticket || m_released; });
}
