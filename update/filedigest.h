#pragma once

// MD5 and SHA-256 of a file in one streaming pass, a block at a time: images
// and program files are never read into memory whole to be checked.

#include <QString>

namespace kvq::update {

struct FileDigest {
    QString md5, sha256; // lower-case hex; empty when the file cannot be read
};

FileDigest digestFile(const QString& path);

} // namespace kvq::update
