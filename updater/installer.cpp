#include "updater/installer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace kvq::updater {

Installer::Installer(QString installDir) : m_dir(QDir::cleanPath(std::move(installDir))) {}

QString Installer::workDir() const
{
    return m_dir + QStringLiteral("/.kvq-update");
}

QString Installer::stagedPath(const QString& path) const
{
    return workDir() + QStringLiteral("/new") + path;
}

QString Installer::journalPath() const
{
    return workDir() + QStringLiteral("/journal.json");
}

int Installer::installedVersion() const
{
    QFile f(m_dir + QStringLiteral("/version"));
    return f.open(QIODevice::ReadOnly) ? f.read(32).trimmed().toInt() : 0;
}

QVector<ManifestEntry> Installer::changedFiles(const Manifest& manifest) const
{
    QVector<ManifestEntry> changed;
    for (const ManifestEntry& e : manifest.entries)
        if (digestFile(m_dir + e.path).sha256 != e.sha256)
            changed.append(e);
    return changed;
}

bool Installer::prepare(QString* error)
{
    // A swap an earlier run left behind ends first; rolled back or finished,
    // the installation is whole again either way.
    QString interrupted;
    recover(&interrupted);
    cleanUp();
    if (!QDir().mkpath(workDir() + QStringLiteral("/new")) ||
        !QFile::setPermissions(workDir(),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        *error = QStringLiteral("Cannot create the staging folder in %1.").arg(m_dir);
        return false;
    }
    return true;
}

bool Installer::verifyStaged(const ManifestEntry& entry, QString* error) const
{
    return matches(entry, digestFile(stagedPath(entry.path)), error);
}

bool Installer::matches(const ManifestEntry& entry, const FileDigest& digest, QString* error)
{
    if (digest.sha256 == entry.sha256 && digest.md5 == entry.md5)
        return true;
    *error = QStringLiteral("%1 does not match the manifest's checksum.").arg(entry.path);
    return false;
}

bool Installer::canReplace(const QVector<ManifestEntry>& entries, QString* error) const
{
    const auto writable = [](const QString& path) {
        return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
    };
    for (const ManifestEntry& e : entries) {
        const QString target = m_dir + e.path;
        // The deepest existing folder must take new names; an existing file
        // is replaced by rename, which needs its folder writable, not the file.
        QString folder = QFileInfo(target).absolutePath();
        while (!QFileInfo::exists(folder))
            folder = QFileInfo(folder).absolutePath();
        // A folder where the release has a file is never swapped away with
        // whatever it holds.
        if (QFileInfo(target).isDir() && !QFileInfo(target).isSymLink()) {
            *error = QStringLiteral("Cannot replace %1: it is a folder.").arg(target);
            return false;
        }
        if (!writable(folder) || (QFileInfo::exists(target) && !writable(target))) {
            *error = QStringLiteral("Cannot replace %1: no permission.").arg(target);
            return false;
        }
    }
    return true;
}

bool Installer::rename(const QString& from, const QString& to)
{
    if (beforeRename && !beforeRename(m_renames++)) {
        m_killed = true;
        return false;
    }
    QDir().mkpath(QFileInfo(to).absolutePath());
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool Installer::writeJournal(const QVector<Step>& steps, QString* error) const
{
    QJsonArray list;
    for (const Step& s : steps)
        list.append(QJsonObject{{QStringLiteral("path"), s.path},
                                {QStringLiteral("sha256"), s.sha256},
                                {QStringLiteral("hadOld"), s.hadOld}});
    QSaveFile f(journalPath());
    if (f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(list).toJson()) > 0 && f.commit())
        return true;
    *error = QStringLiteral("Cannot write the update journal in %1.").arg(workDir());
    return false;
}

bool Installer::readJournal(QVector<Step>* steps) const
{
    QFile f(journalPath());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array()) {
        const QJsonObject o = v.toObject();
        const QString path = o.value(QStringLiteral("path")).toString();
        // The journal is ours, but it sits in a folder of the installation.
        if (!isConfinedPath(m_dir, path))
            continue;
        steps->append(
            {path, o.value(QStringLiteral("sha256")).toString(), o.value(QStringLiteral("hadOld")).toBool()});
    }
    return true;
}

void Installer::rollBack(const QVector<Step>& steps)
{
    for (int i = steps.size() - 1; i >= 0; --i) {
        const Step& s = steps[i];
        const QString target = m_dir + s.path;
        const QString old = workDir() + QStringLiteral("/old") + s.path;
        if (s.hadOld) {
            if (QFileInfo::exists(old))
                std::rename(QFile::encodeName(old).constData(), QFile::encodeName(target).constData());
        } else {
            QFile::remove(target);
        }
    }
}

bool Installer::swap(const QVector<ManifestEntry>& entries, QString* error)
{
    QVector<Step> steps;
    for (const ManifestEntry& e : entries) {
        if (!verifyStaged(e, error))
            return false;
        steps.append({e.path, e.sha256, QFileInfo::exists(m_dir + e.path)});
    }
    if (!canReplace(entries, error) || !writeJournal(steps, error))
        return false;
    // Downloads arrive as plain files: the permissions come from the file replaced.
    for (const Step& s : steps) {
        const QString target = m_dir + s.path;
        const QFileDevice::Permissions executable =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        if (s.hadOld)
            QFile::setPermissions(stagedPath(s.path), QFileInfo(target).permissions());
        else if (m_executables.contains(s.path))
            QFile::setPermissions(stagedPath(s.path), executable);
    }
    m_renames = 0;
    m_killed = false;
    for (int i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const QString target = m_dir + s.path;
        const bool ok = (!s.hadOld || rename(target, workDir() + QStringLiteral("/old") + s.path)) &&
                        rename(stagedPath(s.path), target);
        if (m_killed) {
            *error = QStringLiteral("The swap was interrupted.");
            return false;
        }
        if (!ok) {
            *error = QStringLiteral("Cannot replace %1: %2")
                         .arg(target, QString::fromLocal8Bit(std::strerror(errno)));
            rollBack(steps.mid(0, i + 1));
            QFile::remove(journalPath());
            return false;
        }
    }
    QFile::remove(journalPath());
    cleanUp();
    return true;
}

bool Installer::recover(QString* error)
{
    QVector<Step> steps;
    if (!readJournal(&steps))
        return true;
    // Forward when every file is either in place already or staged intact;
    // each file is read once to tell which.
    QVector<bool> inPlace;
    bool ok = true;
    for (const Step& s : steps) {
        inPlace.append(digestFile(m_dir + s.path).sha256 == s.sha256);
        if (!inPlace.last() && digestFile(stagedPath(s.path)).sha256 != s.sha256)
            ok = false;
    }
    for (int i = 0; ok && i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (inPlace[i])
            continue;
        const QString target = m_dir + s.path;
        const QString old = workDir() + QStringLiteral("/old") + s.path;
        if (s.hadOld && !QFileInfo::exists(old) && !rename(target, old))
            ok = false;
        else if (!rename(stagedPath(s.path), target))
            ok = false;
    }
    if (!ok) {
        rollBack(steps);
        *error = QStringLiteral("An interrupted update could not be finished; the old files were put back.");
    }
    QFile::remove(journalPath());
    cleanUp();
    return ok;
}

void Installer::cleanUp()
{
    QDir(workDir()).removeRecursively();
}

} // namespace kvq::updater
