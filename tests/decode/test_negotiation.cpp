// The negotiation timing check on lines written packet by packet with chosen
// gaps and decoded by our decoder: every rule one sample inside its limit
// (quiet) and one sample outside (reported with its rule, message and the
// time it measured).

#include "decode/negotiation.h"
#include "pdscript.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>

using kvq::decode::Negotiation;
using kvq::decode::NegotiationReport;
using kvq::decode::PdMessage;
using kvq::decode::PowerObject;
using kvq::decode::TimingViolation;
using kvqtest::LineBuilder;
using Rule = TimingViolation::Rule;
using namespace kvqtest::pdscript;

namespace {

std::string describe(const NegotiationReport& r)
{
    std::string text;
    for (const TimingViolation& v : r.violations)
        text += TimingViolation::ruleName(v.rule).toStdString() + " at message " +
                std::to_string(v.messageIndex) + " measured " + std::to_string(v.measured) + " limit " +
                std::to_string(v.limit) + "\n";
    return text.empty() ? "no violations" : text;
}

} // namespace

// Every timing rule at its limit (passes) and one sample beyond it
// (reported): the sample positions of the decoded messages are what is
// measured, so a wrong end of EOP or a wrong reference point shows here.
TEST(NegotiationCheck, EveryTimingRuleOnBothSidesOfItsLimit)
{
    struct Case {
        const char* name;
        // Builds the capture with `beyond` samples past the limit (0 or 1)
        // and returns the index of the offending message and the time the
        // rule measures there, in ms.
        std::function<std::pair<int, double>(Capture&, qint64 beyond)> build;
        Rule rule;
        double limitMs;
    };
    const qint64 tTransmit = samples(195e-6), tReceiverResponse = samples(15e-3), spr = samples(550e-3),
                 epr = samples(1020e-3), tReceive = samples(0.9e-3), capsMin = samples(100e-3),
                 capsMax = samples(200e-3);
    const std::uint32_t rdo9V = fixedRdo(2, 2);
    // A whole negotiation with one of its gaps at `limit` + `beyond`.
    const auto lateInNegotiation = [&](qint64 Gaps::*gap, int Indices::*late, qint64 limit) {
        return [=](Capture& c, qint64 beyond) {
            Gaps g;
            g.*gap = limit + beyond;
            const Indices i = negotiate(c, rdo9V, g);
            return std::make_pair(i.*late, g.*gap * kSampleMs);
        };
    };
    const std::vector<Case> cases = {
        {"GoodCRC late",
         [&](Capture& c, qint64 beyond) {
             const Bytes caps = data(SourceCaps, true, 0, kCaps);
             c.send(caps);
             const int crc = c.ack(caps, tTransmit + beyond);
             return std::make_pair(crc, (tTransmit + beyond) * kSampleMs);
         },
         Rule::tTransmit, 0.195},
        {"Accept late", lateInNegotiation(&Gaps::accept, &Indices::accept, tReceiverResponse),
         Rule::tReceiverResponse, 15},
        {"Reject late",
         [&](Capture& c, qint64 beyond) {
             c.sendAcked(data(SourceCaps, true, 0, kCaps));
             c.sendAcked(data(Request, false, 0, {rdo9V}));
             const int reject = c.sendAcked(control(Reject, true, 1), tReceiverResponse + beyond);
             return std::make_pair(reject, (tReceiverResponse + beyond) * kSampleMs);
         },
         Rule::tReceiverResponse, 15},
        {"PS_RDY late (SPR)", lateInNegotiation(&Gaps::psRdy, &Indices::psRdy, spr), Rule::tPSTransition,
         550},
        {"PS_RDY late (EPR)",
         [&](Capture& c, qint64 beyond) {
             const std::uint32_t avs = eprAvsApdo(15, 28, 140);
             c.sendAcked(data(EprRequest, false, 0, {programmableRdo(8, 28, 0.025, 5), avs}));
             c.sendAcked(control(Accept, true, 0));
             const int ps = c.sendAcked(control(PsRdy, true, 1), epr + beyond);
             return std::make_pair(ps, (epr + beyond) * kSampleMs);
         },
         Rule::tPSTransition, 1020},
        {"retry too early",
         [&](Capture& c, qint64 beyond) {
             const Bytes request = data(Request, false, 3, {rdo9V});
             c.send(request);
             const int retry = c.send(request, tReceive - beyond);
             c.ack(request);
             return std::make_pair(retry, (tReceive - beyond) * kSampleMs);
         },
         Rule::tReceive, 0.9},
        {"one retry too many",
         [&](Capture& c, qint64 beyond) {
             const Bytes request = data(Request, false, 3, {rdo9V});
             int last = c.send(request);
             for (int k = 0; k < 2 + beyond; ++k)
                 last = c.send(request, samples(1e-3));
             c.ack(request);
             return std::make_pair(last, double(2 + beyond));
         },
         Rule::nRetryCount, 2},
        // A source nobody answers sends its offer again with the same ID
        // (a failed message does not advance the counter).
        {"unanswered caps too seldom",
         [&](Capture& c, qint64 beyond) {
             const int first = c.send(data(SourceCaps, true, 0, kCaps));
             const int second = c.sendAt(data(SourceCaps, true, 0, kCaps), first, capsMax + beyond);
             return std::make_pair(second, (capsMax + beyond) * kSampleMs);
         },
         Rule::tTypeCSendSourceCap, 200},
        {"unanswered caps too often",
         [&](Capture& c, qint64 beyond) {
             const int first = c.send(data(SourceCaps, true, 0, kCaps));
             const int second = c.sendAt(data(SourceCaps, true, 0, kCaps), first, capsMin - beyond);
             return std::make_pair(second, (capsMin - beyond) * kSampleMs);
         },
         Rule::tTypeCSendSourceCap, 100},
    };
    for (const Case& tc : cases) {
        for (qint64 beyond : {0, 1}) {
            SCOPED_TRACE(std::string(tc.name) + (beyond ? ", one sample beyond" : ", at the limit"));
            Capture c;
            const auto [index, measuredMs] = tc.build(c, beyond);
            const NegotiationReport r = c.check();
            if (!beyond) {
                EXPECT_TRUE(r.violations.empty()) << describe(r);
                continue;
            }
            ASSERT_EQ(r.violations.size(), 1u) << describe(r);
            const TimingViolation& v = r.violations.front();
            EXPECT_EQ(v.rule, tc.rule) << describe(r);
            EXPECT_EQ(v.messageIndex, index) << describe(r);
            EXPECT_NEAR(v.measured, measuredMs, tc.rule == Rule::nRetryCount ? 0 : kSampleMs) << describe(r);
            EXPECT_DOUBLE_EQ(v.limit, tc.limitMs);
            EXPECT_NEAR(v.timeS, c.startOf(index) / kRate, 1 / kRate);
            // A contract step's violation is listed by its negotiation too.
            if (tc.rule == Rule::tReceiverResponse || tc.rule == Rule::tPSTransition) {
                ASSERT_EQ(r.negotiations.size(), 1u);
                EXPECT_EQ(r.negotiations[0].violations, std::vector<int>{0});
            }
        }
    }
}

