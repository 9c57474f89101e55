#include "decode/negotiation.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace kvq::decode {

QString TimingViolation::ruleName(Rule rule)
{
    switch (rule) {
    case Rule::tTransmit:
        return QStringLiteral("tTransmit");
    case Rule::tReceiverResponse:
        return QStringLiteral("tReceiverResponse");
    case Rule::tPSTransition:
        return QStringLiteral("tPSTransition");
    case Rule::nRetryCount:
        return QStringLiteral("nRetryCount");
    case Rule::tReceive:
        return QStringLiteral("tReceive");
    case Rule::tTypeCSendSourceCap:
        return QStringLiteral("tTypeCSendSourceCap");
    case Rule::MessageID:
        return QStringLiteral("MessageID");
    case Rule::VBUS:
        return QStringLiteral("VBUS");
    }
    return QString();
}

std::vector<std::uint32_t> messageWords(const PdMessage& m)
{
    std::vector<std::uint32_t> out;
    for (const PdDataItem& item : m.items) {
        bool ok = false;
        const uint value = item.value.toUInt(&ok, 16);
        out.push_back(ok ? std::uint32_t(value) : 0);
    }
    return out;
}

QByteArray chunkBytes(const PdMessage& m)
{
    QByteArray hex;
    for (const PdDataItem& item : m.items)
        hex += item.value.toLatin1();
    return QByteArray::fromHex(hex);
}

std::vector<std::uint32_t> blockWords(const QByteArray& block)
{
    std::vector<std::uint32_t> out;
    for (int k = 0; k + 4 <= block.size(); k += 4)
        out.push_back(std::uint32_t(quint8(block[k])) | std::uint32_t(quint8(block[k + 1])) << 8 |
                      std::uint32_t(quint8(block[k + 2])) << 16 | std::uint32_t(quint8(block[k + 3])) << 24);
    return out;
}

PowerOffer readOffer(std::uint32_t word, int position)
{
    const auto bits = [](std::uint32_t w, int shift, std::uint32_t mask) { return (w >> shift) & mask; };
    using Kind = PowerOffer::Kind;
    PowerOffer o;
    o.position = position;
    o.word = word;
    o.epr = position >= 8;
    switch (word >> 30) {
    case 0: // Fixed: voltage in 50 mV, current in 10 mA
        o.kind = Kind::Fixed;
        o.minVoltageV = o.maxVoltageV = bits(word, 10, 0x3FF) * 0.05;
        o.currentA = bits(word, 0, 0x3FF) * 0.01;
        o.powerW = o.maxVoltageV * *o.currentA;
        break;
    case 1: // Battery: voltages in 50 mV, power in 250 mW
        o.kind = Kind::Battery;
        o.maxVoltageV = bits(word, 20, 0x3FF) * 0.05;
        o.minVoltageV = bits(word, 10, 0x3FF) * 0.05;
        o.powerW = bits(word, 0, 0x3FF) * 0.25;
        break;
    case 2: // Variable: voltages in 50 mV, current in 10 mA
        o.kind = Kind::Variable;
        o.maxVoltageV = bits(word, 20, 0x3FF) * 0.05;
        o.minVoltageV = bits(word, 10, 0x3FF) * 0.05;
        o.currentA = bits(word, 0, 0x3FF) * 0.01;
        o.powerW = o.maxVoltageV * *o.currentA;
        break;
    default:
        switch (bits(word, 28, 3)) {
        case 0: // SPR PPS: voltages in 100 mV, current in 50 mA
            o.kind = Kind::Pps;
            o.maxVoltageV = bits(word, 17, 0xFF) * 0.1;
            o.minVoltageV = bits(word, 8, 0xFF) * 0.1;
            o.currentA = bits(word, 0, 0x7F) * 0.05;
            o.powerW = o.maxVoltageV * *o.currentA;
            break;
        case 1: // EPR AVS: voltages in 100 mV, the PDP in watts
            o.kind = Kind::Avs;
            o.epr = true;
            o.maxVoltageV = bits(word, 17, 0x1FF) * 0.1;
            o.minVoltageV = bits(word, 8, 0xFF) * 0.1;
            o.powerW = double(bits(word, 0, 0xFF));
            break;
        case 2: { // SPR AVS: 9 to 15 V, and to 20 V where it gives a current there; currents in 10 mA
            o.kind = Kind::Avs;
            const double upTo15 = bits(word, 10, 0x3FF) * 0.01;
            const double upTo20 = bits(word, 0, 0x3FF) * 0.01;
            o.minVoltageV = 9;
            o.maxVoltageV = upTo20 > 0 ? 20 : 15;
            o.currentA = std::max(upTo15, upTo20);
            o.powerW = std::max(15 * upTo15, 20 * upTo20);
            break;
        }
        default:
            break;
        }
    }
    return o;
}

