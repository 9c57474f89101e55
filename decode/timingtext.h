#pragma once

// How the negotiation list and the message detail write a timing: the same
// numbers in the same form in both places.

#include "decode/negotiation.h"

#include <QString>

#include <optional>

namespace kvq::decode {

// Milliseconds with three decimals and the unit ("0.112 ms"), "-" when absent.
QString msText(const std::optional<double>& ms);
// Volts with three decimals and the unit.
QString voltText(double volts);
// The measured value against the bound it crossed, e.g. "612.000 ms > 550.000 ms",
// "4.512 V < 4.750 V", "3 > 2" for a count of retries, "ID 3 ≠ 4" for a
// MessageID sent where another was due.
QString violationText(const TimingViolation& violation);
// The same followed by when it happened, e.g. "612.000 ms > 550.000 ms @
// 00:00:03.100": two readings of one rule in one negotiation differ by it.
QString violationAtText(const TimingViolation& violation);
// A time as the message table writes it: hh:mm:ss.mmm (hours may grow
// beyond two digits), from whole milliseconds or from capture seconds.
QString elapsedText(qint64 ms);
QString elapsedText(double seconds);
// An object's kind: "Fixed", "Battery", "Variable", "PPS", "AVS" or "Unknown".
QString kindText(PowerObject::Kind kind);
// The accepted object in short: kind and EPR, e.g. "Fixed", "PPS", "EPR AVS";
// empty for an unknown one.
QString objectKindText(const PowerObject& object);

} // namespace kvq::decode
