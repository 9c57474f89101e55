/*
 * Tests the updater's core without a network. It covers minisign signature checks against the
 * built-in public key, manifest parsing, path confinement, and the Installer's staged swap.
 * Installation builds an old installation in a temporary folder with a signed manifest of four new
 * files. stage() calls prepare and writes the staged copies, after which swap must replace all of
 * them or none. The beforeStep hook can fail or stop the swap before a numbered step, and a fresh
 * Installer's settle then finishes or rolls back what was left.
 */
#include "updater/installer.h"
#include "updater/manifest.h"
#include "updater/signature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kvq::updater;

namespace {

// Creates the parent folders first, and is true only when every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing file reads as "<missing>", so it never equals any real content, including empty
    // content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString hex(QCryptographicHash::Algorithm a, const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, a).toHex());
}

// Path, MD5, then SHA-256, the order of a manifest line "path=md5 sha256".
ManifestEntry entryFor(const QString& path, const QByteArray& content)
{
    return {path, hex(QCryptographicHash::Md5, content), hex(QCryptographicHash::Sha256, content)};
}

// Signs `message` with minisign and a key of `dir` (made there when absent):
// the build's development key unless `otherKey`.
QByteArray sign(const QByteArray& message, const QString& dir, const QString& comment, bool otherKey = false)
{
    // The build's development secret key; with `otherKey`, a key pair is generated once in `dir`
    // without a password and reused.
    QString key = QStringLiteral(KVQ_UPDATE_SECRET_KEY);
    if (otherKey) {
        key = dir + "/other.key";
        if (!QFile::exists(key))
            QProcess::execute(QStringLiteral(KVQ_MINISIGN),
                              {"-G", "-W", "-p", dir + "/other.pub", "-s", key});
    }
    writeFile(dir + "/m.txt", message);
    // Removed first so that a failed signing returns "<missing>" rather than an earlier signature.
    QFile::remove(dir + "/m.txt.minisig");
    // -t sets the trusted comment, which verifySignature hands back through `comment`.
    QProcess::execute(QStringLiteral(KVQ_MINISIGN), {"-S", "-s", key, "-m", dir + "/m.txt", "-t", comment});
    return readFile(dir + "/m.txt.minisig");
}

} // namespace

TEST(UpdateSignature, OnlyTheBuiltInKeysSignatureOfTheSameBytesPasses)
{
    // An empty key means the build holds no development key, so nothing here could be signed.
    ASSERT_FALSE(QString::fromLatin1(KVQ_UPDATE_SECRET_KEY).isEmpty()) << "a release key was configured";
    QTemporaryDir dir;
    const QByteArray manifest = "version=1017\n/KVQ-M=aa bb\n";
    const QByteArray good = sign(manifest, dir.path(), "version 1017");
    const PublicKey key = builtInPublicKey();
    ASSERT_TRUE(key.isValid());
    QString error;
    QByteArray comment;
    EXPECT_TRUE(verifySignature(manifest, good, key, &error, &comment)) << error.toStdString();
    EXPECT_EQ(comment, QByteArray("version 1017"));

    QByteArray changedComment = good;
    changedComment.replace("version 1017", "version 9999");
    QByteArray flipped = good;
    // This is the 20th character after the first newline, inside the signature line. Toggling it
    // between 'A' and 'B' always changes it.
    const int at = flipped.indexOf('\n') + 20;
    flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
    const struct {
        const char* name;
        QByteArray message, signature;
    } cases[] = {
        {"another manifest", QByteArray("version=1017\n/KVQ-M=aa cc\n"), good},
        {"a changed trusted comment", manifest, changedComment},
        {"a damaged signature", manifest, flipped},
        {"another key", manifest, sign(manifest, dir.path(), "version 1017", true)},
        {"no signature", manifest, QByteArray()},
        {"garbage", manifest, QByteArray("untrusted comment: x\n!!!\ntrusted comment: y\n???\n")},
    };
    // Every case must fail: other bytes, an edited trusted comment, a damaged or foreign
    // signature, or none at all.
    for (const auto& c : cases)
        EXPECT_FALSE(verifySignature(c.message, c.signature, key, &error)) << c.name;
}