// What the RDO `rdo` asks of the source's object `pdo` (`known` false: the
// offer was not seen, and only the position is certain).
PowerObject readRequest(std::uint32_t rdo, std::uint32_t pdo, bool known)
{
    PowerObject o;
    o.position = int(rdo >> 28);
    if (!known)
        return o;
    const std::uint32_t supply = pdo >> 30;
    const auto field = [](std::uint32_t word, int shift, std::uint32_t mask) {
        return (word >> shift) & mask;
    };
    if (supply == 0 || supply == 2) { // Fixed, Variable: operating current in 10 mA
        o.kind = supply == 0 ? PowerObject::Kind::Fixed : PowerObject::Kind::Variable;
        o.voltageV = field(pdo, 10, 0x3FF) * 0.05; // Variable: its minimum
        o.maxVoltageV = supply == 0 ? o.voltageV : field(pdo, 20, 0x3FF) * 0.05;
        o.currentA = field(rdo, 10, 0x3FF) * 0.01;
        o.powerW = o.voltageV * o.currentA;
    } else if (supply == 1) { // Battery: operating power in 250 mW
        o.kind = PowerObject::Kind::Battery;
        o.voltageV = field(pdo, 10, 0x3FF) * 0.05;
        o.maxVoltageV = field(pdo, 20, 0x3FF) * 0.05;
        o.powerW = field(rdo, 10, 0x3FF) * 0.25;
        o.currentA = o.voltageV > 0 ? o.powerW / o.voltageV : 0;
    } else {
        const std::uint32_t augmented = field(pdo, 28, 3);
        if (augmented == 3)
            return o; // reserved
        // PPS: output voltage in 20 mV; AVS (SPR and EPR): in 25 mV. Both
        // take the operating current in 50 mA.
        o.kind = augmented == 0 ? PowerObject::Kind::Pps : PowerObject::Kind::Avs;
        o.voltageV = field(rdo, 9, 0xFFF) * (augmented == 0 ? 0.02 : 0.025);
        o.maxVoltageV = o.voltageV;
        o.currentA = field(rdo, 0, 0x7F) * 0.05;
        o.powerW = o.voltageV * o.currentA;
    }
    return o;
}

