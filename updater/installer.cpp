/*
 * Applies a release to an installation folder as a journaled swap that can be finished or undone
 * after a crash. prepare settles any journal left behind, then readies the private staging folder
 * whose "new" folder receives downloads. swap checks each staged file, writes the signed manifest
 * and then the journal, moves each old file into "old" and the new one into place. settle reads a
 * journal found later, works out per file where the swap stopped, and completes or rolls it back.
 * Below the installation, every access goes through descriptors and *at calls that never follow a
 * link.
 */
#include "updater/installer.h"

#include "base/wholefile.h"
#include "updater/signature.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kvq::updater {

namespace {

// Name of the staging folder directly inside the installation; it holds "new" (downloads), "old"
// (files moved aside), the manifest, its signature and the journal.
const char kStaging[] = ".kvq-update";
const char kJournal[] = "journal.json";
// The signed manifest the journal's steps come from, and its signature.
const char kManifest[] = "manifest.txt";
const char kSignature[] = "manifest.txt.minisig";
// Cap on any file read whole into memory here: 64 << 20 bytes, that is 64 MiB.
constexpr qint64 kMaxJournalBytes = 64 << 20;

// Owns one descriptor and closes it when reset, reassigned or destroyed; a move hands the
// descriptor over and leaves -1 behind, so no descriptor is closed twice.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// One path component only: empty, "." and ".." are refused, since they would name the folder
// itself or its parent.
bool isPlainName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

// Folder `name` below `dir`, never through a link; made first when `create`.
Fd openDir(int dir, const QByteArray& name, bool create, mode_t mode = 0755)
{
    if (!isPlainName(name))
        return Fd();
    // EEXIST is accepted so an existing folder is simply opened; O_NOFOLLOW below still refuses
    // the name if it is a link.
    if (create && ::mkdirat(dir, name.constData(), mode) != 0 && errno != EEXIST)
        return Fd();
    return Fd(::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder that holds `path` ("/a/b/c": a/b) below `root`, each part reached
// without following a link; `leaf` receives the last name.
Fd openParent(int root, const QString& path, bool create, QByteArray* leaf)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (root < 0 || parts.isEmpty())
        return Fd();
    // Starts from a duplicate of root so the loop can replace dir without closing the caller's
    // descriptor; one failed component leaves dir invalid and ends the loop.
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (int i = 0; i + 1 < parts.size() && dir.valid(); ++i)
        dir = openDir(dir.get(), QFile::encodeName(parts[i]), create);
    *leaf = QFile::encodeName(parts.last());
    // For "/a/b/c" the loop opens a and then b, and leaf is "c"; a last component of "." or ".."
    // gives an invalid result.
    return isPlainName(*leaf) ? std::move(dir) : Fd();
}

// A regular file below `root`, opened for reading without following a link.
Fd openFile(int root, const QString& path)
{
    QByteArray leaf;
    const Fd dir = openParent(root, path, false, &leaf);
    if (!dir.valid())
        return Fd();
    // O_NONBLOCK keeps the open from waiting on a FIFO placed under that name; fstat then refuses
    // anything but a regular file.
    Fd file(::openat(dir.get(), leaf.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fd();
    return file;
}

QByteArray readAll(int fd, qint64 limit)
{
    QByteArray bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error and a file longer than limit both give an empty result; only end of file (n
        // == 0) returns the bytes gathered.
        if (n <= 0 || bytes.size() + n > limit)
            return n == 0 ? bytes : QByteArray();
        bytes.append(buffer, int(n));
    }
}

// Digest of a file below root read through a descriptor that follows no link; a missing,
// non-regular or unreadable file gives empty fields, which differ from any non-empty checksum.
FileDigest digestAt(int root, const QString& path)
{
    const Fd file = openFile(root, path);
    if (!file.valid())
        return {};
    update::StreamDigest digest;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            return digest.result();
        digest.add(buffer.data(), n);
    }
}

bool existsAt(int root, const QString& path, struct stat* st = nullptr)
{
    QByteArray leaf;
    const Fd dir = openParent(root, path, false, &leaf);
    struct stat own;
    // AT_SYMLINK_NOFOLLOW makes a link count as existing, even one that points nowhere.
    return dir.valid() && ::fstatat(dir.get(), leaf.constData(), st ? st : &own, AT_SYMLINK_NOFOLLOW) == 0;
}

bool renameAt(int fromRoot, const QString& from, int toRoot, const QString& to)
{
    QByteArray fromLeaf, toLeaf;
    const Fd fromDir = openParent(fromRoot, from, false, &fromLeaf);
    // Only the destination's folders are created, so moving "/a/b" aside to "/old/a/b" builds
    // old/a on the way.
    const Fd toDir = openParent(toRoot, to, true, &toLeaf);
    return fromDir.valid() && toDir.valid() &&
           ::renameat(fromDir.get(), fromLeaf.constData(), toDir.get(), toLeaf.constData()) == 0;
}

bool unlinkAt(int root, const QString& path)
{
    QByteArray leaf;
    const Fd dir = openParent(root, path, false, &leaf);
    // A file already absent counts as removed, so a rollback repeated after a crash still succeeds
    // for it.
    return dir.valid() && (::unlinkat(dir.get(), leaf.constData(), 0) == 0 || errno == ENOENT);
}

// The names in the folder `dir`; `listed` says whether it could be read.
std::vector<QByteArray> namesIn(int dir, bool* listed = nullptr)
{
    std::vector<QByteArray> names;
    // fdopendir takes over its descriptor and closedir closes it, so it gets a duplicate and dir
    // stays open for the caller.
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
    if (listed)
        *listed = listing != nullptr;
    if (!listing) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    while (const dirent* e = ::readdir(listing))
        if (isPlainName(e->d_name))
            names.emplace_back(e->d_name);
    ::closedir(listing);
    return names;
}

// Declared ahead because clearFolder and removeTree call each other.
bool removeTree(int parent, const QByteArray& name);

// Empties the folder `dir`; links in it are removed, never followed.
bool clearFolder(int dir)
{
    bool listed = false;
    const std::vector<QByteArray> names = namesIn(dir, &listed);
    if (!listed)
        return false;
    bool ok = true;
    for (const QByteArray& name : names)
        ok = removeTree(dir, name) && ok;
    return ok;
}

bool removeTree(int parent, const QByteArray& name)
{
    struct stat st;
    if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // Links and other non-folders are unlinked themselves, so removal never descends through a
    // link.
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name.constData(), 0) == 0;
    const Fd dir = openDir(parent, name, false);
    return dir.valid() && clearFolder(dir.get()) && ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
}

// Keeps the folders and plain files below `dir` and removes anything else
// (links above all), so that writing by name below it stays inside.
void keepOnlyFilesAndFolders(int dir)
{
    for (const QByteArray& name : namesIn(dir)) {
        struct stat st;
        if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const Fd below = openDir(dir, name, false);
            if (below.valid())
                keepOnlyFilesAndFolders(below.get());
        } else if (!S_ISREG(st.st_mode)) {
            ::unlinkat(dir, name.constData(), 0);
        }
    }
}

// Staged copy of an installed path: "/a/b" is downloaded to "/new/a/b" inside the staging folder.
QString newPath(const QString& path)
{
    return QStringLiteral("/new") + path;
}

// Where the file being replaced is moved aside: "/a/b" goes to "/old/a/b" inside the staging
// folder.
QString oldPath(const QString& path)
{
    return QStringLiteral("/old") + path;
}

} // namespace

