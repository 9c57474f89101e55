#pragma once

// A firmware file (".kvq"): sections of a 13-byte header and their data, read
// whole and checked before anything is sent to the meter, so that a broken
// file never leaves the meter half flashed.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

namespace kvq::firmware {

enum ThrowEnum {
    FileMissing = 0,    // "文件不存在，请检查路径。"
    FileUnreadable = 1, // "打开文件失败，请检查文件是否被占用。"
    FileCorrupted = 2,  // "文件异常，请选择Korvanex官方固件文件。"
};

struct FirmwareSection {
    QByteArray header; // 13 bytes, sent unchanged as the SetFwInfo payload
    QByteArray data;   // the announced length rounded up to a multiple of 4
    int chunkSize() const { return uint8_t(header[5]); }
};

class UpdateFw {
public:
    static constexpr int kHeaderSize = 13;

    // -1 when the file is sound, else its ThrowEnum code.
    int read(const QString& path);
    int readBytes(const QByteArray& bytes);

    const QVector<FirmwareSection>& sections() const { return m_sections; }
    uint16_t deviceType() const;      // 0xFFFF without sections
    uint16_t minimumHardware() const; // tenths; 0xFFFF without sections
    // SHA-256 (lower-case hex) of the bytes the sections were read from.
    QString sha256() const { return m_sha256; }

    // The message of a code, in the UI language.
    static QString errorText(int code);

private:
    QVector<FirmwareSection> m_sections;
    QString m_sha256;
};

} // namespace kvq::firmware
