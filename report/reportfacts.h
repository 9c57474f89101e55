#pragma once

// What a capture says about a charger and its cable: the offers the source
// and the sink made, each negotiation and how it went, the cable's identity,
// the fast-charge protocols the meter found, and VBUS/IBUS over the capture.
// Built from decoded messages alone (plus the measurements and detection
// results a session has), so the command line and the window tell the same.

#include "decode/negotiation.h"
#include "decode/pdmessage.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kvq::report {

// Distinct offers kept per list (source, sink); more are counted only.
constexpr std::size_t kMaxOffersKept = 64;

using decode::PowerOffer;
using decode::readOffer;

// A Source_Capabilities, EPR_Source_Capabilities (its chunks joined) or their
// sink counterparts as seen on the line.
struct CapabilitiesSeen {
    QString message; // the message's name
    double timeS = 0;
    int messageIndex = -1;
    bool epr = false;
    std::vector<PowerOffer> objects; // in position order; placeholder (zero) objects left out
};

// A cable plug's answer to Discover Identity (SOP').
struct CableIdentity {
    enum class Type { Passive, Active, Other };
    double timeS = 0;
    int messageIndex = -1;
    Type type = Type::Other;
    int vendorId = 0;
    int productId = 0;
    int bcdDevice = 0;
    std::uint32_t xid = 0;
    std::optional<double> maxCurrentA; // from the cable VDO; empty where reserved
    std::optional<double> maxVoltageV;
    QString speed; // "USB 2.0", "USB 3.2 Gen1", ...; "Reserved (n)"
    bool eprCapable = false;
    std::uint32_t cableVdo = 0; // the first cable VDO as sent
};
QString cableTypeName(CableIdentity::Type type); // "passive", "active", "other"
// Reads the VDOs of a Discover Identity ACK after its VDM header (ID header,
// Cert Stat, Product, cable VDO...); empty when they are not a cable's.
std::optional<CableIdentity> readCableIdentity(const std::vector<std::uint32_t>& vdos);

// A fast-charge protocol the meter's detection reported in this session.
struct FastChargeResult {
    QString protocol;
    bool supported = false;
    QString info;
};

// One reading of the bus.
struct BusReading {
    double timeS = 0;
    double vbusV = 0;
    double ibusA = 0;
};

struct Span {
    double min = 0;
    double mean = 0;
    double max = 0;
};

struct Facts {
    QString title;        // the file's name, or the session's
    double durationS = 0; // of the capture
    std::size_t messageCount = 0;
    std::vector<CapabilitiesSeen> sourceCapabilities; // each distinct offer, in order
    std::vector<CapabilitiesSeen> sinkCapabilities;
    std::size_t offersLeftOut = 0;      // distinct offers beyond kMaxOffersKept per list
    decode::NegotiationReport checked;  // negotiations, violations and resets
    std::optional<CableIdentity> cable; // the last one seen
    std::vector<FastChargeResult> fastCharge;
    std::optional<Span> vbus, ibus, power; // empty without readings
    std::vector<BusReading> readings;      // for the picture: a few thousand at most
};

// The readings a protocol file's messages carry (vbus/ibus set), in time order.
std::vector<BusReading> messageReadings(const std::deque<decode::PdMessage>& messages, double sampleRateHz);

// The picture keeps at most this many readings: the lowest and the highest
// of each stretch, so that a peak survives the thinning.
constexpr std::size_t kMaxPictureReadings = 4000;
std::vector<BusReading> thinned(const std::vector<BusReading>& readings,
                                std::size_t limit = kMaxPictureReadings);

// `durationS`: the capture's length (0: up to the last message or reading).
Facts buildFacts(const std::deque<decode::PdMessage>& messages, double sampleRateHz, double durationS,
                 const decode::NegotiationReport& checked, const std::vector<BusReading>& readings,
                 const std::vector<FastChargeResult>& fastCharge = {});

} // namespace kvq::report