namespace {

using Rule = TimingViolation::Rule;

// A time compared with a limit: sample positions turned into seconds carry
// rounding of the order of 1e-16 relative, which must not tip a time that
// equals its limit to the wrong side.
bool above(double seconds, double limit)
{
    return seconds > limit * (1 + 1e-9);
}
bool below(double seconds, double limit)
{
    return seconds < limit * (1 - 1e-9);
}

// A sender retries when no GoodCRC came within tReceive (at most 1.1 ms).
// The same message much later is a new one: a failed message does not
// advance the MessageID, so a source that nobody answers sends its
// Source_Capabilities with the same ID every 100-200 ms.
constexpr double kRetryWindow = 10e-3;

enum class Kind { Broken, GoodCrc, HardReset, CableReset, Message };

Kind kindOf(const PdMessage& m)
{
    if (m.name == QLatin1String("Hard Reset"))
        return Kind::HardReset;
    if (m.name == QLatin1String("Cable Reset"))
        return Kind::CableReset;
    // A packet without a name (too short, cut) or with a wrong CRC was not
    // received by the peer: it neither answers nor asks anything.
    if (m.name.isEmpty() || m.sop.isEmpty() || m.messageId == 255 ||
        m.note.contains(QLatin1String("CRC error")))
        return Kind::Broken;
    if (m.isGoodCrc())
        return Kind::GoodCrc;
    return Kind::Message;
}

bool isSop(const PdMessage& m)
{
    return m.sop == QLatin1String("SOP");
}

// Who sent a message on its SOP*: the power role (SOP) or cable plug bit.
QString senderOf(const PdMessage& m)
{
    return m.sop + QLatin1Char('/') + QString::number(m.powerRole);
}

// Requests other than a contract's, and what answers each (besides
// Not_Supported, which answers any of them).
const QHash<QString, QStringList>& exchangeAnswers()
{
    static const QStringList acceptRejectWait = {QStringLiteral("Accept"), QStringLiteral("Reject"),
                                                 QStringLiteral("Wait")};
    static const QStringList acceptReject = {QStringLiteral("Accept"), QStringLiteral("Reject")};
    static const QHash<QString, QStringList> pairs = {
        {QStringLiteral("Get_Source_Cap"),
         {QStringLiteral("Source_Capabilities"), QStringLiteral("EPR_Source_Capabilities")}},
        {QStringLiteral("Get_Sink_Cap"),
         {QStringLiteral("Sink_Capabilities"), QStringLiteral("EPR_Sink_Capabilities")}},
        {QStringLiteral("Get_Source_Cap_Extended"), {QStringLiteral("Source_Capabilities_Extended")}},
        {QStringLiteral("Get_Sink_Cap_Extended"), {QStringLiteral("Sink_Capabilities_Extended")}},
        {QStringLiteral("Get_Status"), {QStringLiteral("Status")}},
        {QStringLiteral("Get_PPS_Status"), {QStringLiteral("PPS_Status")}},
        {QStringLiteral("Get_Country_Codes"), {QStringLiteral("Country_Codes")}},
        {QStringLiteral("Get_Country_Info"), {QStringLiteral("Country_Info")}},
        {QStringLiteral("Get_Source_Info"), {QStringLiteral("Source_Info")}},
        {QStringLiteral("Get_Revision"), {QStringLiteral("Revision")}},
        {QStringLiteral("Get_Battery_Cap"), {QStringLiteral("Battery_Capabilities")}},
        {QStringLiteral("Get_Battery_Status"), {QStringLiteral("Battery_Status")}},
        {QStringLiteral("Get_Manufacturer_Info"), {QStringLiteral("Manufacturer_Info")}},
        {QStringLiteral("Security_Request"), {QStringLiteral("Security_Response")}},
        {QStringLiteral("Firmware_Update_Request"), {QStringLiteral("Firmware_Update_Response")}},
        {QStringLiteral("Soft_Reset"), {QStringLiteral("Accept")}},
        {QStringLiteral("DR_Swap"), acceptRejectWait},
        {QStringLiteral("PR_Swap"), acceptRejectWait},
        {QStringLiteral("VCONN_Swap"), acceptRejectWait},
        {QStringLiteral("FR_Swap"), acceptReject},
        {QStringLiteral("Data_Reset"), acceptReject},
        {QStringLiteral("Enter_USB"), acceptRejectWait},
    };
    return pairs;
}

// A structured VDM (its first object's bit 15) of command type REQ (bits
// 7..6 zero) that is not Attention (command 6): a request that expects an
// ACK, NAK or BUSY with the same command.
bool isVdmRequest(std::uint32_t header)
{
    return (header >> 15 & 1) && (header >> 6 & 3) == 0 && (header & 0x1F) != 6;
}

bool isExchangeRequest(const PdMessage& m)
{
    if (m.name == QLatin1String("Vendor_Defined"))
        return !m.items.isEmpty() && isVdmRequest(messageWords(m).front());
    return exchangeAnswers().contains(m.name);
}

bool answers(const PdMessage& request, const PdMessage& response)
{
    if (request.name == QLatin1String("Vendor_Defined")) {
        if (response.name != QLatin1String("Vendor_Defined") || request.items.isEmpty() ||
            response.items.isEmpty())
            return false;
        const std::uint32_t q = messageWords(request).front();
        const std::uint32_t a = messageWords(response).front();
        return isVdmRequest(q) && (a >> 15 & 1) && (a >> 6 & 3) != 0 && (q & 0x1F) == (a & 0x1F);
    }
    const auto it = exchangeAnswers().constFind(request.name);
    if (it == exchangeAnswers().constEnd())
        return false;
    return it->contains(response.name) || response.name == QLatin1String("Not_Supported");
}

// One message as the protocol layer sent it: its first attempt, its last
// (the retries in between) and the GoodCRC of the last, if any.
struct Sent {
    int first = -1;
    int last = -1;
    int goodCrc = -1;
    Kind kind = Kind::Message;
};

class Checker {
public:
    Checker(std::vector<const PdMessage*> list, double rate, const VbusAt& vbus)
        : m(std::move(list)), m_rate(rate > 0 ? rate : 1), m_vbus(vbus)
    {}

