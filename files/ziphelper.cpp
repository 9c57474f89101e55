#include "files/ziphelper.h"

#include "waveform/segment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QStorageInfo>

#include "base/helpers.h"
#include "base/logging.h"
#include "base/platform/platform.h"

#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>
#include <quazip5/quazipnewinfo.h>
#include <quazip5/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvq::files {

namespace {

constexpr qint64 kReadBlock = 256 * 1024;
// Far more members than any capture file has (a channel has 20480 buffers);
// beyond it the listing alone would cost more than the file is worth.
constexpr size_t kMaxMembers = 100000;

QString damaged(const QString& name)
{
    return QCoreApplication::translate("ZipHelper", "压缩文件的成员 %1 已损坏。").arg(name);
}

} // namespace

ZipReader::ZipReader(const QString& path) : m_path(path), m_zip(path) {}

bool ZipReader::fail(const QString& text)
{
    m_error = text;
    return false;
}

bool ZipReader::open()
{
    m_members.clear();
    m_index.clear();
    m_error.clear();
    if (!m_zip.open(QuaZip::mdUnzip))
        return false; // not an archive: the caller names what it expected
    const quint64 fileSize = quint64(QFileInfo(m_path).size());
    unzFile unz = m_zip.getUnzFile();
    for (bool more = m_zip.goToFirstFile(); more; more = m_zip.goToNextFile()) {
        if (m_members.size() >= kMaxMembers)
            return fail(QCoreApplication::translate("ZipHelper", "压缩文件的成员过多。"));
        QuaZipFileInfo64 info;
        if (!m_zip.getCurrentFileInfo(&info))
            return fail(QCoreApplication::translate("ZipHelper", "压缩文件已损坏。"));
        ZipMember m;
        m.name = info.name;
        m.size = info.uncompressedSize;
        m.packed = info.compressedSize;
        m.crc = info.crc;
        m.mode = info.externalAttr >> 16;
        m.permissions = info.getPermissions();
        unz64_file_pos pos;
        int method = 0;
        int level = 0;
        if (unzGetFilePos64(unz, &pos) != UNZ_OK || unzOpenCurrentFile2(unz, &method, &level, 1) != UNZ_OK)
            return fail(damaged(m.name));
        m.position = pos.pos_in_zip_directory;
        m.number = pos.num_of_file;
        m.dataStart = unzGetCurrentFileZStreamPos64(unz);
        unzCloseCurrentFile(unz);
        if (m.dataStart > fileSize || m.packed > fileSize - m.dataStart)
            return fail(damaged(m.name));
        if (m_index.contains(m.name))
            return fail(
                QCoreApplication::translate("ZipHelper", "压缩文件的成员 %1 出现了不止一次。").arg(m.name));
        m_index.insert(m.name, m_members.size());
        m_members.push_back(m);
    }
    if (m_zip.getZipError() != UNZ_OK)
        return fail(QCoreApplication::translate("ZipHelper", "压缩文件已损坏。"));
    // Each member's data must be its own: a shared or overlapping range
    // would let a small file expand the same stream many times.
    std::vector<const ZipMember*> byStart;
    for (const ZipMember& m : m_members)
        byStart.push_back(&m);
    std::sort(byStart.begin(), byStart.end(),
              [](const ZipMember* a, const ZipMember* b) { return a->dataStart < b->dataStart; });
    for (size_t i = 1; i < byStart.size(); ++i) {
        const ZipMember& before = *byStart[i - 1];
        if (byStart[i]->dataStart == before.dataStart ||
            byStart[i]->dataStart < before.dataStart + before.packed)
            return fail(
                QCoreApplication::translate("ZipHelper", "压缩文件的成员 %1 与 %2 共用数据，文件不可信。")
                    .arg(byStart[i]->name, before.name));
    }
    return true;
}

const ZipMember* ZipReader::find(const QString& name) const
{
    const auto it = m_index.constFind(name);
    return it == m_index.constEnd() ? nullptr : &m_members[*it];
}

