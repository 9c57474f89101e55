#pragma once

#include "base/errorsink.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kvq {

// The channel through which native code shows an error message to the user
// and learns that the user has closed it. Lives on the GUI thread; reportError
// may be called from any thread.
class WindowError : public QObject, public kvq::ErrorSink {
    Q_OBJECT
    Q_PROPERTY(QString error_msg READ errorMsg WRITE setErrorMsg NOTIFY error_msgChanged)
    Q_PROPERTY(bool isClose READ isClose WRITE setIsClose NOTIFY isCloseChanged)

public:
    explicit WindowError(QObject* parent = nullptr);

    QString errorMsg() const;
    void setErrorMsg(const QString& message);
    bool isClose() const { return m_closed.load(); }
    void setIsClose(bool closed);

    // Shows `message` (unless it is already shown). With `wait`, a worker
    // thread blocks until the user has closed it (or releaseWaiters); it runs
    // none of its own events meanwhile, so queued requests wait their turn
    // instead of re-entering the caller. The GUI thread never waits: the
    // user could not close the message while it did.
    void reportError(const QString& message, bool wait) override;
    // Lets every waiting worker go on, and later waits return at once (exit).
    void releaseWaiters() override;

signals:
    void error_msgChanged();
    void isCloseChanged();

private:
    // Queues a message; returns its ticket (0: nothing to show) and whether
    // it is shown now (no other message open before it).
    quint64 enqueue(const QString& message, bool* showNow);
    void announce();

    struct Pending {
        quint64 ticket;
        QString text;
    };
    // Messages are shown one after the other: two threads reporting at once
    // each get their message seen, and each waiter goes on when its own
    // message is closed. Under m_mutex.
    mutable std::mutex m_mutex;
    std::deque<Pending> m_queue; // the front one is shown
    quint64 m_nextTicket = 1;
    quint64 m_closedUpTo = 0; // every ticket up to here has been closed
    QString m_message;
    std::atomic<bool> m_closed{false};
    bool m_released = false;
    std::condition_variable m_closedChanged;
};

} // namespace kvq