// A MessageID that does not advance is reported unless a reset restarted the
// counters; a retry is no new message.
TEST(NegotiationCheck, MessageIdAdvancesExceptAfterResets)
{
    struct Case {
        const char* name;
        std::function<int(Capture&)> build; // the offending message, or -1
    };
    const std::vector<Case> cases = {
        {"repeated after an acknowledged message",
         [](Capture& c) {
             c.sendAcked(data(SourceCaps, true, 0, kCaps));
             return c.sendAcked(data(SourceCaps, true, 0, kCaps), samples(20e-3));
         }},
        {"advanced",
         [](Capture& c) {
             c.sendAcked(data(SourceCaps, true, 0, kCaps));
             c.sendAcked(data(SourceCaps, true, 1, kCaps), samples(20e-3));
             return -1;
         }},
        {"retried, then acknowledged",
         [](Capture& c) {
             const Bytes caps = data(SourceCaps, true, 4, kCaps);
             c.send(caps);
             c.sendAcked(caps, samples(1e-3));
             return -1;
         }},
        {"unanswered, so sent again with the same ID",
         [](Capture& c) {
             const Bytes caps = data(SourceCaps, true, 0, kCaps);
             const int first = c.send(caps);
             c.sendAt(caps, first, samples(150e-3));
             c.ack(caps);
             c.sendAcked(data(Request, false, 0, {fixedRdo(1, 1)}));
             return -1;
         }},
        {"Soft_Reset restarts both ends",
         [](Capture& c) {
             c.sendAcked(data(SourceCaps, true, 0, kCaps));
             c.sendAcked(data(Request, false, 0, {fixedRdo(1, 1)}));
             c.sendAcked(control(SoftReset, true, 0), samples(5e-3));
             c.sendAcked(control(Accept, false, 0));
             c.sendAcked(data(SourceCaps, true, 1, kCaps), samples(5e-3));
             return -1;
         }},
        {"Hard Reset restarts both ends",
         [](Capture& c) {
             c.sendAcked(data(SourceCaps, true, 0, kCaps));
             c.sendAcked(data(Request, false, 0, {fixedRdo(1, 1)}));
             c.hardReset(samples(5e-3));
             c.sendAcked(data(SourceCaps, true, 0, kCaps), samples(300e-3));
             c.sendAcked(data(Request, false, 0, {fixedRdo(1, 1)}));
             return -1;
         }},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Capture c;
        const int offending = tc.build(c);
        const NegotiationReport r = c.check();
        if (offending < 0) {
            EXPECT_TRUE(r.violations.empty()) << describe(r);
            continue;
        }
        ASSERT_EQ(r.violations.size(), 1u) << describe(r);
        EXPECT_EQ(r.violations[0].rule, Rule::MessageID);
        EXPECT_EQ(r.violations[0].messageIndex, offending);
        EXPECT_EQ(r.violations[0].measured, 0); // the ID sent
        EXPECT_EQ(r.violations[0].limit, 1);    // the ID due
    }
}

