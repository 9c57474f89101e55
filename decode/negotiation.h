#pragma once

// Contract negotiations and their timings, found in a list of decoded
// messages and measured from the messages' own sample positions against the
// limits of USB Power Delivery. Pure: no thread, no Qt object, no I/O.

#include "decode/pdmessage.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace kvq::decode {

// Limits, in seconds unless said otherwise.
namespace limits {
constexpr double tTransmit = 195e-6;        // end of EOP to the GoodCRC's preamble
constexpr double tReceiverResponse = 15e-3; // end of the Request's GoodCRC to Accept/Reject/Wait
constexpr double tPSTransitionSpr = 550e-3; // end of the Accept's GoodCRC to PS_RDY
constexpr double tPSTransitionEpr = 1020e-3;
constexpr int nRetryCount = 2;                    // retries of one message at most
constexpr double tReceive = 0.9e-3;               // a retry starts no earlier than this after the attempt
constexpr double tTypeCSendSourceCapMin = 100e-3; // unanswered Source_Capabilities repeat within
constexpr double tTypeCSendSourceCapMax = 200e-3;
constexpr double vbusTolerance = 0.05; // of the accepted voltage
} // namespace limits

// The VBUS an accepted object allows: from 5 % below its voltage (a range's
// minimum) to 5 % above its voltage (a range's maximum).
struct VbusWindow {
    double low = 0;
    double high = 0;
};
inline VbusWindow vbusWindow(double voltageV, double maxVoltageV)
{
    return {voltageV * (1 - limits::vbusTolerance), maxVoltageV * (1 + limits::vbusTolerance)};
}

// What a Request asked for, read from the requested object and the RDO.
struct PowerObject {
    enum class Kind { Fixed, Battery, Variable, Pps, Avs, Unknown };
    Kind kind = Kind::Unknown;
    int position = 0; // 1-based object position of the RDO
    double voltageV =
        0; // Fixed: the PDO's voltage; PPS/AVS: the RDO's output voltage; Variable/Battery: the minimum
    double maxVoltageV = 0; // Variable/Battery: the PDO's maximum, else = voltageV
    double currentA = 0;    // operating current (Fixed/Variable/PPS/AVS); Battery: power / voltage
    double powerW = 0;      // voltageV * currentA, or the Battery RDO's operating power
    bool epr = false;       // from EPR_Source_Capabilities / EPR_Request, or object position >= 8
};

// One power data object as offered (by the source) or asked for (by the sink).
struct PowerOffer {
    using Kind = PowerObject::Kind;
    int position = 0;          // 1-based, as a Request names it
    Kind kind = Kind::Unknown; // AVS: the EPR one where `epr` is set, else the SPR one (9-15 or 9-20 V)
    bool epr = false;          // an object of the extended range (position 8 and on, or an EPR AVS)
    double minVoltageV = 0;    // Fixed: = maxVoltageV
    double maxVoltageV = 0;
    std::optional<double>
        currentA;                 // maximum (source) or operational (sink) current, where the object has one
    std::optional<double> powerW; // the object's power: V x A, or its stated power (Battery, EPR AVS)
    std::uint32_t word = 0;
};

// Reads one data object of a capabilities message at `position` (a sink's
// objects share the source's layout; their currents and powers are what the
// sink needs to operate).
PowerOffer readOffer(std::uint32_t word, int position);

// What the RDO `rdo` asks of the source's object `pdo` (`known` false: the
// offer was not seen, and only the position is certain).
PowerObject readRequest(std::uint32_t rdo, std::uint32_t pdo, bool known);

struct TimingViolation {
    enum class Rule {
        tTransmit,
        tReceiverResponse,
        tPSTransition,
        nRetryCount,
        tReceive,
        tTypeCSendSourceCap,
        MessageID,
        VBUS
    };
    Rule rule = Rule::tTransmit;
    double timeS = 0;                   // capture seconds of the offending message (or VBUS reading)
    double measured = 0;                // ms, or V for VBUS
    double limit = 0;                   // ms, or V for VBUS (the bound that was crossed)
    int messageIndex = -1;              // into the message list
    static QString ruleName(Rule rule); // "tTransmit", ..., "VBUS" exactly
};

// A Soft_Reset or Hard Reset seen on the line.
struct ResetEvent {
    QString name; // "Soft_Reset" or "Hard Reset" (or "Cable Reset")
    double timeS = 0;
    int messageIndex = -1;
};

struct Negotiation {
    double timeS = 0;   // capture seconds of the Source_Capabilities (or of the Request without one)
    int capsIndex = -1; // message indices, -1 where absent
    int requestIndex = -1;
    int responseIndex = -1; // Accept, Reject or Wait
    int psRdyIndex = -1;
    QString response;                             // "Accept", "Reject", "Wait" or empty
    PowerObject object;                           // what the Request asked for
    std::optional<double> requestAfterCapsMs;     // Request after Source_Capabilities (no limit)
    std::optional<double> responseAfterRequestMs; // from the end of the Request's GoodCRC
    std::optional<double> psRdyAfterAcceptMs;     // from the end of the Accept's GoodCRC
    // VBUS at PS_RDY and 50 ms and 200 ms after it; empty: no measurement.
    std::optional<double> vbusAtPsRdy, vbusAfter50ms, vbusAfter200ms;
    std::vector<int> violations; // indices into NegotiationReport::violations
};

// A request/response pair outside a contract negotiation (Get_Source_Cap and
// its Source_Capabilities, Discover Identity and its ACK, and so on).
struct ExchangeTiming {
    int requestIndex = -1;
    int responseIndex = -1;
    double responseAfterRequestMs = 0; // from the end of the request's GoodCRC
};

struct NegotiationReport {
    std::vector<Negotiation> negotiations;
    std::vector<ExchangeTiming> exchanges;
    std::vector<TimingViolation> violations; // in time order
    std::vector<ResetEvent> resets;
    // Per message index: the GoodCRC response time in ms (end of EOP to
    // preamble), where the message was acknowledged; empty elsewhere.
    std::vector<std::optional<double>> goodCrcAfterMs;
};

// A message's data objects as words (0 for one that cannot be read).
std::vector<std::uint32_t> messageWords(const PdMessage& m);
// The part of an extended message's data block one chunk carries, in order.
QByteArray chunkBytes(const PdMessage& m);
// A data block read as little-endian words; a tail shorter than a word is left out.
std::vector<std::uint32_t> blockWords(const QByteArray& block);

// VBUS in volts at capture second `t`, or nothing where no measurement covers t.
using VbusAt = std::function<std::optional<double>(double t)>;

// VBUS at capture second t from the bus values the messages carry (a
// protocol file holds no other): the reading of the last message that starts
// at or before t, when it starts at most 50 ms (one measurement period at the
// meter's 20 readings per second while it captures) before t; else, and at a
// message without a reading, no measurement. `messages` in capture order,
// and alive as long as the result is used.
VbusAt messageVbus(const std::deque<PdMessage>& messages, double sampleRateHz);

// Finds the negotiations, exchanges, resets and violations of `messages`
// (in capture order, sampled at `sampleRateHz`). Without `vbus` the VBUS
// readings are "no measurement" and no VBUS rule is checked.
NegotiationReport checkNegotiations(const std::deque<PdMessage>& messages, double sampleRateHz,
                                    const VbusAt& vbus = {});
NegotiationReport checkNegotiations(const std::vector<PdMessage>& messages, double sampleRateHz,
                                    const VbusAt& vbus = {});

} // namespace kvq::decode
