#pragma once

// Firmware images (".kvq") for tests: sections of a 13-byte header and their
// data. Bytes 3 and 4 of a header are the bootloader's; the emulated meter
// reads the version it starts (major, minor * 10 + patch) from there.

#include <QByteArray>

#include <cstdint>

inline QByteArray firmwareSection(uint16_t type, uint8_t minHw, uint8_t chunk, uint32_t length, int stored,
                                  uint8_t major = 1, uint8_t minorPatch = 30)
{
    QByteArray s(13, '\0');
    s[0] = char(type & 0xFF);
    s[1] = char(type >> 8);
    s[2] = char(minHw);
    s[3] = char(major);
    s[4] = char(minorPatch);
    s[5] = char(chunk);
    for (int i = 0; i < 4; ++i)
        s[6 + i] = char(length >> (8 * i));
    for (int i = 0; i < stored; ++i)
        s.append(char(i * 7 + 1));
    return s;
}

// Two sections of `length` bytes for a meter of type 2, hardware V1.0.
inline QByteArray firmwareImage(uint8_t major, uint8_t minorPatch, uint32_t length = 4000)
{
    return firmwareSection(2, 10, 64, length, int((length + 3) / 4 * 4), major, minorPatch) +
           firmwareSection(2, 10, 64, length, int((length + 3) / 4 * 4), major, minorPatch);
}
