// Updates end to end, under Xvfb. The harness lays out an installation of
// this version in a temporary folder (this very binary as its "KVQ-M", which
// drives the real window when started with --e2e-drive) and a local update
// service holding a signed release of the next version (KVQ-M-next) and a
// firmware image. The installed program then upgrades the emulated meter's
// firmware from the service and from a local ".kvq" file, is offered the
// program update, accepts it and exits; the updater replaces the changed
// files and starts the new program, which must report the next version.
#include "app/startup.h"
#include "base/sharedmemoryhelper.h"
#include "e2ehelpers.h"
#include "firmwareimage.h"
#include "localupdateservice.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <cstdio>
#include <utility>

using kvq::SharedMemoryHelper;

using e2e::fail;
using e2e::findItem;
using e2e::picture;

namespace {

bool copyTree(const QString& from, const QString& to)
{
    QFileInfo info(from);
    if (info.isFile()) {
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::remove(to);
        return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(from));
    }
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!copyTree(file, to + file.mid(from.size())))
            return false;
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ------------------------------------------------------------ the driver

// A local file picked in the firmware dialog, as its file dialog hands it over.
void choose(QObject* popup, const QString& file)
{
    QVariant ok;
    QMetaObject::invokeMethod(popup, "chooseFile", Q_RETURN_ARG(QVariant, ok),
                              Q_ARG(QVariant, QUrl::fromLocalFile(file).toString()));
    if (!ok.toBool())
        fail("a \".kvq\" file was refused by its name");
}

