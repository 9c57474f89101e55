// The updater program itself against the local update service: a release
// published with tools/release is installed, and every attack or fault in the
// table leaves the installation as it was and says why.
#include "localupdateservice.h"
#include "updater/updatetarget.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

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

// A stand-in for the program: when started it notes its arguments, each
// ended by a zero byte, and then the version beside it (whole, by a rename:
// the test reads it as soon as it is there).
QByteArray program(const char* generation)
{
    return QByteArray("#!/bin/sh\n# ") + generation +
           "\nprintf '%s\\0' \"$@\" > arguments.bin\ncat version > started.tmp\nmv started.tmp started.txt\n";
}

const QString kArea = QStringLiteral("/2026/KVQ_M/update/linux_x64");

// The updater's environment: no screen, and a shared block of the test's own.
QProcessEnvironment updaterEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KVQ_SHARED_BLOCK", "kvq_test_block_" + QString::number(QCoreApplication::applicationPid()));
    return env;
}

// Every file below `dir` (the staging folder aside) with its bytes.
QMap<QString, QByteArray> filesOf(const QString& dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next().mid(dir.size());
        if (!path.startsWith("/.kvq-update/") && !path.startsWith("/started.") && path != "/arguments.bin")
            files.insert(path, readFile(dir + path));
    }
    return files;
}

// Where two sets of files differ, one line per path; empty when they are the same.
std::string differences(const QMap<QString, QByteArray>& have, const QMap<QString, QByteArray>& want)
{
    std::string out;
    for (auto it = want.cbegin(); it != want.cend(); ++it)
        if (!have.contains(it.key()))
            out += "missing " + it.key().toStdString() + "\n";
        else if (have.value(it.key()) != it.value())
            out += "differs " + it.key().toStdString() + ": " + have.value(it.key()).left(40).toStdString() +
                   "\n";
    for (auto it = have.cbegin(); it != have.cend(); ++it)
        if (!want.contains(it.key()))
            out += "extra " + it.key().toStdString() + "\n";
    return out;
}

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
    void run(const QProcessEnvironment& env = updaterEnvironment(), const QStringList& arguments = {"KVQ-M2"})
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(install.path() + "/update", arguments);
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
    // The files of the release last published, as the service holds them.
    QMap<QString, QByteArray> released() const { return filesOf(service.folder() + kArea + "/download"); }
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

// The new program starts with the arguments the old one was started with,
// each as it was: none is taken by the shell or by the updater's toolkit as
// an option of its own, and none turns the updater into another of its modes.
TEST(UpdaterProgram, TheNewProgramGetsTheArgumentsOfTheOldOne)
{
    const QStringList arguments = {QStringLiteral("--simulate"),
                                   QStringLiteral("two words"),
                                   QString(),
                                   QStringLiteral("-platform"),
                                   QStringLiteral("xcb"),
                                   QStringLiteral("$(touch pwned); `touch pwned` > x"),
                                   QStringLiteral("'quoted' \"double\" \\"),
                                   QStringLiteral("--settle"),
                                   QStringLiteral("--program-arg=inner"),
                                   QStringLiteral("KVQ-Norde"),
                                   QStringLiteral("中文 ü")};
    Release r;
    ASSERT_TRUE(r.service.isValid());
    ASSERT_TRUE(r.publish(1017));
    r.run(updaterEnvironment(), kvq::updater::updaterArguments(QStringLiteral("KVQ-M2"), arguments));
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    ASSERT_TRUE(waitForFile(r.install.path() + "/started.txt")) << "the new program was not started";
    EXPECT_EQ(readFile(r.install.path() + "/started.txt"), QByteArray("1017\n"));
    QByteArray want;
    for (const QString& a : arguments)
        want += a.toUtf8() + '\0';
    EXPECT_EQ(readFile(r.install.path() + "/arguments.bin"), want);
    EXPECT_FALSE(QFileInfo::exists(r.install.path() + "/pwned"));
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

namespace {

// Runs the updater of `dir` until it ends; with `killAt` >= 0 it kills itself
// at that step of its swap. True when it ended (or died) in time.
bool runUpdater(const QString& dir, int killAt)
{
    QProcess p;
    QProcessEnvironment env = updaterEnvironment();
    if (killAt >= 0)
        env.insert("KVQ_UPDATER_KILL_AT_STEP", QString::number(killAt));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(dir + "/update", {"KVQ-M2"});
    if (p.waitForFinished(60000))
        return true;
    p.kill();
    p.waitForFinished();
    return false;
}

const QString kJournal = QStringLiteral("/.kvq-update/journal.json");

// Starts the real program installed in `dir` with the update service out of
// reach and lets it go as far as its log (it settles an interrupted update
// before it opens its log), then ends it; with `toItsEnd` it waits for the
// program to end by itself. Its exit code when it ended by itself, else -1.
int startProgram(const QString& dir, const QString& home, bool toItsEnd = false)
{
    QProcess p;
    QProcessEnvironment env = updaterEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("KVQ_UPDATE_URL", "https://127.0.0.1:9"); // nothing listens there
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(dir + "/KVQ-M", {"--simulate"});
    const QString logs = home + "/data/Korvanex/KVQ-M2_View/log";
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && !p.waitForFinished(20))
        if (!toItsEnd && !QDir(logs).entryList({"*.log"}, QDir::Files).isEmpty())
            break;
    if (p.state() == QProcess::NotRunning)
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    p.kill();
    p.waitForFinished();
    return -1;
}

// A hard link where the file system allows one (the program is large), else a copy.
bool linkOrCopy(const QString& from, const QString& to)
{
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ||
           QFile::copy(from, to);
}

bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next().mid(from.size());
        QDir().mkpath(QFileInfo(to + path).absolutePath());
        if (!linkOrCopy(from + path, to + path))
            return false;
    }
    return true;
}

} // namespace