bool ZipReader::read(const ZipMember& member, qint64 limit,
                     const std::function<bool(const char*, qint64)>& sink)
{
    m_error.clear();
    if (member.size > quint64(limit))
        return fail(
            QCoreApplication::translate("ZipHelper", "压缩文件的成员 %1 过大：%2 字节，最多 %3 字节。")
                .arg(member.name)
                .arg(member.size)
                .arg(limit));
    // QuaZip opens only "its" current member: it gets one, then minizip is
    // sent straight to this one (a search by name would cost the whole list).
    unz64_file_pos pos{member.position, member.number};
    if (!m_zip.goToFirstFile() || unzGoToFilePos64(m_zip.getUnzFile(), &pos) != UNZ_OK)
        return fail(damaged(member.name));
    QuaZipFile file(&m_zip);
    if (!file.open(QIODevice::ReadOnly))
        return fail(damaged(member.name));
    QByteArray block(int(kReadBlock), Qt::Uninitialized);
    quint64 got = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        // One byte beyond the declared size is asked for, so that a member
        // longer than it claims shows itself instead of being cut.
        const qint64 want = qint64(std::min<quint64>(quint64(kReadBlock), member.size - got + 1));
        const qint64 n = file.read(block.data(), want);
        if (n < 0) {
            file.close();
            return fail(damaged(member.name));
        }
        if (n == 0)
            break;
        if (got + quint64(n) > member.size) {
            file.close();
            return fail(
                QCoreApplication::translate("ZipHelper", "压缩文件的成员 %1 已损坏（长度与声明不符）。")
                    .arg(member.name));
        }
        got += quint64(n);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.constData()), uInt(n));
        if (!sink(block.constData(), n)) {
            file.close();
            return false;
        }
    }
    file.close();
    if (got != member.size)
        return fail(QCoreApplication::translate("ZipHelper", "压缩文件的成员 %1 已损坏（长度与声明不符）。")
                        .arg(member.name));
    if (crc != member.crc)
        return fail(QCoreApplication::translate("ZipHelper", "压缩文件的成员 %1 已损坏（校验和不符）。")
                        .arg(member.name));
    return true;
}

bool ZipReader::readAll(const ZipMember& member, qint64 limit, QByteArray* out)
{
    out->clear();
    return read(member, limit, [out](const char* data, qint64 n) {
        out->append(data, int(n));
        return true;
    });
}

ZipWriter::ZipWriter(const QString& target) : m_file(target) {}

ZipWriter::~ZipWriter()
{
    m_member.reset();
    if (m_zip.isOpen())
        m_zip.close();
}

bool ZipWriter::fail(const QString& text)
{
    if (!m_failed)
        m_error = text;
    m_failed = true;
    return false;
}

namespace {

QString cannotWrite(const QString& path)
{
    return QCoreApplication::translate("ZipHelper", "无法写入 %1。").arg(path);
}

} // namespace

bool ZipWriter::open()
{
    if (!m_file.open())
        return fail(cannotWrite(m_file.target()) + QLatin1Char(' ') + m_file.error());
    // The archive goes through the temporary file's own device, left open, so
    // that its last buffered bytes are flushed and checked by the commit.
    m_zip.setIoDevice(m_file.device());
    m_zip.setAutoClose(false);
    m_zip.setZip64Enabled(true);
    if (!m_zip.open(QuaZip::mdCreate))
        return fail(cannotWrite(m_file.target()));
    return true;
}

bool ZipWriter::beginMember(const QString& name)
{
    if (m_failed || m_member)
        return fail(cannotWrite(m_file.target()));
    QuaZipNewInfo info(name);
    info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    m_member = std::make_unique<QuaZipFile>(&m_zip);
    m_memberName = name;
    if (!m_member->open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_BEST_SPEED))
        return fail(cannotWrite(m_file.target()));
    return true;
}

bool ZipWriter::write(const char* data, qint64 size)
{
    if (m_failed || !m_member)
        return fail(cannotWrite(m_file.target()));
    if (m_member->write(data, size) != size || m_member->getZipError() != ZIP_OK)
        return fail(cannotWrite(m_file.target()));
    return true;
}

