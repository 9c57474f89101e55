/*
 * Downloads the firmware image that a version record names into the download folder, on the worker
 * thread started in the constructor. The m_busy flag lets only one download run at a time; every
 * exit from downloadFirmware goes through the finish lambda, which clears the flag, logs, and
 * emits schedule 100. The file is kept only when its digest, taken while downloading, equals the
 * published SHA-256.
 */
#include "firmware/threaddownload.h"

#include "base/logging.h"
#include "update/downloadclient.h"
#include "update/filedigest.h"
#include "update/servicepath.h"

#include <QDir>
#include <QFile>

#include <cmath>

namespace kvq::firmware {

ThreadDownload::ThreadDownload(const QString& dataDir)
{
    // Chopping one trailing slash makes "/data/" and "/data" both give "/data/download/".
    QString dir = dataDir;
    if (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    m_dir = dir + QStringLiteral("/download/");
    m_thread.start(this);
}

ThreadDownload::~ThreadDownload()
{
    // m_stop is raised before the thread stops; downloadFile is handed a pointer to it.
    m_stop = true;
    m_thread.stop();
}

void ThreadDownload::downloadFirmware(const QString& url, const QString& sha256)
{
    // exchange returns the previous value, so a call made while a download runs returns at once
    // and emits nothing.
    if (m_busy.exchange(true))
        return;
    // Every outcome ends with schedule 100. The file name stays empty on every path except
    // success.
    const auto finish = [this](const QString& log, const char* message, const QString& file) {
        m_busy = false;
        if (!log.isEmpty())
            kvq::writeLog(log);
        emit SendDownloadSchedule(100, tr(message), file);
    };
    // Only a plain name from the service is used, inside our own folder.
    const QString name = kvq::update::plainFileName(kvq::update::normaliseServicePath(url));
    if (name.isEmpty() || !QDir().mkpath(m_dir)) {
        finish(QStringLiteral("    访问服务器出错:%1").arg(url), QT_TR_NOOP("访问云端服务器出错。"),
               QString());
        return;
    }
    // Without a published checksum the image cannot be told from a forged one.
    if (sha256.size() != 64) {
        finish(QStringLiteral("    固件缺少校验值:%1").arg(url),
               QT_TR_NOOP("云端固件缺少校验值，已拒绝使用。"), QString());
        return;
    }
    const QString localPath = m_dir + name;
    QString error;
    int last = -1;
    kvq::update::FileDigest digest;
    const int result = kvq::update::UpdateDownloadClient::downloadFile(
        url, localPath, &error,
        [&](const kvq::update::DownloadProgress& p) {
            // A total below 1 means the size is unknown, so no progress is emitted.
            if (p.total < 1)
                return;
            // Example: 512 of 1000 bytes gives 51.2, floored to 51. The cap of 99 leaves 100 to
            // finish alone.
            const int percent = std::min(99, int(std::floor(double(p.received) / double(p.total) * 100.0)));
            if (percent != last) {
                last = percent;
                emit SendDownloadSchedule(percent, tr("正在下载固件。"), QString());
            }
        },
        &m_stop, &digest);
    if (result != 0) {
        finish(QStringLiteral("    访问服务器出错:%1").arg(error), QT_TR_NOOP("访问云端服务器出错。"),
               QString());
        return;
    }
    if (digest.sha256 != sha256.toLower()) {
        // The mismatching file is deleted before the failure is reported, so no unverified image
        // stays in the folder.
        QFile::remove(localPath);
        finish(QStringLiteral("    固件校验失败:%1").arg(localPath),
               QT_TR_NOOP("固件校验失败，已删除下载的文件。"), QString());
        return;
    }
    finish(QString(), QT_TR_NOOP("固件下载到本地完成。"), localPath);
}

} // namespace kvq::firmware
