#pragma once

// Replaces files of an installation so that it is always either entirely old
// or entirely new. New files are staged and verified inside the installation
// (".kvq-update/new", same file system, so every move is one rename), a
// journal is written, then each old file is moved aside (".kvq-update/old")
// and its new one renamed into place. Any failure moves the old files back;
// an updater killed halfway leaves the journal, and the next run settles the
// swap from it before anything else: finished when every new file is staged
// intact, else rolled back. Settling needs no network: the journal carries
// the signed manifest it belongs to, and a journal that does not match it,
// or that no longer describes the installation, is discarded, never obeyed.
//
// Every name the installer creates, moves or deletes is reached through the
// installation folder's descriptor without following links (openat,
// renameat, unlinkat with O_NOFOLLOW), so no step leaves the installation;
// a staging folder that is not a real folder of the installation's owner
// refuses the update whole.

#include "update/filedigest.h"
#include "updater/manifest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace kvq::updater {

using update::digestFile;
using update::FileDigest;

// The manifest's text as the service signed it, with its minisign signature.
struct SignedManifest {
    QByteArray text, signature;
};

class Installer {
public:
    explicit Installer(QString installDir);
    ~Installer();
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    QString installDir() const { return m_dir; }
    // Where a new file is downloaded: a path through the staging folder's
    // descriptor, valid after prepare() until cleanUp().
    QString stagedPath(const QString& path) const;
    // The version of the installation (its file "version"), 0 when unknown.
    int installedVersion() const;

    // The entries whose installed file is missing or differs.
    QVector<ManifestEntry> changedFiles(const Manifest& manifest) const;

    // A swap an earlier run left behind: finished, rolled back, or its
    // journal discarded when it is not one to obey. False (with `error`) when
    // the staging folder is not ours or the swap can go neither way; the
    // installation must then not be updated or run.
    bool settle(QString* error);
    // Prepares the private staging folder (settling first). Files already
    // staged stay: the download keeps those that match the release.
    bool prepare(QString* error);
    // True when the staged file of `entry` matches both its digests.
    bool verifyStaged(const ManifestEntry& entry, QString* error) const;
    // True when `digest` is that of `entry`; `error` says which file if not.
    static bool matches(const ManifestEntry& entry, const FileDigest& digest, QString* error);
    // True when every target can be replaced by this user.
    bool canReplace(const QVector<ManifestEntry>& entries, QString* error) const;
    // Swaps the staged files in (all verified first), journalled with
    // `manifest`, which the entries come from. On failure the installation is
    // as before and `error` says what failed.
    bool swap(const QVector<ManifestEntry>& entries, const SignedManifest& manifest, QString* error);
    // Removes the staging folder.
    void cleanUp();

    // Files that must be executable when they are new (a replaced file keeps
    // the permissions of the one it replaces).
    void setExecutables(const QStringList& paths) { m_executables = paths; }

    // Called before each step of a swap or a settling (0: the journal is
    // written, then one per rename, last: the journal is removed) with its
    // number; false ends the work at once as if the process had been killed.
    std::function<bool(int)> beforeStep;

    struct Step {
        QString path, sha256;
        bool hadOld = false;
        QString oldSha256; // of the replaced file, when there was one
    };

private:
    bool openRoot(QString* error) const;
    bool openStaging(bool create, QString* error);
    bool step();
    bool writeJournal(const QVector<Step>& steps, const SignedManifest& manifest, QString* error);
    bool finishJournal();
    // Where a swap left one file.
    enum class State {
        Done,    // the new file is in place
        Pending, // the old file (or none) is in place
        Aside,   // the old file is moved aside and nothing is in place
        Lost,    // nothing is in place and the old file is not aside either
        Foreign, // something the journal did not put there
    };
    bool forward(const QVector<Step>& steps, const QVector<State>& states, QString* error);
    bool rollBack(const QVector<Step>& steps);

    QString m_dir;
    mutable int m_root = -1;
    int m_staging = -1;
    QStringList m_executables;
    int m_steps = 0;
    bool m_killed = false;
};

// KVQ_UPDATER_KILL_AT_STEP=N kills the process at step N of a swap or a
// settling, as a crash or a power cut would: for the tests of the swap.
void killAtStepFromEnvironment(Installer* installer);

} // namespace kvq::updater
