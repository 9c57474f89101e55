/*
 * Connects the GUI-thread host to three workers (version checker, downloader, firmware upgrader):
 * requests leave as signals and results come back re-emitted under the host's own signals. A
 * firmware image's checksum is carried through three steps. The firmware check stores the checksum
 * it offers, fwUpdate fixes it for the download it starts, and a finished download records its
 * file with that checksum. startFwUpdate then flashes only that file with that checksum. updateApp
 * writes the carried updater beside the program and starts it detached, passing on the shared key
 * and the start arguments.
 */
#include "app/updatehost.h"

#include "base/logging.h"
#include "device/connectdevice.h"
#include "firmware/firmwareupgrader.h"
#include "firmware/threaddownload.h"
#include "firmware/versionchecker.h"
#include "updater/updatetarget.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

using kvq::UpdateHost;
using kvq::usb::ConnectDevice;

using kvq::firmware::FirmwareUpgrader;
using kvq::firmware::ThreadDownload;
using kvq::firmware::VersionChecker;

// The three workers are created without a parent and freed by the destructor; the connector is
// handed only to the upgrader.
kvq::UpdateHost::UpdateHost(ConnectDevice* connector, kvq::ErrorSink* errors, const QString& dataDir,
                            QString sharedKey, QObject* parent)
    : QObject(parent), m_checker(new VersionChecker), m_downloader(new ThreadDownload(dataDir)),
      m_upgrader(new FirmwareUpgrader(connector, errors)), m_sharedKey(std::move(sharedKey))
{
    connect(this, &kvq::UpdateHost::sendCheckUpdate, m_checker, &VersionChecker::checkSoftwareUpdate);
    connect(this, &kvq::UpdateHost::sendCheckHardwareUpdate, m_upgrader,
            &FirmwareUpgrader::checkHardwareUpdate);
    // A firmware check goes through the upgrader first, which then asks the checker.
    connect(m_upgrader, &FirmwareUpgrader::hardwareCheckRequested, m_checker,
            &VersionChecker::checkHardwareUpdate);
    connect(this, &kvq::UpdateHost::sendStartDownload, m_downloader, &ThreadDownload::downloadFirmware);
    connect(this, &kvq::UpdateHost::sendStartFwUpdate, m_upgrader, &FirmwareUpgrader::upgradeFirmware);
    connect(this, &kvq::UpdateHost::sendLeaveBootloader, m_upgrader, &FirmwareUpgrader::leaveBootloader);

    connect(m_checker, &VersionChecker::SendCheckUpdateDate, this, &kvq::UpdateHost::sendCheckUpdateDate);
    connect(m_checker, &VersionChecker::SendHardwareCheckUpdateDate, this,
            [this](int state, const QString& url, const QJsonObject& json) {
                // Only states 0 and 1 keep the offered checksum; any other state empties it, so a
                // download started after such a check carries an empty checksum.
                m_remoteSha256 =
                    state == 0 || state == 1 ? json.value(QStringLiteral("urlSha256")).toString() : QString();
                emit sendHardwareCheckUpdateDate(state, url, json);
            });
    connect(m_downloader, &ThreadDownload::SendDownloadSchedule, this,
            [this](int schedule, const QString& msg, const QString& fileName) {
                // Reports with an empty file name are progress only. A name marks the finished
                // image, which is paired with the checksum fixed when that download was requested.
                // A firmware check made meanwhile changes m_remoteSha256 but not this pair.
                if (!fileName.isEmpty()) {
                    m_downloaded = fileName;
                    m_downloadedSha256 = m_downloadSha256;
                }
                emit sendDownloadSchedule(schedule, msg, fileName);
            });
    connect(m_upgrader, &FirmwareUpgrader::SendFwUpdateSchedule, this,
            &kvq::UpdateHost::sendFwUpdateSchedule);
    // Progress from the connector itself reaches QML through the same signal as the upgrader's.
    connect(connector, &ConnectDevice::SendFwUpdateSchedule, this, &kvq::UpdateHost::sendFwUpdateSchedule);
}

