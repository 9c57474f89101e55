#pragma once

// PD traffic written packet by packet for the negotiation check: messages and
// data objects by type and value, and a capture that places each packet a
// chosen number of samples after the one before and knows where each starts
// and ends.

#include "decode/decodecontroller.h"
#include "decode/negotiation.h"
#include "linebuilder.h"
#include "pdtestsupport.h"
#include "waveform/segment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kvqtest::pdscript {

using Bytes = std::vector<std::uint8_t>;
using kvq::decode::PdMessage;

// 300 kbit/s at 2.4 MHz is 8 samples a bit: every edge, every packet end and
// every limit below falls on a whole sample.
constexpr double kRate = 2.4e6;
constexpr double kSampleMs = 1000.0 / kRate;

inline qint64 samples(double seconds)
{
    return qint64(std::llround(seconds * kRate));
}

// Message types and the words they carry.
enum : int {
    GoodCrc = 1,
    Accept = 3,
    Reject = 4,
    PsRdy = 6,
    GetSourceCap = 7,
    Wait = 0xC,
    SoftReset = 0xD,
    SourceCaps = 1, // data
    Request = 2,
    EprRequest = 9,
    VendorDefined = 0xF,
    EprSourceCaps = 0x11, // extended
};

inline Bytes control(int type, bool source, int id)
{
    return LineBuilder::message(type, 0, source, id, {});
}
inline Bytes data(int type, bool source, int id, const std::vector<std::uint32_t>& words)
{
    return LineBuilder::message(type, int(words.size()), source, id, words);
}
// One chunk of a chunked extended message: its extended header and the part
// of the data block it carries, padded to whole data objects.
inline Bytes chunk(int type, bool source, int id, int number, int dataSize, const Bytes& part,
                   bool request = false)
{
    const int objects = int((2 + part.size() + 3) / 4);
    Bytes bytes = LineBuilder::message(type, objects, source, id, {}, true);
    const std::uint16_t ext = std::uint16_t(dataSize | (request ? 1 << 10 : 0) | (number << 11) | (1 << 15));
    bytes.push_back(std::uint8_t(ext));
    bytes.push_back(std::uint8_t(ext >> 8));
    bytes.insert(bytes.end(), part.begin(), part.end());
    while ((bytes.size() - 2) % 4)
        bytes.push_back(0);
    return bytes;
}

inline std::uint32_t fixedRdo(int position, double amps)
{
    const std::uint32_t a = std::uint32_t(std::lround(amps / 0.01));
    return std::uint32_t(position) << 28 | a << 10 | a;
}
inline std::uint32_t batteryRdo(int position, double watts)
{
    const std::uint32_t w = std::uint32_t(std::lround(watts / 0.25));
    return std::uint32_t(position) << 28 | w << 10 | w;
}
// PPS: 20 mV steps; AVS: 25 mV steps; both 50 mA.
inline std::uint32_t programmableRdo(int position, double volts, double step, double amps)
{
    return std::uint32_t(position) << 28 | std::uint32_t(std::lround(volts / step)) << 9 |
           std::uint32_t(std::lround(amps / 0.05));
}
inline std::uint32_t variablePdo(double vmin, double vmax, double amps, bool battery = false)
{
    return (battery ? 1u : 2u) << 30 | std::uint32_t(std::lround(vmax / 0.05)) << 20 |
           std::uint32_t(std::lround(vmin / 0.05)) << 10 |
           std::uint32_t(std::lround(battery ? amps / 0.25 : amps / 0.01));
}
inline std::uint32_t ppsApdo(double vmin, double vmax, double amps)
{
    return 3u << 30 | std::uint32_t(std::lround(vmax / 0.1)) << 17 |
           std::uint32_t(std::lround(vmin / 0.1)) << 8 | std::uint32_t(std::lround(amps / 0.05));
}
inline std::uint32_t eprAvsApdo(double vmin, double vmax, int watts)
{
    return 3u << 30 | 1u << 28 | std::uint32_t(std::lround(vmax / 0.1)) << 17 |
           std::uint32_t(std::lround(vmin / 0.1)) << 8 | std::uint32_t(watts);
}

inline const std::vector<std::uint32_t> kCaps = {LineBuilder::fixedPdo(5, 3),  LineBuilder::fixedPdo(9, 3),
                                                 LineBuilder::fixedPdo(15, 3), variablePdo(5, 12, 2),
                                                 variablePdo(5, 12, 30, true), ppsApdo(3.3, 11, 3)};

