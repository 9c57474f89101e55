#pragma once

// Hand-made zip archives for the tests of readers that take archives from
// outside: each member may lie about its size or CRC, or name the data of an
// earlier member, which no zip writer library lets a test do.

#include <QByteArray>
#include <QString>

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace kvqtest {

struct CraftMember {
    QByteArray name;
    QByteArray data;      // what the member holds (deflated unless `stored`)
    bool stored = false;  // method 0: the bytes as they are
    qint64 declared = -1; // uncompressed size to claim; -1: the true one
    qint64 crc = -1;      // CRC-32 to claim; -1: the true one
    int sharedWith = -1;  // index of an earlier member whose local header and data this one names
    bool packed = false;  // `data` is a raw deflate stream already (give `declared` and `crc`)
};

// A raw deflate stream and what it expands to.
struct Deflated {
    QByteArray packed;
    quint32 crc = 0;
    qint64 size = 0;
};

// `size` bytes of `pattern` over and over, deflated a piece at a time: an
// archive that expands to gigabytes costs the test a few MiB of memory.
inline Deflated deflateRepeated(const QByteArray& pattern, qint64 size)
{
    QByteArray piece;
    while (!pattern.isEmpty() && piece.size() < (1 << 20))
        piece += pattern;
    Deflated out;
    out.size = size;
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray chunk(1 << 20, '\0');
    // Whole copies of the pattern at a time, so that each piece goes on
    // where the last one ended.
    const qint64 whole = pattern.isEmpty() ? 0 : piece.size() / pattern.size() * pattern.size();
    for (qint64 left = whole == 0 ? 0 : size;;) {
        const qint64 take = std::min(left, whole);
        left -= take;
        out.crc = quint32(crc32(out.crc, reinterpret_cast<const Bytef*>(piece.constData()), uInt(take)));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
        z.avail_in = uInt(take);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk.data());
            z.avail_out = uInt(chunk.size());
            status = deflate(&z, flush);
            out.packed.append(chunk.constData(), chunk.size() - int(z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        if (left == 0)
            break;
    }
    deflateEnd(&z);
    return out;
}

inline QByteArray deflateRaw(const QByteArray& data)
{
    return deflateRepeated(data, data.size()).packed;
}

// A member whose data is `stream` as it is, claiming `declared` bytes (-1:
// what the stream expands to).
inline CraftMember deflatedMember(const QByteArray& name, const Deflated& stream, qint64 declared = -1)
{
    CraftMember m;
    m.name = name;
    m.data = stream.packed;
    m.packed = true;
    m.declared = declared < 0 ? stream.size : declared;
    m.crc = stream.crc;
    return m;
}

inline void put16(QByteArray* out, quint32 v)
{
    out->append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

inline void put32(QByteArray* out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The bytes of a zip archive (no zip64; sizes below 4 GiB) of `members`.
inline QByteArray craftZip(const std::vector<CraftMember>& members)
{
    QByteArray out;
    QByteArray central;
    struct Placed {
        quint32 offset, crc, packed, size, method;
    };
    std::vector<Placed> placed;
    for (const CraftMember& m : members) {
        Placed p{};
        if (m.sharedWith >= 0) {
            p = placed[size_t(m.sharedWith)];
        } else {
            const QByteArray packed = m.stored || m.packed ? m.data : deflateRaw(m.data);
            p.offset = quint32(out.size());
            p.crc =
                quint32(crc32(0, reinterpret_cast<const Bytef*>(m.data.constData()), uInt(m.data.size())));
            p.packed = quint32(packed.size());
            p.size = quint32(m.data.size());
            p.method = m.stored ? 0 : 8;
            if (m.crc >= 0)
                p.crc = quint32(m.crc);
            if (m.declared >= 0)
                p.size = quint32(m.declared);
            put32(&out, 0x04034b50);
            put16(&out, 20);
            put16(&out, 0);
            put16(&out, p.method);
            put32(&out, 0);
            put32(&out, p.crc);
            put32(&out, p.packed);
            put32(&out, p.size);
            put16(&out, quint32(m.name.size()));
            put16(&out, 0);
            out += m.name;
            out += packed;
        }
        placed.push_back(p);
        put32(&central, 0x02014b50);
        put16(&central, 20);
        put16(&central, 20);
        put16(&central, 0);
        put16(&central, p.method);
        put32(&central, 0);
        put32(&central, p.crc);
        put32(&central, p.packed);
        put32(&central, p.size);
        put16(&central, quint32(m.name.size()));
        put16(&central, 0);
        put16(&central, 0);
        put16(&central, 0);
        put16(&central, 0);
        put32(&central, 0);
        put32(&central, p.offset);
        central += m.name;
    }
    const quint32 centralAt = quint32(out.size());
    out += central;
    put32(&out, 0x06054b50);
    put16(&out, 0);
    put16(&out, 0);
    put16(&out, quint32(members.size()));
    put16(&out, quint32(members.size()));
    put32(&out, quint32(central.size()));
    put32(&out, centralAt);
    put16(&out, 0);
    return out;
}

} // namespace kvqtest
