/*
 * Stores one bit per sample for each channel of a capture, in blocks of buffers that are
 * file-backed shared mappings under m_memoryDir or, once a mapping fails, heap memory. writeBytes
 * copies raw bytes in and obtains a buffer the first time one is touched, while levelAt and dataAt
 * read them back by sample index. A buffer that holds only zeros or only ones can be freed and
 * kept as a bit of its block's constantMask and levelMask. Counts and start offsets sit behind
 * m_countLock and buffer pointers behind m_dataLock, and a change to data or counts calls the
 * registered change listeners.
 */
#include "waveform/segment.h"

#include "base/helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace kvq::waveform {

Segment::Segment(QObject* parent) : QObject(parent)
{
    resetChannels(1);
}

Segment::~Segment()
{
    releaseAll();
    // releaseAll has already unmapped and unlinked each buffer file before the folder tree under
    // m_memoryDir is removed.
    if (m_useMapping && !m_memoryDir.isEmpty() && QDir(m_memoryDir).exists())
        QDir(m_memoryDir).removeRecursively();
}

// Replaces the block records without freeing buffers, so callers release them first, as
// setChannelCount and clearCapture do; each channel gets kBlocks empty records and a zero count
// and start.
void Segment::resetChannels(int count)
{
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        m_blocks.assign(size_t(count), std::vector<BlockRecord>(kBlocks));
    }
    {
        std::lock_guard<std::mutex> lock(m_countLock);
        m_counts.assign(size_t(count), 0);
        m_starts.assign(size_t(count), 0);
    }
    m_channelCount = count;
}

void Segment::setChannelCount(int count)
{
    // Counts outside 1..255 are ignored and the capture stays; any accepted count, even the
    // current one, discards all captured data.
    if (count < 1 || count > 255)
        return;
    releaseAll();
    resetChannels(count);
}

void Segment::setMemoryDir(const QString& cacheFolder)
{
    m_memoryDir = makeUniqueEntry(cacheFolder + QStringLiteral("/memory"), false);
}

void Segment::setRate(std::int64_t kHz)
{
    // A zero or negative rate is ignored, which also keeps the division below from dividing by
    // zero.
    if (kHz <= 0)
        return;
    m_rate = kHz;
    // The period is in nanoseconds with integer division: 250 kHz gives 4000, 3 kHz gives 333333.
    m_periodNs = int(1000000 / kHz);
}

// Counts are in samples from the start of storage. With relative, the count past the channel's
// start is returned: count 800 and start 200 give 600, while start 900 gives 0.
std::int64_t Segment::sampleCount(int channel, bool relative) const
{
    if (channel < 0 || channel >= m_channelCount)
        return 0;
    std::lock_guard<std::mutex> lock(m_countLock);
    const std::int64_t count = m_counts[size_t(channel)];
    const std::int64_t start = m_starts[size_t(channel)];
    if (!relative)
        return count;
    return start < count ? count - start : 0;
}

void Segment::setSampleCount(std::int64_t value, int channel, bool relative)
{
    if (channel < 0 || channel >= m_channelCount)
        return;
    {
        std::lock_guard<std::mutex> lock(m_countLock);
        // The stored count stays absolute: a relative value of 100 with start 40 stores 140.
        m_counts[size_t(channel)] = value + (relative ? m_starts[size_t(channel)] : 0);
    }
    changed();
}

// Entries are keyed by owner; one owner may register several, and removeChangeListener drops all
// of them at once.
void Segment::addChangeListener(const void* owner, std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(m_listenerLock);
    m_listeners.emplace_back(owner, std::move(listener));
}

void Segment::removeChangeListener(const void* owner)
{
    std::lock_guard<std::mutex> lock(m_listenerLock);
    m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                                     [owner](const auto& entry) { return entry.first == owner; }),
                      m_listeners.end());
}

// Listeners run on the thread that made the change with m_listenerLock held, so a listener must
// not add or remove listeners.
void Segment::changed()
{
    std::lock_guard<std::mutex> lock(m_listenerLock);
    for (const auto& entry : m_listeners)
        entry.second();
}

