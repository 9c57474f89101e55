// The updater program itself against the local update service: a release
// published with tools/release is installed, and every attack or fault in the
// table leaves the installation as it was and says why.
#include "localupdateservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                         QFileDevice::ExeOther);
    return true;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A stand-in for the program: when started it notes the version beside it.
QByteArray program(const char* generation)
{
    return QByteArray("#!/bin/sh\n# ") + generation + "\ncat version > started.txt\n";
}

const QString kArea = QStringLiteral("/2026/KVQ_M/update/linux_x64");

struct Release {
    QTemporaryDir install, next;
    LocalUpdateService service;
    QString output; // the updater's messages
    int exitCode = -1;

    Release()
    {
        writeFile(install.path() + "/KVQ-M", program("old"), true);
        writeFile(install.path() + "/lib/a.so", "old library");
        writeFile(install.path() + "/version", "1016\n");
        QFile::copy(QStringLiteral(KVQ_OUTPUT_DIR "/update"), install.path() + "/update");
        writeFile(next.path() + "/KVQ-M", program("new"), true);
        writeFile(next.path() + "/lib/a.so", "new library");
        writeFile(next.path() + "/lib/b.so", "added library");
        QFile::copy(QStringLiteral(KVQ_OUTPUT_DIR "/update"), next.path() + "/update");
    }
    bool publish(int version)
    {
        return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                                 {QStringLiteral(KVQ_SOURCE_DIR "/tools/release"), service.folder(),
                                  QStringLiteral("--version"), QString::number(version),
                                  QStringLiteral("--program"), next.path(), QStringLiteral("--key"),
                                  QStringLiteral(KVQ_UPDATE_SECRET_KEY), QStringLiteral("--minisign"),
                                  QStringLiteral(KVQ_MINISIGN)}) == 0;
    }
    // Signs the manifest as it now stands (an attacker with the key would).
    bool resign()
    {
        const QString manifest = service.folder() + kArea + "/hash.txt";
        QFile::remove(manifest + ".minisig");
        return QProcess::execute(
                   QStringLiteral(KVQ_MINISIGN),
                   {"-S", "-s", QStringLiteral(KVQ_UPDATE_SECRET_KEY), "-m", manifest, "-t", "test"}) == 0;
    }
    // Changes a line of the published manifest and signs it again (as an
    // attacker holding the key would).
    bool rewrite(const char* from, const char* to)
    {
        const QString manifest = service.folder() + kArea + "/hash.txt";
        return writeFile(manifest, readFile(manifest).replace(from, to)) && resign();
    }
    // Runs the updater until it ends or stops with a message.
    void run()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("KVQ_SHARED_BLOCK",
                   "kvq_test_block_" + QString::number(QCoreApplication::applicationPid()));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(install.path() + "/update", {"KVQ-M2"});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000 && !p.waitForFinished(100)) {
            output += QString::fromUtf8(p.readAll());
            if (output.contains("Update stopped:"))
                break;
        }
        output += QString::fromUtf8(p.readAll());
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        } else {
            exitCode = p.exitCode();
        }
    }
    QString stopped() const
    {
        const int at = output.indexOf("Update stopped:");
        return at < 0 ? QString() : output.mid(at, output.indexOf('\n', at) - at);
    }
    bool isOld() const
    {
        return readFile(install.path() + "/KVQ-M") == program("old") &&
               readFile(install.path() + "/lib/a.so") == "old library" &&
               !QFile::exists(install.path() + "/lib/b.so") &&
               readFile(install.path() + "/version") == "1016\n" &&
               !QFileInfo::exists(install.path() + "/.kvq-update");
    }
};

bool waitForFile(const QString& path)
{
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(path) && t.elapsed() < 10000)
        QThread::msleep(20);
    return QFile::exists(path);
}

} // namespace

TEST(UpdaterProgram, InstallsASignedReleaseAndStartsTheNewProgram)
{
    Release r;
    ASSERT_TRUE(r.service.isValid());
    ASSERT_TRUE(r.publish(1017));
    r.run();
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_EQ(readFile(r.install.path() + "/KVQ-M"), program("new"));
    EXPECT_EQ(readFile(r.install.path() + "/lib/b.so"), QByteArray("added library"));
    EXPECT_EQ(readFile(r.install.path() + "/version"), QByteArray("1017\n"));
    EXPECT_FALSE(QFileInfo::exists(r.install.path() + "/.kvq-update"));
    EXPECT_TRUE(QFileInfo(r.install.path() + "/KVQ-M").isExecutable());
    ASSERT_TRUE(waitForFile(r.install.path() + "/started.txt")) << "the new program was not started";
    EXPECT_EQ(readFile(r.install.path() + "/started.txt"), QByteArray("1017\n"));
}

