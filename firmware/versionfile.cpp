/*
 * Builds the service paths of version files and parses their records. Each record has a version
 * line, an info block and a url block, optionally followed right away by a sha256 line.
 * parseVersionFile walks every record and collects those at or above compareVersion into parallel
 * JSON arrays. It also takes the url and checksum of the first such record.
 */
#include "firmware/versionfile.h"

#include "update/servicepath.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace kvq::firmware {

namespace {
// Example: "a/" or "a" joined with "b" both give "a/b". An empty folder gives "/b".
QString join(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}
} // namespace

QString softwareVersionPath(const QString& lan)
{
    return join(QStringLiteral("/2026/KVQ_M"), QStringLiteral("Version_") + lan + QStringLiteral(".txt"));
}

QString hardwareVersionPath(int deviceType, int hwVersion, const QString& lan)
{
    // Types 2 and 0x30A use the fixed "10" in the file name whatever hwVersion is. Only 0x30B goes
    // to the M0 folder; every other type goes to M2.
    if (deviceType == 2 || deviceType == 0x30A)
        return join(QStringLiteral("/2026/KVQ_M/M2"), QStringLiteral("Version_Hardware_10_") + lan + ".txt");
    // Example: hwVersion 12 and lan "en" give "Version_Hardware_12_en.txt".
    const QString name = QStringLiteral("Version_Hardware_%1_%2.txt").arg(hwVersion).arg(lan);
    return join(deviceType == 0x30B ? QStringLiteral("/2026/KVQ_M/M0") : QStringLiteral("/2026/KVQ_M/M2"),
                name);
}

QString resolveUpdatePath(const QString& text, const QString& versionFilePath)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QString();
    // Full URLs and root paths go through normaliseServicePath. Any other text is taken relative
    // to the version file's folder: "/a/b/Version.txt" with "fw.kvq" gives "/a/b/fw.kvq".
    if (t.startsWith(QLatin1String("http://")) || t.startsWith(QLatin1String("https://")) ||
        t.startsWith(QLatin1Char('/')))
        return update::normaliseServicePath(t);
    const int slash = versionFilePath.lastIndexOf(QLatin1Char('/'));
    return join(slash >= 0 ? versionFilePath.left(slash) : QString(), t);
}

VersionCheck parseVersionFile(const QString& text, const QString& path, int compareVersion, CheckMode mode)
{
    // The groups are the number (digits and semicolons), the version, the date, the notes, and the
    // url text. The lazy groups stop at the first closing "##" or "##urlend##" line.
    static const QRegularExpression record(
        QStringLiteral("##version##([0-9\\;]+)##([0-9\\.]+)##([0-9\\.]+)##\\r?\\n##info##\\r?\\n((?:.|\\r?"
                       "\\n)*?)\\r?\\n##\\r?\\n"
                       "##url##\\r?\\n((?:.|\\r?\\n)*?)\\r?\\n##urlend##"));
    // The image's checksum, published right after its record's location.
    static const QRegularExpression checksum(QStringLiteral("^\\r?\\n##sha256##([0-9a-fA-F]{64})##"));
    struct Entry {
        int number = -1;
        QString version, date, notes, url, sha256;
    };
    Entry newest;
    QJsonArray versions, dates, texts, sums;
    const auto list = [&](const Entry& e) {
        versions.append(e.version);
        dates.append(e.date);
        texts.append(e.notes);
        sums.append(e.sha256);
    };
    VersionCheck result;
    bool anyOlder = false;
    QRegularExpressionMatchIterator it = record.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        bool ok = false;
        // A number containing ';', such as "12;13", fails toInt and counts as 0.
        int number = m.captured(1).toInt(&ok);
        if (!ok)
            number = 0;
        Entry e{number,
                m.captured(2),
                m.captured(3),
                m.captured(4).replace(QLatin1String("\n"), QLatin1String("\r\n")),
                resolveUpdatePath(m.captured(5), path),
                QString()};
        const QRegularExpressionMatch sum = checksum.match(text.midRef(m.capturedEnd()));
        if (sum.hasMatch())
            e.sha256 = sum.captured(1).toLower();
        // newest is tracked over all records. The comparison is strict, so the first of equal
        // numbers is kept.
        if (number > newest.number)
            newest = e;
        if (number < compareVersion)
            anyOlder = true;
        if (number >= compareVersion) {
            list(e);
            // The url and checksum come from the first eligible record in file order, not from the
            // highest one.
            if (result.url.isEmpty()) {
                result.url = e.url;
                result.sha256 = e.sha256;
            }
            // A record equal to compareVersion is listed but does not set newer.
            if (number > compareVersion)
                result.newer = true;
        }
    }
    bool internal = false;
    // Software only: when no record reaches compareVersion but older ones exist, the highest older
    // record is listed and flagged internalVersion. Example: compareVersion 30 with records 25 and
    // 28 lists 28, and newer stays false.
    if (mode == CheckMode::Software && versions.isEmpty() && anyOlder && newest.number >= 0 &&
        newest.number < compareVersion) {
        list(newest);
        result.url = newest.url;
        result.sha256 = newest.sha256;
        internal = true;
    }
    // count is the length of the version array, which matches the other arrays.
    result.json = QJsonObject{{QStringLiteral("internalVersion"), internal},
                              {QStringLiteral("version"), versions},
                              {QStringLiteral("date"), dates},
                              {QStringLiteral("text"), texts},
                              {QStringLiteral("sha256"), sums},
                              {QStringLiteral("count"), versions.size()}};
    return result;
}

} // namespace kvq::firmware