// m_root stays -1 when the folder cannot be opened; openRoot reports that to whoever needs it.
Installer::Installer(QString installDir) : m_dir(QDir::cleanPath(std::move(installDir)))
{
    // The installation's own path may pass through links (a folder moved
    // elsewhere); below it, nothing is ever followed.
    m_root = ::open(QFile::encodeName(m_dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

Installer::~Installer()
{
    if (m_staging >= 0)
        ::close(m_staging);
    if (m_root >= 0)
        ::close(m_root);
}

bool Installer::openRoot(QString* error) const
{
    if (m_root >= 0)
        return true;
    *error = QStringLiteral("Cannot open the installation folder %1.").arg(m_dir);
    return false;
}

// With create false and no staging folder it returns true but leaves m_staging at -1, which
// callers read as nothing staged.
bool Installer::openStaging(bool create, QString* error)
{
    if (m_staging >= 0)
        return true;
    if (!openRoot(error))
        return false;
    const QString where = m_dir + QLatin1Char('/') + QLatin1String(kStaging);
    struct stat root, st, opened;
    const bool found =
        ::fstat(m_root, &root) == 0 && ::fstatat(m_root, kStaging, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno == ENOENT && !create)
        return true; // nothing staged, nothing to settle
    if (!found) {
        if (errno != ENOENT || (::mkdirat(m_root, kStaging, 0700) != 0 && errno != EEXIST) ||
            ::fstatat(m_root, kStaging, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = QStringLiteral("Cannot open or create the staging folder %1: %2")
                         .arg(where, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // A link there would take every staged, moved and deleted file elsewhere.
    Fd dir;
    // Only a folder owned by the installation folder's owner is opened; anything else leaves dir
    // invalid and is refused below.
    if (S_ISDIR(st.st_mode) && st.st_uid == root.st_uid)
        dir = openDir(m_root, kStaging, false);
    // Device and inode of what was opened must equal what fstatat saw, so the name was not
    // replaced between the check and the open; fchmod 0700 then shuts other users out.
    if (!dir.valid() || ::fstat(dir.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino || ::fchmod(dir.get(), 0700) != 0) {
        *error = QStringLiteral("The update was refused: its staging folder %1 is not a real folder owned by "
                                "the installation's owner (a link, a file or another user's).")
                     .arg(where);
        return false;
    }
    // One updater at a time works in it: a program started meanwhile that
    // settles a journal waits for the swap under way instead of racing it.
    while (::flock(dir.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    // The lock is held as long as m_staging stays open; closing it in cleanUp or step releases it.
    m_staging = dir.release();
    return true;
}

// Gives a path string for code that takes names, not descriptors; it is valid only while m_staging
// is open.
QString Installer::stagedPath(const QString& path) const
{
    // Through the descriptor held: the folder checked is the folder written.
    return QStringLiteral("/proc/self/fd/") + QString::number(m_staging) + newPath(path);
}

int Installer::installedVersion() const
{
    // A missing or unreadable version file, or text that is not a number, gives version 0.
    const Fd file = openFile(m_root, QStringLiteral("/version"));
    return file.valid() ? readAll(file.get(), 4096).trimmed().toInt() : 0;
}

// Compares SHA-256 only; a missing installed file has an empty digest and so counts as changed for
// any non-empty checksum.
QVector<ManifestEntry> Installer::changedFiles(const Manifest& manifest) const
{
    QVector<ManifestEntry> changed;
    for (const ManifestEntry& e : manifest.entries)
        if (digestAt(m_root, e.path).sha256 != e.sha256)
            changed.append(e);
    return changed;
}

bool Installer::step()
{
    // Every action that changes files is preceded by step. beforeStep receives its ordinal,
    // counted from 0, and returning false behaves like a crash at that point: m_killed is set, the
    // lock is dropped, and callers stop without cleaning up, so the journal remains for settle.
    if (beforeStep && !beforeStep(m_steps++)) {
        // As a killed process would, it lets go of the staging folder.
        m_killed = true;
        if (m_staging >= 0)
            ::close(m_staging);
        m_staging = -1;
        return false;
    }
    return true;
}

namespace {

// The journal's steps, or false when it is not one to obey: not signed by the
// built-in key, or a step that is not an entry of its manifest.
bool readJournal(int staging, const QString& installDir, QVector<Installer::Step>* steps, int* version,
                 QString* why)
{
    const auto fileText = [staging](const char* name) {
        const Fd file = openFile(staging, QLatin1Char('/') + QLatin1String(name));
        return file.valid() ? readAll(file.get(), kMaxJournalBytes) : QByteArray();
    };
    const QByteArray manifestText = fileText(kManifest), signature = fileText(kSignature);
    // The signature is checked before anything in the journal is read, so steps can only name
    // paths and checksums of a signed release.
    if (!verifySignature(manifestText, signature, builtInPublicKey(), why))
        return false;
    Manifest manifest;
    if (!parseManifest(manifestText, &manifest, why))
        return false;
    QHash<QString, QString> expected;
    for (const ManifestEntry& e : manifest.entries)
        expected.insert(e.path, e.sha256);
    QJsonParseError parsed;
    const QJsonDocument doc = QJsonDocument::fromJson(fileText(kJournal), &parsed);
    if (parsed.error != QJsonParseError::NoError || !doc.isArray()) {
        *why = QStringLiteral("the journal cannot be read");
        return false;
    }
    static const QRegularExpression sha(QStringLiteral("^([0-9a-f]{64})?$"));
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        Installer::Step s{
            o.value(QStringLiteral("path")).toString(), o.value(QStringLiteral("sha256")).toString(),
            o.value(QStringLiteral("hadOld")).toBool(), o.value(QStringLiteral("oldSha256")).toString()};
        // expected.take removes each path once it is matched, so a journal naming a path twice
        // fails on the second; oldSha256 must be empty or 64 lower-case hex digits, and no step
        // may reach into the staging folder.
        if (!expected.contains(s.path) || expected.take(s.path) != s.sha256 ||
            !sha.match(s.oldSha256).hasMatch() || !isConfinedPath(installDir, s.path) ||
            s.path.startsWith(QLatin1Char('/') + QLatin1String(kStaging))) {
            *why = QStringLiteral("its step for %1 is not in the release it names").arg(s.path);
            return false;
        }
        steps->append(s);
    }
    *version = manifest.version;
    return true;
}

} // namespace

bool Installer::settle(QString* error)
{
    if (!openStaging(false, error))
        return false;
    // No staging folder exists, so there is nothing to settle.
    if (m_staging < 0)
        return true;
    struct stat st;
    if (::fstatat(m_staging, kJournal, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return true; // staged files without a journal: nothing was moved yet
    QVector<Step> steps;
    int version = 0;
    QString why;
    // Discarding removes the journal and the whole staging folder but reports success: a journal
    // that cannot be trusted leaves the installation as it is.
    const auto discard = [&] {
        qWarning().noquote() << "Update journal discarded:" << why;
        finishJournal();
        cleanUp();
        return true;
    };
    if (!readJournal(m_staging, m_dir, &steps, &version, &why))
        return discard();
    // A journal for an older release than the one installed is stale: with version 13 installed, a
    // journal from release 12 is dropped.
    if (installedVersion() > version) {
        why = QStringLiteral("the installation is newer than its release %1").arg(version);
        return discard();
    }
    // Each file is read once to tell where the swap left it.
    QVector<State> states;
    bool forwardOk = true;
    // Done: the new file is in place. Pending: nothing moved yet (the old file still there, or no
    // old file and no new one yet). Aside: the old file was moved into staging and the new one is
    // not in. Lost: the old file is gone from both places. Foreign: anything else, which discards
    // the journal instead of overwriting the file.
    for (const Step& s : steps) {
        const QString have = digestAt(m_root, s.path).sha256;
        State state = State::Foreign;
        if (have == s.sha256)
            state = State::Done;
        else if (!existsAt(m_root, s.path))
            state = !s.hadOld                                                    ? State::Pending
                    : digestAt(m_staging, oldPath(s.path)).sha256 == s.oldSha256 ? State::Aside
                                                                                 : State::Lost;
        else if (s.hadOld && have == s.oldSha256)
            state = State::Pending;
        if (state == State::Foreign) {
            why = QStringLiteral("%1 is neither the file it replaced nor the new one").arg(s.path);
            return discard();
        }
        // Finishing needs the staged copy of every file not yet done to be intact; if one is
        // missing or altered, the swap is rolled back instead.
        if (state != State::Done && digestAt(m_staging, newPath(s.path)).sha256 != s.sha256)
            forwardOk = false;
        states.append(state);
    }
    bool ok = forwardOk ? forward(steps, states, error) : false;
    // A simulated kill ends settle at once, leaving the journal for the next run.
    if (m_killed)
        return false;
    if (!ok)
        ok = rollBack(steps);
    if (m_killed)
        return false;
    if (!ok) {
        *error =
            QStringLiteral("An interrupted update can be neither finished nor rolled back in %1.").arg(m_dir);
        return false;
    }
    qInfo().noquote() << (forwardOk ? "An interrupted update was finished."
                                    : "An interrupted update was rolled back.");
    if (!finishJournal())
        return false;
    cleanUp();
    return true;
}

bool Installer::prepare(QString* error)
{
    // Settling first means new downloads never meet a half-applied release.
    if (!settle(error) || !openStaging(true, error))
        return false;
    // What a run before left aside is not ours to keep; staged files may stay.
    removeTree(m_staging, "old");
    removeTree(m_staging, kManifest);
    removeTree(m_staging, kSignature);
    const Fd staged = openDir(m_staging, "new", true);
    if (!staged.valid()) {
        *error = QStringLiteral("Cannot create the staging folder in %1.").arg(m_dir);
        return false;
    }
    // Downloads are written by name below it: nothing there may lead elsewhere.
    keepOnlyFilesAndFolders(staged.get());
    return true;
}

bool Installer::verifyStaged(const ManifestEntry& entry, QString* error) const
{
    return matches(entry, digestAt(m_staging, newPath(entry.path)), error);
}

// MD5 and SHA-256 must both match.
bool Installer::matches(const ManifestEntry& entry, const FileDigest& digest, QString* error)
{
    if (digest.sha256 == entry.sha256 && digest.md5 == entry.md5)
        return true;
    *error = QStringLiteral("%1 does not match the manifest's checksum.").arg(entry.path);
    return false;
}

bool Installer::canReplace(const QVector<ManifestEntry>& entries, QString* error) const
{
    if (!openRoot(error))
        return false;
    for (const ManifestEntry& e : entries) {
        const QString target = m_dir + e.path;
        // The deepest existing folder must take new names; an existing file
        // is replaced by rename, which needs its folder writable, not the file.
        const QStringList parts = e.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        Fd dir(::fcntl(m_root, F_DUPFD_CLOEXEC, 0));
        bool reached = true;
        // Walks the folders that exist on the path; at the first missing one, reached turns false
        // and dir stays at the deepest existing folder, whose write permission then decides, since
        // renameAt creates the rest.
        for (int i = 0; i + 1 < parts.size() && reached; ++i) {
            struct stat st;
            const QByteArray name = QFile::encodeName(parts[i]);
            // Any folder on the way that is a link or a file is refused.
            if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                reached = false;
            } else if (!S_ISDIR(st.st_mode)) {
                *error =
                    QStringLiteral("Cannot replace %1: a folder on its way is a link or a file.").arg(target);
                return false;
            } else {
                dir = openDir(dir.get(), name, false);
            }
        }
        struct stat st;
        // parts.value returns an empty name for an empty path instead of indexing out of range.
        const QByteArray leaf = QFile::encodeName(parts.value(parts.size() - 1));
        const bool exists =
            reached && dir.valid() && ::fstatat(dir.get(), leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        // A folder where the release has a file is never swapped away with
        // whatever it holds.
        if (exists && S_ISDIR(st.st_mode)) {
            *error = QStringLiteral("Cannot replace %1: it is a folder.").arg(target);
            return false;
        }
        // The folder must accept new names, and an existing regular file must also be writable
        // itself.
        if (!dir.valid() || ::faccessat(dir.get(), ".", W_OK, 0) != 0 ||
            (exists && S_ISREG(st.st_mode) && ::faccessat(dir.get(), leaf.constData(), W_OK, 0) != 0)) {
            *error = QStringLiteral("Cannot replace %1: no permission.").arg(target);
            return false;
        }
    }
    return true;
}

bool Installer::writeJournal(const QVector<Step>& steps, const SignedManifest& manifest, QString* error)
{
    QJsonArray list;
    for (const Step& s : steps)
        list.append(QJsonObject{{QStringLiteral("path"), s.path},
                                {QStringLiteral("sha256"), s.sha256},
                                {QStringLiteral("hadOld"), s.hadOld},
                                {QStringLiteral("oldSha256"), s.oldSha256}});
    // Files are written through the held staging descriptor by way of /proc/self/fd, so they land
    // in the folder that was checked and locked.
    const QString folder = QStringLiteral("/proc/self/fd/") + QString::number(m_staging) + QLatin1Char('/');
    // The manifest first: the journal's appearance is what commits the swap.
    const std::pair<const char*, QByteArray> files[] = {{kManifest, manifest.text},
                                                        {kSignature, manifest.signature},
                                                        {nullptr, QJsonDocument(list).toJson()}};
    for (const auto& [name, bytes] : files) {
        // step runs only before the journal: a kill before it leaves a manifest without a journal,
        // which settle treats as nothing moved.
        if (!name && !step())
            return false;
        WholeFile f(folder + QLatin1String(name ? name : kJournal));
        if (!f.open() || f.device()->write(bytes) != bytes.size() || !f.commit()) {
            *error = QStringLiteral("Cannot write the update journal in %1: %2").arg(m_dir, f.error());
            return false;
        }
    }
    return true;
}

// syncfs makes the renames in the installation's filesystem durable; then the journal is unlinked
// and fsync on the staging folder makes that removal durable. After this, settle finds no journal.
bool Installer::finishJournal()
{
    // Every rename must last before the journal that could undo it goes.
    ::syncfs(m_root);
    if (!step())
        return false;
    ::unlinkat(m_staging, kJournal, 0);
    ::fsync(m_staging);
    return true;
}

bool Installer::forward(const QVector<Step>& steps, const QVector<State>& states, QString* error)
{
    for (int i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (states[i] == State::Done)
            continue;
        // A Pending file that had an old version first has it renamed aside into old, then the new
        // file is renamed into place; an Aside file, or one with no old version, needs only the
        // second rename. A step precedes each rename, so a simulated kill can fall between them.
        const bool ok = (states[i] != State::Pending || !s.hadOld ||
                         (step() && renameAt(m_root, s.path, m_staging, oldPath(s.path)))) &&
                        step() && renameAt(m_staging, newPath(s.path), m_root, s.path);
        if (m_killed)
            return false;
        if (!ok) {
            *error = QStringLiteral("Cannot replace %1: %2")
                         .arg(m_dir + s.path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return true;
}

bool Installer::rollBack(const QVector<Step>& steps)
{
    bool ok = true;
    // Works backwards. An old file aside, with the new file or nothing in place, is moved back; a
    // new file that replaced nothing is deleted; a new file in place, or an old file gone, with
    // nothing aside to restore means that file is lost. Untouched files are left alone.
    for (int i = steps.size() - 1; i >= 0 && !m_killed; --i) {
        const Step& s = steps[i];
        const bool isNew = digestAt(m_root, s.path).sha256 == s.sha256;
        const bool oldAside = s.hadOld && digestAt(m_staging, oldPath(s.path)).sha256 == s.oldSha256 &&
                              existsAt(m_staging, oldPath(s.path));
        if (oldAside && (isNew || !existsAt(m_root, s.path)))
            ok = step() && renameAt(m_staging, oldPath(s.path), m_root, s.path) && ok;
        else if (isNew && !s.hadOld)
            ok = step() && unlinkAt(m_root, s.path) && ok;
        else if (isNew || (s.hadOld && !existsAt(m_root, s.path)))
            ok = false; // its old file is lost
    }
    return ok && !m_killed;
}

bool Installer::swap(const QVector<ManifestEntry>& entries, const SignedManifest& manifest, QString* error)
{
    if (!openStaging(false, error))
        return false;
    if (m_staging < 0) {
        *error = QStringLiteral("Nothing is staged in %1.").arg(m_dir);
        return false;
    }
    QVector<Step> steps;
    for (const ManifestEntry& e : entries) {
        if (!verifyStaged(e, error))
            return false;
        struct stat st;
        const bool hadOld = existsAt(m_root, e.path, &st);
        // existsAt also counts links and other non-files; for those, digestAt gives an empty old
        // checksum.
        steps.append({e.path, e.sha256, hadOld, hadOld ? digestAt(m_root, e.path).sha256 : QString()});
        // Downloads arrive as plain files: the permissions come from the
        // file replaced, and new programs are made executable.
        const Fd staged = openFile(m_staging, newPath(e.path));
        // A link or other non-file in place gives no permissions, and the staged file keeps its
        // own.
        if (hadOld && S_ISREG(st.st_mode))
            ::fchmod(staged.get(), st.st_mode & 0777);
        else if (!hadOld && m_executables.contains(e.path))
            ::fchmod(staged.get(), 0755);
    }
    if (!canReplace(entries, error))
        return false;
    // The step counter restarts so KVQ_UPDATER_KILL_AT_STEP counts from this swap's first write.
    m_steps = 0;
    m_killed = false;
    if (!writeJournal(steps, manifest, error)) {
        // After a simulated kill the staging folder stays as it is, as after a real crash.
        if (!m_killed)
            cleanUp();
        return false;
    }
    // A new swap starts with every file Pending.
    const QVector<State> pending(steps.size(), State::Pending);
    if (!forward(steps, pending, error)) {
        if (m_killed) {
            *error = QStringLiteral("The swap was interrupted.");
            return false;
        }
        // On a real failure the swap is undone at once; cleanUp runs only when both the rollback
        // and the journal removal succeed, otherwise the journal stays for settle.
        if (rollBack(steps) && finishJournal())
            cleanUp();
        return false;
    }
    if (!finishJournal()) {
        *error = QStringLiteral("The swap was interrupted.");
        return false;
    }
    cleanUp();
    return true;
}

void Installer::cleanUp()
{
    if (m_staging >= 0) {
        ::close(m_staging);
        m_staging = -1;
    }
    // Only a real folder of ours is emptied; a link there is left alone.
    struct stat st;
    if (m_root >= 0 && ::fstatat(m_root, kStaging, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        removeTree(m_root, kStaging);
}

// When KVQ_UPDATER_KILL_AT_STEP is set, the process kills itself with SIGKILL just before the step
// with that number, counted from 0, so each crash point of a swap or settle can be exercised.
void killAtStepFromEnvironment(Installer* installer)
{
    bool set = false;
    const int at = qEnvironmentVariableIntValue("KVQ_UPDATER_KILL_AT_STEP", &set);
    if (set)
        installer->beforeStep = [at](int step) {
            if (step == at)
                ::raise(SIGKILL);
            return true;
        };
}

} // namespace kvq::updater