TEST(UpdateManifest, PathsMustStayInsideTheInstallation)
{
    QTemporaryDir install, outside;
    ASSERT_TRUE(QDir().mkpath(install.path() + "/decoders"));
    // "linked" is a folder link and "decoders/evil.py" a file link, both leading outside. A path
    // through either is refused even though it looks confined.
    ASSERT_TRUE(QFile::link(outside.path(), install.path() + "/linked"));
    ASSERT_TRUE(QFile::link(outside.path() + "/f", install.path() + "/decoders/evil.py"));
    const struct {
        const char* path;
        bool ok;
    } cases[] = {
        {"/KVQ-M", true},           {"/decoders/usb_power_delivery/pd.py", true},
        {"/new/folder/file", true}, {"KVQ-M", false},
        {"/../KVQ-M", false},       {"/a/../../etc/passwd", false},
        {"/a/./b", false},          {"//etc/passwd", false},
        {"/a\\..\\b", false},       {"/linked/x", false},
        {"/linked", false},         {"/decoders/evil.py", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isConfinedPath(install.path(), QString::fromUtf8(c.path)), c.ok) << c.path;

    // 32 and 64 characters, the hex lengths of an MD5 and a SHA-256 digest.
    const QString sums = QString(32, 'a') + ' ' + QString(64, 'b');
    Manifest m;
    QString error;
    // CR LF endings, blank lines and spaces around the path and '=' are all accepted.
    EXPECT_TRUE(parseManifest(("version=1017\r\n\r\n /KVQ-M = " + sums + "\n").toUtf8(), &m, &error))
        << error.toStdString();
    EXPECT_EQ(m.version, 1017);
    ASSERT_EQ(m.entries.size(), 1);
    EXPECT_EQ(m.entries[0].path, QStringLiteral("/KVQ-M"));
    // Refused: no version line, a non-numeric version, an entry without its SHA-256, and one path
    // listed twice.
    for (const QString& bad : {QString("/KVQ-M=" + sums), QString("version=x\n/KVQ-M=" + sums),
                               QString("version=2\n/KVQ-M=" + QString(32, 'a')),
                               QString("version=2\n/KVQ-M=" + sums + "\n/KVQ-M=" + sums)})
        EXPECT_FALSE(parseManifest(bad.toUtf8(), &m, &error)) << bad.toStdString();
}

namespace {

// Fields are built in order, so `dir` exists before `installer` is initialised from its path.
struct Installation {
    QTemporaryDir dir, keys;
    QVector<ManifestEntry> entries;
    SignedManifest manifest;
    Installer installer{dir.path()};

    Installation()
    {
        // Three of the four entries exist in old form; "/lib/b.so" is added by the update.
        writeFile(dir.path() + "/KVQ-M", "old program");
        writeFile(dir.path() + "/lib/a.so", "old library");
        writeFile(dir.path() + "/version", "1016");
        entries = {entryFor("/KVQ-M", "new program"), entryFor("/lib/a.so", "new library"),
                   entryFor("/lib/b.so", "added library"), entryFor("/version", "1017")};
        manifest.text = "version=1017\n";
        for (const ManifestEntry& e : entries)
            manifest.text += (e.path + '=' + e.md5 + ' ' + e.sha256 + '\n').toUtf8();
        // The manifest is signed with the development key, with keys kept apart from the
        // installation.
        manifest.signature = sign(manifest.text, keys.path(), "release 1017");
    }
    void stage()
    {
        QString error;
        ASSERT_TRUE(installer.prepare(&error)) << error.toStdString();
        writeFile(installer.stagedPath("/KVQ-M"), "new program");
        writeFile(installer.stagedPath("/lib/a.so"), "new library");
        writeFile(installer.stagedPath("/lib/b.so"), "added library");
        writeFile(installer.stagedPath("/version"), "1017");
    }
    // The staging folder is ".kvq-update" in the installation, and it is gone after a completed
    // swap.
    bool staging() const { return QFileInfo::exists(dir.path() + "/.kvq-update"); }
    bool isOld() const
    {
        return readFile(dir.path() + "/KVQ-M") == "old program" &&
               readFile(dir.path() + "/lib/a.so") == "old library" &&
               !QFile::exists(dir.path() + "/lib/b.so") && readFile(dir.path() + "/version") == "1016";
    }
    bool isNew() const
    {
        return readFile(dir.path() + "/KVQ-M") == "new program" &&
               readFile(dir.path() + "/lib/a.so") == "new library" &&
               readFile(dir.path() + "/lib/b.so") == "added library" &&
               readFile(dir.path() + "/version") == "1017";
    }
};

} // namespace

TEST(UpdateInstaller, SwapsEverythingOrNothing)
{
    {
        Installation i;
        i.stage();
        Manifest m{1017, i.entries};
        // All four entries differ from the installation, the new "/lib/b.so" among them, and the
        // version is read from the "version" file as 1016.
        EXPECT_EQ(i.installer.changedFiles(m).size(), 4);
        EXPECT_EQ(i.installer.installedVersion(), 1016);
        QString error;
        ASSERT_TRUE(i.installer.swap(i.entries, i.manifest, &error)) << error.toStdString();
        EXPECT_TRUE(i.isNew());
        EXPECT_FALSE(i.staging());
        EXPECT_TRUE(i.installer.changedFiles(m).isEmpty());
    }
    {
        // A staged file changed after its download: nothing is replaced.
        Installation i;
        i.stage();
        // The staged copy no longer matches its manifest hash, so swap refuses and names that
        // path.
        writeFile(i.installer.stagedPath("/lib/a.so"), "tampered");
        QString error;
        EXPECT_FALSE(i.installer.swap(i.entries, i.manifest, &error));
        EXPECT_TRUE(error.contains("/lib/a.so")) << error.toStdString();
        EXPECT_TRUE(i.isOld());
    }
    {
        // A file that cannot be replaced, whoever runs the updater: its name
        // is taken by a folder with something in it. All back.
        Installation i;
        i.stage();
        QFile::remove(i.dir.path() + "/version");
        // "version" becomes a folder with a file in it, so no rename can take its name.
        ASSERT_TRUE(writeFile(i.dir.path() + "/version/keep", "x"));
        QString error;
        EXPECT_FALSE(i.installer.swap(i.entries, i.manifest, &error));
        EXPECT_TRUE(error.contains("/version")) << error.toStdString();
        EXPECT_EQ(readFile(i.dir.path() + "/KVQ-M"), QByteArray("old program"));
        EXPECT_EQ(readFile(i.dir.path() + "/lib/a.so"), QByteArray("old library"));
        EXPECT_FALSE(QFile::exists(i.dir.path() + "/lib/b.so"));
        EXPECT_EQ(readFile(i.dir.path() + "/version/keep"), QByteArray("x"));
    }
    {
        // The third rename fails (its folder cannot take the new name): all back.
        Installation i;
        i.stage();
        int renames = 0;
        // Called with each step number before that step, and true lets the step run. Before step 3
        // the staged "/lib/a.so" is removed so that its rename fails.
        i.installer.beforeStep = [&](int n) {
            renames = n + 1;
            if (n == 3)
                QFile::remove(i.installer.stagedPath("/lib/a.so"));
            return true;
        };
        QString error;
        EXPECT_FALSE(i.installer.swap(i.entries, i.manifest, &error));
        // The swap reached at least step 3 before it failed and was undone.
        EXPECT_GE(renames, 4);
        EXPECT_TRUE(i.isOld()) << error.toStdString();
    }
}

// Killed before each possible step (0 the journal, 1..7 the renames, 8 the
// journal's removal): the next run finishes the swap; with a staged file gone
// meanwhile it rolls back instead. Either way the installation is never a mix.
TEST(UpdateInstaller, AnInterruptedSwapIsFinishedOrRolledBackByTheNextRun)
{
    // Four files, one of them new, make 3 renames aside and 4 renames in: steps 1 to 7, between
    // the journal at 0 and its removal at 8.
    for (int killAt = 0; killAt <= 8; ++killAt) {
        for (const bool loseStaged : {false, true}) {
            Installation i;
            i.stage();
            // Returning false stops the swap before step `killAt`, as a kill would leave it.
            i.installer.beforeStep = [killAt](int n) { return n < killAt; };
            QString error;
            EXPECT_FALSE(i.installer.swap(i.entries, i.manifest, &error));
            if (loseStaged)
                QFile::remove(i.dir.path() + "/.kvq-update/new/version");
            Installer rerun(i.dir.path());
            EXPECT_TRUE(rerun.settle(&error)) << killAt << " " << error.toStdString();
            // The last rename, step 7, puts "version" in, so from a stop at step 8 on it is
            // already there.
            const bool versionWasInPlace = killAt >= 8;
            if (killAt == 0 || (loseStaged && !versionWasInPlace))
                EXPECT_TRUE(i.isOld()) << killAt << " " << loseStaged;
            else
                EXPECT_TRUE(i.isNew()) << killAt << " " << loseStaged;
            // Without a journal nothing was moved; staged files may serve again.
            EXPECT_EQ(i.staging(), killAt == 0) << killAt;
        }
    }
}

TEST(UpdateInstaller, AnUnwritableInstallationIsRefusedBeforeAnyChange)
{
    // Root passes permission checks, so the refusal cannot be shown.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write anything";
    Installation i;
    i.stage();
    // "lib" loses its write permission, so nothing can be renamed into or out of it. It is
    // restored before the checks so the temporary folder can be removed.
    QFile::setPermissions(i.dir.path() + "/lib", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QString error;
    EXPECT_FALSE(i.installer.swap(i.entries, i.manifest, &error));
    QFile::setPermissions(i.dir.path() + "/lib",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(error.contains("no permission")) << error.toStdString();
    EXPECT_TRUE(i.isOld());
}
