#include "base/logging.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kvq;

namespace {

int linesOnDisk(const QString& path)
{
    return kvqtest::readAll(path).count('\n');
}

} // namespace

TEST(Logging, FileNameAndLineFormat)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/log/nested"; // created with its parents
    startLog(folder);
    const QString file = currentLogFile();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(QFileInfo(file).path(), folder);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}\\.log$")
                    .match(QFileInfo(file).fileName())
                    .hasMatch())
        << file.toStdString();
    writeLog(QStringLiteral("AppVersion：1.0.1.6 x64"), true);
    writeLog(QStringLiteral("    indented sub-step"));
    closeLog();
    const QStringList lines = QString::fromUtf8(kvqtest::readAll(file)).split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the empty text after the last "\n"
    const QRegularExpression stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}\\.\\d{3}: ");
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch());
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(": AppVersion：1.0.1.6 x64")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(":     indented sub-step")));
    EXPECT_TRUE(lines[2].isEmpty());
}

// Every line is in the file when writeLog returns, flushed on request or
// not: another program (or the user) reads it at once, and a killed process
// has lost none of it.
TEST(Logging, EveryLineIsInTheFileAtOnce)
{
    QTemporaryDir tmp;
    startLog(tmp.path());
    const QString file = currentLogFile();
    const bool flushes[] = {false, false, false, false, false, false, false, true, false, false};
    int n = 0;
    for (bool flush : flushes) {
        writeLog(QStringLiteral("line %1").arg(++n), flush);
        EXPECT_EQ(linesOnDisk(file), n) << "after line " << n;
    }
    closeLog();
    EXPECT_EQ(linesOnDisk(file), n);
    writeLog(QStringLiteral("after close"));
    EXPECT_EQ(linesOnDisk(file), n);
}

// The log panel's lines reach the file once: a panel line that repeats what
// the code has just logged is not written again, any other panel line is.
TEST(Logging, PanelLinesThatEchoALoggedLineAreWrittenOnce)
{
    QTemporaryDir tmp;
    startLog(tmp.path());
    const QString file = currentLogFile();
    const QString gone = QStringLiteral("设备断开连接");
    // {order of the code's line (L) and the panel's (P), lines of it expected in the file}
    const struct {
        const char* order;
        int expected;
    } cases[] = {
        {"LP", 1},   // the reported duplicate
        {"PL", 1},   // the panel may be first
        {"LLPP", 2}, // two disconnects, each shown
        {"LPP", 2},  // shown twice, logged once: the second showing is a line of its own
        {"P", 1},    {"L", 1}, {"LL", 2}, {"PP", 2},
    };
    int total = 0;
    for (const auto& c : cases) {
        // A text of its own per case: no case is an echo of the one before.
        const QString text = gone + QStringLiteral(" (%1)").arg(c.order);
        for (const char* k = c.order; *k; ++k)
            *k == 'L' ? writeLog(text) : writeLogEcho(text);
        total += c.expected;
        EXPECT_EQ(QString::fromUtf8(kvqtest::readAll(file)).count(text), c.expected) << c.order;
    }
    EXPECT_EQ(QString::fromUtf8(kvqtest::readAll(file)).count(gone), total);
    writeLogEcho(QStringLiteral("打开文件成功。")); // a panel line of its own
    EXPECT_TRUE(QString::fromUtf8(kvqtest::readAll(file)).contains(QStringLiteral(": 打开文件成功。\n")));
    // A line shown long after the same text was logged is an event of its own.
    writeLog(gone);
    QThread::msleep(1100);
    writeLogEcho(gone);
    closeLog();
    EXPECT_EQ(QString::fromUtf8(kvqtest::readAll(file)).count(gone + "\n"), 2);
}

TEST(Logging, UnusableFolderLeavesLoggingOff)
{
    startLog(QStringLiteral("/dev/null/log")); // cannot be created, not even by root
    EXPECT_TRUE(currentLogFile().isEmpty());
    writeLog(QStringLiteral("goes nowhere"), true); // must not crash
    closeLog();
}

TEST(Logging, LinesFromManyThreadsStayWhole)
{
    QTemporaryDir tmp;
    startLog(tmp.path());
    const QString file = currentLogFile();
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                writeLog(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(40, QLatin1Char('x')));
        });
    for (auto& thread : threads)
        thread.join();
    closeLog();
    const QStringList lines = QString::fromUtf8(kvqtest::readAll(file)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), kThreads * kLines);
    const QRegularExpression whole("^\\S+ \\S+: thread \\d line \\d+ x{40}$");
    for (const QString& line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

// The program's message handler. Quiet: the terminal gets nothing, not even
// a debug line that a category would let through, and warnings reach the log
// file, those raised before the release after the file's first lines.
// Verbose: our categories' debug lines are on and printed with the rest.
TEST(Logging, MessageHandlerIsQuietUnlessVerbose)
{
    qunsetenv("QT_LOGGING_RULES");
    QTemporaryDir tmp;
    startLog(tmp.path());
    const QString file = currentLogFile();
    const auto logText = [&] { return QString::fromUtf8(kvqtest::readAll(file)); };
    const QLoggingCategory* categories[] = {&lcLog(),    &lcStartup(), &lcDevice(),
                                            &lcReader(), &lcFiles(),   &lcCrash()};
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        installMessageHandler(verbose);
        for (const QLoggingCategory* category : categories) {
            EXPECT_EQ(category->isDebugEnabled(), verbose) << category->categoryName();
            EXPECT_TRUE(category->isWarningEnabled()) << category->categoryName();
        }
        const QString early = QStringLiteral("early notice %1").arg(verbose);
        testing::internal::CaptureStderr();
        qCDebug(lcDevice) << "newPort" << 7;
        qDebug("a bare debug line");
        qWarning("%s", qPrintable(early));
        const bool heldBack = !logText().contains(early);
        writeLog(QStringLiteral("first line %1").arg(verbose));
        releaseHeldMessages();
        qCWarning(lcFiles) << "later notice";
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_TRUE(heldBack);
        const QString log = logText();
        const int first = log.indexOf(QStringLiteral("first line %1").arg(verbose));
        const int held = log.indexOf(QStringLiteral("Qt warning [default]: ") + early);
        EXPECT_TRUE(first >= 0 && held > first) << log.toStdString();
        EXPECT_GT(log.lastIndexOf(QStringLiteral("Qt warning [kvq.files]: later notice")), held);
        EXPECT_FALSE(log.contains(QStringLiteral("newPort")));
        if (verbose) {
            for (const char* shown :
                 {"newPort 7", "a bare debug line", "early notice 1", "later notice", "log: first line 1"})
                EXPECT_NE(err.find(shown), std::string::npos) << shown << " in " << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    closeLog();
    qInstallMessageHandler(nullptr);
    QLoggingCategory::setFilterRules(QString());
}
