/*
 * Fetches version files from the update service on this object's worker thread and turns them into
 * signals. Both checks fetch the text, parse it with parseVersionFile, and emit a state of 0 to 3.
 * A failed fetch only reaches the log, and the check then reports state 2.
 */
#include "firmware/versionchecker.h"

#include "base/logging.h"
#include "firmware/versionfile.h"
#include "update/downloadclient.h"

namespace kvq::firmware {

VersionChecker::VersionChecker()
{
    m_thread.start(this);
}

VersionChecker::~VersionChecker()
{
    m_thread.stop();
}

namespace {
// A version file of the service; a failure only reaches the log.
bool fetch(const QString& path, QByteArray* bytes)
{
    QString error;
    if (update::UpdateDownloadClient::downloadText(path, bytes, &error))
        return true;
    writeLog(QStringLiteral("检查更新错误:%1").arg(error));
    return false;
}
} // namespace

void VersionChecker::checkSoftwareUpdate(int version, const QString& lan, bool isShowError)
{
    writeLog(QStringLiteral("检查软件更新"));
    const QString path = softwareVersionPath(lan);
    QByteArray bytes;
    // A failed software fetch is reported only when isShowError is set; the hardware check always
    // reports it.
    if (!fetch(path, &bytes)) {
        if (isShowError)
            emit SendCheckUpdateDate(2, QString(), QJsonObject());
        return;
    }
    const VersionCheck r = parseVersionFile(QString::fromUtf8(bytes), path, version, CheckMode::Software);
    writeLog(QStringLiteral("检查软件更新完成"));
    // With isShowError the state is 0 or 1. Without it, only a newer version is reported, as state
    // 3; otherwise nothing is emitted.
    if (isShowError)
        emit SendCheckUpdateDate(r.newer ? 1 : 0, r.url, r.json);
    else if (r.newer)
        emit SendCheckUpdateDate(3, r.url, r.json);
}

void VersionChecker::checkHardwareUpdate(const QString& lan, int deviceType, int hwVersion, int fwVersion)
{
    writeLog(QStringLiteral("检查硬件更新"));
    const QString path = hardwareVersionPath(deviceType, hwVersion, lan);
    QByteArray bytes;
    if (!fetch(path, &bytes)) {
        emit SendHardwareCheckUpdateDate(2, QString(), QJsonObject());
        return;
    }
    const VersionCheck r = parseVersionFile(QString::fromUtf8(bytes), path, fwVersion, CheckMode::Hardware);
    writeLog(QStringLiteral("检查硬件更新完成"));
    // The JSON is copied to add urlSha256, the checksum that belongs with the returned url.
    QJsonObject json = r.json;
    json.insert(QStringLiteral("urlSha256"), r.sha256);
    emit SendHardwareCheckUpdateDate(r.newer ? 1 : 0, r.url, json);
}

} // namespace kvq::firmware
