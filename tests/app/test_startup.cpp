#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

// Runs the real program, headless, in a home folder of its own.
namespace {

struct Program {
    QTemporaryDir home;
    QProcess process;

    void start(const QString& xdgDataHome = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (xdgDataHome.isNull())
            env.remove("XDG_DATA_HOME");
        else
            env.insert("XDG_DATA_HOME", xdgDataHome);
        process.setProcessEnvironment(env);
        process.setProgram(KVQ_OUTPUT_DIR "/KVQ-M");
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    QString dataFolder() const { return home.path() + "/.local/share/Korvanex/KVQ-M2_View"; }

    // The run's log file, empty until there is exactly one.
    QString logText() const
    {
        const QString folder = dataFolder() + "/log";
        const QStringList logs = QDir(folder).entryList({"*.log"}, QDir::Files);
        return logs.size() == 1 ? QString::fromUtf8(kvqtest::readAll(folder + "/" + logs.first()))
                                : QString();
    }

    // Waits until the log holds `text`.
    bool waitForLog(const QString& text, int timeoutMs = 20000)
    {
        return kvqtest::waitUntil([&] { return logText().contains(text); }, timeoutMs);
    }

    // Waits until `path` exists (the program writes it once it is up).
    bool waitForFile(const QString& path, int timeoutMs = 20000)
    {
        return kvqtest::waitUntil([&] { return QFile::exists(path); }, timeoutMs);
    }

    int terminate()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            return -1000;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2000;
    }
};

} // namespace

TEST(Startup, WritesSystemInformationAndSettingsAndExitsCleanly)
{
    Program p;
    p.start();
    const QString data = p.home.path() + "/.local/share/Korvanex/KVQ-M2_View";
    ASSERT_TRUE(p.waitForFile(data + "/set.ini")) << p.process.readAllStandardError().toStdString();
    EXPECT_EQ(p.terminate(), 0) << p.process.readAllStandardError().toStdString();

    const QStringList logs = QDir(data + "/log").entryList({"*.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    const QStringList lines =
        QString::fromUtf8(kvqtest::readAll(data + "/log/" + logs.first())).split('\n', Qt::SkipEmptyParts);
    const char* const labels[] = {"AppVersion：" KVQ_PROJECT_VERSION " x64",
                                  "系统版本：",
                                  "用户：",
                                  "CPU架构：",
                                  "SceneGraphBackend：software",
                                  "CPU：",
                                  "物理内存总量：",
                                  "可用的物理内存："};
    ASSERT_GE(lines.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(lines[i].section(": ", 1).startsWith(QString::fromUtf8(labels[i])))
            << lines[i].toStdString();
    EXPECT_TRUE(lines[6].endsWith(" GB"));

    EXPECT_TRUE(QDir(data + "/crash").exists());
    EXPECT_TRUE(QDir(data + "/temp").exists());
    const QString autoSave = p.home.path() + "/Documents/Korvanex/KVQ-M/AutoSave";
    EXPECT_TRUE(QDir(autoSave).exists());
    // The settings were initialised once the root existed, with the folder defaults.
    const QByteArray settings = kvqtest::readAll(data + "/set.ini");
    EXPECT_TRUE(settings.contains("\ncachePath=" + (data + "/temp").toUtf8() + "\n"))
        << settings.toStdString();
    EXPECT_TRUE(settings.contains("\nautoSavePath=" + autoSave.toUtf8() + "\n"));
}

TEST(Startup, XdgDataHomeIsHonoured)
{
    Program p;
    const QString xdg = p.home.path() + "/xdg";
    p.start(xdg);
    ASSERT_TRUE(p.waitForFile(xdg + "/Korvanex/KVQ-M2_View/set.ini"));
    EXPECT_EQ(p.terminate(), 0);
}

TEST(Startup, UnusableDataFolderDoesNotStopTheProgram)
{
    Program p;
    p.process.setArguments({"--verbose"}); // no log file to hold the notice
    p.start("/dev/null/xdg");              // nothing can be created below a device file
    QThread::sleep(3);
    ASSERT_EQ(p.process.state(), QProcess::Running);
    EXPECT_EQ(p.terminate(), 0);
    const QByteArray err = p.process.readAllStandardError();
    EXPECT_TRUE(
        err.contains("Failed to set dump path which not exists: /dev/null/xdg/Korvanex/KVQ-M2_View/crash"))
        << err.toStdString();
}

TEST(Startup, ProgramCrashLeavesOneDumpInItsCrashFolder)
{
    Program p;
    p.start();
    const QString data = p.home.path() + "/.local/share/Korvanex/KVQ-M2_View";
    ASSERT_TRUE(p.waitForFile(data + "/set.ini"));
    ::kill(pid_t(p.process.processId()), SIGSEGV);
    ASSERT_TRUE(p.process.waitForFinished(20000));
    EXPECT_EQ(p.process.exitStatus(), QProcess::CrashExit);
    const QStringList dumps = QDir(data + "/crash").entryList(QDir::Files);
    ASSERT_EQ(dumps.size(), 1);
    EXPECT_TRUE(kvqtest::readAll(data + "/crash/" + dumps.first()).contains("Signal: SIGSEGV"));
}

TEST(Startup, SimulatedMeterConnectsAtStartUp)
{
    Program p;
    p.process.setArguments({"--simulate"});
    p.start();
    ASSERT_TRUE(p.waitForFile(p.dataFolder() + "/set.ini"));
    // The first scan runs 3 s after start-up; the handshake takes about a second.
    p.waitForLog(QStringLiteral("设备连接成功"));
    EXPECT_EQ(p.terminate(), 0);
    const QStringList logs = QDir(p.dataFolder() + "/log").entryList({"*.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    const QString log = p.logText();
    const QRegularExpression connected(": 设备接入端口:(\\d+)\n.*:     连接设备端口:\\1\n.*"
                                       ":     设备连接成功:KVQ-M,端口:\\1,速度:2.0,FW:123\n",
                                       QRegularExpression::DotMatchesEverythingOption);
    EXPECT_TRUE(connected.match(log).hasMatch()) << log.toStdString();
}

// A whole run, from start-up through a meter's connection to the exit: the
// terminal stays empty unless --verbose asks for the diagnostic lines, and
// the log file keeps its own lines either way.
TEST(Startup, TheTerminalStaysQuietUnlessVerbose)
{
    for (const bool verbose : {false, true}) {
        Program p;
        p.process.setArguments(verbose ? QStringList{"--simulate", "--verbose"} : QStringList{"--simulate"});
        p.start();
        EXPECT_TRUE(p.waitForLog(QStringLiteral("设备连接成功"))) << verbose;
        EXPECT_EQ(p.terminate(), 0);
        const QByteArray out = p.process.readAllStandardOutput();
        const QByteArray err = p.process.readAllStandardError();
        if (verbose) {
            for (const char* shown : {"kvq.device: newPort ", "kvq.log: log:     设备连接成功"})
                EXPECT_TRUE(err.contains(shown)) << shown << " in " << err.toStdString();
        } else {
            EXPECT_EQ(out.toStdString(), "");
            EXPECT_EQ(err.toStdString(), "");
        }
        EXPECT_TRUE(p.logText().section('\n', 0, 0).contains("AppVersion：")) << verbose;
    }
}
