#include "base/logging.h"
#include "session/windowerror.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

using kvq::WindowError;

TEST(WindowError, ShowsEachMessageOnceAndWaitsForTheUser)
{
    QTemporaryDir tmp;
    kvq::startLog(tmp.path());
    const QString log = kvq::currentLogFile();
    WindowError error;
    QSignalSpy changed(&error, &WindowError::error_msgChanged);
    QSignalSpy closed(&error, &WindowError::isCloseChanged);
    error.setIsClose(true);
    EXPECT_EQ(closed.count(), 1);
    error.setErrorMsg(QStringLiteral("first"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(error.isClose()); // reset quietly for the new message
    EXPECT_EQ(closed.count(), 1);
    error.setErrorMsg(QStringLiteral("first")); // already shown
    EXPECT_EQ(changed.count(), 1);

    error.setIsClose(true); // the user closes "first"

    // From a worker thread, waiting: returns only after the user closes it.
    QObject::connect(&error, &WindowError::error_msgChanged, &error, [&] { error.setIsClose(true); });
    auto waiting = std::async(std::launch::async, [&] { error.reportError(QStringLiteral("second"), true); });
    while (waiting.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    EXPECT_EQ(error.errorMsg(), QStringLiteral("second"));
    EXPECT_TRUE(error.isClose());
    kvq::closeLog();
    const QByteArray text = kvqtest::readAll(log);
    EXPECT_TRUE(text.contains(": first\n"));
    EXPECT_TRUE(text.contains(": second\n"));
}

TEST(WindowError, MessagesArrivingTogetherAreShownInTurnAndReleaseTheirOwnWaiter)
{
    WindowError error;
    QStringList shown;
    QObject::connect(&error, &WindowError::error_msgChanged, &error, [&] { shown << error.errorMsg(); });
    // Events run meanwhile: the queued change signals reach the GUI thread.
    const auto until = [](const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); };
    std::atomic<bool> firstBack{false}, secondBack{false};
    auto first = std::async(std::launch::async, [&] {
        error.reportError(QStringLiteral("first"), true);
        firstBack = true;
    });
    ASSERT_TRUE(until([&] { return shown.size() == 1; }));
    auto second = std::async(std::launch::async, [&] {
        error.reportError(QStringLiteral("second"), true);
        secondBack = true;
    });
    // "second" waits behind "first" instead of replacing it.
    QTest::qWait(30);
    EXPECT_EQ(shown, QStringList{"first"});
    EXPECT_EQ(error.errorMsg(), "first");

    error.setIsClose(true); // the user closes "first": only its waiter goes on
    ASSERT_TRUE(until([&] { return firstBack.load(); }));
    EXPECT_EQ(shown, (QStringList{"first", "second"}));
    EXPECT_FALSE(error.isClose());
    QTest::qWait(30); // time enough for a wrongly released waiter to return
    EXPECT_FALSE(secondBack.load());
    error.setIsClose(true);
    ASSERT_TRUE(until([&] { return secondBack.load(); }));
    EXPECT_TRUE(error.isClose());
    first.get();
    second.get();

    // The same text again after it was closed is shown again.
    error.setErrorMsg(QStringLiteral("second"));
    EXPECT_EQ(shown.size(), 3);

    // At exit every waiter is let go.
    error.setIsClose(true);
    auto last = std::async(std::launch::async, [&] { error.reportError(QStringLiteral("third"), true); });
    ASSERT_TRUE(until([&] { return shown.size() == 4; })); // shown: its waiter is on its way to wait
    error.releaseWaiters();
    EXPECT_EQ(last.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}