bool ZipWriter::endMember()
{
    if (m_failed || !m_member)
        return fail(cannotWrite(m_file.target()));
    m_member->close();
    const bool ok = m_member->getZipError() == ZIP_OK;
    m_member.reset();
    return ok || fail(cannotWrite(m_file.target()));
}

bool ZipWriter::addMember(const QString& name, const QByteArray& data)
{
    return beginMember(name) && write(data.constData(), data.size()) && endMember();
}

bool ZipWriter::commit()
{
    if (m_failed || m_member || !m_zip.isOpen())
        return fail(cannotWrite(m_file.target()));
    m_zip.close();
    if (m_zip.getZipError() != ZIP_OK)
        return fail(cannotWrite(m_file.target()));
    if (!m_file.commit())
        return fail(cannotWrite(m_file.target()) + QLatin1Char(' ') + m_file.error());
    return true;
}

qint64 roomOnDisk(const QString& folder, qint64 keepFree)
{
    QString existing = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo::exists(existing)) {
        const QString up = QFileInfo(existing).absolutePath();
        if (up == existing)
            break;
        existing = up;
    }
    const QStorageInfo storage(existing);
    if (!storage.isValid())
        return -1;
    return storage.bytesAvailable() - keepFree;
}

qint64 roomInMemory()
{
    const qint64 available = platform::availablePhysicalMemory();
    if (available < 0)
        return std::numeric_limits<qint64>::max(); // unknown: the allocators' own guard decides
    return available - kLowMemoryBytes;
}

QString roomForCapture(const waveform::Segment& store, qint64 bytes)
{
    const bool mapped = store.usesMapping() && !store.memoryDir().isEmpty();
    const qint64 room = mapped ? roomOnDisk(store.memoryDir(), kKeepFreeBytes) : roomInMemory();
    return bytes > room ? tooBigMessage(bytes, room, !mapped) : QString();
}

QString tooBigMessage(qint64 needed, qint64 room, bool memory)
{
    const auto mib = [](qint64 bytes) { return QString::number(std::max<qint64>(bytes, 0) >> 20); };
    return memory ? QCoreApplication::translate("ZipHelper",
                                                "文件展开后需要 %1 MiB，超出了可用的内存（%2 MiB）。")
                        .arg(mib(needed), mib(room))
                  : QCoreApplication::translate("ZipHelper",
                                                "文件展开后需要 %1 MiB，超出了可用的磁盘空间（%2 MiB）。")
                        .arg(mib(needed), mib(room));
}

