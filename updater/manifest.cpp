/*
 * Reads the signed manifest's text into a version and a list of entries, and checks that a path
 * named by it stays inside the installation folder. isHex backs the parser's checksum checks, and
 * isConfinedPath first checks the path's text, then the file system. Neither function keeps state
 * between calls.
 */
#include "updater/manifest.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace kvq::updater {

namespace {
bool isHex(const QString& s, int length)
{
    // Only lower-case digits match, so callers lower-case the text before asking.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]+$"));
    return s.size() == length && hex.match(s).hasMatch();
}
} // namespace

bool isConfinedPath(const QString& installDir, const QString& path)
{
    // Only a path that starts with "/" and has no backslash gets past this check.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')))
        return false;
    const QStringList parts = path.mid(1).split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        for (const QChar c : part)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                return false;
    }
    // The deepest part that exists, resolved through links, must stay inside.
    const QString root = QFileInfo(installDir).canonicalFilePath();
    if (root.isEmpty())
        return false;
    QString probe = installDir + path;
    // A dangling link does not exist but still stops the walk, so it reaches the canonical check
    // below and is refused.
    while (!QFileInfo::exists(probe) && !QFileInfo(probe).isSymLink()) {
        probe = QFileInfo(probe).absolutePath();
        // Example: "/decoders/x.py" with no "decoders" folder walks up to installDir itself and is
        // accepted.
        if (probe.size() <= installDir.size())
            return true; // nothing of it exists yet: it is made inside
    }
    const QString real = QFileInfo(probe).canonicalFilePath();
    if (real.isEmpty())
        return false; // a dangling link
    // A deeper part that resolves to the root itself is a link back to the root, and it is
    // refused.
    return real == root ? probe.size() <= installDir.size() : real.startsWith(root + QLatin1Char('/'));
}

bool parseManifest(const QByteArray& text, Manifest* manifest, QString* error)
{
    // The result is built here and copied out only at the end, so `manifest` is left untouched by
    // any failure.
    Manifest m;
    bool haveVersion = false;
    QSet<QString> seen;
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    const QStringList lines = QString::fromUtf8(text).split(lineBreaks, Qt::SkipEmptyParts);
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        // Zero means an empty key, and -1 means there is no "=" at all.
        if (eq <= 0) {
            *error = QStringLiteral("Manifest line without a path: %1").arg(line);
            return false;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("version")) {
            bool ok = false;
            m.version = value.toInt(&ok);
            // A second "version" line fails here, even if its value repeats the first.
            if (!ok || m.version <= 0 || haveVersion) {
                *error = QStringLiteral("The manifest's version is not valid.");
                return false;
            }
            haveVersion = true;
            continue;
        }
        const QStringList sums = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A missing field turns into an empty string, which fails isHex. Fields after the second
        // are ignored.
        ManifestEntry e{key, sums.value(0).toLower(), sums.value(1).toLower()};
        if (!isHex(e.md5, 32) || !isHex(e.sha256, 64)) {
            *error = QStringLiteral("The manifest has no valid checksums for %1.").arg(key);
            return false;
        }
        if (seen.contains(key)) {
            *error = QStringLiteral("The manifest names %1 twice.").arg(key);
            return false;
        }
        seen.insert(key);
        m.entries.append(e);
    }
    if (!haveVersion) {
        *error = QStringLiteral("The manifest does not say its version.");
        return false;
    }
    *manifest = m;
    return true;
}

} // namespace kvq::updater