    NegotiationReport run()
    {
        m_report.goodCrcAfterMs.assign(m.size(), std::nullopt);
        protocolLayer();
        for (const Sent& s : m_sent)
            policy(s);
        finish();
        return std::move(m_report);
    }

private:
    double seconds(qint64 sample) const { return double(sample) / m_rate; }
    double ms(qint64 from, qint64 to) const { return double(to - from) / m_rate * 1000.0; }
    qint64 start(int i) const { return m[size_t(i)]->startSample; }
    qint64 end(int i) const { return m[size_t(i)]->endSample; }
    const PdMessage& at(int i) const { return *m[size_t(i)]; }
    // Where the sender learnt its message arrived: the end of its GoodCRC,
    // else (unacknowledged) the end of its last attempt.
    qint64 deliveredAt(const Sent& s) const { return s.goodCrc >= 0 ? end(s.goodCrc) : end(s.last); }

    void violate(Rule rule, int index, double timeS, double measured, double limit)
    {
        m_report.violations.push_back({rule, timeS, measured, limit, index});
    }

    void reset(int index, const QString& name)
    {
        m_report.resets.push_back({name, seconds(start(index)), index});
    }

    // GoodCRCs, retries, MessageIDs and resets: what each port's protocol
    // layer did, one Sent per message it meant to send.
    void protocolLayer()
    {
        struct Last {
            int sent = -1; // into m_sent
            int retries = 0;
        };
        QHash<QString, Last> lastBy;   // by sender
        QHash<QString, int> ackedIdBy; // MessageID of the last acknowledged message, by sender
        const int count = int(m.size());
        for (int i = 0; i < count; ++i) {
            const Kind kind = kindOf(at(i));
            if (kind == Kind::Broken || kind == Kind::GoodCrc)
                continue;
            if (kind == Kind::HardReset || kind == Kind::CableReset) {
                // Every counter of the port (Hard Reset) or of the cable's
                // SOP' and SOP'' (Cable Reset) starts again.
                const auto forget = [kind](const QString& sender) {
                    return kind == Kind::HardReset || !sender.startsWith(QLatin1String("SOP/"));
                };
                for (auto it = lastBy.begin(); it != lastBy.end();)
                    it = forget(it.key()) ? lastBy.erase(it) : std::next(it);
                for (auto it = ackedIdBy.begin(); it != ackedIdBy.end();)
                    it = forget(it.key()) ? ackedIdBy.erase(it) : std::next(it);
                reset(i, at(i).name);
                m_sent.push_back({i, i, -1, kind});
                continue;
            }
            const PdMessage& msg = at(i);
            const QString sender = senderOf(msg);
            int goodCrc = -1;
            if (i + 1 < count) {
                const PdMessage& next = at(i + 1);
                if (kindOf(next) == Kind::GoodCrc && next.sop == msg.sop && next.powerRole != msg.powerRole &&
                    next.headerMessageId == msg.headerMessageId)
                    goodCrc = i + 1;
            }
            if (goodCrc >= 0) {
                const double after = ms(end(i), start(goodCrc));
                m_report.goodCrcAfterMs[size_t(i)] = after;
                if (above(after / 1000.0, limits::tTransmit))
                    violate(Rule::tTransmit, goodCrc, seconds(start(goodCrc)), after,
                            limits::tTransmit * 1000);
            }
            if (msg.name == QLatin1String("Soft_Reset")) {
                // Both ends of this SOP* start counting from 0 again.
                for (auto it = ackedIdBy.begin(); it != ackedIdBy.end();)
                    it =
                        it.key().startsWith(msg.sop + QLatin1Char('/')) ? ackedIdBy.erase(it) : std::next(it);
                reset(i, msg.name);
            }

            Last& last = lastBy[sender];
            const Sent* previous = last.sent >= 0 ? &m_sent[size_t(last.sent)] : nullptr;
            const bool retry = previous && previous->goodCrc < 0 && at(previous->last).name == msg.name &&
                               at(previous->last).headerMessageId == msg.headerMessageId &&
                               below(ms(end(previous->last), start(i)) / 1000.0, kRetryWindow);
            if (retry) {
                Sent& s = m_sent[size_t(last.sent)];
                const double gap = ms(end(s.last), start(i));
                if (below(gap / 1000.0, limits::tReceive))
                    violate(Rule::tReceive, i, seconds(start(i)), gap, limits::tReceive * 1000);
                if (++last.retries == limits::nRetryCount + 1)
                    violate(Rule::nRetryCount, i, seconds(start(i)), last.retries, limits::nRetryCount);
                s.last = i;
                s.goodCrc = goodCrc;
            } else {
                const auto acked = ackedIdBy.constFind(sender);
                if (acked != ackedIdBy.constEnd() && *acked == msg.headerMessageId)
                    violate(Rule::MessageID, i, seconds(start(i)), msg.headerMessageId, (*acked + 1) % 8);
                last.sent = int(m_sent.size());
                last.retries = 0;
                m_sent.push_back({i, i, goodCrc, Kind::Message});
            }
            if (goodCrc >= 0)
                ackedIdBy[sender] = msg.headerMessageId;
        }
    }

