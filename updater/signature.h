#pragma once

// Detached Ed25519 signatures in minisign's format, checked with libsodium:
// the release tool signs the update manifest with the `minisign` command and
// the updater accepts a manifest only under a signature of the key built
// into it (both the legacy and the pre-hashed form of minisign).

#include <QByteArray>
#include <QString>

namespace kvq::updater {

struct PublicKey {
    QByteArray keyId; // 8 bytes
    QByteArray key;   // 32 bytes
    bool isValid() const { return keyId.size() == 8 && key.size() == 32; }
};

// The key from a minisign public key file's text (or its base64 line alone).
PublicKey parsePublicKey(const QByteArray& text);

// The key the program trusts, fixed at build time.
PublicKey builtInPublicKey();

// True when `signature` (the text of a ".minisig" file) is a valid signature
// of `message` by `key`, its trusted comment included. `error` says why not.
bool verifySignature(const QByteArray& message, const QByteArray& signature, const PublicKey& key,
                     QString* error = nullptr, QByteArray* trustedComment = nullptr);

} // namespace kvq::updater