// A capture written packet by packet, each at a chosen distance from the
// end of the one before; the decoded list must be the packets as sent.
class Capture {
public:
    Capture() : m_line(kRate, 300e3) { m_line.idle(1e-3); }

    // `bytes` sent `gap` samples after the end of the previous packet;
    // returns its index in the message list.
    int send(const Bytes& bytes, qint64 gap = samples(50e-6))
    {
        m_line.idle(double(gap) / kRate);
        const qint64 start = qint64(m_line.samples());
        m_line.packet(bytes);
        m_line.idle(0);
        m_sent.push_back({start, qint64(m_line.samples()), false});
        return int(m_sent.size()) - 1;
    }
    // Its GoodCRC from the other end, `gap` samples after it.
    int ack(const Bytes& acknowledged, qint64 gap = samples(60e-6))
    {
        const bool fromSource = (acknowledged[1] & 1) != 0;
        return send(control(GoodCrc, !fromSource, (acknowledged[1] >> 1) & 7), gap);
    }
    int sendAcked(const Bytes& bytes, qint64 gap = samples(50e-6))
    {
        const int index = send(bytes, gap);
        ack(bytes);
        return index;
    }
    // A message starting `interval` samples after the start of message `from`.
    int sendAt(const Bytes& bytes, int from, qint64 interval)
    {
        return send(bytes, m_sent[size_t(from)].start + interval - end());
    }
    int hardReset(qint64 gap)
    {
        m_line.idle(double(gap) / kRate);
        const qint64 start = qint64(m_line.samples());
        m_line.preamble();
        for (const char* k : {"00111", "00111", "00111", "11001"})
            m_line.symbol(k);
        m_line.idle(0);
        m_sent.push_back({start, qint64(m_line.samples()), true});
        return int(m_sent.size()) - 1;
    }
    qint64 end() const { return m_sent.back().end; }
    qint64 startOf(int i) const { return m_sent[size_t(i)].start; }

    // The line as capture bits.
    void writeTo(kvq::waveform::Segment& store) { m_line.writeTo(store); }

    std::vector<PdMessage> decode()
    {
        EXPECT_TRUE(kvqtest::ensureRuntime());
        QTemporaryDir cache;
        kvq::waveform::Segment store;
        store.setMemoryDir(cache.path());
        writeTo(store);
        kvq::decode::DecodeController controller;
        std::vector<PdMessage> list = kvqtest::decodeAll(controller, store);
        // Each packet where it was sent: its first edge and the end of its
        // EOP (a reset's ordered set ends in the middle of its last bit,
        // on the last edge the line shows).
        EXPECT_EQ(list.size(), m_sent.size());
        for (size_t i = 0; i < std::min(list.size(), m_sent.size()); ++i) {
            EXPECT_EQ(list[i].startSample, m_sent[i].start) << "message " << i;
            if (m_sent[i].reset)
                EXPECT_EQ(list[i].endSample, m_sent[i].end - 4) << "message " << i;
            else
                EXPECT_EQ(list[i].endSample, m_sent[i].end) << "message " << i;
        }
        return list;
    }

    kvq::decode::NegotiationReport check(const kvq::decode::VbusAt& vbus = {})
    {
        return kvq::decode::checkNegotiations(decode(), kRate, vbus);
    }

private:
    struct Span {
        qint64 start, end;
        bool reset;
    };
    LineBuilder m_line;
    std::vector<Span> m_sent;
};

// Caps, Request, Accept and PS_RDY, each acknowledged, with chosen gaps:
// before the Request (after the caps' GoodCRC), before the Accept (after
// the Request's GoodCRC) and before the PS_RDY (after the Accept's GoodCRC).
struct Gaps {
    qint64 request = samples(2e-3);
    qint64 accept = samples(3e-3);
    qint64 psRdy = samples(100e-3);
};
struct Indices {
    int caps, request, accept, psRdy;
};
inline Indices negotiate(Capture& c, std::uint32_t rdo, const Gaps& gaps = {},
                         const std::vector<std::uint32_t>& caps = kCaps, int firstId = 0)
{
    Indices i{};
    i.caps = c.sendAcked(data(SourceCaps, true, firstId, caps));
    i.request = c.sendAcked(data(Request, false, firstId, {rdo}), gaps.request);
    i.accept = c.sendAcked(control(Accept, true, firstId + 1), gaps.accept);
    i.psRdy = c.sendAcked(control(PsRdy, true, firstId + 2), gaps.psRdy);
    return i;
}

} // namespace kvqtest::pdscript