    // The source's offer as far as it has come: its objects by position.
    struct Offer {
        int sent = -1; // the Sent that began it; -1: none
        int lastSent = -1;
        bool epr = false;
        bool used = false; // a Request has answered it
        QByteArray block;  // EPR_Source_Capabilities' data block so far
        int blockSize = 0;
        std::vector<std::uint32_t> pdos;
    };
    enum class Stage { None, AwaitResponse, AwaitPsRdy };

    void policy(const Sent& s)
    {
        const int self = int(&s - m_sent.data());
        if (s.kind != Kind::Message) {
            // A reset ends what was under way; the source offers anew.
            if (s.kind == Kind::HardReset) {
                m_offer = Offer();
                m_stage = Stage::None;
                m_unansweredCaps = -1;
            }
            m_open.clear();
            return;
        }
        const PdMessage& msg = at(s.first);
        const bool fromSource = isSop(msg) && msg.powerRole == 1;
        const bool fromSink = isSop(msg) && msg.powerRole == 0;
        exchange(s, self);

        if (msg.name == QLatin1String("Soft_Reset") && isSop(msg)) {
            m_offer = Offer();
            m_stage = Stage::None;
            m_unansweredCaps = -1;
        }
        // Source_Capabilities that nobody acknowledges, sent again and again
        // while no sink answers: the interval between first attempts.
        const bool caps = fromSource && msg.name == QLatin1String("Source_Capabilities");
        if (caps && s.goodCrc < 0) {
            if (m_unansweredCaps >= 0) {
                const double interval = ms(start(m_sent[size_t(m_unansweredCaps)].first), start(s.first));
                if (below(interval / 1000.0, limits::tTypeCSendSourceCapMin))
                    violate(Rule::tTypeCSendSourceCap, s.first, seconds(start(s.first)), interval,
                            limits::tTypeCSendSourceCapMin * 1000);
                else if (above(interval / 1000.0, limits::tTypeCSendSourceCapMax))
                    violate(Rule::tTypeCSendSourceCap, s.first, seconds(start(s.first)), interval,
                            limits::tTypeCSendSourceCapMax * 1000);
            }
            m_unansweredCaps = self;
        } else if (s.goodCrc >= 0) {
            m_unansweredCaps = -1;
        }

        if (caps) {
            m_offer = Offer();
            m_offer.sent = m_offer.lastSent = self;
            m_offer.pdos = messageWords(msg);
            m_stage = Stage::None;
            return;
        }
        if (fromSource && msg.name == QLatin1String("EPR_Source_Capabilities") && !msg.requestChunk) {
            const bool firstChunk = !msg.chunked || msg.chunkNumber == 0;
            if (firstChunk) {
                m_offer = Offer();
                m_offer.sent = self;
                m_offer.epr = true;
                m_offer.blockSize = msg.dataSize;
                m_stage = Stage::None;
            } else if (!m_offer.epr || m_offer.used) {
                return;
            }
            m_offer.lastSent = self;
            m_offer.block += chunkBytes(msg);
            m_offer.pdos = blockWords(m_offer.block.left(m_offer.blockSize));
            return;
        }
        if (fromSink && (msg.name == QLatin1String("Request") || msg.name == QLatin1String("EPR_Request"))) {
            request(s, self, msg);
            return;
        }
        if (!fromSource || m_stage == Stage::None)
            return;
        Negotiation& n = m_report.negotiations.back();
        if (m_stage == Stage::AwaitResponse &&
            (msg.name == QLatin1String("Accept") || msg.name == QLatin1String("Reject") ||
             msg.name == QLatin1String("Wait"))) {
            n.responseIndex = s.first;
            n.response = msg.name;
            const double after = ms(deliveredAt(m_sent[size_t(m_request)]), start(s.first));
            n.responseAfterRequestMs = after;
            if (above(after / 1000.0, limits::tReceiverResponse))
                violate(Rule::tReceiverResponse, s.first, seconds(start(s.first)), after,
                        limits::tReceiverResponse * 1000);
            m_stage = msg.name == QLatin1String("Accept") ? Stage::AwaitPsRdy : Stage::None;
            m_accept = self;
        } else if (m_stage == Stage::AwaitPsRdy && msg.name == QLatin1String("PS_RDY")) {
            n.psRdyIndex = s.first;
            const double after = ms(deliveredAt(m_sent[size_t(m_accept)]), start(s.first));
            n.psRdyAfterAcceptMs = after;
            const double limit = n.object.epr ? limits::tPSTransitionEpr : limits::tPSTransitionSpr;
            if (above(after / 1000.0, limit))
                violate(Rule::tPSTransition, s.first, seconds(start(s.first)), after, limit * 1000);
            checkVbus(n, s.first);
            m_stage = Stage::None;
        }
    }

