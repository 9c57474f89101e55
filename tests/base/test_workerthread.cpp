#include "base/workerthread.h"
#include "testsupport.h"

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// A slot that runs until the test lets it go.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void block()
    {
        std::unique_lock<std::mutex> guard(lock);
        entered = true;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
    }
    void waitEntered()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

// The owner of a worker: its thread goes with it.
struct Owner {
    kvq::WorkerThread thread{QStringLiteral("test_worker")};
    QObject* worker = new QObject;
    // Outlives the owner: the worker may go after it.
    std::shared_ptr<std::atomic<bool>> workerGone = std::make_shared<std::atomic<bool>>(false);

    Owner()
    {
        QObject::connect(worker, &QObject::destroyed, [gone = workerGone] { *gone = true; });
        thread.start(worker, QThread::InheritPriority, true);
    }
};

class WorkerThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bound = kvq::WorkerThread::defaultBoundMs();
        kvq::WorkerThread::setDefaultBoundMs(50);
    }
    void TearDown() override { kvq::WorkerThread::setDefaultBoundMs(m_bound); }

private:
    int m_bound = 0;
};

} // namespace

TEST_F(WorkerThreadTest, AWorkerBusyPastTheBoundOutlivesItsOwnerAndGoesWhenItEnds)
{
    Gate gate;
    std::shared_ptr<std::atomic<bool>> workerGone;
    QPointer<QThread> thread;
    {
        auto owner = std::make_unique<Owner>();
        thread = owner->thread.thread();
        workerGone = owner->workerGone;
        QMetaObject::invokeMethod(
            owner->worker, [&gate] { gate.block(); }, Qt::QueuedConnection);
        gate.waitEntered();
        owner.reset(); // waits 50 ms, then lets go instead of aborting
    }
    ASSERT_FALSE(thread.isNull());
    EXPECT_TRUE(thread->isRunning());
    EXPECT_FALSE(workerGone->load());

    gate.release();
    EXPECT_TRUE(kvqtest::waitUntil([&] { return workerGone->load() && thread.isNull(); }));
}

TEST_F(WorkerThreadTest, AnIdleWorkerStopsAtOnceWithItsWorker)
{
    Owner owner;
    QThread* thread = owner.thread.thread();
    bool ran = false;
    QMetaObject::invokeMethod(
        owner.worker, [&ran, thread] { ran = QThread::currentThread() == thread; },
        Qt::BlockingQueuedConnection);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(owner.thread.stop());
    EXPECT_TRUE(owner.workerGone->load());
    EXPECT_EQ(owner.thread.thread(), nullptr);
    EXPECT_TRUE(owner.thread.stop()); // a second stop has nothing to do
}

TEST_F(WorkerThreadTest, AWorkerThatStopsItsOwnThreadGoesAfterIt)
{
    // The last request of a worker may be to end its own thread (its owner
    // deleted on it): the thread cannot wait for itself and must not abort.
    Owner* owner = new Owner;
    QPointer<QThread> thread = owner->thread.thread();
    std::atomic<bool> stopped{true};
    QMetaObject::invokeMethod(
        owner->worker, [owner, &stopped] { stopped = owner->thread.stop(); }, Qt::BlockingQueuedConnection);
    EXPECT_FALSE(stopped.load());
    EXPECT_TRUE(kvqtest::waitUntil([&] { return owner->workerGone->load() && thread.isNull(); }));
    delete owner;
}
