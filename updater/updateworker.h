#pragma once

// The updater's work off its window's thread: fetching and checking the
// signed manifest, downloading the changed files into the staging folder and
// swapping them in. Requests arrive as queued calls, results leave as signals.

#include "updater/installer.h"
#include "updater/manifest.h"

#include <QObject>
#include <QString>

#include <atomic>

namespace kvq::updater {

class UpdateWorker : public QObject {
    Q_OBJECT

public:
    UpdateWorker(QString installDir, int programVersion);

    // From any thread: ends the run at its next piece.
    void cancel() { m_cancel = true; }

public slots:
    // Fetches "<middlePath>/hash.txt" and its signature and decides what to download.
    void load(const QString& middlePath, const QStringList& executables);
    // Downloads, verifies and installs what load() found changed.
    void run();

signals:
    void loaded(bool ok, const QString& message, int count, bool needUpdateApp);
    void fileStarted(int index);
    void fileProgress(int percent);
    void failed(const QString& message);
    void installed();

private:
    Installer m_installer;
    int m_programVersion;
    QString m_basePath;
    SignedManifest m_manifest;
    QVector<ManifestEntry> m_changed;
    std::atomic<bool> m_cancel{false};
};

} // namespace kvq::updater