// Runs inside the installed program: the steps a user takes, one per tick.
int drive(int argc, char** argv, const QString& work)
{
    const QString localImage = work + QStringLiteral("/local-1.3.0.kvq");
    const QString brokenImage = work + QStringLiteral("/broken.kvq");
    return kvq::runMainProgram(
               argc, argv,
               [=](QObject* root) {
                   auto* poll = new QTimer(root);
                   poll->setInterval(100);
                   auto* since = new QElapsedTimer;
                   since->start();
                   auto stage = std::make_shared<int>(0);
                   // "升级完成" was on screen before the meter came back.
                   auto toldDone = std::make_shared<bool>(false);
                   QObject::connect(poll, &QTimer::timeout, root, [=]() {
                       const auto item = [&](const char* name) {
                           return findItem(root, QString::fromLatin1(name));
                       };
                       QQuickItem* head = item("headTools");
                       QQuickItem* popup = item("firmwarePopup");
                       const QVariantMap device = head ? head->property("device").toMap() : QVariantMap();
                       const bool inApplication = !device.isEmpty() && !device.value("isBoot").toBool();
                       const auto next = [&](int s) {
                           *stage = s;
                           since->restart();
                       };
                       const auto timedOut = [&](qint64 ms, const char* what) {
                           if (since->elapsed() < ms)
                               return false;
                           fail(what);
                           next(99);
                           return true;
                       };
                       switch (*stage) {
                       case 0: // connected: ask for the meter's firmware check
                           if (inApplication) {
                               QMetaObject::invokeMethod(root, "checkFwUpdate");
                               next(1);
                           } else {
                               timedOut(30000, "the emulated meter did not connect");
                           }
                           return;
                       case 1: // the dialog offers the service's firmware: upgrade from it
                           if (popup && popup->isVisible() && popup->property("isHardwareUpdate").toBool()) {
                               picture(root, QStringLiteral("firmware-offer-zh.png"));
                               QMetaObject::invokeMethod(root, "setLanguage",
                                                         Q_ARG(QString, QStringLiteral("en_US")));
                               next(10);
                           } else {
                               timedOut(20000, "no firmware offered by the service");
                           }
                           return;
                       case 10: // the same dialog in English, drawn in the new language by now
                           picture(root, QStringLiteral("firmware-offer-en.png"));
                           QMetaObject::invokeMethod(root, "setLanguage",
                                                     Q_ARG(QString, QStringLiteral("zh_CN")));
                           QMetaObject::invokeMethod(popup, "start");
                           next(2);
                           return;
                       case 2: // through the bootloader and back with the new version
                           if (QQuickItem* done = item("firmwareDone"); done && done->isVisible()) {
                               picture(root, QStringLiteral("firmware-done-zh.png"));
                               done->setVisible(false);
                               *toldDone = true;
                           }
                           if (inApplication &&
                               device.value("version").toString() == QLatin1String("V1.2.4")) {
                               if (!std::exchange(*toldDone, false))
                                   fail("the upgrade from the service was not announced when it finished");
                               std::printf("e2e-update: firmware V1.2.4 from the service after %lld ms\n",
                                           static_cast<long long>(since->elapsed()));
                               // A local file next: the dialog again, "本地", the file, upgrade.
                               QMetaObject::invokeMethod(root, "checkFwUpdate");
                               next(3);
                           } else {
                               timedOut(60000, "the meter did not come back with the service's firmware");
                           }
                           return;
                       case 3: // a broken local file first, then a sound one
                           if (popup && popup->isVisible()) {
                               popup->setProperty("remote", false);
                               choose(popup, brokenImage);
                               QMetaObject::invokeMethod(popup, "start");
                               next(30);
                           } else {
                               timedOut(20000, "the firmware dialog did not open again");
                           }
                           return;
                       case 30: // refused with its reason while the meter runs on, untouched
                           if (QQuickItem* box = item("errorBox"); box && box->isVisible()) {
                               if (!box->property("showText").toString().contains(QStringLiteral("文件异常")))
                                   fail("the broken file was refused for another reason");
                               picture(root, QStringLiteral("firmware-broken-zh.png"));
                               QMetaObject::invokeMethod(box, "finish", Q_ARG(QVariant, 1));
                               next(31);
                           } else {
                               timedOut(20000, "the broken firmware file was not refused");
                           }
                           return;
                       case 31:
                           if (since->elapsed() < 1500) // time enough for a meter sent away to leave
                               return;
                           if (!popup || !inApplication || popup->property("isUpdate").toBool()) {
                               fail("the broken file sent the meter into its bootloader");
                               next(99);
                               return;
                           }
                           choose(popup, localImage);
                           picture(root, QStringLiteral("firmware-local-zh.png"));
                           QMetaObject::invokeMethod(popup, "start");
                           next(4);
                           return;
                       case 4:
                           if (QQuickItem* done = item("firmwareDone"); done && done->isVisible()) {
                               done->setVisible(false);
                               *toldDone = true;
                           }
                           if (inApplication &&
                               device.value("version").toString() == QLatin1String("V1.3.0")) {
                               if (!std::exchange(*toldDone, false))
                                   fail("the upgrade from a local file was not announced when it finished");
                               std::printf("e2e-update: firmware V1.3.0 from a local file after %lld ms\n",
                                           static_cast<long long>(since->elapsed()));
                               if (popup)
                                   popup->setVisible(false);
                               QMetaObject::invokeMethod(root, "checkUpdate", Q_ARG(int, 1016),
                                                         Q_ARG(bool, true));
                               next(5);
                           } else {
                               timedOut(60000, "the meter did not come back with the local firmware");
                           }
                           return;
                       case 5: // the program's update offer: pictured, then accepted
                           if (QQuickItem* offer = item("updatePopup"); offer && offer->isVisible()) {
                               if (!offer->property("offered").toBool())
                                   fail("the update dialog does not offer the update");
                               picture(root, QStringLiteral("update-offer-zh.png"));
                               QMetaObject::invokeMethod(root, "setLanguage",
                                                         Q_ARG(QString, QStringLiteral("en_US")));
                               next(6);
                           } else {
                               timedOut(20000, "no update offered");
                           }
                           return;
                       case 6:
                           picture(root, QStringLiteral("update-offer-en.png"));
                           if (QQuickItem* button = item("updateButton"))
                               QMetaObject::invokeMethod(button, "clicked");
                           else
                               fail("no update button");
                           next(7);
                           return;
                       case 7: // the window closes by itself once the updater runs
                           timedOut(15000, "the program did not exit for the updater");
                           return;
                       default:
                           poll->stop();
                           QMetaObject::invokeMethod(root, "windowClose");
                       }
                   });
                   poll->start();
               }) == 0 &&
                   e2e::failures() == 0
               ? 0
               : 1;
}

// ------------------------------------------------------------ the harness

// The processes that run `program` (a canonical path).
QList<int> processesOf(const QString& program)
{
    QList<int> pids;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
        if (pid.toInt() > 0 && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == program)
            pids << pid.toInt();
    return pids;
}

// A process's arguments, its program left out.
QStringList argumentsOf(int pid)
{
    const QList<QByteArray> all = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
    QStringList out;
    for (int i = 1; i + 1 < all.size(); ++i)
        out << QFile::decodeName(all[i]);
    return out;
}

