#include "report/reportfacts.h"

#include <QByteArray>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvq::report {

using decode::PdMessage;

namespace {

std::uint32_t bits(std::uint32_t word, int shift, std::uint32_t mask)
{
    return (word >> shift) & mask;
}

// A packet the peer did not receive (cut short, wrong CRC) offers nothing.
bool received(const PdMessage& m)
{
    return !m.name.isEmpty() && m.messageId != 255 && !m.note.contains(QLatin1String("CRC error"));
}

bool isSop(const PdMessage& m)
{
    return m.sop == QLatin1String("SOP");
}

// Capabilities as they come: whole in one data message, or as the chunks of
// an extended one whose data block is joined until it is complete.
class CapabilitiesReader {
public:
    CapabilitiesReader(QLatin1String spr, QLatin1String epr) : m_spr(spr), m_epr(epr) {}

    // Adds the offer `m` completes (if it differs from the last one kept).
    void take(const PdMessage& m, int index, double timeS, std::vector<CapabilitiesSeen>& out)
    {
        if (m.name == m_spr) {
            keep(make(m, index, timeS, false, decode::messageWords(m)), out);
            return;
        }
        if (m.name != m_epr || m.requestChunk)
            return;
        if (!m.chunked || m.chunkNumber == 0) {
            m_block.clear();
            m_size = m.dataSize;
            m_first = index;
            m_time = timeS;
            m_next = 0;
        } else if (m_first < 0 || m.chunkNumber != m_next) {
            return; // a chunk out of order: the block cannot be trusted
        }
        m_block += decode::chunkBytes(m);
        m_next = m.chunkNumber + 1;
        if (m_block.size() < m_size)
            return;
        PdMessage first = m;
        first.name = m_epr;
        keep(make(first, m_first, m_time, true, decode::blockWords(m_block.left(m_size))), out);
        m_first = -1;
    }

private:
    static CapabilitiesSeen make(const PdMessage& m, int index, double timeS, bool epr,
                                 const std::vector<std::uint32_t>& words)
    {
        CapabilitiesSeen seen;
        seen.message = m.name;
        seen.timeS = timeS;
        seen.messageIndex = index;
        seen.epr = epr;
        for (std::size_t k = 0; k < words.size(); ++k)
            if (words[k] != 0) // an EPR offer pads its SPR part with zeros up to position 7
                seen.objects.push_back(readOffer(words[k], int(k) + 1));
        return seen;
    }
    // A source repeats its offer until it is answered: one entry per offer
    // that differs from every one kept, and no more than a page can list
    // (a crafted capture may change its offer with every message).
    void keep(CapabilitiesSeen seen, std::vector<CapabilitiesSeen>& out)
    {
        QByteArray key(1, seen.epr ? '\1' : '\0');
        for (const PowerOffer& o : seen.objects)
            key += QByteArray::number(o.position) + ':' + QByteArray::number(o.word) + ',';
        if (m_seen.contains(key))
            return;
        if (out.size() >= kMaxOffersKept) {
            ++m_leftOut;
            return;
        }
        m_seen.insert(key);
        out.push_back(std::move(seen));
    }

public:
    std::size_t leftOut() const { return m_leftOut; }

private:
    QLatin1String m_spr, m_epr;
    QSet<QByteArray> m_seen;
    std::size_t m_leftOut = 0;
    QByteArray m_block;
    int m_size = 0;
    int m_first = -1;
    double m_time = 0;
    int m_next = 0;
};

bool isCableIdentityAck(const PdMessage& m, const std::vector<std::uint32_t>& words)
{
    if (m.sop != QLatin1String("SOP'") || m.name != QLatin1String("Vendor_Defined") || words.empty())
        return false;
    const std::uint32_t header = words.front();
    const bool structured = bits(header, 15, 1) == 1;
    return structured && bits(header, 0, 0x1F) == 1 /* Discover Identity */ &&
           bits(header, 6, 3) == 1 /* ACK */;
}

Span spanOf(const std::vector<BusReading>& readings, double (*value)(const BusReading&))
{
    Span s{std::numeric_limits<double>::infinity(), 0, -std::numeric_limits<double>::infinity()};
    double sum = 0;
    for (const BusReading& r : readings) {
        const double v = value(r);
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
        sum += v;
    }
    s.mean = sum / double(readings.size());
    return s;
}

} // namespace

QString cableTypeName(CableIdentity::Type type)
{
    switch (type) {
    case CableIdentity::Type::Passive:
        return QStringLiteral("passive");
    case CableIdentity::Type::Active:
        return QStringLiteral("active");
    case CableIdentity::Type::Other:
        break;
    }
    return QStringLiteral("other");
}

