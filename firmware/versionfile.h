#pragma once

// Version files of the update service: records of a version number, its
// version text and date, release notes and a download location, and for
// firmware the SHA-256 of the image. Pure functions: the checks that fetch
// the files and report the outcome are built on them.

#include <QJsonObject>
#include <QString>

namespace kvq::firmware {

enum class CheckMode { Software, Hardware };

struct VersionCheck {
    bool newer = false; // some record is newer than the installed version
    QString url;        // download path on the service (first listed record)
    QString sha256;     // its published SHA-256 in lower-case hex, empty if none
    QJsonObject json;   // "internalVersion", "version", "date", "text", "count", "sha256"
};

// The folder and name of the version file for a check.
QString softwareVersionPath(const QString& lan);
QString hardwareVersionPath(int deviceType, int hwVersion, const QString& lan);

// A record's location relative to the version file it came from.
QString resolveUpdatePath(const QString& text, const QString& versionFilePath);

VersionCheck parseVersionFile(const QString& text, const QString& versionFilePath, int compareVersion,
                              CheckMode mode);

} // namespace kvq::firmware
