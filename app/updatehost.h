#pragma once

// The window host's update side: the program and firmware version checks,
// the firmware download and upgrade, and the launch of the updater. Every
// piece of network work runs on a worker of its own; this object lives on
// the GUI thread and only forwards requests and results.

#include "base/errorsink.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

// Writes the updater this program carries to `target` as an executable;
// false when it cannot. The update offer writes it beside the program, the
// start-up into a temporary folder to settle an interrupted swap.
bool writeCarriedUpdater(const QString& target);

namespace kvq::usb {
class ConnectDevice;
}
namespace kvq {
class SharedMemoryHelper;
}

namespace kvq::firmware {
class FirmwareUpgrader;
class ThreadDownload;
class VersionChecker;
} // namespace kvq::firmware

namespace kvq {

class UpdateHost : public QObject {
    Q_OBJECT

public:
    UpdateHost(kvq::usb::ConnectDevice* connector, kvq::ErrorSink* errors, const QString& dataDir,
               QString sharedKey, QObject* parent = nullptr);
    ~UpdateHost() override;

    void checkUpdate(int version, const QString& lan, bool isShowError);
    void checkFwUpdate(const QString& lan);
    // Remote: downloads `url` (checked against the checksum of the last
    // firmware check); local: upgrades from the file set before, once. The
    // image is checked whole before the meter is touched; a meter running
    // its application is then sent into its bootloader, and the image is
    // asked for again once it is back there.
    void fwUpdate(const QString& url, bool isLocal);
    void setFwUpdateFile(const QString& path) { m_localFile = path; }
    // A downloaded image: upgraded after it was checked once more against
    // the checksum it was downloaded for.
    void startFwUpdate(const QString& fileName);
    // A meter in its bootloader starts the application it holds.
    void leaveBootloader();
    // Writes the updater beside the program and starts it; the error text, or
    // empty when it runs (the program should then exit).
    QString updateApp();

signals:
    void sendCheckUpdateDate(int state, QString url, QJsonObject json);
    void sendHardwareCheckUpdateDate(int state, QString url, QJsonObject json);
    void sendFwUpdateSchedule(int schedule, int state);
    void sendDownloadSchedule(int schedule, QString msg, QString fileName);

    // To the workers (queued).
    void sendCheckUpdate(int version, QString lan, bool isShowError);
    void sendCheckHardwareUpdate(QString lan);
    void sendStartDownload(QString url, QString sha256);
    void sendStartFwUpdate(QString path, QString sha256);
    void sendLeaveBootloader();

private:
    kvq::firmware::VersionChecker* m_checker;
    kvq::firmware::ThreadDownload* m_downloader;
    kvq::firmware::FirmwareUpgrader* m_upgrader;
    QString m_sharedKey;
    QString m_localFile;
    QString m_remoteSha256; // of the firmware the last check offered
    // The download under way and the image the downloader checked, with
    // the checksum each was fetched for: the meter's restart into its
    // bootloader starts a new check, which must not change what the image
    // is held to.
    QString m_downloadSha256;
    QString m_downloaded;
    QString m_downloadedSha256;
};

} // namespace kvq