std::optional<CableIdentity> readCableIdentity(const std::vector<std::uint32_t>& vdos)
{
    if (vdos.size() < 4)
        return std::nullopt;
    CableIdentity c;
    const std::uint32_t idHeader = vdos[0];
    switch (bits(idHeader, 27, 7)) { // product type of a cable plug
    case 3:
        c.type = CableIdentity::Type::Passive;
        break;
    case 4:
        c.type = CableIdentity::Type::Active;
        break;
    default:
        return std::nullopt;
    }
    c.vendorId = int(bits(idHeader, 0, 0xFFFF));
    c.xid = vdos[1];
    c.productId = int(bits(vdos[2], 16, 0xFFFF));
    c.bcdDevice = int(bits(vdos[2], 0, 0xFFFF));
    const std::uint32_t cable = vdos[3];
    c.cableVdo = cable;
    switch (bits(cable, 5, 3)) { // VBUS current handling
    case 1:
        c.maxCurrentA = 3.0;
        break;
    case 2:
        c.maxCurrentA = 5.0;
        break;
    default:
        break; // reserved
    }
    static const double kMaxVoltage[] = {20, 30, 40, 50};
    c.maxVoltageV = kMaxVoltage[bits(cable, 9, 3)];
    static const char* const kSpeeds[] = {"USB 2.0", "USB 3.2 Gen1", "USB 3.2 Gen2 / USB4 Gen2", "USB4 Gen3",
                                          "USB4 Gen4"};
    const std::uint32_t speed = bits(cable, 0, 7);
    c.speed = speed < 5 ? QString::fromLatin1(kSpeeds[speed]) : QStringLiteral("Reserved (%1)").arg(speed);
    c.eprCapable = bits(cable, 17, 1) == 1;
    return c;
}

std::vector<BusReading> messageReadings(const std::deque<PdMessage>& messages, double sampleRateHz)
{
    std::vector<BusReading> out;
    if (sampleRateHz <= 0)
        return out;
    for (const PdMessage& m : messages) {
        if (m.vbus == PdMessage::kUnset || m.ibus == PdMessage::kUnset || !std::isfinite(m.vbus) ||
            !std::isfinite(m.ibus))
            continue;
        out.push_back({double(m.startSample) / sampleRateHz, double(m.vbus), double(m.ibus)});
    }
    return out;
}

std::vector<BusReading> thinned(const std::vector<BusReading>& readings, std::size_t limit)
{
    if (readings.size() <= limit || limit < 2)
        return readings;
    // Each stretch gives its lowest and its highest VBUS, in time order.
    const std::size_t stretches = limit / 2;
    std::vector<BusReading> out;
    out.reserve(stretches * 2);
    for (std::size_t s = 0; s < stretches; ++s) {
        const std::size_t from = readings.size() * s / stretches;
        const std::size_t to = readings.size() * (s + 1) / stretches;
        if (from >= to)
            continue;
        std::size_t low = from, high = from;
        for (std::size_t k = from; k < to; ++k) {
            if (readings[k].vbusV < readings[low].vbusV)
                low = k;
            if (readings[k].vbusV > readings[high].vbusV)
                high = k;
        }
        out.push_back(readings[std::min(low, high)]);
        if (low != high)
            out.push_back(readings[std::max(low, high)]);
    }
    return out;
}

Facts buildFacts(const std::deque<PdMessage>& messages, double sampleRateHz, double durationS,
                 const decode::NegotiationReport& checked, const std::vector<BusReading>& readings,
                 const std::vector<FastChargeResult>& fastCharge)
{
    Facts f;
    f.messageCount = messages.size();
    f.checked = checked;
    f.fastCharge = fastCharge;
    CapabilitiesReader source(QLatin1String("Source_Capabilities"), QLatin1String("EPR_Source_Capabilities"));
    CapabilitiesReader sink(QLatin1String("Sink_Capabilities"), QLatin1String("EPR_Sink_Capabilities"));
    double last = 0;
    int index = 0;
    for (const PdMessage& m : messages) {
        const int self = index++;
        const double t = sampleRateHz > 0 ? double(m.startSample) / sampleRateHz : 0;
        if (sampleRateHz > 0)
            last = std::max(last, double(m.endSample) / sampleRateHz);
        if (!received(m))
            continue;
        if (isSop(m) && m.powerRole == 1)
            source.take(m, self, t, f.sourceCapabilities);
        if (isSop(m))
            sink.take(m, self, t, f.sinkCapabilities);
        const std::vector<std::uint32_t> words = decode::messageWords(m);
        if (isCableIdentityAck(m, words)) {
            std::optional<CableIdentity> cable =
                readCableIdentity(std::vector<std::uint32_t>(words.begin() + 1, words.end()));
            if (cable) {
                cable->timeS = t;
                cable->messageIndex = self;
                f.cable = cable;
            }
        }
    }
    f.offersLeftOut = source.leftOut() + sink.leftOut();
    if (!readings.empty()) {
        f.vbus = spanOf(readings, [](const BusReading& r) { return r.vbusV; });
        f.ibus = spanOf(readings, [](const BusReading& r) { return r.ibusA; });
        f.power = spanOf(readings, [](const BusReading& r) { return r.vbusV * r.ibusA; });
        last = std::max(last, readings.back().timeS);
    }
    f.durationS = durationS > 0 ? durationS : last;
    f.readings = thinned(readings);
    return f;
}

} // namespace kvq::report
