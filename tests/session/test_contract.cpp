#include "protocol/reports.h"
#include "session/alarms.h"
#include "session/contract.h"
#include "testsupport.h"
#include "waveform/waveformdata.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using kvq::protocol::AlarmMonitor;
using kvq::protocol::Contract;
using kvq::protocol::PdMonitor;
using kvq::waveform::WaveformData;
using Kind = Contract::Kind;
using ObjectKind = kvq::decode::PowerObject::Kind;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

PdMonitor monitor(const char* source, const char* position, const char* volts, const char* amps,
                  const char* protocol = "PD3.0")
{
    PdMonitor m;
    m.protocol = QString::fromLatin1(protocol);
    m.power = QStringLiteral("27W");
    m.source = QString::fromLatin1(source);
    m.position = QString::fromLatin1(position);
    m.voltage = QString::fromLatin1(volts);
    m.current = QString::fromLatin1(amps);
    return m;
}

Contract contract(Kind kind, double volts, double maxVolts, double amps, const char* setBy = "")
{
    Contract c;
    c.kind = kind;
    c.voltageV = volts;
    c.maxVoltageV = maxVolts;
    c.currentA = amps;
    c.setBy = QString::fromLatin1(setBy);
    return c;
}

// Messages of one negotiation: caps, Request (index 2), Accept, PS_RDY (index 6).
std::deque<kvq::decode::PdMessage> negotiationMessages()
{
    const char* names[] = {
        "Source_Capabilities", "GoodCRC", "Request", "GoodCRC", "Accept", "GoodCRC", "PS_RDY", "GoodCRC"};
    std::deque<kvq::decode::PdMessage> messages;
    qint64 ms = 100;
    for (const char* name : names) {
        kvq::decode::PdMessage m;
        m.name = QString::fromLatin1(name);
        m.time = ms;
        ms += 17;
        messages.push_back(m);
    }
    return messages;
}

kvq::decode::Negotiation negotiation(ObjectKind kind, double volts, double maxVolts, double amps,
                                     const char* response = "Accept", int psRdy = 6)
{
    kvq::decode::Negotiation n;
    n.capsIndex = 0;
    n.requestIndex = 2;
    n.responseIndex = 4;
    n.psRdyIndex = psRdy;
    n.response = QString::fromLatin1(response);
    n.object.kind = kind;
    n.object.position = 2;
    n.object.voltageV = volts;
    n.object.maxVoltageV = maxVolts;
    n.object.currentA = amps;
    return n;
}

} // namespace

