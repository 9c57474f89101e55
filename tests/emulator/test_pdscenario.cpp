// PD scenarios: their rendered captures decoded by the real decoder, their
// bus values against the script, and the emulated meter playing them on one
// clock for the CC line and the measurements.

#include "../decode/pdtestsupport.h"
#include "decode/negotiation.h"
#include "emulator/pdscenario.h"
#include "emulator/simulation.h"
#include "meterharness.h"
#include "protocol/frames.h"
#include "scenariocapture.h"
#include "session/core.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using kvq::decode::DecodeController;
using kvq::decode::PdMessage;
using kvq::emulator::BusSample;
using kvq::emulator::MeterConfig;
using kvq::emulator::PdScenario;
using kvq::emulator::PdScenarioTimings;
using kvq::emulator::ScriptedPacket;
using kvq::waveform::Segment;
using namespace kvq::protocol;
using kvqtest::kCaptureRateHz;

namespace {

PdScenarioTimings named(const char* name)
{
    const std::optional<PdScenarioTimings> t = PdScenarioTimings::named(name);
    EXPECT_TRUE(t.has_value()) << name;
    return t.value_or(PdScenarioTimings{});
}

std::vector<PdMessage> decodeBytes(const std::vector<std::uint8_t>& bytes)
{
    EXPECT_TRUE(kvqtest::ensureRuntime());
    QTemporaryDir cache;
    Segment store;
    store.setMemoryDir(cache.path());
    store.setRate(std::int64_t(kCaptureRateHz / 1000));
    store.writeBytes(0, 0, bytes.data(), std::int64_t(bytes.size()), false);
    store.setSampleCount(std::int64_t(bytes.size()) * 8, 0, false);
    DecodeController controller;
    return kvqtest::decodeAll(controller, store);
}

std::vector<PdMessage> decodeScenario(const PdScenario& scenario, double seconds)
{
    return decodeBytes(scenario.renderCapture(kCaptureRateHz, seconds));
}

// Seconds from the end of packet `a` to the start of packet `b`, measured on
// the decoded line (a packet's end from its start and its scripted length).
double gapOf(const std::vector<PdMessage>& decoded, const std::vector<ScriptedPacket>& script, size_t a,
             size_t b)
{
    const double endA = double(decoded[a].startSample) / kCaptureRateHz + (script[a].end - script[a].at);
    return double(decoded[b].startSample) / kCaptureRateHz - endA;
}

size_t indexOf(const std::vector<ScriptedPacket>& script, const std::string& name, int nth = 0)
{
    for (size_t i = 0; i < script.size(); ++i)
        if (script[i].name == name && nth-- == 0)
            return i;
    ADD_FAILURE() << "no " << name;
    return 0;
}

double vbusOf(const QByteArray& measurement)
{
    return (uint8_t(measurement[0]) | uint8_t(measurement[1]) << 8 | uint8_t(measurement[2]) << 16) /
           100000.0;
}
double ibusOf(const QByteArray& measurement)
{
    return (uint8_t(measurement[12]) | uint8_t(measurement[13]) << 8 | uint8_t(measurement[14]) << 16) /
           100000.0;
}

constexpr double kSample = 1.0 / kCaptureRateHz;

} // namespace

