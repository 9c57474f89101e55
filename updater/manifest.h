#pragma once

// The update manifest "hash.txt": the release's version, then one line per
// file of the installation, "<path>=<md5> <sha256>" (hex). Lines are
// separated by any run of CR and LF, empty lines are skipped and each line is
// trimmed; the first line is "version=<number>".
//
// Paths come from the network: a manifest with a path that is not a plain
// relative one below the installation is refused as a whole.

#include <QString>
#include <QVector>

namespace kvq::updater {

struct ManifestEntry {
    QString path;   // "/KVQ-M", "/decoders/x.py" (always starts with "/")
    QString md5;    // lower-case hex
    QString sha256; // lower-case hex
};

struct Manifest {
    int version = 0;
    QVector<ManifestEntry> entries;
};

// False with `error` set for a manifest that cannot be trusted or read.
bool parseManifest(const QByteArray& text, Manifest* manifest, QString* error);

// True when `path` is "/a/b" made of plain names (no "." or "..", no
// backslash, no control characters) and, resolved through whatever links
// exist below `installDir`, still lies inside it.
bool isConfinedPath(const QString& installDir, const QString& path);

} // namespace kvq::updater
