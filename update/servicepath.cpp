/*
 * Reduces text from the service or a version file to forms the update code uses: a path below the
 * download area, a bare local file name, and a check that a URL is https with a host.
 * updateServers gives the base URLs in the order they are tried, or only the one named by
 * KVQ_UPDATE_URL when that is set.
 */
#include "update/servicepath.h"

#include <QUrl>

namespace kvq::update {

namespace {
const QString kDownloadPrefix = QStringLiteral("/api/files/download/");
}

QString normaliseServicePath(const QString& path)
{
    QString p = path.trimmed();
    if (p.isEmpty())
        return p;
    if (p.startsWith(QLatin1String("http://")) || p.startsWith(QLatin1String("https://"))) {
        const QUrl url(p);
        p = url.path(QUrl::FullyEncoded);
        if (url.hasQuery())
            p += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    }
    if (p.startsWith(kDownloadPrefix, Qt::CaseInsensitive))
        p = p.mid(kDownloadPrefix.size() - 1);
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    return p;
}

QString plainFileName(const QString& path)
{
    QString p = path.trimmed();
    const int query = p.indexOf(QLatin1Char('?'));
    if (query >= 0)
        p.truncate(query);
    const int cut = std::max(p.lastIndexOf(QLatin1Char('/')), p.lastIndexOf(QLatin1Char('\\')));
    // Decoding comes after the cut, so an encoded separator such as "%2F" ends up inside the name
    // and is refused by the checks below instead of splitting it.
    QString name = QUrl::fromPercentEncoding(p.mid(cut + 1).toUtf8());
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QString();
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QString();
    return name;
}

bool isSecureServiceUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QStringList updateServers()
{
    const QString mirror = qEnvironmentVariable("KVQ_UPDATE_URL").trimmed();
    if (!mirror.isEmpty()) {
        QString base = mirror;
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        return {base};
    }
    // Five by address first, so that a broken name service does not stop
    // updates; then two names in different domains.
    return {QStringLiteral("https://203.0.113.21"),
            QStringLiteral("https://203.0.113.22"),
            QStringLiteral("https://198.51.100.31"),
            QStringLiteral("https://198.51.100.32"),
            QStringLiteral("https://192.0.2.41"),
            QStringLiteral("https://update.kvq-m.example"),
            QStringLiteral("https://update.korvanex.example")};
}

} // namespace kvq::update