    void request(const Sent& s, int self, const PdMessage& msg)
    {
        Negotiation n;
        const std::vector<std::uint32_t> w = messageWords(msg);
        const std::uint32_t rdo = w.empty() ? 0 : w.front();
        const int position = int(rdo >> 28);
        const bool epr = msg.name == QLatin1String("EPR_Request");
        // The object as offered; an EPR_Request also carries a copy of it,
        // which serves where the offer was not seen whole.
        std::uint32_t pdo = 0;
        if (m_offer.sent >= 0 && position >= 1 && size_t(position) <= m_offer.pdos.size())
            pdo = m_offer.pdos[size_t(position - 1)];
        if (pdo == 0 && epr && w.size() >= 2)
            pdo = w[1];
        const bool known = pdo != 0;
        n.object = readRequest(rdo, pdo, known);
        n.object.epr = epr || m_offer.epr || position >= 8;
        n.requestIndex = s.first;
        if (m_offer.sent >= 0 && !m_offer.used) {
            const Sent& offer = m_sent[size_t(m_offer.sent)];
            n.capsIndex = offer.first;
            n.timeS = seconds(start(offer.first));
            n.requestAfterCapsMs = ms(deliveredAt(m_sent[size_t(m_offer.lastSent)]), start(s.first));
            m_offer.used = true;
        } else {
            n.timeS = seconds(start(s.first));
        }
        m_report.negotiations.push_back(n);
        m_request = self;
        m_stage = Stage::AwaitResponse;
    }

    // VBUS at PS_RDY and after it, against the accepted object's window.
    void checkVbus(Negotiation& n, int psRdy)
    {
        const double t0 = seconds(start(psRdy));
        const std::pair<double, std::optional<double>*> readings[] = {
            {t0, &n.vbusAtPsRdy}, {t0 + 0.05, &n.vbusAfter50ms}, {t0 + 0.2, &n.vbusAfter200ms}};
        const PowerObject& o = n.object;
        const VbusWindow window = vbusWindow(o.voltageV, o.maxVoltageV);
        for (const auto& [t, reading] : readings) {
            *reading = m_vbus ? m_vbus(t) : std::nullopt;
            if (!reading->has_value() || o.kind == PowerObject::Kind::Unknown || o.voltageV <= 0)
                continue;
            const double v = **reading;
            if (v < window.low)
                violate(Rule::VBUS, psRdy, t, v, window.low);
            else if (v > window.high)
                violate(Rule::VBUS, psRdy, t, v, window.high);
        }
    }