std::int64_t Segment::startOf(int channel) const
{
    if (channel < 0 || channel >= m_channelCount)
        return 0;
    std::lock_guard<std::mutex> lock(m_countLock);
    return m_starts[size_t(channel)];
}

void Segment::setStart(int channel, std::int64_t value)
{
    if (channel < 0 || channel >= m_channelCount)
        return;
    std::lock_guard<std::mutex> lock(m_countLock);
    m_starts[size_t(channel)] = value;
}

std::vector<BlockRecord>* Segment::blocksOf(int channel)
{
    if (channel < 0 || channel >= m_channelCount)
        return nullptr;
    // The pointer refers to this segment's records, which resetChannels and takeCapture replace.
    return &m_blocks[size_t(channel)];
}

// A mapped buffer lives at m_memoryDir/channel/block/buffer, truncated and reserved to
// kBufferBytes so it starts zeroed. *fd gets its descriptor, which releaseBuffer uses to tell a
// mapping (fd >= 0) from heap memory (-1). When memoryGuardAllows refuses in mapping mode, null is
// returned with no heap fallback.
std::uint8_t* Segment::obtainBuffer(int channel, int block, int buffer, int* fd)
{
    *fd = -1;
    if (m_useMapping) {
        if (!memoryGuardAllows())
            return nullptr;
        const QString folder = QStringLiteral("%1/%2/%3").arg(m_memoryDir).arg(channel).arg(block);
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QString::number(buffer));
        void* mapped = MAP_FAILED;
        int file = -1;
        if (!m_memoryDir.isEmpty() && QDir().mkpath(folder))
            file = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Blocks reserved up front: a full disk then fails here, not later with
        // SIGBUS when a page of the mapping is first written.
        if (file >= 0 && ::posix_fallocate(file, 0, kBufferBytes) == 0)
            mapped = ::mmap(nullptr, size_t(kBufferBytes), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (mapped != MAP_FAILED) {
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif
            // Capture bytes arrive 250 at a time: fault the whole buffer in
            // writable at once instead of trapping on each of its 256 pages.
            ::madvise(mapped, size_t(kBufferBytes), MADV_POPULATE_WRITE);
            *fd = file;
            return static_cast<std::uint8_t*>(mapped);
        }
        // A failed attempt closes and unlinks its partly made file before the heap is used.
        if (file >= 0) {
            ::close(file);
            ::unlink(path.constData());
        }
        m_useMapping = false; // and for the rest of the process
    }
    // Heap buffers are zeroed so unwritten bytes read as level 0, as in a fresh mapped file.
    void* heap = guardedAlloc(size_t(kBufferBytes));
    if (heap)
        std::memset(heap, 0, size_t(kBufferBytes));
    return static_cast<std::uint8_t*>(heap);
}