// VBUS at PS_RDY, 50 ms and 200 ms after it against the window of the
// accepted object; a reading the meter does not have is neither a pass nor
// a violation.
TEST(NegotiationCheck, VbusAgainstTheAcceptedObject)
{
    using Readings = std::array<std::optional<double>, 3>;
    struct Bad {
        int reading; // 0, 1, 2: at PS_RDY, +50 ms, +200 ms
        double limit;
    };
    struct Case {
        const char* name;
        std::uint32_t rdo;
        Readings readings;
        std::vector<Bad> bad;
    };
    const std::optional<double> none;
    const std::vector<Case> cases = {
        {"Fixed 9 V inside", fixedRdo(2, 2), {9.0, 9.44, 8.56}, {}},
        {"Fixed 9 V overshoot, then low", fixedRdo(2, 2), {9.0, 9.46, 8.54}, {{1, 9.45}, {2, 8.55}}},
        {"Fixed 9 V not measured", fixedRdo(2, 2), {none, none, none}, {}},
        {"Fixed 15 V still at 9 V, then not measured", fixedRdo(3, 1), {9.0, none, 15.1}, {{0, 14.25}}},
        {"Variable 5-12 V inside", fixedRdo(4, 1), {4.8, 12.0, 12.55}, {}},
        {"Variable 5-12 V above", fixedRdo(4, 1), {12.65, 12.0, 12.0}, {{0, 12.6}}},
        {"Battery 5-12 V below", batteryRdo(5, 10), {4.7, 5.0, 5.0}, {{0, 4.75}}},
        {"PPS 9 V inside", programmableRdo(6, 9.0, 0.02, 2), {9.4, 8.6, 9.0}, {}},
        {"PPS 9 V still at 5 V", programmableRdo(6, 9.0, 0.02, 2), {5.0, 9.0, 9.0}, {{0, 8.55}}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Capture c;
        const Indices i = negotiate(c, tc.rdo);
        const double t0 = c.startOf(i.psRdy) / kRate;
        const double offsets[3] = {0, 0.05, 0.2};
        std::vector<double> asked;
        const kvq::decode::VbusAt vbus = [&](double t) -> std::optional<double> {
            asked.push_back(t);
            for (int k = 0; k < 3; ++k)
                if (std::abs(t - (t0 + offsets[k])) < 1e-9)
                    return tc.readings[size_t(k)];
            return 7.77; // asked at a moment no reading belongs to: caught below
        };
        const NegotiationReport r = c.check(vbus);
        ASSERT_EQ(r.negotiations.size(), 1u);
        const Negotiation& n = r.negotiations[0];
        EXPECT_EQ(asked.size(), 3u);
        EXPECT_EQ(n.vbusAtPsRdy, tc.readings[0]);
        EXPECT_EQ(n.vbusAfter50ms, tc.readings[1]);
        EXPECT_EQ(n.vbusAfter200ms, tc.readings[2]);
        ASSERT_EQ(r.violations.size(), tc.bad.size()) << describe(r);
        for (size_t k = 0; k < tc.bad.size(); ++k) {
            const TimingViolation& v = r.violations[k];
            const int reading = tc.bad[k].reading;
            EXPECT_EQ(v.rule, Rule::VBUS);
            EXPECT_EQ(v.messageIndex, i.psRdy);
            EXPECT_NEAR(v.timeS, t0 + offsets[reading], 1e-9);
            EXPECT_DOUBLE_EQ(v.measured, *tc.readings[size_t(reading)]);
            EXPECT_NEAR(v.limit, tc.bad[k].limit, 1e-9);
        }
        EXPECT_EQ(n.violations.size(), tc.bad.size()); // listed by its negotiation too
    }
}

// A clean negotiation: one entry with the requested object and the three
// times, each GoodCRC's response time, nothing reported.
TEST(NegotiationCheck, CleanNegotiation)
{
    Capture c;
    Gaps g;
    g.request = samples(1.5e-3);
    g.accept = samples(2.25e-3);
    g.psRdy = samples(180e-3);
    const Indices i = negotiate(c, fixedRdo(2, 2.5), g);
    const NegotiationReport r = c.check();
    EXPECT_TRUE(r.violations.empty()) << describe(r);
    EXPECT_TRUE(r.exchanges.empty());
    EXPECT_TRUE(r.resets.empty());
    ASSERT_EQ(r.negotiations.size(), 1u);
    const Negotiation& n = r.negotiations[0];
    EXPECT_EQ(n.capsIndex, i.caps);
    EXPECT_EQ(n.requestIndex, i.request);
    EXPECT_EQ(n.responseIndex, i.accept);
    EXPECT_EQ(n.psRdyIndex, i.psRdy);
    EXPECT_EQ(n.response, QStringLiteral("Accept"));
    EXPECT_NEAR(n.timeS, c.startOf(i.caps) / kRate, 1e-12);
    EXPECT_EQ(n.object.kind, PowerObject::Kind::Fixed);
    EXPECT_EQ(n.object.position, 2);
    EXPECT_DOUBLE_EQ(n.object.voltageV, 9.0);
    EXPECT_DOUBLE_EQ(n.object.currentA, 2.5);
    EXPECT_DOUBLE_EQ(n.object.powerW, 22.5);
    EXPECT_FALSE(n.object.epr);
    ASSERT_TRUE(n.requestAfterCapsMs && n.responseAfterRequestMs && n.psRdyAfterAcceptMs);
    EXPECT_NEAR(*n.requestAfterCapsMs, 1.5, kSampleMs);
    EXPECT_NEAR(*n.responseAfterRequestMs, 2.25, kSampleMs);
    EXPECT_NEAR(*n.psRdyAfterAcceptMs, 180, kSampleMs);
    EXPECT_FALSE(n.vbusAtPsRdy); // no VBUS given: no measurement
    ASSERT_EQ(r.goodCrcAfterMs.size(), 8u);
    for (int k = 0; k < 8; ++k) {
        if (k % 2 == 0) {
            ASSERT_TRUE(r.goodCrcAfterMs[size_t(k)]) << k;
            EXPECT_NEAR(*r.goodCrcAfterMs[size_t(k)], 0.06, kSampleMs) << k;
        } else {
            EXPECT_FALSE(r.goodCrcAfterMs[size_t(k)]) << k; // a GoodCRC is not acknowledged
        }
    }
}

// Requests for a programmable and an adjustable supply report the voltage
// and current asked for, not the object's range.
TEST(NegotiationCheck, ProgrammableRequestReportsTheRequestedVoltageAndCurrent)
{
    Capture c;
    negotiate(c, programmableRdo(6, 9.02, 0.02, 2.1));
    const NegotiationReport r = c.check();
    ASSERT_EQ(r.negotiations.size(), 1u);
    const PowerObject& o = r.negotiations[0].object;
    EXPECT_EQ(o.kind, PowerObject::Kind::Pps);
    EXPECT_EQ(o.position, 6);
    EXPECT_NEAR(o.voltageV, 9.02, 1e-9);
    EXPECT_NEAR(o.currentA, 2.1, 1e-9);
    EXPECT_NEAR(o.powerW, 9.02 * 2.1, 1e-9);
}

// An EPR offer comes in two chunks (the sink asks for the second); the
// EPR_Request's object is read from the reassembled offer, its Request time
// counts from the last chunk and its PS_RDY has the longer limit.
TEST(NegotiationCheck, EprNegotiationFromAChunkedOffer)
{
    std::vector<std::uint32_t> offer = {LineBuilder::fixedPdo(5, 3),
                                        LineBuilder::fixedPdo(9, 3),
                                        LineBuilder::fixedPdo(15, 3),
                                        LineBuilder::fixedPdo(20, 5),
                                        0,
                                        0,
                                        0,
                                        LineBuilder::fixedPdo(28, 5),
                                        eprAvsApdo(15, 36, 140)};
    Bytes block;
    for (std::uint32_t w : offer)
        for (int k = 0; k < 4; ++k)
            block.push_back(std::uint8_t(w >> (8 * k)));
    const int size = int(block.size());
    Capture c;
    const int first =
        c.sendAcked(chunk(EprSourceCaps, true, 0, 0, size, Bytes(block.begin(), block.begin() + 26)));
    c.sendAcked(chunk(EprSourceCaps, false, 0, 1, 0, {}, true), samples(1e-3));
    c.sendAcked(chunk(EprSourceCaps, true, 1, 1, size, Bytes(block.begin() + 26, block.end())),
                samples(1e-3));
    // The copy of the object in the EPR_Request is the 20 V one on purpose:
    // the offer says what position 8 is.
    const int request = c.sendAcked(
        data(EprRequest, false, 1, {fixedRdo(8, 4.5), LineBuilder::fixedPdo(20, 5)}), samples(2e-3));
    c.sendAcked(control(Accept, true, 2), samples(5e-3));
    const int psRdy = c.sendAcked(control(PsRdy, true, 3), samples(900e-3));
    const NegotiationReport r = c.check();
    EXPECT_TRUE(r.violations.empty()) << describe(r);
    ASSERT_EQ(r.negotiations.size(), 1u);
    const Negotiation& n = r.negotiations[0];
    EXPECT_EQ(n.capsIndex, first);
    EXPECT_EQ(n.requestIndex, request);
    EXPECT_EQ(n.psRdyIndex, psRdy);
    EXPECT_TRUE(n.object.epr);
    EXPECT_EQ(n.object.kind, PowerObject::Kind::Fixed);
    EXPECT_EQ(n.object.position, 8);
    EXPECT_DOUBLE_EQ(n.object.voltageV, 28);
    EXPECT_DOUBLE_EQ(n.object.currentA, 4.5);
    ASSERT_TRUE(n.requestAfterCapsMs);
    EXPECT_NEAR(*n.requestAfterCapsMs, 2, kSampleMs);
    ASSERT_TRUE(n.psRdyAfterAcceptMs);
    EXPECT_NEAR(*n.psRdyAfterAcceptMs, 900, kSampleMs);
}

// Requests outside a contract and their answers, timed from the request's
// GoodCRC; resets are listed.
TEST(NegotiationCheck, ExchangesAndResets)
{
    Capture c;
    const int get = c.sendAcked(control(GetSourceCap, false, 0));
    const int caps = c.sendAcked(data(SourceCaps, true, 0, kCaps), samples(4e-3));
    // Discover Identity: a structured VDM request and its ACK.
    const int discover = c.sendAcked(data(VendorDefined, false, 1, {0xFF00A001}), samples(2e-3));
    const int identity = c.sendAcked(data(VendorDefined, true, 1, {0xFF00A041, 0x12345678}), samples(7e-3));
    // Attention is no request: the VDM after it answers nothing.
    c.sendAcked(data(VendorDefined, false, 2, {0xFF00A006}), samples(2e-3));
    c.sendAcked(data(VendorDefined, true, 2, {0xFF00A046}), samples(2e-3));
    const int softReset = c.sendAcked(control(SoftReset, false, 0), samples(3e-3));
    const int accept = c.sendAcked(control(Accept, true, 0), samples(1e-3));
    const int hard = c.hardReset(samples(10e-3));
    const NegotiationReport r = c.check();
    EXPECT_TRUE(r.violations.empty()) << describe(r);
    struct Pair {
        int request, response;
        double ms;
    };
    const std::vector<Pair> expected = {{get, caps, 4}, {discover, identity, 7}, {softReset, accept, 1}};
    ASSERT_EQ(r.exchanges.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(r.exchanges[k].requestIndex, expected[k].request) << k;
        EXPECT_EQ(r.exchanges[k].responseIndex, expected[k].response) << k;
        EXPECT_NEAR(r.exchanges[k].responseAfterRequestMs, expected[k].ms, kSampleMs) << k;
    }
    ASSERT_EQ(r.resets.size(), 2u);
    EXPECT_EQ(r.resets[0].name, QStringLiteral("Soft_Reset"));
    EXPECT_EQ(r.resets[0].messageIndex, softReset);
    EXPECT_EQ(r.resets[1].name, QStringLiteral("Hard Reset"));
    EXPECT_EQ(r.resets[1].messageIndex, hard);
    EXPECT_NEAR(r.resets[1].timeS, c.startOf(hard) / kRate, 1e-12);
}