namespace compressionTool {

namespace {

qint64 folderSize(const QString& path)
{
    QDir dir(path);
    if (!dir.exists()) {
        qCWarning(kvq::lcFiles) << "Folder does not exist: " << path;
        return 0;
    }
    qint64 total = 0;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        total += info.size();
    for (const QFileInfo& sub :
         dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (!sub.isReadable())
            qCWarning(kvq::lcFiles) << "Error calculating subfolder size: " << sub.filePath();
        total += folderSize(sub.filePath());
    }
    return total;
}

} // namespace

QString zipCompressThread::typeName() const
{
    return QString::fromLatin1(QMetaEnum::fromType<ZipCompressType>().valueToKey(m_type));
}

bool zipCompressThread::begin(ZipCompressType type, const QString& source, const QString& destination,
                              bool recursive)
{
    if (m_busy.exchange(true)) {
        qCWarning(kvq::lcFiles) << "Please wait while executing:"
                                << QMetaEnum::fromType<ZipCompressType>().valueToKey(type);
        return false;
    }
    m_done = 0;
    m_total = 0;
    m_lastProgress = -1;
    m_type = type;
    m_source = source;
    m_destination = destination;
    m_recursive = recursive;
    m_files.clear();
    return true;
}

void zipCompressThread::advance(qint64 bytes)
{
    m_done += bytes;
    if (m_total <= 0)
        return;
    double progress = std::round(double(m_done) / double(m_total) * 100.0) / 100.0;
    if (progress == m_lastProgress)
        return;
    if (progress > 1) {
        qCWarning(kvq::lcFiles) << " error schedule: " << progress;
        progress = 1;
    }
    m_lastProgress = progress;
    emit signalCompressionProgress(progress, typeName(), m_files);
}

bool zipCompressThread::compressDir()
{
    const QString zipPath = QFileInfo(m_destination).absoluteFilePath();
    m_total = folderSize(m_source);
    QDir().mkpath(QFileInfo(zipPath).absolutePath());
    QuaZip zip(zipPath);
    bool ok = zip.open(QuaZip::mdCreate);
    const QDir root(m_source);
    // Sub-directories first (their entries, then their contents), then the files here.
    std::function<void(const QString&)> walk = [&](const QString& path) {
        QDir dir(path);
        if (m_recursive) {
            for (const QFileInfo& sub :
                 dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
                if (!ok)
                    return;
                QuaZipFile entry(&zip);
                ok = entry.open(
                    QIODevice::WriteOnly,
                    QuaZipNewInfo(root.relativeFilePath(sub.filePath()) + QLatin1Char('/'), sub.filePath()));
                entry.close();
                ok = ok && entry.getZipError() == 0;
                walk(sub.filePath());
            }
        }
        for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!ok)
                return;
            if (file.absoluteFilePath() == zipPath)
                continue; // never the archive itself
            QuaZipFile entry(&zip);
            const QuaZipNewInfo info(root.relativeFilePath(file.filePath()), file.filePath());
            if (!entry.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_BEST_SPEED)) {
                ok = false;
                return;
            }
            if (file.isSymLink()) {
                const QByteArray link = QFile::encodeName(file.dir().relativeFilePath(file.symLinkTarget()));
                ok = entry.write(link) == link.size();
            } else {
                QFile source(file.filePath());
                ok = source.open(QIODevice::ReadOnly);
                while (ok && !source.atEnd()) {
                    const QByteArray block = source.read(256 * 1024);
                    ok = entry.write(block) == block.size();
                    advance(block.size());
                }
            }
            entry.close();
            ok = ok && entry.getZipError() == 0;
        }
    };
    if (ok)
        walk(m_source);
    zip.close();
    ok = ok && zip.getZipError() == 0;
    if (!ok)
        QFile::remove(zipPath);
    if (m_total == 0 && ok)
        emit signalCompressionProgress(1.0, typeName(), m_files);
    m_busy = false;
    return ok;
}

