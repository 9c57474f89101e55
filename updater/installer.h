#pragma once

// Replaces files of an installation so that it is always either entirely old
// or entirely new. New files are staged and verified inside the installation
// (".kvq-update/new", same file system, so every move is one rename), a
// journal is written, then each old file is moved aside (".kvq-update/old")
// and its new one renamed into place. Any failure moves the old files back;
// an updater killed halfway leaves the journal, and the next run finishes the
// swap from it (or, when a staged file went missing, rolls back).

#include "update/filedigest.h"
#include "updater/manifest.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace kvq::updater {

using update::digestFile;
using update::FileDigest;

class Installer {
public:
    explicit Installer(QString installDir);

    QString installDir() const { return m_dir; }
    QString workDir() const;                       // ".kvq-update", private to the user
    QString stagedPath(const QString& path) const; // where a new file is downloaded
    // The version of the installation (its file "version"), 0 when unknown.
    int installedVersion() const;

    // The entries whose installed file is missing or differs.
    QVector<ManifestEntry> changedFiles(const Manifest& manifest) const;

    // Prepares an empty private staging folder (after finishing or rolling
    // back a swap an earlier run left behind).
    bool prepare(QString* error);
    // True when the staged file of `entry` matches both its digests.
    bool verifyStaged(const ManifestEntry& entry, QString* error) const;
    // True when `digest` is that of `entry`; `error` says which file if not.
    static bool matches(const ManifestEntry& entry, const FileDigest& digest, QString* error);
    // True when every target can be replaced by this user.
    bool canReplace(const QVector<ManifestEntry>& entries, QString* error) const;
    // Swaps the staged files in (all verified first). On failure the
    // installation is as before and `error` says what failed.
    bool swap(const QVector<ManifestEntry>& entries, QString* error);
    // A swap that an earlier run began: finished, or rolled back. True when
    // there was none or it ended cleanly.
    bool recover(QString* error);
    // Removes the staging folder.
    void cleanUp();

    // Files that must be executable when they are new (a replaced file keeps
    // the permissions of the one it replaces).
    void setExecutables(const QStringList& paths) { m_executables = paths; }

    // For tests: called before each rename of a swap with its number; false
    // ends the swap at once as if the process had been killed.
    std::function<bool(int)> beforeRename;

private:
    struct Step {
        QString path, sha256;
        bool hadOld = false;
    };
    QString journalPath() const;
    bool writeJournal(const QVector<Step>& steps, QString* error) const;
    bool readJournal(QVector<Step>* steps) const;
    bool rename(const QString& from, const QString& to);
    void rollBack(const QVector<Step>& steps);

    QString m_dir;
    QStringList m_executables;
    int m_renames = 0;
    bool m_killed = false;
};

} // namespace kvq::updater
