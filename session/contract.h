#pragma once

// The power contract a sink and a source agreed on, as the "outside the
// contract" alarm checks it: what kind of object, which VBUS window it allows
// and which current the sink said it would draw. It comes from the meter's PD
// monitor report (the tool bar's PD box) or from a decoded negotiation.

#include "decode/negotiation.h"

#include <QMetaType>
#include <QString>

#include <deque>
#include <optional>

namespace kvq::protocol {

struct PdMonitor;

struct Contract {
    enum class Kind { None, Fixed, Variable, Battery, Pps, Avs };
    Kind kind = Kind::None; // None: no contract known, nothing to check
    // Fixed: the object's voltage; PPS/AVS: the requested voltage;
    // Variable/Battery: the object's minimum.
    double voltageV = 0;
    double maxVoltageV = 0; // Variable/Battery: the object's maximum, else voltageV
    // The operating current the sink asked for (Fixed/Variable: the RDO's;
    // PPS/AVS: the requested one); 0 where the contract names none (Battery
    // asks for power, not current), and IBUS is then not checked.
    double currentA = 0;
    // The message that set it ("Request #12 at 1.234 s"); empty for the PD box.
    QString setBy;
    // Read from the PD box, which the meter refreshes about once a second:
    // right after a new contract the box may still show the old one.
    bool fromMonitor = false;

    bool valid() const { return kind != Kind::None; }
    // The VBUS window: +-5 % of a single voltage, [min - 5 %, max + 5 %] of a range.
    double vbusLow() const;
    double vbusHigh() const;
    bool operator==(const Contract& o) const;
    bool operator!=(const Contract& o) const { return !(*this == o); }
};

// The PD box's texts ("Fixed", "9V", "3.00A", ...). Anything missing, odd or
// out of any plausible range gives no contract: a text the meter words
// differently must never raise an alarm.
Contract contractFromMonitor(const PdMonitor& monitor);

// The contract an accepted negotiation put in force once its PS_RDY came;
// none for a rejected or waiting one, one whose PS_RDY has not come (the
// supply is still moving), or an object of unknown kind.
Contract contractFromNegotiation(const decode::Negotiation& negotiation,
                                 const std::deque<decode::PdMessage>& messages);

// The contract in force after the last message of a checked capture: that of
// the last accepted negotiation; an invalid one (nothing to check) while its
// supply is still moving or after a Hard Reset that came later; nothing at
// all where no negotiation was accepted (the PD box then speaks).
std::optional<Contract> contractInForce(const decode::NegotiationReport& report,
                                        const std::deque<decode::PdMessage>& messages);

} // namespace kvq::protocol

Q_DECLARE_METATYPE(kvq::protocol::Contract)