kvq::UpdateHost::~UpdateHost()
{
    // The downloader and checker are deleted at once, while the upgrader is deleted later on its
    // own thread.
    delete m_downloader;
    delete m_checker;
    // The upgrader lives on the connector's thread and ends with it.
    m_upgrader->deleteLater();
}

void kvq::UpdateHost::checkUpdate(int version, const QString& lan, bool isShowError)
{
    emit sendCheckUpdate(version, lan, isShowError);
}

void kvq::UpdateHost::checkFwUpdate(const QString& lan)
{
    emit sendCheckHardwareUpdate(lan);
}

void kvq::UpdateHost::fwUpdate(const QString& url, bool isLocal)
{
    if (isLocal) {
        // The local path is used once: it is cleared whether or not it was set, so a second local
        // call without setFwUpdateFile does nothing.
        if (!m_localFile.isEmpty())
            emit sendStartFwUpdate(m_localFile, QString());
        m_localFile.clear();
    } else if (!url.isEmpty()) {
        // A snapshot of the last offer's checksum, so a check that arrives during the download
        // cannot change what the download is held to.
        m_downloadSha256 = m_remoteSha256;
        emit sendStartDownload(url, m_downloadSha256);
    }
}

void kvq::UpdateHost::leaveBootloader()
{
    emit sendLeaveBootloader();
}

void kvq::UpdateHost::startFwUpdate(const QString& fileName)
{
    // Only the image the downloader checked is flashed, and it is checked
    // again as it is read for the transfer.
    if (fileName.isEmpty() || fileName != m_downloaded)
        return;
    // Sends the checksum this file was downloaded for, not the latest offer's.
    emit sendStartFwUpdate(fileName, m_downloadedSha256);
}

bool writeCarriedUpdater(const QString& target)
{
    // QFile::copy does not overwrite an existing file, which is why updateApp removes an old
    // updater first. The permissions set here amount to mode 0755.
    return QFile::copy(QStringLiteral(":/resource/update/update"), target) &&
           QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
}

namespace {

// The arguments this program was started with, its path left out.
QStringList startArguments()
{
    // As they were given, with the toolkit's own options (-platform, -style)
    // that it has taken out of the application's list by now.
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        // For example, "prog\0-platform\0xcb\0" splits into "prog", "-platform", "xcb" and "", and
        // the loop keeps "-platform" and "xcb".
        const QList<QByteArray> all = cmdline.readAll().split('\0');
        QStringList out;
        // Every argument ends in a zero byte: the last piece is empty.
        for (int i = 1; i + 1 < all.size(); ++i)
            out << QFile::decodeName(all[i]);
        return out;
    }
    // Without a readable /proc, the toolkit's list is used, minus the program path.
    return QCoreApplication::arguments().mid(1);
}

} // namespace

QString kvq::UpdateHost::updateApp()
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString target = folder + QStringLiteral("/update");
    // A program folder that is not writable gets the package-manager message before anything is
    // touched.
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return tr("此安装由系统软件包管理，请用软件包管理器（apt）升级。");
    if (QFile::exists(target)) {
        // Owner write permission is added before the old updater is removed; if removal still
        // fails, nothing is started.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
        if (!QFile::remove(target))
            return tr("删除文件失败，请检查更新程序是否启动中。");
    }
    // The copy result is checked only at start time, so a failed copy and a failed start give the
    // same message.
    const bool copied = writeCarriedUpdater(target);
    QProcess process;
    process.setProgram(target);
    // The updater starts the new program with the arguments this one has.
    process.setArguments(kvq::updater::updaterArguments(QStringLiteral("KVQ-M2"), startArguments()));
    process.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The shared key reaches the updater only through this environment variable.
    env.insert(QStringLiteral("KVQ_SHARED_BLOCK"), m_sharedKey);
    process.setProcessEnvironment(env);
    // A detached start lets the updater outlive this program; an empty return tells the caller to
    // exit.
    if (!copied || !process.startDetached()) {
        kvq::writeLog(QStringLiteral("启动更新程序失败:%1").arg(target));
        return tr("权限不足，请以管理员权限启动后再试。");
    }
    kvq::writeLog(QStringLiteral("启动更新程序:%1").arg(target));
    return QString();
}