TEST(Contract, ReadFromThePdBoxOnlyWhenEveryTextMakesSense)
{
    const struct {
        const char* name;
        PdMonitor m;
        Kind kind;
        double volts, maxVolts, amps;
    } cases[] = {
        {"emulator's words", monitor("Source", "Fixed", "9V", "3.00A"), Kind::Fixed, 9, 9, 3},
        {"spaces and decimals", monitor("Source", " fixed ", "20.00 V", "5 A"), Kind::Fixed, 20, 20, 5},
        {"kind in the source text", monitor("PPS", "APDO3", "9.20V", "2.50A"), Kind::Pps, 9.2, 9.2, 2.5},
        {"AVS", monitor("Source", "AVS", "28V", "5A", "EPR"), Kind::Avs, 28, 28, 5},
        {"milliamperes", monitor("Source", "Fixed", "5V", "500mA"), Kind::Fixed, 5, 5, 0.5},
        {"millivolts", monitor("Source", "Fixed", "9000mV", "2A"), Kind::Fixed, 9, 9, 2},
        {"variable range", monitor("Source", "Variable", "5-12V", "2.00A"), Kind::Variable, 5, 12, 2},
        {"battery range, no current needed", monitor("Source", "Battery", "5~21 V", ""), Kind::Battery, 5, 21,
         0},
        // Missing or odd: nothing to hold the bus to.
        {"no kind", monitor("Source", "PDO2", "9V", "3.00A"), Kind::None, 0, 0, 0},
        {"two kinds", monitor("Fixed", "PPS", "9V", "3.00A"), Kind::None, 0, 0, 0},
        {"kind inside a longer word", monitor("Source", "Fixedly", "9V", "3.00A"), Kind::None, 0, 0, 0},
        {"empty voltage", monitor("Source", "Fixed", "", "3.00A"), Kind::None, 0, 0, 0},
        {"empty current", monitor("Source", "Fixed", "9V", ""), Kind::None, 0, 0, 0},
        {"voltage with a wrong unit", monitor("Source", "Fixed", "9A", "3.00A"), Kind::None, 0, 0, 0},
        {"current with a wrong unit", monitor("Source", "Fixed", "9V", "3.00W"), Kind::None, 0, 0, 0},
        {"not a number", monitor("Source", "Fixed", "N/A", "-.--A"), Kind::None, 0, 0, 0},
        {"trailing garbage", monitor("Source", "Fixed", "9V?", "3.00A"), Kind::None, 0, 0, 0},
        {"zero volts", monitor("Source", "Fixed", "0V", "3.00A"), Kind::None, 0, 0, 0},
        {"zero current", monitor("Source", "Fixed", "9V", "0.00A"), Kind::None, 0, 0, 0},
        {"beyond any contract", monitor("Source", "Fixed", "99V", "3.00A"), Kind::None, 0, 0, 0},
        {"huge current", monitor("Source", "Fixed", "9V", "300A"), Kind::None, 0, 0, 0},
        {"range for a fixed object", monitor("Source", "Fixed", "5-12V", "3.00A"), Kind::None, 0, 0, 0},
        {"single voltage for a variable one", monitor("Source", "Variable", "9V", "3.00A"), Kind::None, 0, 0,
         0},
        {"range upside down", monitor("Source", "Variable", "12-5V", "2A"), Kind::None, 0, 0, 0},
        {"all empty", PdMonitor{}, Kind::None, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Contract got = kvq::protocol::contractFromMonitor(c.m);
        EXPECT_EQ(got.kind, c.kind) << c.name;
        EXPECT_EQ(got.valid(), c.kind != Kind::None) << c.name;
        if (c.kind == Kind::None)
            continue;
        EXPECT_DOUBLE_EQ(got.voltageV, c.volts) << c.name;
        EXPECT_DOUBLE_EQ(got.maxVoltageV, c.maxVolts) << c.name;
        EXPECT_DOUBLE_EQ(got.currentA, c.amps) << c.name;
        EXPECT_TRUE(got.setBy.isEmpty()) << c.name;
        EXPECT_TRUE(got.fromMonitor) << c.name;
    }
}

TEST(Contract, VbusWindowPerKind)
{
    const struct {
        const char* name;
        Contract c;
        double low, high;
    } cases[] = {
        {"fixed: 5 % of the object's voltage", contract(Kind::Fixed, 9, 9, 3), 8.55, 9.45},
        {"PPS: 5 % of the requested voltage", contract(Kind::Pps, 9.2, 9.2, 2), 8.74, 9.66},
        {"AVS", contract(Kind::Avs, 20, 20, 5), 19, 21},
        {"variable: below min, above max", contract(Kind::Variable, 5, 12, 2), 4.75, 12.6},
        {"battery", contract(Kind::Battery, 5, 21, 0), 4.75, 22.05},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.c.vbusLow(), c.low, 1e-9) << c.name;
        EXPECT_NEAR(c.c.vbusHigh(), c.high, 1e-9) << c.name;
    }
}

