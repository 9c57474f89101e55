#include "update/filedigest.h"

#include <QCryptographicHash>
#include <QFile>

namespace kvq::update {

FileDigest digestFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash md5(QCryptographicHash::Md5), sha(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (n == 0)
            break;
        md5.addData(buffer.constData(), int(n));
        sha.addData(buffer.constData(), int(n));
    }
    return {QString::fromLatin1(md5.result().toHex()), QString::fromLatin1(sha.result().toHex())};
}

} // namespace kvq::update
