#pragma once

// Downloads the firmware image a version record names into the data folder's
// "download" folder, on a thread of its own, and keeps it only when it
// matches the SHA-256 published with the record.

#include "base/workerthread.h"

#include <QObject>
#include <QString>

#include <atomic>

namespace kvq::firmware {

class ThreadDownload : public QObject {
    Q_OBJECT

public:
    // `dataDir`: the program's data folder.
    explicit ThreadDownload(const QString& dataDir);
    ~ThreadDownload() override;

    QString downloadDir() const { return m_dir; }

public slots:
    // Ignored while a download runs.
    void downloadFirmware(const QString& url, const QString& sha256);

signals:
    // 0..99 while downloading, 100 at the end; fileName only after success.
    void SendDownloadSchedule(int schedule, QString msg, QString fileName);

private:
    kvq::WorkerThread m_thread{QStringLiteral("ThreadDownload")};
    QString m_dir;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_stop{false};
};

} // namespace kvq::firmware
