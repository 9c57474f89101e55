/*
 * Parses a firmware file into sections, each a 13-byte header followed by its data. The data
 * length is a little-endian 32-bit count at header offset 6, padded up to a multiple of 4. read
 * checks the file on disk, then readBytes hashes the whole input and splits it. Any structural
 * fault clears every section, so a partial parse never remains. deviceType and minimumHardware
 * read only the first section's header.
 */
#include "firmware/updatefw.h"

#include "update/filedigest.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace kvq::firmware {

namespace {
// Example: bytes 10 00 01 00 give 0x00010010.
uint32_t le32(const char* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
// Firmware images are a few hundred KiB; a larger file is not one.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
} // namespace

int UpdateFw::read(const QString& path)
{
    m_sections.clear();
    m_sha256.clear();
    if (!QFileInfo::exists(path))
        return FileMissing;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileUnreadable;
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (file.size() > kMaxFileSize)
        return FileCorrupted;
    return readBytes(file.readAll());
}

int UpdateFw::readBytes(const QByteArray& bytes)
{
    m_sections.clear();
    // The hash is taken before any check, so even an empty or corrupt input leaves m_sha256 set.
    // upgradeFirmware compares it for every readable file.
    update::StreamDigest digest;
    digest.add(bytes.constData(), bytes.size());
    m_sha256 = digest.result().sha256;
    const qint64 size = bytes.size();
    if (size == 0)
        return FileCorrupted; // nothing to flash is no firmware
    qint64 pos = 0;
    while (pos < size) {
        if (size - pos < kHeaderSize) {
            m_sections.clear();
            return FileCorrupted;
        }
        FirmwareSection section;
        section.header = bytes.mid(int(pos), kHeaderSize);
        const qint64 length = le32(section.header.constData() + 6);
        // Rounds up to a multiple of 4: a length of 5 gives 8, and 8 stays 8.
        const qint64 padded = (length + 3) / 4 * 4;
        // A chunk size of 0 could never send the section.
        if (section.chunkSize() == 0 || pos + kHeaderSize + padded > size) {
            m_sections.clear();
            return FileCorrupted;
        }
        section.data = bytes.mid(int(pos + kHeaderSize), int(padded));
        m_sections.append(section);
        pos += kHeaderSize + padded;
    }
    // -1 means success, distinct from the ThrowEnum codes 0 to 2.
    return -1;
}

uint16_t UpdateFw::deviceType() const
{
    if (m_sections.isEmpty())
        return 0xFFFF;
    const auto* h = reinterpret_cast<const uint8_t*>(m_sections.first().header.constData());
    // Bytes 0 and 1 of the first header, little-endian.
    return uint16_t(h[0] | h[1] << 8);
}

uint16_t UpdateFw::minimumHardware() const
{
    // Byte 2 of the first header, 0 to 255 tenths.
    return m_sections.isEmpty() ? 0xFFFF : uint8_t(m_sections.first().header[2]);
}

QString UpdateFw::errorText(int code)
{
    switch (code) {
    case FileMissing:
        return QCoreApplication::translate("QObject", "文件不存在，请检查路径。");
    case FileUnreadable:
        return QCoreApplication::translate("QObject", "打开文件失败，请检查文件是否被占用。");
    default:
        return QCoreApplication::translate("QObject", "文件异常，请选择Korvanex官方固件文件。");
    }
}

} // namespace kvq::firmware
