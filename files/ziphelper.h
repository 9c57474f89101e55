#pragma once

// Packs a directory into a zip archive and unpacks one into a directory, with
// progress in hundredths; extraction never writes outside its target.

#include <QFileDevice>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "base/wholefile.h"

#include <quazip5/quazip.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QuaZipFile;

namespace kvq::waveform {
class Segment;
}

namespace kvq::files {

// What an archive from outside may cost: every member is checked against its
// central-directory entry (size and CRC-32 as it streams), members whose data
// overlap are refused (one deflate stream named many times expands many
// times), and the total that one file may expand to is the sum of what its
// members declare, which must fit in what the machine has.
struct ZipMember {
    QString name;
    quint64 size = 0;   // uncompressed, as declared; reading never goes past it
    quint64 packed = 0; // compressed
    quint32 crc = 0;
    quint32 mode = 0; // Unix mode, 0 when the archive has none
    QFileDevice::Permissions permissions;
    quint64 dataStart = 0;
    quint64 position = 0; // of its central-directory entry, for going back to it
    quint64 number = 0;
};

class ZipReader {
public:
    explicit ZipReader(const QString& path);
    // Lists and checks the members; false with error() set.
    bool open();
    const std::vector<ZipMember>& members() const { return m_members; }
    // The member of that exact name, or null.
    const ZipMember* find(const QString& name) const;
    // Streams the member to `sink` in blocks of at most 256 KiB (a false
    // return stops it). False with error() naming the member when it is
    // larger than `limit`, damaged, or shorter or longer than declared.
    bool read(const ZipMember& member, qint64 limit, const std::function<bool(const char*, qint64)>& sink);
    // The whole member, at most `limit` bytes, in memory.
    bool readAll(const ZipMember& member, qint64 limit, QByteArray* out);
    const QString& error() const { return m_error; }
    // Sets error() to `text` and returns false (callers' own checks).
    bool fail(const QString& text);

private:
    QString m_path;
    QuaZip m_zip;
    std::vector<ZipMember> m_members;
    QHash<QString, size_t> m_index;
    QString m_error;
};

// Writes a new archive member after member, each streamed in pieces, into a
// temporary file beside `target` that replaces it only once the archive is
// whole and synced (kvq::WholeFile): a failure part-way, a full disk
// included, leaves no file or the old one. Members are deflated at the
// fastest level; sizes beyond 4 GiB take the zip64 extensions.
class ZipWriter {
public:
    explicit ZipWriter(const QString& target);
    ~ZipWriter(); // discards unless committed
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Each returns false with error() set; after a failure the others do too.
    bool open();
    bool beginMember(const QString& name);
    bool write(const char* data, qint64 size);
    bool endMember();
    // A whole member in one call.
    bool addMember(const QString& name, const QByteArray& data);
    bool commit();
    const QString& error() const { return m_error; }

private:
    bool fail(const QString& text);

    WholeFile m_file;
    QuaZip m_zip;
    std::unique_ptr<QuaZipFile> m_member;
    QString m_memberName;
    QString m_error;
    bool m_failed = false;
};

// Bytes that may still be written below `folder` (or its nearest existing
// parent): the free space of its disk less `keepFree` left for everything
// else; negative when even that is not there.
qint64 roomOnDisk(const QString& folder, qint64 keepFree);
// Bytes of memory a reader may still take, with the program's low-memory
// reserve left free; negative when memory is already short.
qint64 roomInMemory();
// What extraction and loading leave free on a disk by default.
constexpr qint64 kKeepFreeBytes = qint64(256) << 20;

// The message for an archive that needs `needed` bytes where `room` are left.
QString tooBigMessage(qint64 needed, qint64 room, bool memory);

// Empty when the capture store can take `bytes` more: in the files of its
// folder where it maps them, else in memory (a store without a folder keeps
// its buffers on the heap). Otherwise the message for the user.
QString roomForCapture(const waveform::Segment& store, qint64 bytes);

namespace compressionTool {

// One operation at a time, run on the caller's thread (protocol files are
// saved and opened from a worker already).
class zipCompressThread : public QObject {
    Q_OBJECT

public:
    enum ZipCompressType {
        Unknown = 0,
        CompressFiles = 1,
        ExtractFiles = 2,
        CompressDir = 3,
        ExtractDir = 4
    };
    Q_ENUM(ZipCompressType)

    // Claims the worker for one operation; false (with a warning) while busy.
    bool begin(ZipCompressType type, const QString& source, const QString& destination,
               bool recursive = true);
    bool compressDir();       // source directory -> destination zip
    QStringList extractDir(); // source zip -> destination directory; empty on failure
    const QString& error() const { return m_error; }
    // Free space that extraction must leave on the target's disk.
    void setKeepFree(qint64 bytes) { m_keepFree = bytes; }

signals:
    void signalCompressionProgress(double progress, QString operateType, QStringList fileNames);

private:
    void advance(qint64 bytes);
    QString typeName() const;

    std::atomic<bool> m_busy{false};
    qint64 m_done = 0;
    qint64 m_total = 0;
    double m_lastProgress = -1;
    ZipCompressType m_type = Unknown;
    QString m_source;
    QString m_destination;
    bool m_recursive = true;
    QStringList m_files;
    QString m_error;
    qint64 m_keepFree = kvq::files::kKeepFreeBytes;
};

class zipCompress : public QObject {
    Q_OBJECT

public:
    explicit zipCompress(QObject* parent = nullptr);
    bool compressDir(const QString& zipFile, const QString& directory, bool recursive);
    QStringList extractDir(const QString& zipFile, const QString& directory);
    const QString& error() const { return m_worker.error(); }
    void setKeepFree(qint64 bytes) { m_worker.setKeepFree(bytes); }

signals:
    void signalCompressionProgress(double progress, QString operateType, QStringList fileNames);

private:
    zipCompressThread m_worker;
};

} // namespace compressionTool

class ZipHelper : public QObject {
    Q_OBJECT

public:
    explicit ZipHelper(QObject* parent = nullptr);
    bool compressDir(const QString& directory, const QString& zipFile);
    bool extractDir(const QString& zipFile, const QString& directory);
    // Why the last extraction failed, for the user; empty when it did not
    // say (an unreadable archive).
    const QString& error() const { return m_tool.error(); }
    void setKeepFree(qint64 bytes) { m_tool.setKeepFree(bytes); }

public slots:
    void slotsCompressionProgress(double progress, QString operateType, QStringList fileNames);

signals:
    void sendZipDirSchedule(int schedule);
    void sendUnZipDirSchedule(int schedule);

private:
    compressionTool::zipCompress m_tool;
};

} // namespace kvq::files