// Every scenario, and the knobs moved one at a time, decodes to its script:
// the same messages in order, from the same sender with the same MessageID,
// each starting where the script put it (within a sample), and the chosen
// gap measured on the decoded line.
TEST(PdScenario, RenderedCaptureDecodesToTheScript)
{
    const auto timed = [](const char* name, const std::function<void(PdScenarioTimings&)>& change) {
        PdScenarioTimings t = named(name);
        change(t);
        return t;
    };
    const struct {
        const char* label;
        PdScenarioTimings timings;
        // The gap the timings chose: between scripted packets, by name and occurrence.
        const char* from;
        int fromNth;
        const char* to;
        int toNth;
        double gap;
    } cases[] = {
        {"clean: Accept after the Request's GoodCRC", named("clean"), "GOOD CRC", 1, "Accept", 0, 4e-3},
        {"clean: GoodCRC after the Source_Capabilities", named("clean"), "Source_Capabilities", 0, "GOOD CRC",
         0, 100e-6},
        {"late-ps-rdy: PS_RDY after the Accept's GoodCRC", named("late-ps-rdy"), "GOOD CRC", 2, "PS_RDY", 0,
         0.6},
        {"missing-goodcrc: the early second retry", named("missing-goodcrc"), "Request", 1, "Request", 2,
         0.5e-3},
        {"missing-goodcrc: the third retry", named("missing-goodcrc"), "Request", 2, "Request", 3, 1.0e-3},
        {"vbus-overshoot: PS_RDY after the Accept's GoodCRC", named("vbus-overshoot"), "GOOD CRC", 2,
         "PS_RDY", 0, 0.2},
        {"over-current: Request after the capabilities' GoodCRC", named("over-current"), "GOOD CRC", 0,
         "Request", 0, 2e-3},
        {"a slow GoodCRC", timed("clean", [](PdScenarioTimings& t) { t.goodCrcAfter = 196e-6; }), "Accept", 0,
         "GOOD CRC", 2, 196e-6},
        {"a slow Accept", timed("clean", [](PdScenarioTimings& t) { t.acceptAfterRequest = 15.5e-3; }),
         "GOOD CRC", 1, "Accept", 0, 15.5e-3},
        {"unanswered capabilities",
         timed("clean",
               [](PdScenarioTimings& t) {
                   t.unansweredCaps = 2;
                   t.capsRepeat = 0.21;
               }),
         "Source_Capabilities", 1, "Source_Capabilities", 2,
         0.21 - kvq::emulator::PdTraffic::packetDuration(2 + 4 * 5, false)},
        {"Accept with a stale MessageID",
         timed("clean", [](PdScenarioTimings& t) { t.acceptRepeatsMessageId = true; }), "GOOD CRC", 1,
         "Accept", 0, 4e-3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const PdScenario scenario(c.timings);
        const std::vector<ScriptedPacket>& script = scenario.script();
        const std::vector<PdMessage> decoded = decodeScenario(scenario, script.back().end + 0.01);
        ASSERT_EQ(decoded.size(), script.size());
        for (size_t i = 0; i < script.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(decoded[i].name.toStdString(), script[i].name);
            EXPECT_EQ(decoded[i].role, script[i].fromSource ? QStringLiteral("SRC") : QStringLiteral("SNK"));
            EXPECT_EQ(int(decoded[i].messageId), script[i].messageId);
            EXPECT_LE(std::abs(decoded[i].startSample - kvqtest::scriptedSample(script[i].at)), 1);
            EXPECT_FALSE(decoded[i].note.contains(QLatin1String("CRC error")));
        }
        const size_t a = indexOf(script, c.from, c.fromNth), b = indexOf(script, c.to, c.toNth);
        EXPECT_NEAR(gapOf(decoded, script, a, b), c.gap, 1.5 * kSample);
    }
}

// What each scenario is for, seen by the negotiation check: the clean ones
// break no rule, each other one breaks the rule it is named after, with the
// scripted value measured (within a sample), and the moved knobs likewise.
TEST(PdScenario, TheCheckFindsWhatEachScenarioBreaks)
{
    using kvq::decode::TimingViolation;
    const auto timed = [](const std::function<void(PdScenarioTimings&)>& change) {
        PdScenarioTimings t = named("clean");
        change(t);
        return t;
    };
    struct Broken {
        const char* rule;
        double measured; // ms, a count, an ID or V
        double tolerance;
    };
    const double ms = 1.5e3 * kSample; // a sample and a half, in ms
    const struct {
        const char* label;
        PdScenarioTimings timings;
        std::vector<Broken> broken;
    } cases[] = {
        {"clean", named("clean"), {}},
        {"over-current", named("over-current"), {}},
        {"late-ps-rdy", named("late-ps-rdy"), {{"tPSTransition", 600, ms}}},
        {"missing-goodcrc", named("missing-goodcrc"), {{"tReceive", 0.5, ms}, {"nRetryCount", 3, 0}}},
        {"vbus-overshoot",
         named("vbus-overshoot"),
         {{"VBUS", 9 * 1.12, 1e-6},
          {"VBUS", 9 * (1.12 - 0.07 * 0.05 / 0.3), 1e-6},
          {"VBUS", 9 * (1.12 - 0.07 * 0.2 / 0.3), 1e-6}}},
        {"a GoodCRC one sample late",
         timed([](PdScenarioTimings& t) { t.goodCrcAfter = 195.5e-6; }),
         {{"tTransmit", 0.1955, ms},
          {"tTransmit", 0.1955, ms},
          {"tTransmit", 0.1955, ms},
          {"tTransmit", 0.1955, ms}}},
        {"a GoodCRC just in time", timed([](PdScenarioTimings& t) { t.goodCrcAfter = 194e-6; }), {}},
        {"a slow Accept",
         timed([](PdScenarioTimings& t) { t.acceptAfterRequest = 15.5e-3; }),
         {{"tReceiverResponse", 15.5, ms}}},
        {"two retries in time", timed([](PdScenarioTimings& t) { t.requestRetries = 2; }), {}},
        {"unanswered capabilities too slow",
         timed([](PdScenarioTimings& t) {
             t.unansweredCaps = 2;
             t.capsRepeat = 0.21;
         }),
         // Between the two nobody answered; the answered one after them is
         // not taken for a repeat.
         {{"tTypeCSendSourceCap", 210, ms}}},
        {"unanswered capabilities in time",
         timed([](PdScenarioTimings& t) {
             t.unansweredCaps = 2;
             t.capsRepeat = 0.15;
         }),
         {}},
        {"an Accept with a stale MessageID",
         timed([](PdScenarioTimings& t) { t.acceptRepeatsMessageId = true; }),
         {{"MessageID", 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const PdScenario scenario(c.timings);
        const std::vector<PdMessage> decoded = decodeScenario(scenario, scenario.vbusStepAt() + 0.3);
        const kvq::decode::NegotiationReport report = kvq::decode::checkNegotiations(
            decoded, kCaptureRateHz, [&](double t) { return kvqtest::measuredVbus(scenario, t); });
        ASSERT_EQ(report.negotiations.size(), 1u);
        const kvq::decode::Negotiation& n = report.negotiations[0];
        EXPECT_EQ(n.object.position, 2);
        EXPECT_DOUBLE_EQ(n.object.voltageV, 9.0);
        EXPECT_DOUBLE_EQ(n.object.currentA, 3.0);
        EXPECT_NEAR(n.psRdyAfterAcceptMs.value_or(-1), c.timings.psRdyAfterAccept * 1e3, ms);
        EXPECT_NEAR(n.responseAfterRequestMs.value_or(-1), c.timings.acceptAfterRequest * 1e3, ms);
        ASSERT_EQ(report.violations.size(), c.broken.size());
        for (size_t i = 0; i < c.broken.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(TimingViolation::ruleName(report.violations[i].rule).toStdString(), c.broken[i].rule);
            EXPECT_NEAR(report.violations[i].measured, c.broken[i].measured, c.broken[i].tolerance);
        }
    }
}

// The knobs that are not a gap: who acknowledges what, and which IDs.
TEST(PdScenario, RetriesAndMessageIdsFollowTheTimings)
{
    const PdScenario missing(named("missing-goodcrc"));
    std::vector<ScriptedPacket> requests;
    for (const ScriptedPacket& p : missing.script())
        if (p.name == "Request")
            requests.push_back(p);
    ASSERT_EQ(requests.size(), 4u); // the first attempt and three retries
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].messageId, requests[0].messageId);
        EXPECT_EQ(requests[i].bytes, requests[0].bytes);
        EXPECT_EQ(requests[i].acknowledged, i + 1 == requests.size()) << i;
    }

    PdScenarioTimings stale = named("clean");
    stale.acceptRepeatsMessageId = true;
    const PdScenario s(stale);
    const ScriptedPacket& caps = s.script()[indexOf(s.script(), "Source_Capabilities")];
    const ScriptedPacket& accept = s.script()[indexOf(s.script(), "Accept")];
    const ScriptedPacket& psRdy = s.script()[indexOf(s.script(), "PS_RDY")];
    EXPECT_TRUE(caps.acknowledged);
    EXPECT_EQ(accept.messageId, caps.messageId);
    EXPECT_EQ(psRdy.messageId, caps.messageId + 1);
    const PdScenario clean(named("clean"));
    EXPECT_EQ(clean.script()[indexOf(clean.script(), "Accept")].messageId, caps.messageId + 1);
}

// VBUS steps to the contract at the PS_RDY's first preamble edge, on a
// measurement sample: that sample reads the new voltage, the one before the
// old. A PS_RDY too late for its anchor moves the whole script later by
// whole measurement periods.
TEST(PdScenario, VbusStepsAtThePsRdyOnAMeasurementSample)
{
    PdScenarioTimings pushed = named("clean");
    pushed.psRdyAfterAccept = 1.2; // longer than the PS_RDY's place allows
    const struct {
        const char* label;
        PdScenarioTimings timings;
        double stepAt;
        double newVbus;
    } cases[] = {
        {"clean", named("clean"), 1.0, 9.0},
        {"late-ps-rdy", named("late-ps-rdy"), 1.0, 9.0},
        {"vbus-overshoot", named("vbus-overshoot"), 1.0, 9.0 * 1.12},
        {"a PS_RDY pushed later", pushed, 1.3, 9.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const PdScenario scenario(c.timings);
        EXPECT_DOUBLE_EQ(scenario.vbusStepAt(), c.stepAt);
        EXPECT_EQ(scenario.script()[indexOf(scenario.script(), "PS_RDY")].at, scenario.vbusStepAt());
        EXPECT_GE(scenario.script().front().at, c.timings.earliestStart);
        if (c.stepAt != c.timings.psRdyAt) { // moved by as few periods as it takes
            EXPECT_LT(scenario.script().front().at - 0.05, c.timings.earliestStart);
        }
        const std::vector<BusSample> bus = scenario.renderBus(kvqtest::kMeasurementsPerSecond, 3.0);
        const size_t k = size_t(std::lround(c.stepAt * kvqtest::kMeasurementsPerSecond));
        ASSERT_GT(bus.size(), k);
        EXPECT_DOUBLE_EQ(bus[k - 1].vbus, 5.0);
        EXPECT_NEAR(bus[k].vbus, c.newVbus, 1e-9);
        EXPECT_EQ(scenario.contractAt(c.stepAt - 1e-6).voltageV, 5.0);
        EXPECT_EQ(scenario.contractAt(c.stepAt).voltageV, 9.0);
    }
}

// The overshoot stays outside +-5 % past 200 ms after the PS_RDY and is
// inside from the chosen moment on; the clean bus never leaves the window.
TEST(PdScenario, OvershootSettlesLate)
{
    const PdScenario overshoot(named("vbus-overshoot"));
    const PdScenario clean(named("clean"));
    const double t0 = overshoot.vbusStepAt();
    const double settle = overshoot.timings().settleAfter;
    for (double after : {0.0, 0.05, 0.2, settle - 0.01}) {
        EXPECT_GT(overshoot.busAt(t0 + after).vbus, 9.0 * 1.05) << after;
        EXPECT_NEAR(clean.busAt(t0 + after).vbus, 9.0, 1e-9) << after;
    }
    for (double after : {settle, settle + 0.05, 2.0})
        EXPECT_LT(std::abs(overshoot.busAt(t0 + after).vbus - 9.0), 9.0 * 0.05) << after;
}

// The sink draws its load after the contract, and in "over-current" bursts
// above the 3 A contract again and again; the clean sink stays below it.
TEST(PdScenario, LoadDrawsAboveTheContractOnlyInOverCurrent)
{
    const PdScenario over(named("over-current"));
    const PdScenario clean(named("clean"));
    const PdScenarioTimings& t = over.timings();
    const double t0 = over.vbusStepAt();
    const struct {
        double after; // from the PS_RDY
        double amps;
    } cases[] = {
        {-0.05, t.idleCurrent},
        {t.loadAfterPsRdy - 0.01, t.idleCurrent},
        {t.loadAfterPsRdy, 2.0},
        {t.overCurrentAfterPsRdy - 0.01, 2.0},
        {t.overCurrentAfterPsRdy, 3.6},
        {t.overCurrentAfterPsRdy + t.overCurrentFor - 0.01, 3.6},
        {t.overCurrentAfterPsRdy + t.overCurrentFor, 2.0},
        {t.overCurrentAfterPsRdy + 3 * t.overCurrentEvery + 0.2, 3.6},
        {t.overCurrentAfterPsRdy + 3 * t.overCurrentEvery + 0.6, 2.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(over.busAt(t0 + c.after).ibus, c.amps, 1e-9) << c.after;
        EXPECT_NEAR(over.busAt(t0 + c.after).vbus, c.after < 0 ? 5.0 : 9.0, 1e-9) << c.after;
    }
    for (const BusSample& s : clean.renderBus(kvqtest::kMeasurementsPerSecond, 30))
        EXPECT_LE(s.ibus, 3.0);
    EXPECT_EQ(over.contractAt(t0 + 1).currentA, 3.0);
}

// Repeated, the script plays again after a Hard Reset that takes VBUS down
// and back to 5 V; the line carries every play and the reset.
TEST(PdScenario, RepeatsAfterAHardReset)
{
    PdScenarioTimings t = named("clean");
    t.repeatEvery = 3.0;
    const PdScenario scenario(t);
    EXPECT_DOUBLE_EQ(scenario.period(), 3.0);
    const double seconds = 3.0 + scenario.vbusStepAt() + 0.01;
    const std::vector<ScriptedPacket> packets = scenario.packetsIn(0, seconds);
    const std::vector<PdMessage> decoded = decodeScenario(scenario, seconds);
    ASSERT_EQ(decoded.size(), packets.size());
    ASSERT_EQ(packets.size(), 2 * 8 + 1u); // two negotiations, one Hard Reset
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(decoded[i].name.toStdString(), packets[i].name) << i;
        EXPECT_LE(std::abs(decoded[i].startSample - kvqtest::scriptedSample(packets[i].at)), 1) << i;
    }
    const double reset = packets[indexOf(packets, "Hard Reset")].at;
    EXPECT_DOUBLE_EQ(reset, 3.0 - t.hardResetBeforeRepeat);
    EXPECT_DOUBLE_EQ(scenario.busAt(reset - 0.01).vbus, 9.0);
    EXPECT_DOUBLE_EQ(scenario.busAt(reset + 0.1).vbus, 0.0);
    EXPECT_DOUBLE_EQ(scenario.busAt(reset + 0.1).ibus, 0.0);
    EXPECT_DOUBLE_EQ(scenario.busAt(3.0 + 0.5).vbus, 5.0);
    EXPECT_DOUBLE_EQ(scenario.busAt(3.0 + scenario.vbusStepAt()).vbus, 9.0);
    // Message IDs start again after the reset.
    EXPECT_EQ(decoded[9].messageId, 0);
}

// The live meter playing "clean" and "over-current": the capture bytes after
// the capture-state report hold the PS_RDY at its scripted sample, and the
// measurement samples after it are on the same clock (sample k at k / 20 s):
// the one at the step reads the new VBUS, the one before the old; the
// over-current reads 3.6 A where the script draws it; the PD monitor
// reports the contract.
TEST(PdScenario, LiveMeterKeepsTheCaptureAndTheMeasurementsOnOneClock)
{
    for (const char* name : {"clean", "over-current"}) {
        SCOPED_TRACE(name);
        PdScenarioTimings t = named(name);
        // Early, so the test takes about a second of real time.
        t.psRdyAt = 0.3;
        t.psRdyAfterAccept = 0.1;
        t.overCurrentAfterPsRdy = 0.2;
        t.overCurrentFor = 0.3;
        MeterConfig config;
        config.pdScenario = t;
        kvqtest::Meter m(config);
        m.command(CmdUpload, kvqtest::hex("0100"));
        m.command(CmdPdAnalysis, kvqtest::hex("0100"));
        const double seconds = 0.85;
        const auto frames = m.awaitReport(RptPdData, size_t(seconds * kCaptureRateHz / 8 / 250));
        const auto more = m.awaitReport(RptPdMonitor, 1); // the next monitor report, a second after the first
        m.command(CmdPdAnalysis, kvqtest::hex("0000"));
        m.command(CmdUpload, kvqtest::hex("0000"));

        std::vector<std::uint8_t> capture;
        std::vector<QByteArray> measurements;
        bool capturing = false;
        for (const auto& list : {frames, more})
            for (const auto& [code, payload] : list) {
                if (code == RptPdState)
                    capturing = true;
                else if (capturing && code == RptMeasurement)
                    measurements.push_back(payload);
                else if (code == RptPdData)
                    capture.insert(capture.end(), payload.begin(), payload.end());
            }
        ASSERT_TRUE(capturing);
        ASSERT_GE(capture.size(), size_t(seconds * kCaptureRateHz / 8));

        const PdScenario scenario(t);
        const std::vector<PdMessage> decoded = decodeBytes(capture);
        const std::vector<ScriptedPacket> packets = scenario.packetsIn(0, seconds);
        ASSERT_EQ(decoded.size(), packets.size());
        const size_t psRdy = indexOf(packets, "PS_RDY");
        EXPECT_EQ(decoded[psRdy].name, QStringLiteral("PS_RDY"));
        EXPECT_EQ(decoded[psRdy].startSample, kvqtest::scriptedSample(0.3));

        const size_t k = 6; // 0.3 s at 20 samples/s
        ASSERT_GT(measurements.size(), size_t(0.8 * kvqtest::kMeasurementsPerSecond));
        EXPECT_NEAR(vbusOf(measurements[k - 1]), 5.0, 1e-4);
        EXPECT_NEAR(vbusOf(measurements[k]), 9.0, 1e-4);
        for (size_t i = 0; i < measurements.size() && i < 17; ++i) {
            const BusSample expected = scenario.busAt(double(i) / kvqtest::kMeasurementsPerSecond);
            EXPECT_NEAR(vbusOf(measurements[i]), expected.vbus, 1e-4) << i;
            EXPECT_NEAR(ibusOf(measurements[i]), expected.ibus, 1e-4) << i;
        }
        // 0.5 s to 0.8 s: the burst above the contract.
        EXPECT_NEAR(ibusOf(measurements[12]), std::string(name) == "over-current" ? 3.6 : 2.0, 1e-4);

        const std::vector<QByteArray> monitor = kvqtest::ofCode(more, RptPdMonitor);
        ASSERT_FALSE(monitor.empty());
        EXPECT_EQ(monitor.back().mid(34, 10).left(2), QByteArray("9V"));
        EXPECT_EQ(monitor.back().mid(44, 10).left(5), QByteArray("3.00A"));
    }
}

// Without a scenario the capture line is the negotiation burst it always was.
TEST(PdScenario, WithoutOneTheLineIsThePdTrafficAsBefore)
{
    MeterConfig config;
    config.pdTraffic.firstBurst = 0.01; // inside the first 100 ms
    kvqtest::Meter m(config);
    m.command(CmdPdAnalysis, kvqtest::hex("0100"));
    const auto frames = m.awaitReport(RptPdData, 100);
    m.command(CmdPdAnalysis, kvqtest::hex("0000"));
    std::vector<std::uint8_t> capture;
    for (const QByteArray& d : kvqtest::ofCode(frames, RptPdData))
        capture.insert(capture.end(), d.begin(), d.end());
    ASSERT_GE(capture.size(), 100u * 250);
    kvq::emulator::PdTraffic traffic(config.pdTraffic);
    std::vector<std::uint8_t> expected(capture.size());
    traffic.fill(expected.data(), expected.size());
    EXPECT_EQ(capture, expected);
    EXPECT_EQ(traffic.burstsStarted(), 1u);
}

// KVQ_SIMULATE_PD picks the scenario of the core's emulated meter, repeated
// every 5 s; an unknown name is refused with the list of names and leaves
// the meter as it was configured.
TEST(PdScenario, SimulateSettingPicksTheScenario)
{
    PdScenarioTimings callers = named("late-ps-rdy");
    const struct {
        const char* value; // nullptr: unset
        std::optional<PdScenarioTimings> configured;
        std::optional<double> overCurrent; // of the meter's scenario, empty: none
        std::optional<double> psRdyAfterAccept;
        bool complaint;
    } cases[] = {
        {nullptr, std::nullopt, std::nullopt, std::nullopt, false},
        {"", std::nullopt, std::nullopt, std::nullopt, false},
        {"over-current", std::nullopt, 3.6, 0.2, false},
        {"clean", callers, 0.0, 0.2, false},
        {nullptr, callers, 0.0, 0.6, false},
        {"Clean", std::nullopt, std::nullopt, std::nullopt, true},
        {"bogus", callers, 0.0, 0.6, true},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            qputenv("KVQ_SIMULATE_PD", c.value);
        else
            qunsetenv("KVQ_SIMULATE_PD");
        std::string problem;
        const std::optional<PdScenarioTimings> parsed =
            kvq::emulator::simulatedPdScenario(c.value ? c.value : "", &problem);
        EXPECT_EQ(!problem.empty(), c.complaint);
        if (c.complaint) {
            EXPECT_NE(problem.find(std::string("\"") + c.value + "\""), std::string::npos) << problem;
            for (const std::string& known : PdScenarioTimings::names())
                EXPECT_NE(problem.find(known), std::string::npos) << problem;
        }
        EXPECT_EQ(parsed.has_value(), c.value && !c.complaint && *c.value);

        kvq::Core::Options options;
        options.simulate = true;
        options.cacheDir = dir.path();
        options.sharedKey = QStringLiteral("kvq-test-simulate-pd");
        options.meter.pdScenario = c.configured;
        kvq::Core core(options);
        const std::optional<PdScenarioTimings> used = core.simulation()->meter()->config().pdScenario;
        ASSERT_EQ(used.has_value(), c.overCurrent.has_value());
        if (used) {
            EXPECT_EQ(used->overCurrent, *c.overCurrent);
            EXPECT_EQ(used->psRdyAfterAccept, *c.psRdyAfterAccept);
            EXPECT_EQ(used->repeatEvery, parsed ? 5.0 : c.configured->repeatEvery);
        }
    }
    qunsetenv("KVQ_SIMULATE_PD");
}
