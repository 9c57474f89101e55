#pragma once

// MD5 and SHA-256 of a file in one streaming pass, a block at a time: images
// and program files are never read into memory whole to be checked. The
// download client feeds the same digest with every piece it writes, so a
// download is hashed while it streams, not read again afterwards.

#include <QString>

#include <memory>

namespace kvq::update {

struct FileDigest {
    QString md5, sha256; // lower-case hex; empty when the file cannot be read
};

class StreamDigest {
public:
    StreamDigest();
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    void reset();
    void add(const char* data, qint64 size);
    // Feeds the first `limit` bytes of a file (all when -1); false if unreadable.
    bool addFile(const QString& path, qint64 limit = -1);
    FileDigest result();

private:
    struct State;
    std::unique_ptr<State> m;
};

FileDigest digestFile(const QString& path);

} // namespace kvq::update