namespace {

// Relative, forward slashes only, no parent steps, no drive letter.
bool safeEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        (name.size() >= 2 && name.at(1) == QLatin1Char(':')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

bool isSymbolicLink(quint32 mode)
{
    // Unix mode in the high half of the external attributes; archives made
    // elsewhere leave it 0.
    return (mode & 0170000) == 0120000;
}

// A capture buffer file is 1 MiB; text members stay far below the general cap.
qint64 entryLimit(const QString& name)
{
    return name.endsWith(QLatin1String(".bin")) ? qint64(1) << 20 : qint64(256) << 20;
}

// How much may be written between two looks at the disk's free space.
constexpr qint64 kSpaceCheckBytes = qint64(64) << 20;

} // namespace

QStringList zipCompressThread::extractDir()
{
    QStringList extracted;
    m_error.clear();
    const auto fail = [&](const QString& why) {
        for (const QString& path : extracted)
            QFile::remove(path);
        m_error = why;
        m_busy = false;
        return QStringList();
    };
    kvq::files::ZipReader zip(m_source);
    if (!zip.open()) {
        qCWarning(kvq::lcFiles) << "Failed to open zip file" << zip.error();
        return fail(zip.error());
    }
    const QString target = QDir::cleanPath(QFileInfo(m_destination).absoluteFilePath()) + QLatin1Char('/');
    // The whole archive is judged before anything is written: an entry that
    // could land outside the target or is a link refuses it (it was not made
    // by us), and so does a total that the target's disk cannot take.
    qint64 declared = 0;
    for (const kvq::files::ZipMember& m : zip.members()) {
        const QString path = QDir::cleanPath(target + m.name);
        if (!safeEntryName(m.name) || isSymbolicLink(m.mode) ||
            !(path + QLatin1Char('/')).startsWith(target)) {
            qCWarning(kvq::lcFiles) << "Refusing zip entry" << m.name;
            return fail(QCoreApplication::translate("ZipHelper",
                                                    "压缩文件的成员 %1 指向目标文件夹以外或是链接，已拒绝。")
                            .arg(m.name));
        }
        if (m.size > quint64(entryLimit(m.name)))
            return fail(
                QCoreApplication::translate("ZipHelper", "压缩文件的成员 %1 过大：%2 字节，最多 %3 字节。")
                    .arg(m.name)
                    .arg(m.size)
                    .arg(entryLimit(m.name)));
        declared += qint64(m.size);
    }
    const qint64 room = kvq::files::roomOnDisk(target, m_keepFree);
    if (declared > room)
        return fail(kvq::files::tooBigMessage(declared, room, false));
    m_total = declared;
    qint64 sinceCheck = 0;
    for (const kvq::files::ZipMember& m : zip.members()) {
        const QString path = QDir::cleanPath(target + m.name);
        if (path + QLatin1Char('/') == target)
            continue;
        if (m.name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(QCoreApplication::translate("ZipHelper", "无法写入 %1。").arg(path));
        extracted << path;
        bool diskFull = false;
        bool writeFailed = false;
        const bool read = zip.read(m, entryLimit(m.name), [&](const char* data, qint64 n) {
            if (out.write(data, n) != n) {
                writeFailed = true;
                return false;
            }
            advance(n);
            sinceCheck += n;
            if (sinceCheck >= kSpaceCheckBytes) {
                sinceCheck = 0;
                diskFull = kvq::files::roomOnDisk(target, m_keepFree) < 0;
            }
            return !diskFull;
        });
        if (diskFull)
            return fail(QCoreApplication::translate("ZipHelper", "磁盘空间不足，解压缩已中止。"));
        if (writeFailed || !read)
            return fail(writeFailed ? QCoreApplication::translate("ZipHelper", "无法写入 %1。").arg(path)
                                    : zip.error());
        out.close();
        if (out.error() != QFileDevice::NoError)
            return fail(QCoreApplication::translate("ZipHelper", "无法写入 %1。").arg(path));
        if (m.permissions != 0)
            out.setPermissions(m.permissions);
    }
    if (extracted.isEmpty())
        return fail(QString());
    m_files = extracted;
    m_busy = false;
    return extracted;
}

zipCompress::zipCompress(QObject* parent) : QObject(parent)
{
    connect(&m_worker, &zipCompressThread::signalCompressionProgress, this,
            &zipCompress::signalCompressionProgress);
}

bool zipCompress::compressDir(const QString& zipFile, const QString& directory, bool recursive)
{
    return m_worker.begin(zipCompressThread::CompressDir, directory, zipFile, recursive) &&
           m_worker.compressDir();
}

QStringList zipCompress::extractDir(const QString& zipFile, const QString& directory)
{
    if (!m_worker.begin(zipCompressThread::ExtractDir, zipFile, directory))
        return {};
    return m_worker.extractDir();
}

} // namespace compressionTool

ZipHelper::ZipHelper(QObject* parent) : QObject(parent)
{
    connect(&m_tool, &compressionTool::zipCompress::signalCompressionProgress, this,
            &ZipHelper::slotsCompressionProgress);
}

bool ZipHelper::compressDir(const QString& directory, const QString& zipFile)
{
    emit sendZipDirSchedule(0);
    const bool ok = m_tool.compressDir(zipFile, directory, true);
    emit sendZipDirSchedule(100);
    return ok;
}

bool ZipHelper::extractDir(const QString& zipFile, const QString& directory)
{
    emit sendUnZipDirSchedule(0);
    QDir().mkpath(directory);
    const QStringList files = m_tool.extractDir(zipFile, directory);
    emit sendUnZipDirSchedule(100);
    return !files.isEmpty();
}

void ZipHelper::slotsCompressionProgress(double progress, QString operateType, QStringList)
{
    const int schedule = int(progress * 100);
    if (operateType == QLatin1String("ExtractDir") || operateType == QLatin1String("ExtractFiles"))
        emit sendUnZipDirSchedule(schedule);
    else
        emit sendZipDirSchedule(schedule);
}

} // namespace kvq::files
