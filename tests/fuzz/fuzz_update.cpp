// Fuzz target: what the updater takes from the network before it trusts a
// release. The first byte picks the reader: the manifest (with its paths
// checked against an installation that holds a link out of it), a minisign
// signature ("<.minisig text>\0<message>") under a fixed key, or a public
// key's text. An accepted manifest names only well-formed checksums, a path
// taken as confined lies inside the installation, and a signature that holds
// for a message holds for no other.
#include "fuzzsupport.h"
#include "updater/manifest.h"
#include "updater/signature.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace kvq::updater;
using kvqfuzz::check;

// The key whose signatures the seeds carry; its secret was thrown away.
const char kFuzzKey[] = "untrusted comment: minisign public key FFFDF1270B255F0F\n"
                        "RWQPXyULJ/H9/0GDzSf8lLwVbPhaIqYXNjg7ZDkaCKrD1f50pPDT0OJQ\n";

// An installation with a program, a folder and "out", a link to the root.
QString installation()
{
    static const QString dir = [] {
        const QString d = kvqfuzz::scratch() + QStringLiteral("/install");
        QDir().mkpath(d + QStringLiteral("/decoders"));
        kvqfuzz::writeFile(d + QStringLiteral("/KVQ-M"), "x", 1);
        QFile::link(QStringLiteral("/"), d + QStringLiteral("/out"));
        return d;
    }();
    return dir;
}

void manifest(const QByteArray& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]*$"));
    Manifest m;
    QString error;
    if (!parseManifest(text, &m, &error)) {
        check(!error.isEmpty());
        return;
    }
    check(m.version > 0);
    QSet<QString> paths;
    const QString dir = installation();
    for (const ManifestEntry& e : m.entries) {
        check(e.md5.size() == 32 && e.sha256.size() == 64);
        check(hex.match(e.md5).hasMatch() && hex.match(e.sha256).hasMatch());
        check(!paths.contains(e.path));
        paths.insert(e.path);
        if (isConfinedPath(dir, e.path)) {
            const QString resolved = QDir::cleanPath(dir + e.path);
            check(resolved.startsWith(dir + QLatin1Char('/')));
            check(resolved != dir + QStringLiteral("/out") &&
                  !resolved.startsWith(dir + QStringLiteral("/out/")));
        }
    }
}

void signature(const QByteArray& input)
{
    static const PublicKey key = parsePublicKey(kFuzzKey);
    check(key.isValid());
    const int split = input.indexOf('\0');
    const QByteArray sig = split < 0 ? input : input.left(split);
    const QByteArray message = split < 0 ? QByteArray() : input.mid(split + 1);
    QString error;
    QByteArray comment;
    if (!verifySignature(message, sig, key, &error, &comment)) {
        check(!error.isEmpty());
        return;
    }
    // The comment returned is the signed one, and the signature binds the message.
    check(sig.contains("trusted comment: " + comment));
    check(!verifySignature(message + 'x', sig, key));
    static const PublicKey other = parsePublicKey((QByteArray("Ed") + QByteArray(40, '\1')).toBase64());
    check(other.isValid() && !verifySignature(message, sig, other));
}

void publicKey(const QByteArray& text)
{
    const PublicKey key = parsePublicKey(text);
    check(key.isValid() || (key.keyId.isEmpty() && key.key.isEmpty()));
    if (key.isValid())
        check(!verifySignature("m", "untrusted comment: x\nAA\ntrusted comment: y\nAA\n", key));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    kvqfuzz::initQt();
    const QByteArray input(reinterpret_cast<const char*>(data + 1), int(size - 1));
    switch (data[0] % 3) {
    case 0:
        manifest(input);
        break;
    case 1:
        signature(input);
        break;
    default:
        publicKey(input);
        break;
    }
    return 0;
}