// b is a byte offset in the channel: bits 26 and up pick the block, bits 20..25 the buffer and the
// low 20 bits the byte. A 32-byte write starting 16 bytes before the end of buffer 63 of block 1
// puts 16 bytes there and 16 at the start of buffer 0 of block 2. Bytes beyond the last block are
// dropped without an error.
int Segment::writeBytes(int channel, std::int64_t b, const std::uint8_t* src, std::int64_t n, bool compact)
{
    if (channel < 0 || channel >= m_channelCount)
        return BadChannel;
    if (b < 0 || (b >> 26) >= kBlocks)
        return BeyondEnd;
    int block = int(b >> 26);
    int buffer = int((b >> 20) & 63);
    std::int64_t pos = b & 0xFFFFF;
    std::int64_t written = 0;
    while (written < n) {
        if (block >= kBlocks)
            break; // the rest would lie beyond the last block
        const std::int64_t m = std::min(kBufferBytes - pos, n - written);
        {
            std::lock_guard<std::mutex> lock(m_dataLock);
            BlockRecord& record = m_blocks[size_t(channel)][size_t(block)];
            if (!record.data[size_t(buffer)]) {
                int fd = -1;
                std::uint8_t* data = obtainBuffer(channel, block, buffer, &fd);
                // Bytes already copied into earlier buffers stay, but the count is not raised and
                // no listener is called.
                if (!data)
                    return NoBuffer;
                record.data[size_t(buffer)] = data;
                record.files[size_t(buffer)] = fd;
                // A constant buffer written into again holds its level as real bytes.
                if (record.constantMask & (std::uint64_t(1) << buffer)) {
                    if (record.levelMask & (std::uint64_t(1) << buffer))
                        std::memset(data, 0xFF, size_t(kBufferBytes));
                    record.constantMask &= ~(std::uint64_t(1) << buffer);
                }
            }
            // A buffer rebuilt from a constant level 0 needs no fill, since obtainBuffer hands it
            // out zeroed.
            std::memcpy(record.data[size_t(buffer)] + pos, src + written, size_t(m));
        }
        // This runs after the lock scope because compactBuffer takes m_dataLock itself, and only a
        // buffer filled to its last byte is checked.
        if (compact && pos + m == kBufferBytes)
            compactBuffer(channel, block, buffer);
        written += m;
        pos = 0;
        if (++buffer == kBuffersPerBlock) {
            buffer = 0;
            ++block;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_countLock);
        // Eight samples per byte; the max keeps a rewrite of earlier bytes from shrinking the
        // count.
        m_counts[size_t(channel)] = std::max(m_counts[size_t(channel)], (b + written) * 8);
    }
    changed();
    return WriteOk;
}

bool Segment::levelAt(std::int64_t s, int channel, bool relative) const
{
    if (channel < 0 || channel >= m_channelCount)
        return false;
    if (relative)
        s += startOf(channel);
    if (s < 0 || (s >> 29) >= kBlocks)
        return false;
    const int buffer = int((s >> 23) & 63);
    std::lock_guard<std::mutex> lock(m_dataLock);
    const BlockRecord& record = m_blocks[size_t(channel)][size_t(s >> 29)];
    if (record.constantMask & (std::uint64_t(1) << buffer))
        return (record.levelMask >> buffer) & 1;
    const std::uint8_t* data = record.data[size_t(buffer)];
    return data && ((data[(s >> 3) & 0xFFFFF] >> (s & 7)) & 1);
}

// Returns the byte holding sample s and, through bufferEnd, the first sample of the next buffer (s
// = 10 gives 8388608), so a caller can scan to there without another lookup. It is null for a
// constant or unwritten buffer, and bufferEnd is still set then. The pointer is used after
// m_dataLock is released, so it holds only until compactBuffer or releaseAll frees that buffer.
const std::uint8_t* Segment::dataAt(std::int64_t s, std::int64_t* bufferEnd, int channel) const
{
    if (channel < 0 || channel >= m_channelCount || s < 0 || s >= kBlocks * kBlockSamples)
        return nullptr;
    if (bufferEnd)
        *bufferEnd = ((s >> 23) + 1) << 23;
    std::lock_guard<std::mutex> lock(m_dataLock);
    const std::uint8_t* data = m_blocks[size_t(channel)][size_t(s >> 29)].data[size_t((s >> 23) & 63)];
    return data ? data + ((s >> 3) & 0xFFFFF) : nullptr;
}

// Only buffers holding no memory are marked, so real bytes always win over the masks.
void Segment::setConstantBuffers(int channel, int block, std::uint64_t constantMask, std::uint64_t levelMask)
{
    if (channel < 0 || channel >= m_channelCount || block < 0 || block >= kBlocks)
        return;
    std::lock_guard<std::mutex> lock(m_dataLock);
    BlockRecord& record = m_blocks[size_t(channel)][size_t(block)];
    for (int k = 0; k < kBuffersPerBlock; ++k) {
        const std::uint64_t bit = std::uint64_t(1) << k;
        if (!(constantMask & bit) || record.data[size_t(k)])
            continue;
        record.constantMask |= bit;
        record.levelMask = (record.levelMask & ~bit) | (levelMask & bit);
    }
}

