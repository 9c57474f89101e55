/*
 * Builds a scripted USB PD negotiation with chosen timings and serves it as packets, as a contract
 * and bus values over time, and as a sampled CC line. The constructor writes the script from time
 * 0: unanswered Source_Capabilities, the answered one, the Request and its retries, Accept and
 * PS_RDY, with a GoodCRC after each final copy. It then shifts the script so PS_RDY lands on
 * `psRdyAt`, and may append a Hard Reset and repeat everything each period. Every time query folds
 * its time into that period. PdScenarioLine turns the script into line toggles, one play at a
 * time.
 */
#include "emulator/pdscenario.h"

#include <algorithm>
#include <cmath>

namespace kvq::emulator {

namespace {

constexpr double kContractVolts = 9.0;
constexpr double kContractAmps = 3.0;
constexpr double kSafeVolts = 5.0;
// The script's start is pushed later only in whole steps of this period, so PS_RDY stays a whole
// number of measurement periods after `psRdyAt`.
constexpr double kMeasurementPeriod = 0.05; // 20 samples/s while the meter captures
// After a Hard Reset, busAt keeps 9 V for 25 ms, gives 0 V until 675 ms, then 5 V. For example,
// 0.3 s after the reset gives 0 V and 0.7 s gives 5 V.
constexpr double kResetDropAfter = 0.025;   // Hard Reset to VBUS off
constexpr double kResetOffFor = 0.65;       // VBUS off, then back at 5 V

enum MessageType { GoodCrc = 1, Accept = 3, PsRdy = 6 }; // control messages
enum DataType { SourceCapabilities = 1, Request = 2 };   // data messages

// Writes the script forward from time 0; the caller shifts it into place.
class ScriptWriter {
public:
    // Holds references only, so the timings and the output vector must outlive the writer.
    ScriptWriter(const PdScenarioTimings& timings, std::vector<ScriptedPacket>& out)
        : m_t(timings), m_out(out)
    {}