int harness(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    const QString install = work.path() + "/install", next = work.path() + "/next",
                  home = work.path() + "/home";
    const QString bin = QStringLiteral(KVQ_OUTPUT_DIR);
    // This version installed: the driver as its program, with what lies beside it.
    bool laidOut = copyTree(QCoreApplication::applicationFilePath(), install + "/KVQ-M") &&
                   copyTree(bin + "/fonts.rcc", install + "/fonts.rcc") &&
                   copyTree(bin + "/decoders", install + "/decoders") &&
                   writeFile(install + "/version", "1016\n");
    // The next version as it will be published.
    laidOut = laidOut && copyTree(bin + "/KVQ-M-next", next + "/KVQ-M") &&
              copyTree(bin + "/fonts.rcc", next + "/fonts.rcc") &&
              copyTree(bin + "/decoders", next + "/decoders") && copyTree(bin + "/update", next + "/update");
    laidOut = laidOut && writeFile(work.path() + "/service-1.2.4.kvq", firmwareImage(1, 24)) &&
              writeFile(work.path() + "/local-1.3.0.kvq", firmwareImage(1, 30)) &&
              writeFile(work.path() + "/broken.kvq", firmwareImage(1, 30).left(1000));
    if (!laidOut) {
        fail("could not lay out the installation");
        return 1;
    }
    LocalUpdateService service;
    if (!service.isValid()) {
        fail("the local update service did not start");
        return 1;
    }
    const auto release = [&](const QStringList& args) {
        return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                                 QStringList{QStringLiteral(KVQ_SOURCE_DIR "/tools/release"),
                                             service.folder(), QStringLiteral("--key"),
                                             QStringLiteral(KVQ_UPDATE_SECRET_KEY),
                                             QStringLiteral("--minisign"), QStringLiteral(KVQ_MINISIGN)} +
                                     args) == 0;
    };
    if (!release(
            {"--version", "1017", "--program", next, "--notes", "Faster <b>loading</b> & a safer updater"}) ||
        !release({"--firmware", work.path() + "/service-1.2.4.kvq", "--firmware-version", "124",
                  "--firmware-text", "1.2.4", "--notes", "Steadier PD sniffing"})) {
        fail("the release could not be published");
        return 1;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    // The simulation's block by name, handed on through the update, so that
    // the updated program can be asked to quit below.
    const QString block = "kvq_e2e_update_" + QUuid::createUuid().toString(QUuid::Id128);
    env.insert("KVQ_SHARED_BLOCK", block);
    QProcess driver;
    driver.setProcessEnvironment(env);
    driver.setProcessChannelMode(QProcess::ForwardedChannels);
    const QStringList arguments = {"--simulate", "--e2e-drive", work.path()};
    driver.start(install + "/KVQ-M", arguments);
    if (!driver.waitForFinished(300000)) {
        fail("the installed program did not finish");
        driver.kill();
        driver.waitForFinished();
    } else if (driver.exitCode() != 0) {
        fail("a step in the installed program failed");
    }

    // The updater replaces the program and starts the new one, which logs its version.
    QElapsedTimer t;
    t.start();
    const QByteArray nextProgram = readFile(next + "/KVQ-M");
    bool started = false;
    while (t.elapsed() < 120000 && !started) {
        QThread::msleep(200);
        QDirIterator logs(home, {"*.log", "*.txt"}, QDir::Files, QDirIterator::Subdirectories);
        while (logs.hasNext() && !started)
            started = readFile(logs.next())
                          .contains("AppVersion\xEF\xBC\x9A"
                                    "1.0.1.7");
    }
    std::printf("e2e-update: the new program %s after %lld ms\n",
                started ? "reported 1.0.1.7" : "did not start", static_cast<long long>(t.elapsed()));
    if (!started)
        fail("the updated program did not start and report 1.0.1.7");
    if (readFile(install + "/KVQ-M") != nextProgram)
        fail("the program file was not replaced");
    if (readFile(install + "/version") != "1017\n")
        fail("the installation's version file is not 1017");
    if (QFileInfo::exists(install + "/.kvq-update"))
        fail("the staging folder was left behind");
    const QString program = QFileInfo(install + "/KVQ-M").canonicalFilePath();
    const QList<int> running = processesOf(program);
    if (running.size() != 1 || argumentsOf(running.value(0)) != arguments)
        fail("the updated program was not started with the arguments of the old one");
    // The new program quits as it would for the next update; it simulates
    // as the old one did, with the block of a simulation.
    SharedMemoryHelper shared(block);
    t.restart();
    while (shared.runningInstances() == 0 && t.elapsed() < 20000)
        QThread::msleep(100); // it registers once its window exists
    if (shared.runningInstances() == 0)
        fail("the updated program is not in the block the old one handed on");
    shared.requestQuit();
    t.restart();
    while (shared.runningInstances() > 0 && t.elapsed() < 20000)
        QThread::msleep(100);
    if (shared.runningInstances() > 0) {
        fail("the updated program did not quit when asked");
        // It would hold the test's output open: it goes all the same.
        for (const int pid : processesOf(program))
            ::kill(pid, SIGKILL);
    }
    return e2e::finish();
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--e2e-drive") == 0)
            return drive(argc, argv, QString::fromLocal8Bit(argv[i + 1]));
    return harness(argc, argv);
}