TEST(UpdaterProgram, AttacksAndFaultsLeaveTheInstallationAsItWas)
{
    const QString download = kArea + "/download";
    const struct {
        const char* name;
        std::function<bool(Release&)> arrange;
        const char* says;
    } cases[] = {
        {"a manifest changed after signing",
         [](Release& r) {
             return r.publish(1017) && writeFile(r.service.folder() + kArea + "/hash.txt",
                                                 readFile(r.service.folder() + kArea + "/hash.txt") + "\n");
         },
         "signature does not match"},
        {"an older signed manifest", [](Release& r) { return r.publish(1015); }, "older than the installed"},
        {"a file that does not match its hash",
         [&](Release& r) {
             return r.publish(1017) && writeFile(r.service.folder() + download + "/lib/a.so", "evil library");
         },
         "Failed to download"},
        {"a changed download (every attempt)",
         [&](Release& r) { return r.publish(1017) && r.service.fault(download + "/lib/b.so", "corrupt", 4); },
         "Failed to download"},
        {"a \"../\" path",
         [](Release& r) { return r.publish(1017) && r.rewrite("/lib/b.so=", "/lib/../../b.so="); },
         "outside the installation"},
        {"an absolute path",
         [](Release& r) { return r.publish(1017) && r.rewrite("/lib/b.so=", "//tmp/b.so="); },
         "outside the installation"},
        {"a folder that is a link out of the installation",
         [](Release& r) {
             return r.publish(1017) && QFile::remove(r.install.path() + "/lib/a.so") &&
                    QDir(r.install.path()).rmdir("lib") &&
                    QFile::link(QDir::tempPath(), r.install.path() + "/lib") &&
                    writeFile(r.install.path() + "/lib.old", "");
         },
         "outside the installation"},
        {"a plain-HTTP mirror",
         [](Release& r) {
             qputenv("KVQ_UPDATE_URL", r.service.url().replace("https://", "http://").toUtf8());
             return r.publish(1017);
         },
         "connecting to the Internet"},
        {"an untrusted certificate",
         [](Release& r) {
             qunsetenv("SSL_CERT_FILE");
             return r.publish(1017);
         },
         "connecting to the Internet"},
    };
    for (const auto& c : cases) {
        Release r;
        ASSERT_TRUE(r.service.isValid());
        ASSERT_TRUE(c.arrange(r)) << c.name;
        const bool linked = QFileInfo(r.install.path() + "/lib").isSymLink();
        r.run();
        EXPECT_TRUE(r.stopped().contains(QLatin1String(c.says))) << c.name << ": " << r.output.toStdString();
        if (linked) {
            EXPECT_EQ(readFile(r.install.path() + "/KVQ-M"), program("old")) << c.name;
            EXPECT_FALSE(QFile::exists(QDir::tempPath() + "/b.so")) << c.name;
        } else {
            EXPECT_TRUE(r.isOld()) << c.name;
        }
        EXPECT_FALSE(QFile::exists(r.install.path() + "/started.txt")) << c.name;
    }
}

// A download cut short once is resumed, and the release installs.
TEST(UpdaterProgram, ATruncatedDownloadIsResumed)
{
    Release r;
    ASSERT_TRUE(r.service.isValid());
    ASSERT_TRUE(r.publish(1017));
    ASSERT_TRUE(r.service.fault(kArea + "/download/update", "truncate"));
    r.run();
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_EQ(readFile(r.install.path() + "/lib/b.so"), QByteArray("added library"));
    EXPECT_EQ(readFile(r.install.path() + "/update"), readFile(QStringLiteral(KVQ_OUTPUT_DIR "/update")));
}

// The updater killed in the middle of its swap: the next run finds the
// journal and finishes the swap, so the installation ends entirely new.
TEST(UpdaterProgram, AKilledSwapIsFinishedByTheNextRun)
{
    Release r;
    ASSERT_TRUE(r.service.isValid());
    // Enough files that the swap takes a while to kill into.
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(
            writeFile(QStringLiteral("%1/data/f%2.txt").arg(r.next.path()).arg(i), QByteArray::number(i)));
    ASSERT_TRUE(r.publish(1017));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KVQ_SHARED_BLOCK", "kvq_test_block_" + QString::number(QCoreApplication::applicationPid()));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(r.install.path() + "/update", {"KVQ-M2"});
    const QString journal = r.install.path() + "/.kvq-update/journal.json";
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(journal) && t.elapsed() < 120000 && p.state() != QProcess::NotRunning)
        QThread::usleep(200);
    ASSERT_TRUE(QFile::exists(journal)) << "the swap never began";
    p.kill();
    p.waitForFinished();
    const bool mixed = readFile(r.install.path() + "/version") != "1017\n" ||
                       readFile(r.install.path() + "/KVQ-M") != program("new");
    std::printf("killed with the swap %s\n", mixed ? "under way" : "already done");
    r.run();
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_EQ(readFile(r.install.path() + "/KVQ-M"), program("new"));
    EXPECT_EQ(readFile(r.install.path() + "/version"), QByteArray("1017\n"));
    for (int i : {0, 200, 399})
        EXPECT_EQ(readFile(QStringLiteral("%1/data/f%2.txt").arg(r.install.path()).arg(i)),
                  QByteArray::number(i));
    EXPECT_FALSE(QFileInfo::exists(r.install.path() + "/.kvq-update"));
}