TEST(Contract, MadeFromAnAcceptedNegotiationOnceItsPsRdyCame)
{
    const auto messages = negotiationMessages();
    const struct {
        const char* name;
        kvq::decode::Negotiation n;
        Kind kind;
        double volts, maxVolts, amps;
    } cases[] = {
        {"fixed", negotiation(ObjectKind::Fixed, 9, 9, 3), Kind::Fixed, 9, 9, 3},
        {"fixed: a max voltage beside is not a range", negotiation(ObjectKind::Fixed, 9, 20, 3), Kind::Fixed,
         9, 9, 3},
        {"PPS", negotiation(ObjectKind::Pps, 9.2, 9.2, 2.5), Kind::Pps, 9.2, 9.2, 2.5},
        {"AVS", negotiation(ObjectKind::Avs, 28, 28, 5), Kind::Avs, 28, 28, 5},
        {"variable", negotiation(ObjectKind::Variable, 5, 12, 2), Kind::Variable, 5, 12, 2},
        {"battery: power, IBUS not checked", negotiation(ObjectKind::Battery, 5, 21, 3), Kind::Battery, 5, 21,
         0},
        {"no current asked: VBUS alone", negotiation(ObjectKind::Fixed, 5, 5, 0), Kind::Fixed, 5, 5, 0},
        {"rejected", negotiation(ObjectKind::Fixed, 9, 9, 3, "Reject"), Kind::None, 0, 0, 0},
        {"wait", negotiation(ObjectKind::Fixed, 9, 9, 3, "Wait"), Kind::None, 0, 0, 0},
        {"no answer", negotiation(ObjectKind::Fixed, 9, 9, 3, ""), Kind::None, 0, 0, 0},
        {"supply still moving", negotiation(ObjectKind::Fixed, 9, 9, 3, "Accept", -1), Kind::None, 0, 0, 0},
        {"PS_RDY index past the list", negotiation(ObjectKind::Fixed, 9, 9, 3, "Accept", 8), Kind::None, 0, 0,
         0},
        {"unknown object", negotiation(ObjectKind::Unknown, 9, 9, 3), Kind::None, 0, 0, 0},
        {"no voltage", negotiation(ObjectKind::Fixed, 0, 0, 3), Kind::None, 0, 0, 0},
        {"range upside down", negotiation(ObjectKind::Variable, 12, 5, 2), Kind::None, 0, 0, 0},
        {"voltage not finite", negotiation(ObjectKind::Pps, kNaN, kNaN, 2), Kind::None, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Contract got = kvq::protocol::contractFromNegotiation(c.n, messages);
        EXPECT_EQ(got.kind, c.kind) << c.name;
        if (c.kind == Kind::None)
            continue;
        EXPECT_DOUBLE_EQ(got.voltageV, c.volts) << c.name;
        EXPECT_DOUBLE_EQ(got.maxVoltageV, c.maxVolts) << c.name;
        EXPECT_DOUBLE_EQ(got.currentA, c.amps) << c.name;
        // The Request: message index 2, 134 ms into the capture.
        EXPECT_EQ(got.setBy, QStringLiteral("Request #2 at 0.134 s")) << c.name;
    }
    auto request = negotiationMessages();
    request[2].name = QStringLiteral("EPR_Request");
    EXPECT_EQ(kvq::protocol::contractFromNegotiation(negotiation(ObjectKind::Avs, 28, 28, 5), request).setBy,
              QStringLiteral("EPR_Request #2 at 0.134 s"));
    auto empty = negotiationMessages();
    empty.resize(3);
    EXPECT_FALSE(
        kvq::protocol::contractFromNegotiation(negotiation(ObjectKind::Fixed, 9, 9, 3), empty).valid());
}

TEST(Contract, InForceAfterTheLastAcceptedNegotiation)
{
    auto messages = negotiationMessages();
    messages.insert(messages.end(), messages.begin(), messages.end()); // a second one, indices 8..15
    const auto second = [](ObjectKind kind, double volts, const char* response, int psRdy) {
        kvq::decode::Negotiation n = negotiation(kind, volts, volts, 2, response, psRdy);
        n.capsIndex += 8;
        n.requestIndex += 8;
        n.responseIndex += 8;
        return n;
    };
    const auto reset = [](int index) {
        kvq::decode::ResetEvent r;
        r.name = QStringLiteral("Hard Reset");
        r.messageIndex = index;
        return r;
    };
    const struct {
        const char* name;
        std::vector<kvq::decode::Negotiation> negotiations;
        std::vector<kvq::decode::ResetEvent> resets;
        bool decoded; // false: nothing accepted, the PD box speaks
        Kind kind;
        double volts;
    } cases[] = {
        {"none decoded", {}, {}, false, Kind::None, 0},
        {"nothing accepted", {negotiation(ObjectKind::Fixed, 9, 9, 3, "Reject")}, {}, false, Kind::None, 0},
        {"one", {negotiation(ObjectKind::Fixed, 9, 9, 3)}, {}, true, Kind::Fixed, 9},
        {"the later one wins",
         {negotiation(ObjectKind::Fixed, 9, 9, 3), second(ObjectKind::Fixed, 15, "Accept", 14)},
         {},
         true,
         Kind::Fixed,
         15},
        {"a rejected request keeps the one before",
         {negotiation(ObjectKind::Fixed, 9, 9, 3), second(ObjectKind::Fixed, 15, "Reject", -1)},
         {},
         true,
         Kind::Fixed,
         9},
        {"accepted, PS_RDY to come: nothing to check",
         {negotiation(ObjectKind::Fixed, 9, 9, 3), second(ObjectKind::Pps, 11, "Accept", -1)},
         {},
         true,
         Kind::None,
         0},
        {"a Hard Reset after it ends it",
         {negotiation(ObjectKind::Fixed, 9, 9, 3)},
         {reset(10)},
         true,
         Kind::None,
         0},
        {"a Hard Reset before it does not",
         {second(ObjectKind::Fixed, 20, "Accept", 14)},
         {reset(3)},
         true,
         Kind::Fixed,
         20},
    };
    for (const auto& c : cases) {
        kvq::decode::NegotiationReport report;
        report.negotiations = c.negotiations;
        report.resets = c.resets;
        const std::optional<Contract> got = kvq::protocol::contractInForce(report, messages);
        ASSERT_EQ(got.has_value(), c.decoded) << c.name;
        if (!got)
            continue;
        EXPECT_EQ(got->kind, c.kind) << c.name;
        EXPECT_FALSE(got->fromMonitor) << c.name;
        if (c.kind != Kind::None) {
            EXPECT_DOUBLE_EQ(got->voltageV, c.volts) << c.name;
        }
    }
}

namespace {

// One announcement: flags and text.
struct Said {
    bool current, voltage, sound;
    QString msg, color;
};

struct Monitor {
    AlarmMonitor alarms;
    std::unique_ptr<WaveformData> store = std::make_unique<WaveformData>();
    std::vector<Said> said;
    AlarmMonitor::Announce out = [this](bool, bool c, bool v, bool sound, const QString& msg,
                                        const QString& color) {
        said.push_back({c, v, sound, msg, color});
    };

    Monitor(const Contract& c, double marginPct = 10, double timeMs = 100, bool sound = false)
    {
        alarms.setContractAlarm(true, sound, marginPct, timeMs, store.get(), out);
        alarms.setContract(c);
        said.clear();
    }
    void feed(double volts, double amps, int n, int rate = 1000)
    {
        for (int k = 0; k < n; ++k)
            alarms.evaluateContract(volts, amps, rate, *store, out);
    }
    QStringList messages() const
    {
        QStringList texts;
        for (const Said& s : said)
            texts << s.msg;
        return texts;
    }
};

} // namespace

TEST(ContractAlarm, RaisesOnlyPastTheMarginForLongerThanTheTime)
{
    const Contract fixed = contract(Kind::Fixed, 9, 9, 3, "Request #12 at 1.234 s");
    struct Step {
        double volts, amps;
        int samples;
        int rate;
        int boxSpeaks = 0; // PD box reports (of the same contract) before the samples
    };
    Contract box = contract(Kind::Fixed, 9, 9, 3);
    box.fromMonitor = true;
    const struct {
        const char* name;
        Contract c;
        double marginPct, timeMs;
        std::vector<Step> steps;
        QStringList expected;
    } cases[] = {
        {"IBUS one sample short of the time", fixed, 10, 100, {{9, 3.4, 100, 1000}}, {}},
        {"IBUS one sample past it",
         fixed,
         10,
         100,
         {{9, 3.4, 101, 1000}},
         {"Alerts contract IBUS 3.4 A > 3.3 A (Request #12 at 1.234 s)"}},
        {"IBUS within the margin", fixed, 10, 100, {{9, 3.29, 5000, 1000}}, {}},
        {"IBUS raised once, then back",
         fixed,
         10,
         100,
         {{9, 3.5, 300, 1000}, {9, 2.9, 3, 1000}},
         {"Alerts contract IBUS 3.5 A > 3.3 A (Request #12 at 1.234 s)", "Normal contract IBUS = 2.9 A"}},
        {"a sample back inside starts the time again",
         fixed,
         10,
         100,
         {{9, 3.4, 100, 1000}, {9, 3.0, 1, 1000}, {9, 3.4, 100, 1000}},
         {}},
        {"no margin",
         fixed,
         0,
         100,
         {{9, 3.01, 101, 1000}},
         {"Alerts contract IBUS 3.01 A > 3 A (Request #12 at 1.234 s)"}},
        {"no time: the first sample out",
         fixed,
         10,
         0,
         {{9, 3.4, 1, 1000}},
         {"Alerts contract IBUS 3.4 A > 3.3 A (Request #12 at 1.234 s)"}},
        // While capturing, the meter measures 20 times a second: 100 ms is two samples.
        {"slow rate: two samples stay quiet", fixed, 10, 100, {{9, 3.4, 2, 20}}, {}},
        {"slow rate: the third raises",
         fixed,
         10,
         100,
         {{9, 3.4, 3, 20}},
         {"Alerts contract IBUS 3.4 A > 3.3 A (Request #12 at 1.234 s)"}},
        {"VBUS above a fixed object's window",
         fixed,
         10,
         100,
         {{9.46, 1, 100, 1000}, {9.46, 1, 1, 1000}},
         {"Alerts contract VBUS 9.46 V > 9.45 V (Request #12 at 1.234 s)"}},
        {"VBUS below it",
         fixed,
         10,
         100,
         {{8.54, 1, 101, 1000}, {9, 1, 1, 1000}},
         {"Alerts contract VBUS 8.54 V < 8.55 V (Request #12 at 1.234 s)", "Normal contract VBUS = 9 V"}},
        {"VBUS just inside", fixed, 10, 100, {{9.44, 1, 500, 1000}, {8.56, 1, 500, 1000}}, {}},
        {"VBUS from above straight to below: told at once",
         fixed,
         10,
         100,
         {{10, 1, 101, 1000}, {8, 1, 1, 1000}},
         {"Alerts contract VBUS 10 V > 9.45 V (Request #12 at 1.234 s)",
          "Alerts contract VBUS 8 V < 8.55 V (Request #12 at 1.234 s)"}},
        {"VBUS short dip under the time", fixed, 10, 100, {{8, 1, 100, 1000}, {9, 1, 1, 1000}}, {}},
        {"PPS window around the requested voltage",
         contract(Kind::Pps, 9.2, 9.2, 2),
         10,
         100,
         {{9.65, 2.2, 200, 1000}, {9.67, 2.2, 101, 1000}},
         {"Alerts contract VBUS 9.67 V > 9.66 V"}},
        {"PPS requested current",
         contract(Kind::Pps, 9.2, 9.2, 2),
         10,
         100,
         {{9.2, 2.21, 101, 1000}},
         {"Alerts contract IBUS 2.21 A > 2.2 A"}},
        {"variable: inside the range is fine",
         contract(Kind::Variable, 5, 12, 2),
         10,
         100,
         {{12.5, 1, 500, 1000}, {4.8, 1, 500, 1000}},
         {}},
        {"variable: below the minimum",
         contract(Kind::Variable, 5, 12, 2),
         10,
         100,
         {{4.7, 1, 101, 1000}},
         {"Alerts contract VBUS 4.7 V < 4.75 V"}},
        {"battery: no current to hold",
         contract(Kind::Battery, 5, 21, 0),
         10,
         100,
         {{20, 9, 1000, 1000}},
         {}},
        {"no contract: quiet", Contract{}, 10, 100, {{40, 9, 1000, 1000}, {0, 0, 1000, 1000}}, {}},
        {"a NaN sample is not out", fixed, 10, 100, {{kNaN, kNaN, 1000, 1000}}, {}},
        // The PD box may still show the contract before a new one: it is held
        // to the bus only once it has spoken again since the bus went out.
        {"box silent while out", box, 10, 100, {{9, 3.4, 1000, 1000}, {12, 1, 1000, 1000}}, {}},
        {"box spoke before the bus went out", box, 10, 100, {{9, 3, 10, 1000, 1}, {9, 3.4, 500, 1000}}, {}},
        {"box speaks while out: raised past the time",
         box,
         10,
         100,
         {{9, 3.4, 50, 1000}, {9, 3.4, 50, 1000, 1}, {9, 3.4, 1, 1000}},
         {"Alerts contract IBUS 3.4 A > 3.3 A"}},
        {"box speaks late: raised at once",
         box,
         10,
         100,
         {{9, 3.4, 300, 1000}, {9, 3.5, 1, 1000, 1}},
         {"Alerts contract IBUS 3.5 A > 3.3 A"}},
        {"box and VBUS",
         box,
         10,
         100,
         {{12, 1, 300, 1000}, {12, 1, 1, 1000, 2}},
         {"Alerts contract VBUS 12 V > 9.45 V"}},
        {"box: back inside starts over",
         box,
         10,
         100,
         {{9, 3.4, 300, 1000}, {9, 3, 1, 1000, 1}, {9, 3.4, 300, 1000}},
         {}},
    };
    for (const auto& c : cases) {
        Monitor m(c.c, c.marginPct, c.timeMs);
        for (const Step& s : c.steps) {
            for (int k = 0; k < s.boxSpeaks; ++k) {
                m.alarms.setContract(c.c);
                m.alarms.monitorSpoke();
            }
            m.feed(s.volts, s.amps, s.samples, s.rate);
        }
        EXPECT_EQ(m.messages(), c.expected) << c.name;
        for (const Said& s : m.said)
            EXPECT_EQ(s.color,
                      s.msg.startsWith("Alerts") ? QStringLiteral("#ff0000") : QStringLiteral("#ffffff"))
                << c.name;
    }
}

TEST(ContractAlarm, RaisesThroughTheQuantitysFlagAndItsOwnSound)
{
    Monitor m(contract(Kind::Fixed, 9, 9, 3), 10, 0, true);
    m.feed(9, 4, 1);
    ASSERT_EQ(m.said.size(), 1u);
    EXPECT_TRUE(m.said.back().current);
    EXPECT_FALSE(m.said.back().voltage);
    EXPECT_TRUE(m.said.back().sound);
    m.feed(12, 4, 1);
    ASSERT_EQ(m.said.size(), 2u);
    EXPECT_TRUE(m.said.back().current);
    EXPECT_TRUE(m.said.back().voltage);
    m.feed(9, 3, 1);
    ASSERT_EQ(m.said.size(), 4u); // both back
    EXPECT_FALSE(m.said.back().current);
    EXPECT_FALSE(m.said.back().voltage);
    EXPECT_FALSE(m.said.back().sound);

    // Without its sound the alarm is silent; switching the sound on while it
    // is active starts the beep without a line.
    Monitor quiet(contract(Kind::Fixed, 9, 9, 3), 10, 0, false);
    quiet.feed(9, 4, 1);
    ASSERT_EQ(quiet.said.size(), 1u);
    EXPECT_FALSE(quiet.said.back().sound);
    quiet.alarms.setContractAlarm(true, true, 10, 0, quiet.store.get(), quiet.out);
    ASSERT_EQ(quiet.said.size(), 2u);
    EXPECT_TRUE(quiet.said.back().sound);
    EXPECT_TRUE(quiet.said.back().msg.isEmpty());
    // Off: flags clear at once, and nothing more is said however far out.
    quiet.alarms.setContractAlarm(false, true, 10, 0, quiet.store.get(), quiet.out);
    ASSERT_EQ(quiet.said.size(), 3u);
    EXPECT_FALSE(quiet.said.back().current);
    EXPECT_FALSE(quiet.said.back().sound);
    quiet.feed(30, 9, 500);
    EXPECT_EQ(quiet.said.size(), 3u);
    // On again: raised anew, after the time again.
    quiet.alarms.setContractAlarm(true, false, 10, 100, quiet.store.get(), quiet.out);
    quiet.feed(9, 4, 100);
    EXPECT_EQ(quiet.said.size(), 4u);
    quiet.feed(9, 4, 1);
    ASSERT_EQ(quiet.said.size(), 5u);
    EXPECT_EQ(quiet.said.back().msg, QStringLiteral("Alerts contract IBUS 4 A > 3.3 A"));
}

TEST(ContractAlarm, FollowsTheContractAndTheStore)
{
    Monitor m(contract(Kind::Fixed, 9, 9, 3), 10, 0);
    m.feed(9, 4, 1);
    ASSERT_EQ(m.messages(), QStringList{"Alerts contract IBUS 4 A > 3.3 A"});
    // A new contract that allows the current: back at the next sample.
    m.alarms.setContract(contract(Kind::Fixed, 9, 9, 5));
    m.feed(9, 4, 1);
    EXPECT_EQ(m.said.back().msg, QStringLiteral("Normal contract IBUS = 4 A"));
    // Raised again, then the contract goes: the flags clear without a line.
    m.alarms.setContract(contract(Kind::Fixed, 9, 9, 3));
    m.feed(9, 4, 1);
    ASSERT_TRUE(m.said.back().current);
    const size_t before = m.said.size();
    m.alarms.setContract(Contract{});
    m.feed(9, 4, 1);
    ASSERT_EQ(m.said.size(), before + 1);
    EXPECT_FALSE(m.said.back().current);
    EXPECT_TRUE(m.said.back().msg.isEmpty());
    m.feed(9, 40, 100);
    EXPECT_EQ(m.said.size(), before + 1);

    // A new store starts inside the limits: the rule is raised there anew.
    Monitor s(contract(Kind::Fixed, 9, 9, 3), 10, 50);
    s.feed(9, 4, 51);
    ASSERT_EQ(s.said.size(), 1u);
    auto fresh = std::make_unique<WaveformData>();
    for (int k = 0; k < 50; ++k)
        s.alarms.evaluateContract(9, 4, 1000, *fresh, s.out);
    EXPECT_EQ(s.said.size(), 1u);
    s.alarms.evaluateContract(9, 4, 1000, *fresh, s.out);
    ASSERT_EQ(s.said.size(), 2u);
    EXPECT_TRUE(s.said.back().msg.startsWith("Alerts contract IBUS"));
}

TEST(ContractAlarm, ThePanelsObjectSwitchesItWithDefaultsForOddFigures)
{
    const struct {
        const char* name;
        QJsonObject json;
        bool enabled, sound;
        double margin, time;
    } cases[] = {
        {"missing: off at the defaults", QJsonObject{}, false, false, 10, 100},
        {"all set",
         QJsonObject{{"contractAlarm", true},
                     {"contractAlarmSound", true},
                     {"contractMargin", "25"},
                     {"contractTime", "250"}},
         true, true, 25, 250},
        {"zero is a margin and a time",
         QJsonObject{{"contractAlarm", true}, {"contractMargin", "0"}, {"contractTime", "0"}}, true, false, 0,
         0},
        {"odd figures: defaults",
         QJsonObject{{"contractAlarm", true}, {"contractMargin", "abc"}, {"contractTime", "-5"}}, true, false,
         10, 100},
        {"not finite: default", QJsonObject{{"contractMargin", "inf"}, {"contractTime", "nan"}}, false, false,
         10, 100},
    };
    for (const auto& c : cases) {
        AlarmMonitor alarms;
        alarms.setAlarmData(c.json, nullptr, nullptr);
        const auto& s = alarms.contractSettings();
        EXPECT_EQ(s.enabled.load(), c.enabled) << c.name;
        EXPECT_EQ(s.sound.load(), c.sound) << c.name;
        EXPECT_EQ(s.marginPct.load(), c.margin) << c.name;
        EXPECT_EQ(s.timeMs.load(), c.time) << c.name;
    }
}
