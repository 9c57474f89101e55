/*
 * Computes MD5 and SHA-256 together through two OpenSSL EVP contexts held behind a private State,
 * so the header needs no OpenSSL types. A StreamDigest is fed with add or addFile, then result
 * finalises both contexts, hex-encodes them and reinitialises them, so the same object can start a
 * new stream at once. digestFile wraps one whole-file pass and returns empty strings when the file
 * cannot be read.
 */
#include "update/filedigest.h"

#include <QByteArray>
#include <QFile>

#include <openssl/evp.h>

namespace kvq::update {

// OpenSSL's digests use the processor's SHA instructions where it has them:
// several times the speed of a portable SHA-256, which would otherwise set
// the pace of a download.
struct StreamDigest::State {
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    ~State()
    {
        EVP_MD_CTX_free(md5);
        EVP_MD_CTX_free(sha);
    }
};

StreamDigest::StreamDigest() : m(std::make_unique<State>())
{
    reset();
}

StreamDigest::~StreamDigest() = default;

void StreamDigest::reset()
{
    EVP_DigestInit_ex(m->md5, EVP_md5(), nullptr);
    EVP_DigestInit_ex(m->sha, EVP_sha256(), nullptr);
}

void StreamDigest::add(const char* data, qint64 size)
{
    EVP_DigestUpdate(m->md5, data, size_t(size));
    EVP_DigestUpdate(m->sha, data, size_t(size));
}

bool StreamDigest::addFile(const QString& path, qint64 limit)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    // With limit -1 the file's size at open time sets how many bytes to read; a read that ends
    // before that count returns false instead of a digest of part of the file.
    qint64 left = limit < 0 ? f.size() : limit;
    while (left > 0) {
        const qint64 n = f.read(buffer.data(), std::min<qint64>(buffer.size(), left));
        if (n <= 0)
            return false;
        add(buffer.constData(), n);
        left -= n;
    }
    return true;
}

FileDigest StreamDigest::result()
{
    unsigned char md5[EVP_MAX_MD_SIZE], sha[EVP_MAX_MD_SIZE];
    unsigned int md5Size = 0, shaSize = 0;
    EVP_DigestFinal_ex(m->md5, md5, &md5Size);
    EVP_DigestFinal_ex(m->sha, sha, &shaSize);
    reset();
    return {QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md5), int(md5Size)).toHex()),
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(sha), int(shaSize)).toHex())};
}

FileDigest digestFile(const QString& path)
{
    StreamDigest digest;
    if (!digest.addFile(path))
        return {};
    return digest.result();
}

} // namespace kvq::update
