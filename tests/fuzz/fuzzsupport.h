#pragma once

// What the file-reading fuzz targets share: a quiet Qt core, a scratch folder
// for the files the readers take by path, and zip archives built from the
// fuzz input so that the readers behind the unzipping see varied members
// rather than mostly broken checksums.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kvqfuzz {

// A broken promise of a reader: the fuzzer reports it like a crash.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A QCoreApplication for the process, with Qt's warnings silenced (readers
// warn about every broken input, which would drown the fuzzer's output);
// KVQ_FUZZ_VERBOSE=1 keeps them, to see why a reproducer fails.
void initQt();

// A folder of this process, removed when it ends.
QString scratch();

// Writes `size` bytes at `data` to `path`, replacing it; aborts on failure,
// since every later step of a target would then test nothing.
void writeFile(const QString& path, const char* data, std::size_t size);

// The input as a list of members, each "<name>\n<length: 2 bytes, little
// endian><contents>" (a shorter tail is the last member's contents), written
// as an uncompressed zip archive to `path`. A name ending in "/" is a folder.
void writeZip(const QString& path, const std::uint8_t* data, std::size_t size);

} // namespace kvqfuzz
