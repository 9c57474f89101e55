// Fuzz target: opening a protocol data file. The first byte says whether the
// rest is the whole file or the members of one (kvqfuzz::writeZip). The zip
// component unpacks it, and what it unpacks must come back unchanged through
// its own packing; then the reader fills a capture store from the file, which
// must stay within the store's limits and leave nothing outside its folder.
#include "files/protocolfile.h"
#include "files/ziphelper.h"
#include "fuzzsupport.h"
#include "waveform/segment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <quazip5/quazip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>

namespace {

// Relative path -> contents of every file below `dir`.
std::map<QString, QByteArray> tree(const QString& dir)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        files[QDir(dir).relativeFilePath(file.fileName())] = file.readAll();
    }
    return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using kvq::waveform::Segment;
    if (size < 1 || size > 1 << 18)
        return 0;
    kvqfuzz::initQt();
    const QString root = kvqfuzz::scratch() + QStringLiteral("/kvqcc");
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const QString file = root + QStringLiteral("/in.kvqcc");
    if (data[0] & 1)
        kvqfuzz::writeZip(file, data + 1, size - 1);
    else
        kvqfuzz::writeFile(file, reinterpret_cast<const char*>(data + 1), size - 1);

    // The zip component alone: what it unpacks, it packs and unpacks again
    // alike. QuaZip reads no more than the first 256 bytes of an entry's name,
    // so an archive whose names reach that length is unpacked under cut names
    // that need not survive a second round; it is left out of this check.
    const QString first = root + QStringLiteral("/first");
    kvq::files::ZipHelper zip;
    if (zip.extractDir(file, first)) {
        const std::map<QString, QByteArray> unpacked = tree(first);
        const bool longNames = std::any_of(unpacked.begin(), unpacked.end(), [](const auto& entry) {
            return entry.first.toUtf8().size() >= QuaZip::MAX_FILE_NAME_LENGTH - 4;
        });
        const QString again = root + QStringLiteral("/again");
        if (!longNames && zip.compressDir(first, root + QStringLiteral("/again.zip"))) {
            if (!zip.extractDir(root + QStringLiteral("/again.zip"), again) && !unpacked.empty())
                std::abort(); // our own archive must open
            if (tree(again) != unpacked)
                std::abort();
        }
    }

    const QString cache = root + QStringLiteral("/cache");
    {
        Segment store;
        std::vector<kvq::decode::BusSample> bus;
        const kvq::files::ProtocolFileResult r = kvq::files::readProtocolFile(store, file, cache, &bus);
        if (r.message.isEmpty())
            std::abort(); // every outcome is told to the user
        const qint64 limit = qint64(Segment::kBlocks) * Segment::kBlockSamples;
        for (int c = 0; c < store.channelCount(); ++c) {
            const qint64 count = store.sampleCount(c, false);
            const qint64 start = store.startOf(c);
            if (count < 0 || count > limit || start < 0 || start > limit)
                std::abort();
            if (count > 0)
                (void)store.levelAt(count - 1, c, false);
        }
        for (const kvq::decode::BusSample& s : bus)
            if (s.key < 0)
                std::abort();
    }
    // Unpacking stays inside its own folder below the cache.
    QDirIterator it(cache, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QStringList parts = QDir(cache).relativeFilePath(it.next()).split(QLatin1Char('/'));
        if (parts.size() < 3 || parts[0] != QLatin1String("load"))
            std::abort();
    }
    return 0;
}
