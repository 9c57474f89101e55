#pragma once

// Hand-made zip archives for the tests of readers that take archives from
// outside: each member may lie about its size or CRC, or name the data of an
// earlier member, which no zip writer library lets a test do.

#include <QByteArray>
#include <QString>

#include <zlib.h>

#include <vector>

namespace kvqtest {

struct CraftMember {
    QByteArray name;
    QByteArray data;      // what the member holds (deflated unless `stored`)
    bool stored = false;  // method 0: the bytes as they are
    qint64 declared = -1; // uncompressed size to claim; -1: the true one
    qint64 crc = -1;      // CRC-32 to claim; -1: the true one
    int sharedWith = -1;  // index of an earlier member whose local header and data this one names
};

inline QByteArray deflateRaw(const QByteArray& data)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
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
            const QByteArray packed = m.stored ? m.data : deflateRaw(m.data);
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