    // A message at `at`; returns its index in the script.
    std::size_t send(double at, const char* name, int type, bool fromSource, int id,
                     const std::vector<std::uint32_t>& data = {})
    {
        ScriptedPacket p;
        p.at = at;
        p.bytes = PdTraffic::message(type, fromSource, id, data);
        // The end is the start plus the air time of the encoded bytes; acknowledge uses it to
        // place the GoodCRC.
        p.end = at + PdTraffic::packetDuration(p.bytes.size(), false);
        p.name = name;
        p.fromSource = fromSource;
        p.messageId = id;
        m_out.push_back(std::move(p));
        return m_out.size() - 1;
    }
    // The GoodCRC of message `index`; returns its end.
    double acknowledge(std::size_t index)
    {
        m_out[index].acknowledged = true;
        // The packet is copied because the send below appends to `m_out`, which can reallocate and
        // invalidate a reference into it.
        const ScriptedPacket message = m_out[index];
        // The GoodCRC goes the opposite way with the same message ID, `goodCrcAfter` seconds after
        // the message ends.
        return m_out[send(message.end + m_t.goodCrcAfter, "GOOD CRC", GoodCrc, !message.fromSource,
                          message.messageId)]
            .end;
    }

private:
    const PdScenarioTimings& m_t;
    std::vector<ScriptedPacket>& m_out;
};

} // namespace

std::vector<std::string> PdScenarioTimings::names()
{
    return {"clean", "late-ps-rdy", "missing-goodcrc", "vbus-overshoot", "over-current"};
}

std::optional<PdScenarioTimings> PdScenarioTimings::named(const std::string& name)
{
    PdScenarioTimings t;
    if (name == "clean")
        return t;
    if (name == "late-ps-rdy") {
        t.psRdyAfterAccept = 0.6; // past tPSTransition (550 ms)
        return t;
    }
    if (name == "missing-goodcrc") {
        // Three retries, one more than nRetryCount allows, the second of
        // them before tReceive (0.9 ms) has run out.
        t.requestRetries = 3;
        t.earlyRetry = 2;
        return t;
    }
    if (name == "vbus-overshoot") {
        t.overshoot = 0.12;
        t.settleAfter = 0.3;
        return t;
    }
    if (name == "over-current") {
        t.overCurrent = 3.6;
        return t;
    }
    return std::nullopt;
}

// An empty name means no scenario and leaves `problem` untouched. An unknown name writes a message
// listing the known names, if `problem` is given. A known name gets a 5 s repeat.
std::optional<PdScenarioTimings> simulatedPdScenario(const std::string& name, std::string* problem)
{
    if (name.empty())
        return std::nullopt;
    std::optional<PdScenarioTimings> timings = PdScenarioTimings::named(name);
    if (!timings) {
        std::string list;
        for (const std::string& known : PdScenarioTimings::names())
            list += (list.empty() ? "" : ", ") + known;
        if (problem)
            *problem = "KVQ_SIMULATE_PD: unknown scenario \"" + name + "\"; the names are " + list +
                       ". Simulating without one.";
        return std::nullopt;
    }
    timings->repeatEvery = 5.0;
    return timings;
}

PdScenario::PdScenario(PdScenarioTimings timings) : m_timings(timings)
{
    const PdScenarioTimings& t = m_timings;
    ScriptWriter w(t, m_script);
    const std::vector<std::uint32_t> caps = {
        PdTraffic::fixedPdo(5, 3, (1u << 27) | (1u << 26) | (1u << 25)), PdTraffic::fixedPdo(9, 3),
        PdTraffic::fixedPdo(15, 3), PdTraffic::fixedPdo(20, 3.25),
        (3u << 30) | (210u << 17) | (33u << 8) | 60u}; // PPS 3.3-21 V, 3 A
    int sourceId = 0, sinkId = 0;

    double at = 0;
    // Sends `unansweredCaps` copies (negative counts as 0), `capsRepeat` apart, with no GoodCRC;
    // the acknowledged copy follows at the next step.
    for (int i = 0; i < std::max(0, t.unansweredCaps); ++i) {
        w.send(at, "Source_Capabilities", SourceCapabilities, true, sourceId, caps);
        sourceId = (sourceId + 1) & 7; // a failed transmission still moves the counter on
        at += t.capsRepeat;
    }
    // Kept so that Accept can reuse the ID of the acknowledged Source_Capabilities when
    // `acceptRepeatsMessageId` is set.
    const int capsId = sourceId;
    double done = w.acknowledge(w.send(at, "Source_Capabilities", SourceCapabilities, true, sourceId, caps));
    sourceId = (sourceId + 1) & 7;

    // Request for object 2, 9 V, 3 A operating and maximum.
    const std::uint32_t rdo = (2u << 28) | (1u << 25) | (300u << 10) | 300u;
    at = done + t.requestAfterCaps;
    // Sends `requestRetries + 1` Requests, all with the same sink ID, and only the last gets a
    // GoodCRC. With the preset of 3 retries and `earlyRetry` 2, four Requests go out, and the gap
    // after the second uses `earlyRetryAfter`.
    for (int attempt = 0;; ++attempt) {
        const std::size_t request = w.send(at, "Request", Request, false, sinkId, {rdo});
        if (attempt >= t.requestRetries) {
            done = w.acknowledge(request);
            break;
        }
        // Each gap runs from the end of the previous Request, not from its start.
        at = m_script[request].end + (attempt + 1 == t.earlyRetry ? t.earlyRetryAfter : t.retryAfter);
    }
    sinkId = (sinkId + 1) & 7;

    const int acceptId = t.acceptRepeatsMessageId ? capsId : sourceId;
    done = w.acknowledge(w.send(done + t.acceptAfterRequest, "Accept", Accept, true, acceptId));
    if (!t.acceptRepeatsMessageId)
        sourceId = (sourceId + 1) & 7;
    const std::size_t psRdy = w.send(done + t.psRdyAfterAccept, "PS_RDY", PsRdy, true, sourceId);
    w.acknowledge(psRdy);

    // Into place: the PS_RDY at its chosen moment, later by whole
    // measurement periods if the first message would start too early.
    double anchor = t.psRdyAt;
    // `lead` is the time from the first message to the start of PS_RDY.
    const double lead = m_script[psRdy].at - m_script.front().at;
    // If putting PS_RDY at `psRdyAt` would start the first message before `earliestStart`, the
    // anchor moves by whole periods. For example, `psRdyAt` 0.1, lead 0.12 and earliest 0 give a
    // gap of 0.02, which rounds up to one period, so the anchor becomes 0.15. The 1e-9 keeps an
    // exact multiple from rounding up one period too many.
    if (anchor - lead < t.earliestStart)
        anchor +=
            std::ceil((t.earliestStart - (anchor - lead)) / kMeasurementPeriod - 1e-9) * kMeasurementPeriod;
    const double shift = anchor - m_script[psRdy].at;
    for (ScriptedPacket& p : m_script) {
        p.at += shift;
        p.end += shift;
    }
    // Exactly on the anchor, which the shift may miss by a rounding.
    m_script[psRdy].end += anchor - m_script[psRdy].at;
    m_script[psRdy].at = anchor;
    m_psRdyAt = anchor;

    if (t.repeatEvery > 0) {
        // The Hard Reset comes `hardResetBeforeRepeat` before the repeat, but no earlier than 1 ms
        // after the last packet ends. The period then grows if needed, so that this gap still
        // follows the reset.
        m_hardResetAt = std::max(t.repeatEvery - t.hardResetBeforeRepeat, m_script.back().end + 1e-3);
        m_period = std::max(t.repeatEvery, m_hardResetAt + t.hardResetBeforeRepeat);
        // The reset packet carries no bytes; PdScenarioLine uses the empty bytes to choose Hard
        // Reset edges.
        ScriptedPacket reset;
        reset.at = m_hardResetAt;
        reset.end = m_hardResetAt + PdTraffic::packetDuration(0, true);
        reset.name = "Hard Reset";
        m_script.push_back(reset);
    }
}

// Returns copies of the packets that start in [from, to), moved to absolute time. A repeating
// script is played once per period, starting from the play that contains `from`.
std::vector<ScriptedPacket> PdScenario::packetsIn(double from, double to) const
{
    std::vector<ScriptedPacket> out;
    const auto play = [&](double offset) {
        for (const ScriptedPacket& p : m_script) {
            if (p.at + offset < from || p.at + offset >= to)
                continue;
            ScriptedPacket moved = p;
            moved.at += offset;
            moved.end += offset;
            out.push_back(std::move(moved));
        }
    };
    if (m_period <= 0) {
        play(0);
        return out;
    }
    for (double c = std::max(0.0, std::floor(from / m_period)); c * m_period < to; ++c)
        play(c * m_period);
    return out;
}

// Negative times count as 0. The contract is 5 V before PS_RDY and from the Hard Reset to the end
// of the period, and 9 V between them; the current is always 3 A.
PdContract PdScenario::contractAt(double t) const
{
    double local = std::max(0.0, t);
    if (m_period > 0)
        local = std::fmod(local, m_period);
    if (local < m_psRdyAt || (m_hardResetAt >= 0 && local >= m_hardResetAt))
        return {kSafeVolts, kContractAmps};
    return {kContractVolts, kContractAmps};
}

BusSample PdScenario::busAt(double t) const
{
    const PdScenarioTimings& k = m_timings;
    BusSample s;
    s.dp = 0.60;
    s.dm = 0.60;
    s.cc1 = 1.68;
    s.cc2 = 0;
    double local = std::max(0.0, t);
    if (m_period > 0)
        local = std::fmod(local, m_period);
    if (m_hardResetAt >= 0 && local >= m_hardResetAt) {
        const double since = local - m_hardResetAt;
        s.vbus = since < kResetDropAfter                  ? kContractVolts
                 : since < kResetDropAfter + kResetOffFor ? 0
                                                          : kSafeVolts;
        s.ibus = 0;
        return s;
    }
    if (local < m_psRdyAt) {
        s.vbus = kSafeVolts;
        s.ibus = k.idleCurrent;
        return s;
    }
    const double since = local - m_psRdyAt;
    double excess = 0;
    // The excess falls linearly from `overshoot` to 0.05 over `settleAfter`, then decays from 0.02
    // with a 50 ms time constant. With the vbus-overshoot preset, VBUS is 10.08 V at PS_RDY, 9.765
    // V at 0.15 s and about 9.18 V just past 0.3 s.
    if (k.overshoot > 0) {
        const double edge = 0.05;
        excess = since < k.settleAfter ? k.overshoot + (edge - k.overshoot) * since / k.settleAfter
                                       : 0.4 * edge * std::exp(-(since - k.settleAfter) / 0.05);
    }
    s.vbus = kContractVolts * (1 + excess);
    s.ibus = since < k.loadAfterPsRdy ? k.idleCurrent : k.loadCurrent;
    // The over-current pulse lasts `overCurrentFor` within each `overCurrentEvery`, counted from
    // `overCurrentAfterPsRdy`; no pulses come unless `overCurrentEvery` is positive.
    if (k.overCurrent > 0 && since >= k.overCurrentAfterPsRdy && k.overCurrentEvery > 0 &&
        std::fmod(since - k.overCurrentAfterPsRdy, k.overCurrentEvery) < k.overCurrentFor)
        s.ibus = k.overCurrent;
    return s;
}

std::vector<std::uint8_t> PdScenario::renderCapture(double rateHz, double seconds) const
{
    // One bit per sample, eight to a byte, rounded up: 1 s at 2 MHz gives 250000 bytes.
    std::vector<std::uint8_t> bytes(std::size_t(std::ceil(std::max(0.0, seconds) * rateHz / 8)));
    PdScenarioLine line(*this, rateHz);
    line.fill(bytes.data(), bytes.size());
    return bytes;
}

std::vector<BusSample> PdScenario::renderBus(double samplesPerSecond, double seconds) const
{
    // The 1e-9 keeps a product such as 20 × 1.0 that lands a hair above 20 from giving 21 samples.
    std::vector<BusSample> samples(std::size_t(std::ceil(std::max(0.0, seconds) * samplesPerSecond - 1e-9)));
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = busAt(double(k) / samplesPerSecond);
    return samples;
}

PdScenarioLine::PdScenarioLine(const PdScenario& scenario, double sampleRateHz)
    : m_scenario(scenario), m_rate(sampleRateHz)
{}

// Each call lays down one whole play of the script, offset by `m_nextPlay` periods, but only once
// that play's first packet starts before sample `end`. A script without a period plays only once.
// At 2 MHz with a 5 s period, a packet at 0.1 s in the second play falls on sample 10200000.
void PdScenarioLine::refill(std::uint64_t end)
{
    const std::vector<ScriptedPacket>& script = m_scenario.script();
    const double period = m_scenario.period();
    if (script.empty() || (period <= 0 && m_nextPlay > 0))
        return;
    const double offset = double(m_nextPlay) * period;
    const auto sampleOf = [&](const ScriptedPacket& p) {
        return std::uint64_t(std::llround((p.at + offset) * m_rate));
    };
    if (sampleOf(script.front()) >= end)
        return;
    // The previous play's toggles are dropped before the next play's packets are added.
    clearToggles();
    for (const ScriptedPacket& p : script)
        addPacket(sampleOf(p), PdTraffic::packetEdges(p.bytes, p.bytes.empty() ? "Hard Reset" : "SOP"),
                  m_rate);
    ++m_nextPlay;
}

} // namespace kvq::emulator