void Segment::compactBuffer(int channel, int block, int buffer)
{
    if (channel < 0 || channel >= m_channelCount || block < 0 || block >= kBlocks || buffer < 0 ||
        buffer >= kBuffersPerBlock)
        return;
    std::lock_guard<std::mutex> lock(m_dataLock);
    BlockRecord& record = m_blocks[size_t(channel)][size_t(block)];
    const std::uint8_t* data = record.data[size_t(buffer)];
    if (!data)
        return;
    // A first byte that is neither 0x00 nor 0xFF makes every word mismatch, so the buffer stays.
    const std::uint8_t level = data[0] ? 0xFF : 0x00;
    // Word-wise: a constant buffer is the common case of an idle line.
    const std::uint64_t word = level ? ~std::uint64_t(0) : 0;
    const auto* words = reinterpret_cast<const std::uint64_t*>(data);
    for (std::int64_t i = 0; i < kBufferBytes / 8; ++i)
        if (words[i] != word)
            return;
    // The masks are set after the release so that levelAt reads the level from them from now on.
    releaseBuffer(channel, block, buffer);
    record.constantMask |= std::uint64_t(1) << buffer;
    if (level)
        record.levelMask |= std::uint64_t(1) << buffer;
    else
        record.levelMask &= ~(std::uint64_t(1) << buffer);
}

// This takes no lock, so callers must hold m_dataLock. A mapping is unlinked by the same path
// obtainBuffer built, so m_memoryDir must still be the folder it was made in.
void Segment::releaseBuffer(int channel, int block, int buffer)
{
    BlockRecord& record = m_blocks[size_t(channel)][size_t(block)];
    std::uint8_t*& data = record.data[size_t(buffer)];
    int& fd = record.files[size_t(buffer)];
    if (!data)
        return;
    if (fd >= 0) {
        ::munmap(data, size_t(kBufferBytes));
        ::close(fd);
        fd = -1;
        const QString path =
            QStringLiteral("%1/%2/%3/%4").arg(m_memoryDir).arg(channel).arg(block).arg(buffer);
        ::unlink(QFile::encodeName(path).constData());
    } else {
        std::free(data);
    }
    data = nullptr;
}

// Block records with their masks, counts and starts are left in place; resetChannels clears them.
void Segment::releaseAll()
{
    std::lock_guard<std::mutex> lock(m_dataLock);
    for (size_t c = 0; c < m_blocks.size(); ++c)
        for (int i = 0; i < kBlocks; ++i)
            for (int k = 0; k < kBuffersPerBlock; ++k)
                releaseBuffer(int(c), i, k);
}

void Segment::clearCapture()
{
    m_clearing = true;
    // Listeners are notified before closeAndWait, and the buffers are freed only after it returns.
    changed(); // a reader waiting for samples lets go
    m_users.closeAndWait();
    releaseAll();
    resetChannels(1);
    m_users.reopen();
    m_clearing = false;
}

// Moves from's buffers, counts, starts, channel count, rate and memory folder here after freeing
// this segment's own buffers. The folders swap because releaseBuffer unlinks by m_memoryDir. from
// then holds only emptied records, which its clearCapture resets to one channel.
void Segment::takeCapture(Segment& from)
{
    m_clearing = true;
    changed(); // a reader waiting for samples lets go
    m_users.closeAndWait();
    releaseAll();
    {
        // scoped_lock takes both segments' locks together, whatever order two concurrent takes
        // name them in.
        std::scoped_lock lock(m_dataLock, from.m_dataLock);
        m_blocks.swap(from.m_blocks);
    }
    {
        std::scoped_lock lock(m_countLock, from.m_countLock);
        m_counts.swap(from.m_counts);
        m_starts.swap(from.m_starts);
    }
    const int channels = from.m_channelCount.load();
    from.m_channelCount = m_channelCount.load();
    m_channelCount = channels;
    m_rate = from.m_rate.load();
    m_periodNs = from.m_periodNs.load();
    // The mapped buffers' files live in their folder: the folders change hands too.
    std::swap(m_memoryDir, from.m_memoryDir);
    m_users.reopen();
    m_clearing = false;
    from.clearCapture();
}

} // namespace kvq::waveform
