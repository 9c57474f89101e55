/*
 * Reads minisign public keys and signatures and checks them with libsodium. Both formats are
 * base64 lines of fixed length, which decode checks. The first two bytes name the algorithm and
 * the next eight the key id. verifySignature checks the message signature first and then the
 * trusted comment's signature, both under the same key.
 */
#include "updater/signature.h"

#include "updatekey.h" // generated: kBuiltInPublicKey

#include <QList>

#include <sodium.h>

namespace kvq::updater {

namespace {

bool decode(const QByteArray& line, int size, QByteArray* out)
{
    const auto result =
        QByteArray::fromBase64Encoding(line.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // Strict decoding with an exact size: a line that is one byte short or long is refused just
    // like bad base64.
    if (!result || result.decoded.size() != size)
        return false;
    *out = result.decoded;
    return true;
}

bool fail(QString* error, const char* why)
{
    // The error is optional; the result alone tells the caller whether the check passed.
    if (error)
        *error = QString::fromLatin1(why);
    return false;
}

} // namespace

PublicKey parsePublicKey(const QByteArray& text)
{
    QByteArray line;
    // The last line that is neither empty nor a comment wins, so the base64 line can also be
    // passed alone.
    for (const QByteArray& l : text.split('\n'))
        if (!l.trimmed().isEmpty() && !l.startsWith("untrusted comment:"))
            line = l;
    QByteArray raw;
    // 42 bytes: the "Ed" tag, an 8-byte key id and a 32-byte key. On failure the key is empty, so
    // isValid() is false.
    if (!decode(line, 42, &raw) || raw.left(2) != "Ed")
        return {};
    return {raw.mid(2, 8), raw.mid(10, 32)};
}

PublicKey builtInPublicKey()
{
    return parsePublicKey(QByteArray(kBuiltInPublicKey));
}

bool verifySignature(const QByteArray& message, const QByteArray& signature, const PublicKey& key,
                     QString* error, QByteArray* trustedComment)
{
    if (!key.isValid())
        return fail(error, "No valid public key.");
    // sodium_init is safe to call again; it returns a negative value only when the library cannot
    // start.
    if (sodium_init() < 0)
        return fail(error, "The signature library did not start.");
    QList<QByteArray> lines = signature.split('\n');
    // Only the line ends go: the trusted comment is signed as it stands.
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    if (lines.size() < 4 || !lines[0].startsWith("untrusted comment:") ||
        !lines[2].startsWith("trusted comment: "))
        return fail(error, "The signature is not in minisign's format.");
    QByteArray sig, global;
    // The signature line holds 74 bytes (tag, key id and a 64-byte signature); the global
    // signature holds 64.
    if (!decode(lines[1], 74, &sig) || !decode(lines[3], 64, &global))
        return fail(error, "The signature is not in minisign's format.");
    const QByteArray algorithm = sig.left(2);
    if (algorithm != "Ed" && algorithm != "ED")
        return fail(error, "Unknown signature algorithm.");
    if (sig.mid(2, 8) != key.keyId)
        return fail(error, "The manifest was signed with another key.");
    const auto* pk = reinterpret_cast<const unsigned char*>(key.key.constData());
    const auto* s = reinterpret_cast<const unsigned char*>(sig.constData() + 10);
    int bad;
    // In the "ED" form the signed text is a 64-byte BLAKE2b hash of the message, not the message
    // itself.
    if (algorithm == "ED") {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.constData()),
                           size_t(message.size()), nullptr, 0);
        bad = crypto_sign_verify_detached(s, digest, sizeof digest, pk);
    } else {
        bad = crypto_sign_verify_detached(s, reinterpret_cast<const unsigned char*>(message.constData()),
                                          size_t(message.size()), pk);
    }
    if (bad)
        return fail(error, "The manifest's signature does not match it.");
    const QByteArray comment = lines[2].mid(int(qstrlen("trusted comment: ")));
    // The global signature covers the 64 signature bytes followed by the comment, so moving a
    // comment onto another signature fails.
    const QByteArray signedComment = sig.mid(10, 64) + comment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.constData()),
                                    reinterpret_cast<const unsigned char*>(signedComment.constData()),
                                    size_t(signedComment.size()), pk))
        return fail(error, "The signature's trusted comment was changed.");
    // The comment is handed out only once both signatures have passed.
    if (trustedComment)
        *trustedComment = comment;
    return true;
}

} // namespace kvq::updater
