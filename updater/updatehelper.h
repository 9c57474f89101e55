#pragma once

// The updater's object for its window (QML type "UpdateHelper"): asks the
// running program to quit, runs the update on a worker thread and, once the
// new files are in place, starts the updated program and ends. Everything
// that touches the network or the disk runs on the worker; the window only
// sees progress.

#include "updater/updatetarget.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QThread;
namespace kvq {
class SharedMemoryHelper;
}

namespace kvq::updater {

class UpdateWorker;

class UpdateHelper : public QObject {
    Q_OBJECT
    Q_PROPERTY(int needDownloadNum READ needDownloadNum NOTIFY needDownloadNumChanged)
    Q_PROPERTY(int isDownloadNum READ isDownloadNum NOTIFY isDownloadNumChanged)
    Q_PROPERTY(int downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)

public:
    explicit UpdateHelper(QObject* parent = nullptr);
    ~UpdateHelper() override;

    int needDownloadNum() const { return m_need; }
    int isDownloadNum() const { return m_index; }
    int downloadProgress() const { return m_progress; }

    // Loads the manifest for the program named by the command line; the
    // answer comes with loadFinished.
    Q_INVOKABLE void init();
    // Asks the running program to quit; mainAppRemoved says whether it did.
    Q_INVOKABLE void removeMainApp();
    Q_INVOKABLE void startDownload();
    Q_INVOKABLE void close();

signals:
    void needDownloadNumChanged();
    void isDownloadNumChanged();
    void downloadProgressChanged();
    void loadFinished(bool ok, const QString& message);
    void mainAppRemoved(bool ok);
    void downloadFailed(const QString& message);
    // Between the swap and the start of the new program (tests watch it).
    void startingProgram(const QString& path);

private:
    void setIndex(int index);
    void setProgress(int percent);
    void onInstalled();

    UpdateTarget m_target;
    QString m_installDir;
    QThread* m_thread;
    UpdateWorker* m_worker;
    std::unique_ptr<kvq::SharedMemoryHelper> m_shared;
    QTimer m_waitForQuit;
    int m_waited = 0;
    int m_need = 0, m_index = 0, m_progress = 0;
};

} // namespace kvq::updater