// The staging folder, or a folder in it, leads out of the installation or
// is not the installation owner's: nothing there is emptied, changed or
// written, and a staging folder that is not ours refuses the update whole.
TEST(UpdaterProgram, NothingIsStagedOutsideTheInstallation)
{
    const auto linkTo = [](const QString& at, const QString& target) {
        return QDir().mkpath(QFileInfo(at).absolutePath()) && QFile::link(target, at);
    };
    const struct {
        const char* name;
        std::function<bool(const QString& staging, const QString& elsewhere)> arrange;
        const char* refused; // what the updater says, or null when it updates
    } cases[] = {
        {"the staging folder is a link",
         [&](const QString& staging, const QString& elsewhere) { return linkTo(staging, elsewhere); },
         "staging folder"},
        {"the staging folder is another user's",
         [](const QString& staging, const QString&) {
             return QDir().mkpath(staging) &&
                    ::chown(QFile::encodeName(staging).constData(), 65534, 65534) == 0;
         },
         "staging folder"},
        {"its download folder is a link",
         [&](const QString& staging, const QString& elsewhere) {
             return linkTo(staging + "/new", elsewhere);
         },
         "staging folder"},
        {"a folder below its download folder is a link",
         [&](const QString& staging, const QString& elsewhere) {
             return linkTo(staging + "/new/lib", elsewhere);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        if (QByteArray(c.name).contains("another user") && ::geteuid() != 0)
            continue; // only root can give a folder away
        Release r;
        QTemporaryDir elsewhere;
        ASSERT_TRUE(r.service.isValid());
        ASSERT_TRUE(r.publish(1017));
        ASSERT_TRUE(writeFile(elsewhere.path() + "/keep.txt", "keep"));
        ASSERT_TRUE(QFile::setPermissions(
            elsewhere.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
        const QFileDevice::Permissions before = QFileInfo(elsewhere.path()).permissions();
        ASSERT_TRUE(c.arrange(r.install.path() + "/.kvq-update", elsewhere.path())) << c.name;
        r.run();
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"keep.txt"})
            << c.name;
        EXPECT_EQ(readFile(elsewhere.path() + "/keep.txt"), QByteArray("keep")) << c.name;
        EXPECT_EQ(QFileInfo(elsewhere.path()).permissions(), before) << c.name;
        if (c.refused) {
            EXPECT_TRUE(r.stopped().contains(QLatin1String(c.refused)))
                << c.name << ": " << r.output.toStdString();
            EXPECT_EQ(readFile(r.install.path() + "/KVQ-M"), program("old")) << c.name;
            EXPECT_EQ(readFile(r.install.path() + "/lib/a.so"), QByteArray("old library")) << c.name;
            EXPECT_FALSE(QFile::exists(r.install.path() + "/lib/b.so")) << c.name;
            EXPECT_FALSE(QFile::exists(r.install.path() + "/started.txt")) << c.name;
        } else {
            EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.output.toStdString();
            EXPECT_EQ(differences(filesOf(r.install.path()), r.released()), "") << c.name;
        }
    }
}

// A path's own percent signs reach the message as they are.
TEST(UpdaterProgram, APathWithPercentSignsIsShownAsItIs)
{
    Release r;
    ASSERT_TRUE(r.service.isValid());
    const QString name = "/data/a%1b%2e.txt";
    ASSERT_TRUE(writeFile(r.next.path() + name, "percent"));
    ASSERT_TRUE(r.publish(1017));
    ASSERT_TRUE(r.service.fault(kArea + "/download" + name, "corrupt", 4));
    r.run();
    EXPECT_TRUE(r.stopped().contains(kArea.mid(1) + "/download" + name + " after 3 retries"))
        << r.output.toStdString();
    EXPECT_TRUE(r.isOld());
}

// Journals the updater did not write for this release are discarded, never
// obeyed: the installation is left as it is, not a file deleted or replaced.
TEST(UpdaterProgram, APlantedJournalIsDiscarded)
{
    const auto sha = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    const QByteArray notInTheRelease =
        "[{\"path\":\"/lib/a.so\",\"sha256\":\"" + sha("evil").toLatin1() + "\",\"hadOld\":false}]";
    const struct {
        const char* name;
        QByteArray journal;
        bool withManifest, editManifest;
    } cases[] = {
        {"a step that is not in the signed release", notInTheRelease, true, false},
        {"a manifest changed after signing to hold the step", notInTheRelease, true, true},
        {"a journal without its manifest", notInTheRelease, false, false},
        {"a journal that is not one", "{\"path\":", true, false},
    };
    for (const auto& c : cases) {
        Release r;
        ASSERT_TRUE(r.service.isValid());
        // The release on the service is the installation itself: nothing to do
        // but what the journal would make of it.
        QFile::remove(r.next.path() + "/lib/b.so");
        ASSERT_TRUE(writeFile(r.next.path() + "/KVQ-M", program("old"), true));
        ASSERT_TRUE(writeFile(r.next.path() + "/lib/a.so", "old library"));
        ASSERT_TRUE(r.publish(1016));
        const QString staging = r.install.path() + "/.kvq-update";
        ASSERT_TRUE(writeFile(staging + "/journal.json", c.journal));
        if (c.withManifest) {
            QByteArray manifest = readFile(r.service.folder() + kArea + "/hash.txt");
            if (c.editManifest) {
                QList<QByteArray> lines = manifest.split('\n');
                for (QByteArray& line : lines)
                    if (line.startsWith("/lib/a.so="))
                        line = "/lib/a.so=" + QByteArray(32, '0') + ' ' + sha("evil").toLatin1();
                manifest = lines.join('\n');
            }
            ASSERT_TRUE(writeFile(staging + "/manifest.txt", manifest));
            ASSERT_TRUE(QFile::copy(r.service.folder() + kArea + "/hash.txt.minisig",
                                    staging + "/manifest.txt.minisig"));
        }
        r.run();
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.output.toStdString();
        EXPECT_TRUE(r.isOld()) << c.name;
        EXPECT_FALSE(QFile::exists(r.install.path() + kJournal)) << c.name;
    }
}

// An interrupted swap whose journal has gone stale (the installation moved
// on to a newer release since): discarded, the newer files all stay.
TEST(UpdaterProgram, AStaleJournalIsDiscarded)
{
    Release r;
    ASSERT_TRUE(r.service.isValid());
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(writeFile(QStringLiteral("%1/data/f%2.txt").arg(r.next.path()).arg(i), "1017"));
    ASSERT_TRUE(r.publish(1017));
    ASSERT_TRUE(runUpdater(r.install.path(), 3));
    ASSERT_TRUE(QFile::exists(r.install.path() + kJournal)) << "the swap was not interrupted";
    QMap<QString, QByteArray> journal;
    for (const char* name : {"journal.json", "manifest.txt", "manifest.txt.minisig"})
        journal.insert(name, readFile(r.install.path() + "/.kvq-update/" + QLatin1String(name)));
    r.run();
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    ASSERT_TRUE(writeFile(r.next.path() + "/lib/a.so", "1018 library"));
    ASSERT_TRUE(r.publish(1018));
    r.output.clear();
    r.run();
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const QMap<QString, QByteArray> whole = filesOf(r.install.path());
    ASSERT_EQ(differences(whole, r.released()), "");
    for (auto it = journal.cbegin(); it != journal.cend(); ++it)
        ASSERT_TRUE(writeFile(r.install.path() + "/.kvq-update/" + it.key(), it.value()));
    r.output.clear();
    r.run();
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_EQ(differences(filesOf(r.install.path()), whole), "");
    EXPECT_FALSE(QFile::exists(r.install.path() + kJournal));
}

// A swap interrupted, then a newer release: the interrupted swap is settled
// before the newer release's changes are listed, so what is installed is the
// newer release, file for file, also where it went back to an older file.
TEST(UpdaterProgram, ANewerReleaseAfterAnInterruptedSwapIsInstalledWhole)
{
    Release r;
    ASSERT_TRUE(r.service.isValid());
    ASSERT_TRUE(writeFile(r.install.path() + "/zz.txt", "1016 zz"));
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(writeFile(QStringLiteral("%1/data/f%2.txt").arg(r.next.path()).arg(i), "1017"));
    ASSERT_TRUE(writeFile(r.next.path() + "/zz.txt", "1017 zz"));
    ASSERT_TRUE(r.publish(1017));
    ASSERT_TRUE(runUpdater(r.install.path(), 3));
    ASSERT_TRUE(QFile::exists(r.install.path() + kJournal)) << "the swap was not interrupted";
    ASSERT_EQ(readFile(r.install.path() + "/zz.txt"), QByteArray("1016 zz"));
    // The newer release takes back the last file the interrupted one changed.
    ASSERT_TRUE(writeFile(r.next.path() + "/zz.txt", "1016 zz"));
    ASSERT_TRUE(writeFile(r.next.path() + "/lib/a.so", "1018 library"));
    ASSERT_TRUE(r.publish(1018));
    r.run();
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_EQ(differences(filesOf(r.install.path()), r.released()), "");
    EXPECT_FALSE(QFileInfo::exists(r.install.path() + "/.kvq-update"));
}

namespace {

// The updater killed at each step of a swap of 401 files (and every other
// time the settling of it too), then the program
// started with the service out of reach: the installation is wholly old or
// wholly new, every file compared. `steps` empty: every step. (A run not
// killed ends by starting the program, which other tests cover.)
// In `old` beside the service of `r`: an installation of the real program
// with `files` data files, a release that changes them all published, and
// every file of it staged by an updater killed just before its journal.
void stageRealRelease(Release& r, const QString& old, int files)
{
    ASSERT_TRUE(r.service.isValid());
    const QString program = QStringLiteral(KVQ_OUTPUT_DIR "/KVQ-M");
    QDir().mkpath(old + "/data");
    ASSERT_TRUE(linkOrCopy(program, old + "/KVQ-M"));
    ASSERT_TRUE(QFile::copy(r.install.path() + "/update", old + "/update"));
    ASSERT_TRUE(writeFile(old + "/version", "1016\n"));
    QFile::remove(r.next.path() + "/KVQ-M");
    QDir(r.next.path() + "/lib").removeRecursively();
    ASSERT_TRUE(linkOrCopy(program, r.next.path() + "/KVQ-M"));
    for (int i = 0; i < files; ++i) {
        ASSERT_TRUE(
            writeFile(QStringLiteral("%1/data/f%2.txt").arg(old).arg(i), "old " + QByteArray::number(i)));
        ASSERT_TRUE(writeFile(QStringLiteral("%1/data/f%2.txt").arg(r.next.path()).arg(i),
                              "new " + QByteArray::number(i)));
    }
    ASSERT_TRUE(r.publish(1017));
    const QMap<QString, QByteArray> before = filesOf(old);
    ASSERT_TRUE(runUpdater(old, 0));
    ASSERT_FALSE(QFile::exists(old + kJournal));
    ASSERT_EQ(filesOf(old), before);
}

void killAtSteps(std::vector<int> steps)
{
    Release r;
    QTemporaryDir work;
    const QString old = work.path() + "/old";
    stageRealRelease(r, old, 400);
    if (testing::Test::HasFatalFailure())
        return;
    const QMap<QString, QByteArray> before = filesOf(old), after = r.released();
    const int renames = 2 * 401, last = renames + 1; // the journal, the renames, its removal
    if (steps.empty()) {
        for (int s = 0; s <= last; ++s)
            steps.push_back(s);
    }
    QElapsedTimer t;
    t.start();
    for (const int step : steps) {
        QTemporaryDir one(work.path() + "/step-XXXXXX");
        const QString dir = one.path() + "/install";
        ASSERT_TRUE(copyTree(old, dir));
        ASSERT_TRUE(runUpdater(dir, step)) << step;
        ASSERT_EQ(QFile::exists(dir + kJournal), step >= 1 && step <= last) << step;
        // Every other time the settling is killed as well, at its second rename.
        if (step % 2 == 1) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("KVQ_UPDATER_KILL_AT_STEP", "1");
            QProcess settle;
            settle.setProcessEnvironment(env);
            settle.start(dir + "/update", {"--settle", dir});
            ASSERT_TRUE(settle.waitForFinished(60000)) << step;
            EXPECT_EQ(settle.exitStatus() == QProcess::CrashExit, step < last) << step;
        }
        EXPECT_EQ(startProgram(dir, one.path() + "/home"), -1) << step << ": the program refused to start";
        const QMap<QString, QByteArray> now = filesOf(dir);
        EXPECT_TRUE(now == before || now == after) << "mixed after a kill at step " << step << ":\n"
                                                   << differences(now, after);
        EXPECT_FALSE(QFile::exists(dir + kJournal)) << step;
        // Every file was staged before the journal: from there on the swap goes forward.
        EXPECT_EQ(now == after, step >= 1) << step;
    }
    std::printf("killed at %zu steps of %d in %lld ms\n", steps.size(), last + 1, t.elapsed());
}

} // namespace

TEST(UpdaterProgram, AKillAtAnyStepOfTheSwapLeavesTheInstallationWholeOffline)
{
    // Edges and a spread between them; every step: the "slow" variant.
    if (qEnvironmentVariableIsSet("KVQ_UPDATER_EVERY_STEP"))
        killAtSteps({});
    else
        killAtSteps({0, 1, 2, 3, 4, 201, 400, 401, 402, 403, 600, 801, 802, 803});
}

// A swap that can go neither way (a file moved aside, then both it and its
// staged successor lost): the program does not run from that installation,
// it says why and ends; the journal stays for a later repair.
TEST(UpdaterProgram, AnInstallationThatCannotBeSettledIsNotRun)
{
    Release r;
    QTemporaryDir work;
    const QString dir = work.path() + "/install";
    stageRealRelease(r, dir, 3);
    if (testing::Test::HasFatalFailure())
        return;
    // Step 1 moves the first data file aside, step 2 would put its new one in.
    ASSERT_TRUE(runUpdater(dir, 2));
    ASSERT_FALSE(QFile::exists(dir + "/data/f0.txt"));
    ASSERT_TRUE(QFile::remove(dir + "/.kvq-update/old/data/f0.txt"));
    ASSERT_TRUE(QFile::remove(dir + "/.kvq-update/new/data/f0.txt"));
    const QMap<QString, QByteArray> left = filesOf(dir);
    EXPECT_EQ(startProgram(dir, work.path() + "/home", true), 1);
    EXPECT_EQ(filesOf(dir), left);
    EXPECT_TRUE(QFile::exists(dir + kJournal));
    QStringList logs = QDir(work.path() + "/home/data/Korvanex/KVQ-M2_View/log").entryList({"*.log"});
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(readFile(work.path() + "/home/data/Korvanex/KVQ-M2_View/log/" + logs.first())
                    .contains("left the installation mixed: An interrupted update can be neither finished "
                              "nor rolled back"));
}
