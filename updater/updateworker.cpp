/*
 * Runs the update in two queued steps on the worker's thread. load() settles any leftover swap,
 * downloads the hash manifest and checks its signature, and refuses older versions and entries
 * outside the installation; it then records which files differ and whether the installation can be
 * written. run() fetches each changed file into staging with retries, checks its digest and swaps
 * the whole set in. The two steps share m_basePath, m_manifest and m_changed, so run() works on
 * whatever the last load() found. Every outcome leaves as a signal: loaded or failed carry a
 * message, fileStarted and fileProgress report each file, and installed ends the run.
 */
#include "updater/updateworker.h"

#include "update/downloadclient.h"
#include "update/servicepath.h"
#include "updater/signature.h"

#include <QDebug>
#include <QFile>

#include <algorithm>

namespace kvq::updater {

using update::UpdateDownloadClient;

namespace {
// Attempts per file, counting the first one, so the failure message reports kAttempts - 1 = 3
// retries.
constexpr int kAttempts = 4;
}

UpdateWorker::UpdateWorker(QString installDir, int programVersion)
    : m_installer(std::move(installDir)), m_programVersion(programVersion)
{
    killAtStepFromEnvironment(&m_installer);
}

void UpdateWorker::load(const QString& middlePath, const QStringList& executables)
{
    m_basePath = update::normaliseServicePath(middlePath);
    // Cleared before any early return, so a failed load keeps no changed files from an earlier
    // one.
    m_changed.clear();
    QString error;
    // A swap an earlier run left behind is settled first, offline, so that
    // the change list below is taken from a whole installation.
    if (!m_installer.settle(&error)) {
        emit loaded(false, error, 0, false);
        return;
    }
    qInfo() << "Loading update hash:" << m_basePath + QStringLiteral("/hash.txt");
    QByteArray text, signature;
    if (!UpdateDownloadClient::downloadText(m_basePath + QStringLiteral("/hash.txt"), &text, &error) ||
        !UpdateDownloadClient::downloadText(m_basePath + QStringLiteral("/hash.txt.minisig"), &signature,
                                            &error)) {
        qWarning() << "Load update hash failed:" << error;
        emit loaded(false, QStringLiteral("Please try again after connecting to the Internet."), 0, false);
        return;
    }
    // The signature is checked over the raw text before parsing, so a text that fails it is never
    // parsed.
    if (!verifySignature(text, signature, builtInPublicKey(), &error)) {
        emit loaded(false, QStringLiteral("The update was refused: %1").arg(error), 0, false);
        return;
    }
    Manifest manifest;
    if (!parseManifest(text, &manifest, &error)) {
        emit loaded(false, QStringLiteral("The update was refused: %1").arg(error), 0, false);
        return;
    }
    // Refuses a downgrade against the newer of the running program's version and the installed
    // record. For example, a program at 12 with 14 installed refuses a manifest of 13; an equal
    // version passes.
    const int installed = std::max(m_programVersion, m_installer.installedVersion());
    if (manifest.version < installed) {
        emit loaded(false,
                    QStringLiteral("The update was refused: its version %1 is older than the installed %2.")
                        .arg(QString::number(manifest.version), QString::number(installed)),
                    0, false);
        return;
    }
    // Every entry must stay inside the installation and stay out of the updater's own
    // "/.kvq-update" area; a single bad entry refuses the whole manifest.
    for (const ManifestEntry& e : manifest.entries)
        if (!isConfinedPath(m_installer.installDir(), e.path) ||
            e.path.startsWith(QLatin1String("/.kvq-update"))) {
            emit loaded(
                false,
                QStringLiteral("The update was refused: it names a file outside the installation (%1).")
                    .arg(e.path),
                0, false);
            return;
        }
    m_manifest = {text, signature};
    m_changed = m_installer.changedFiles(manifest);
    // Write access is checked before anything is downloaded, so a read-only installation fails
    // here rather than partway through run().
    if (!m_installer.canReplace(m_changed, &error)) {
        emit loaded(false,
                    QStringLiteral("%1 This installation cannot be changed by this user; if it came with a "
                                   "package, update it with the system's package manager (apt).")
                        .arg(error),
                    0, false);
        return;
    }
    m_installer.setExecutables(executables + QStringList{QStringLiteral("/update")});
    bool needUpdateApp = false;
    for (const ManifestEntry& e : m_changed) {
        qInfo() << "Queued update file:" << e.path;
        // True when any changed path is one of the program's executables; the added "/update" is
        // not counted, because the caller's list is tested.
        needUpdateApp = needUpdateApp || executables.contains(e.path);
    }
    qInfo() << "Update hash loaded. version =" << manifest.version << "needUpdateApp =" << needUpdateApp
            << "downloadCount =" << m_changed.size();
    emit loaded(true, QString(), m_changed.size(), needUpdateApp);
}

void UpdateWorker::run()
{
    QString error;
    if (!m_installer.prepare(&error)) {
        emit failed(error);
        return;
    }
    for (int i = 0; i < m_changed.size(); ++i) {
        const ManifestEntry& e = m_changed[i];
        emit fileStarted(i);
        const QString request = m_basePath + QStringLiteral("/download") + e.path;
        const QString staged = m_installer.stagedPath(e.path);
        // A file an interrupted run already staged intact is not fetched again.
        bool done = m_installer.verifyStaged(e, &error);
        for (int attempt = 1; attempt <= kAttempts && !done; ++attempt) {
            int last = -1;
            const auto progress = [&](const update::DownloadProgress& p) {
                // Percent from bytes: 512 of 2048 gives 25. With no known total it reads 99 once
                // any bytes arrive and 0 before, and the clamp caps overshoot at 100.
                const int percent = p.total > 0 ? int(std::clamp<qint64>(p.received * 100 / p.total, 0, 100))
                                                : (p.received > 0 ? 99 : 0);
                // Emits only when the percent changes, so a file that arrives in many chunks does
                // not send a signal per chunk.
                if (percent != last) {
                    last = percent;
                    emit fileProgress(percent);
                }
            };
            // Each attempt starts by removing the staged file; the ".part" file is removed only on
            // a digest mismatch below.
            QFile::remove(staged);
            qInfo() << "Downloading update file:" << request << "attempt" << attempt << "/" << kAttempts;
            update::FileDigest digest;
            if (UpdateDownloadClient::downloadFile(request, staged, &error, progress, &m_cancel, &digest) ==
                0) {
                // Hashed as it streamed in; the swap checks the staged file once more.
                done = Installer::matches(e, digest, &error);
                if (!done) {
                    // A file that does not match never stays, nor do its bytes for a resume.
                    QFile::remove(staged);
                    QFile::remove(staged + QStringLiteral(".part"));
                }
            }
            // Checked after every attempt, whether it succeeded or not, so a cancel ends the run
            // even when the file has just finished.
            if (m_cancel) {
                emit failed(QStringLiteral("Update download canceled by user."));
                return;
            }
            if (!done)
                qWarning() << "Update file download attempt failed:" << error;
        }
        if (!done) {
            // After the last attempt fails, the staging is cleaned up and the run returns before
            // swap().
            m_installer.cleanUp();
            // One arg() for all: a path's own "%1" is never filled in again.
            emit failed(QStringLiteral("Failed to download %1 after %2 retries.\nReason: %3")
                            .arg(request, QString::number(kAttempts - 1), error));
            return;
        }
        // Sent for every file, including one found already staged, so the window shows each file
        // as complete.
        emit fileProgress(100);
    }
    // swap() runs once, over the whole set, and only after every changed file is staged and
    // verified.
    if (!m_installer.swap(m_changed, m_manifest, &error)) {
        emit failed(
            QStringLiteral("The update could not be installed; nothing was changed.\nReason: %1").arg(error));
        return;
    }
    qInfo() << "All update files installed.";
    emit installed();
}

} // namespace kvq::updater