    // Requests outside a contract and their answers: the first message the
    // other end sends on the same SOP* after the request answers it or not.
    void exchange(const Sent& s, int self)
    {
        const PdMessage& msg = at(s.first);
        const QString other = msg.sop + QLatin1Char('/') + QString::number(1 - msg.powerRole);
        const auto open = m_open.find(other);
        if (open != m_open.end()) {
            const Sent& asked = m_sent[size_t(*open)];
            if (answers(at(asked.first), msg))
                m_report.exchanges.push_back({asked.first, s.first, ms(deliveredAt(asked), start(s.first))});
            m_open.erase(open);
        }
        if (isExchangeRequest(msg))
            m_open[senderOf(msg)] = self;
    }

    // Violations in time order, each also listed by the negotiation whose
    // messages it concerns.
    void finish()
    {
        std::stable_sort(
            m_report.violations.begin(), m_report.violations.end(),
            [](const TimingViolation& a, const TimingViolation& b) { return a.timeS < b.timeS; });
        // By message index, so that a long capture with many of both costs
        // no more than sorting.
        const std::vector<TimingViolation>& all = m_report.violations;
        std::vector<int> byMessage(all.size());
        for (size_t v = 0; v < all.size(); ++v)
            byMessage[v] = int(v);
        std::stable_sort(byMessage.begin(), byMessage.end(), [&all](int a, int b) {
            return all[size_t(a)].messageIndex < all[size_t(b)].messageIndex;
        });
        const auto at = [&all](int v) { return all[size_t(v)].messageIndex; };
        for (Negotiation& n : m_report.negotiations) {
            const int first = n.capsIndex >= 0 ? n.capsIndex : n.requestIndex;
            // Up to the GoodCRC of the last message of the negotiation.
            const int last = std::max({n.requestIndex, n.responseIndex, n.psRdyIndex}) + 1;
            auto v = std::lower_bound(byMessage.begin(), byMessage.end(), first,
                                      [&at](int violation, int index) { return at(violation) < index; });
            for (; v != byMessage.end() && at(*v) <= last; ++v)
                n.violations.push_back(*v);
            std::sort(n.violations.begin(), n.violations.end()); // time order, as in the report
        }
    }

    std::vector<const PdMessage*> m;
    double m_rate;
    const VbusAt& m_vbus;
    NegotiationReport m_report;
    std::vector<Sent> m_sent;
    Offer m_offer;
    Stage m_stage = Stage::None;
    int m_request = -1; // the Sent of the negotiation's Request
    int m_accept = -1;  // and of its Accept
    int m_unansweredCaps = -1;
    QHash<QString, int> m_open; // an unanswered request by its sender, as a Sent
};

template <typename List> std::vector<const PdMessage*> pointers(const List& messages)
{
    std::vector<const PdMessage*> list;
    list.reserve(messages.size());
    for (const PdMessage& msg : messages)
        list.push_back(&msg);
    return list;
}

} // namespace

VbusAt messageVbus(const std::deque<PdMessage>& messages, double sampleRateHz)
{
    constexpr double kPeriodS = 0.05;
    return [&messages, sampleRateHz](double t) -> std::optional<double> {
        if (!(sampleRateHz > 0))
            return std::nullopt;
        const auto after = std::upper_bound(messages.begin(), messages.end(), t,
                                            [sampleRateHz](double at, const PdMessage& m) {
                                                return at < double(m.startSample) / sampleRateHz;
                                            });
        if (after == messages.begin())
            return std::nullopt;
        const PdMessage& last = *std::prev(after);
        if (last.vbus == PdMessage::kUnset || t - double(last.startSample) / sampleRateHz > kPeriodS)
            return std::nullopt;
        return double(last.vbus);
    };
}

NegotiationReport checkNegotiations(const std::deque<PdMessage>& messages, double sampleRateHz,
                                    const VbusAt& vbus)
{
    return Checker(pointers(messages), sampleRateHz, vbus).run();
}

NegotiationReport checkNegotiations(const std::vector<PdMessage>& messages, double sampleRateHz,
                                    const VbusAt& vbus)
{
    return Checker(pointers(messages), sampleRateHz, vbus).run();
}

} // namespace kvq::decode
