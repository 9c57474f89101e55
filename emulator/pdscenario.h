#pragma once

// A contract negotiation with chosen timings, for the emulated meter's
// capture: the packets on the CC line with their times from the capture's
// start, and the bus values (VBUS, IBUS) that go with them on the same clock.
// The same scenario renders without real time, so a test decodes one in
// milliseconds.

#include "emulator/pdtraffic.h"
#include "emulator/scenario.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvq::emulator {

// Every knob of a scenario, in seconds, amperes and fractions. The defaults
// are the "clean" scenario; named() gives each scenario's own.
//
// The source offers 5 V, 9 V, 15 V, 20 V and a PPS object; the sink requests
// the Fixed 9 V 3 A object (position 2), and VBUS steps from 5 V to 9 V at
// the first edge of the PS_RDY's preamble.
struct PdScenarioTimings {
    // The PS_RDY's first preamble edge, from the capture's start (and from
    // the start of each repetition). Keep it a whole number of measurement
    // periods (50 ms at 20 samples/s) so the VBUS step falls on a measurement
    // sample. It moves later by whole 50 ms when the messages before it would
    // begin before `earliestStart`.
    double psRdyAt = 1.0;
    double earliestStart = 0.05;

    // Source_Capabilities nobody acknowledges (no sink listening yet), each
    // sent once before the answered one; their starts are `capsRepeat` apart
    // and the answered one follows at the same interval.
    int unansweredCaps = 0;
    double capsRepeat = 0.15;
    // End of a message's EOP to its GoodCRC's first preamble edge.
    double goodCrcAfter = 100e-6;
    // End of the Source_Capabilities' GoodCRC to the Request.
    double requestAfterCaps = 2e-3;
    // End of the Request's GoodCRC to the Accept.
    double acceptAfterRequest = 4e-3;
    // End of the Accept's GoodCRC to the PS_RDY.
    double psRdyAfterAccept = 0.2;
    // The Request's first `requestRetries` attempts get no GoodCRC; each
    // retry (same MessageID) starts `retryAfter` after the end of the attempt
    // before it, except retry number `earlyRetry` (1-based, 0: none), which
    // starts `earlyRetryAfter` after it.
    int requestRetries = 0;
    double retryAfter = 1.0e-3;
    int earlyRetry = 0;
    double earlyRetryAfter = 0.5e-3;
    // The Accept carries the MessageID of the source's last acknowledged
    // message (the Source_Capabilities) instead of the next one.
    bool acceptRepeatsMessageId = false;

    // The sink's load: `idleCurrent` at 5 V before the contract,
    // `loadCurrent` from `loadAfterPsRdy` after the PS_RDY on.
    double idleCurrent = 0.2;
    double loadCurrent = 2.0;
    double loadAfterPsRdy = 0.1;
    // VBUS at the PS_RDY: this fraction above 9 V (0: none), falling to the
    // edge of +-5 % at `settleAfter` after the PS_RDY and inside it from then on.
    double overshoot = 0;
    double settleAfter = 0.3;
    // Above the contract: the load draws `overCurrent` A (0: never) for
    // `overCurrentFor`, first `overCurrentAfterPsRdy` after the PS_RDY, then
    // every `overCurrentEvery`.
    double overCurrent = 0;
    double overCurrentAfterPsRdy = 1.0;
    double overCurrentFor = 0.5;
    double overCurrentEvery = 1.5;

    // 0: the script plays once and the contract then holds for good. Else it
    // starts again every `repeatEvery` (made long enough for the script), a
    // Hard Reset `hardResetBeforeRepeat` before each new start: VBUS goes to
    // 0 V for 650 ms from 25 ms after it, then back to 5 V, and the load stops.
    double repeatEvery = 0;
    double hardResetBeforeRepeat = 0.8;

    // "clean", "late-ps-rdy", "missing-goodcrc", "vbus-overshoot", "over-current".
    static std::vector<std::string> names();
    static std::optional<PdScenarioTimings> named(const std::string& name);
};

// What `--simulate` plays for the setting KVQ_SIMULATE_PD=`name`: the named
// scenario, again every 5 s so a live view shows it over and over. An empty
// name is no scenario; an unknown one is none either, and `problem` then
// says so and lists the names.
std::optional<PdScenarioTimings> simulatedPdScenario(const std::string& name, std::string* problem);

struct ScriptedPacket {
    double at = 0;    // first edge of the preamble, seconds from the capture's start
    double end = 0;   // end of the EOP (of the ordered set for a Hard Reset)
    std::string name; // as the decoder names it: "Source_Capabilities", "GOOD CRC", "Hard Reset"...
    bool fromSource = false;
    int messageId = -1;              // -1 for a Hard Reset
    bool acknowledged = false;       // a GoodCRC follows it
    std::vector<std::uint8_t> bytes; // header and data objects; empty for a Hard Reset
};

// The contract in force: what the meter's PD monitor reports.
struct PdContract {
    double voltageV = 5;
    double currentA = 3;
};

class PdScenario {
public:
    explicit PdScenario(PdScenarioTimings timings = {});

    const PdScenarioTimings& timings() const { return m_timings; }
    // The repetition period in use (0: plays once).
    double period() const { return m_period; }
    // The first play's packets, in time order.
    const std::vector<ScriptedPacket>& script() const { return m_script; }
    // Every packet whose preamble starts in [from, to), over the repetitions.
    std::vector<ScriptedPacket> packetsIn(double from, double to) const;
    // When VBUS steps from 5 V to the contract in the first play: the first
    // edge of the PS_RDY's preamble.
    double vbusStepAt() const { return m_psRdyAt; }

    // The bus at capture second `t` (exact values: no noise).
    BusSample busAt(double t) const;
    PdContract contractAt(double t) const;

    // The capture line, `seconds` long at `rateHz`: 8 samples a byte, least
    // significant bit first, as the meter sends it.
    std::vector<std::uint8_t> renderCapture(double rateHz, double seconds) const;
    // The measurement samples of the same stretch at `samplesPerSecond`:
    // sample k at capture second k / samplesPerSecond.
    std::vector<BusSample> renderBus(double samplesPerSecond, double seconds) const;

private:
    PdScenarioTimings m_timings;
    std::vector<ScriptedPacket> m_script;
    double m_psRdyAt = 0;
    double m_hardResetAt = -1; // within each play; < 0 without repetition
    double m_period = 0;
};

// The scenario's CC line read piece by piece, as the meter streams it.
class PdScenarioLine : public ToggleLine {
public:
    PdScenarioLine(const PdScenario& scenario, double sampleRateHz);

private:
    void refill(std::uint64_t end) override;

    PdScenario m_scenario;
    double m_rate;
    std::uint64_t m_nextPlay = 0;
};

} // namespace kvq::emulator
