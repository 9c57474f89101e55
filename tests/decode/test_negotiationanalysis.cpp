// The live analysis: runs off the GUI thread on a copy of the pipeline's
// messages, merges requests that arrive while a run is in flight, drops a run
// that a clear overtook, and publishes what the checker finds in real
// decoded traffic.
#include "decode/decodecontroller.h"
#include "decode/negotiationanalysis.h"
#include "decode/negotiationlistmodel.h"
#include "linebuilder.h"
#include "pdtestsupport.h"
#include "testsupport.h"
#include "waveform/segment.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using kvq::decode::DecodeController;
using kvq::decode::NegotiationAnalysis;
using kvq::decode::NegotiationListModel;
using kvq::decode::NegotiationReport;
using kvq::decode::PdMessage;
using kvq::decode::ReportPtr;
using kvq::decode::VbusAt;
using kvqtest::LineBuilder;
using Rule = kvq::decode::TimingViolation::Rule;

namespace {

// A sink's Request of object `position` at 9 V / 2 A, its GoodCRCs and the
// source's answers; PS_RDY `psRdyAfter` seconds after the Accept.
void negotiation(LineBuilder& line, int id, double psRdyAfter)
{
    const auto goodCrc = [&](bool source, int msgId) {
        line.idle(100e-6);
        line.packet(LineBuilder::message(1, 0, source, msgId, {}));
    };
    line.idle(2e-3);
    line.packet(LineBuilder::message(1, 2, true, id,
                                     {LineBuilder::fixedPdo(5, 3), LineBuilder::fixedPdo(9, 3)})); // caps
    goodCrc(false, id);
    line.idle(1e-3);
    const std::uint32_t rdo = (2u << 28) | (200u << 10) | 200u;
    line.packet(LineBuilder::message(2, 1, false, id, {rdo})); // Request
    goodCrc(true, id);
    line.idle(1e-3);
    line.packet(LineBuilder::message(3, 0, true, (id + 1) % 8, {})); // Accept
    goodCrc(false, (id + 1) % 8);
    line.idle(psRdyAfter);
    line.packet(LineBuilder::message(6, 0, true, (id + 2) % 8, {})); // PS_RDY
    goodCrc(false, (id + 2) % 8);
}

// Lets a test hold runs of the analysis in the checker until it opens the gate.
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void pass()
    {
        ++m_waiting;
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_open; });
    }
    int waiting() const { return m_waiting; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    std::atomic<int> m_waiting{0};
};

class Analysis : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kvqtest::ensureRuntime());
        store.setMemoryDir(cache.path());
        LineBuilder line;
        negotiation(line, 0, 20e-3);
        line.idle(5e-3);
        negotiation(line, 3, 600e-3); // PS_RDY later than 550 ms
        line.writeTo(store);
        messages = kvqtest::decodeAll(controller, store);
        ASSERT_EQ(messages.size(), 16u);
    }
    // One message more in the pipeline's list, as the decoder adds them.
    void grow()
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        controller.messages().push_back(messages.back());
    }
    size_t listSize()
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        return controller.messages().size();
    }
    // A checker that records what it was given and waits at `gate`; its
    // report has one GoodCRC slot per message it saw.
    NegotiationAnalysis::Check gatedCheck(Gate& gate)
    {
        return [this, &gate](const std::deque<PdMessage>& list, double rate, const VbusAt& vbus) {
            EXPECT_NE(QThread::currentThread(), guiThread);
            seenRate = rate;
            seenVbus = vbus ? vbus(1.0) : std::nullopt;
            gate.pass();
            NegotiationReport report;
            report.goodCrcAfterMs.resize(list.size());
            return report;
        };
    }

    // The analysis's first run, held at `gate` once it has begun.
    bool startHeld(NegotiationAnalysis& analysis, const Gate& gate)
    {
        analysis.messagesChanged();
        return kvqtest::waitUntil([&] { return gate.waiting() == 1; });
    }

    QTemporaryDir cache;
    kvq::waveform::Segment store;
    DecodeController controller;
    std::vector<PdMessage> messages;
    QThread* guiThread = QThread::currentThread();
    std::atomic<double> seenRate{0};
    std::optional<double> seenVbus;
};

TEST_F(Analysis, RequestsDuringARunMergeIntoOneMoreRunOnTheNewestList)
{
    Gate gate;
    NegotiationAnalysis analysis(&controller, gatedCheck(gate));
    QSignalSpy published(&analysis, &NegotiationAnalysis::reportChanged);
    ASSERT_TRUE(startHeld(analysis, gate));
    // Five arrivals while the first run is held.
    for (int i = 0; i < 5; ++i) {
        grow();
        analysis.messagesChanged();
    }
    EXPECT_TRUE(analysis.busy());
    gate.open();
    ASSERT_TRUE(kvqtest::waitUntil([&] { return published.count() == 2 && !analysis.busy(); }));
    EXPECT_EQ(gate.waiting(), 2);
    ASSERT_EQ(published.count(), 2);
    const auto first = published.at(0).at(0).value<ReportPtr>();
    const auto last = published.at(1).at(0).value<ReportPtr>();
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->goodCrcAfterMs.size(), 16u);
    EXPECT_EQ(last->goodCrcAfterMs.size(), 21u);
    EXPECT_EQ(analysis.report(), last);
    EXPECT_DOUBLE_EQ(seenRate.load(), 2e6);
}

TEST_F(Analysis, ARunOvertakenByAClearIsDropped)
{
    Gate gate;
    NegotiationAnalysis analysis(&controller, gatedCheck(gate));
    QSignalSpy published(&analysis, &NegotiationAnalysis::reportChanged);
    ASSERT_TRUE(startHeld(analysis, gate));
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        controller.messages().clear();
    }
    analysis.clear();
    // The report goes at once, before the run ends.
    ASSERT_EQ(published.count(), 1);
    EXPECT_EQ(published.at(0).at(0).value<ReportPtr>(), nullptr);
    EXPECT_EQ(analysis.report(), nullptr);
    // The new capture's first message arrives while the old run is held.
    grow();
    analysis.messagesChanged();
    gate.open();
    ASSERT_TRUE(kvqtest::waitUntil([&] { return published.count() == 2 && !analysis.busy(); }));
    ASSERT_EQ(published.count(), 2);
    const auto report = published.at(1).at(0).value<ReportPtr>();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->goodCrcAfterMs.size(), 1u); // the new list, not the 16 of the old one
    EXPECT_EQ(gate.waiting(), 2);
}

TEST_F(Analysis, AClearWithNothingPendingStaysEmpty)
{
    Gate gate;
    NegotiationAnalysis analysis(&controller, gatedCheck(gate));
    QSignalSpy published(&analysis, &NegotiationAnalysis::reportChanged);
    ASSERT_TRUE(startHeld(analysis, gate));
    analysis.clear();
    gate.open();
    ASSERT_TRUE(kvqtest::waitUntil([&] { return !analysis.busy(); }));
    EXPECT_EQ(published.count(), 1); // only the clear's
    EXPECT_EQ(analysis.report(), nullptr);
    EXPECT_EQ(gate.waiting(), 1);
}

// Without the session's VBUS, a run reads the bus values the messages carry.
TEST(MessageVbus, ReadingOfTheLastMessageForOneMeasurementPeriod)
{
    std::deque<PdMessage> messages(3);
    const double rate = 1e6;
    messages[0].startSample = 1000000; // 1 s, 5 V
    messages[0].vbus = 5.0f;
    messages[1].startSample = 1100000; // 1.1 s, no reading
    messages[2].startSample = 1200000; // 1.2 s, 9 V
    messages[2].vbus = 9.0f;
    const VbusAt vbus = kvq::decode::messageVbus(messages, rate);
    const struct {
        double t;
        std::optional<double> volts;
    } cases[] = {
        {0.5, std::nullopt},   // before any message
        {1.0, 5.0},            // at a message
        {1.049, 5.0},          // within one period after it
        {1.051, std::nullopt}, // later than that
        {1.12, std::nullopt},  // after a message without a reading
        {1.23, 9.0},
        {9.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(vbus(c.t), c.volts);
    }
    EXPECT_EQ(kvq::decode::messageVbus({}, rate)(1.0), std::nullopt);
}

TEST_F(Analysis, TheSessionsVbusReachesTheRun)
{
    Gate gate;
    gate.open();
    NegotiationAnalysis analysis(&controller, gatedCheck(gate));
    QSignalSpy published(&analysis, &NegotiationAnalysis::reportChanged);
    analysis.setVbusSource([] { return VbusAt([](double t) { return std::optional<double>(t + 8.0); }); });
    analysis.messagesChanged();
    ASSERT_TRUE(published.wait(10000));
    ASSERT_TRUE(seenVbus.has_value());
    EXPECT_DOUBLE_EQ(*seenVbus, 9.0);
}

TEST_F(Analysis, DecodedTrafficReachesTheList)
{
    NegotiationAnalysis analysis(&controller);
    NegotiationListModel list;
    QObject::connect(&analysis, &NegotiationAnalysis::reportChanged, &list, &NegotiationListModel::setReport);
    analysis.messagesChanged();
    ASSERT_TRUE(kvqtest::waitUntil([&] { return list.report() != nullptr; }));
    ASSERT_EQ(list.count(), 2);
    const auto at = [&](int row, int role) { return list.data(list.index(row), role).toString(); };
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(at(row, NegotiationListModel::PositionRole), QStringLiteral("2"));
        EXPECT_EQ(at(row, NegotiationListModel::VoltageRole), QStringLiteral("9.00"));
        EXPECT_EQ(at(row, NegotiationListModel::CurrentRole), QStringLiteral("2.00"));
        EXPECT_EQ(at(row, NegotiationListModel::ResponseRole), QStringLiteral("Accept"));
        EXPECT_EQ(list.data(list.index(row), NegotiationListModel::MessageIndexRole).toInt(), row * 8 + 2);
    }
    EXPECT_FALSE(list.data(list.index(0), NegotiationListModel::ViolatedRole).toBool());
    EXPECT_EQ(list.data(list.index(1), NegotiationListModel::RulesRole).toStringList(),
              QStringList{QStringLiteral("tPSTransition")});
    const ReportPtr report = list.report();
    ASSERT_EQ(report->violations.size(), 1u);
    EXPECT_EQ(report->violations[0].rule, Rule::tPSTransition);
    EXPECT_EQ(report->violations[0].messageIndex, 14);
    EXPECT_NEAR(report->violations[0].measured, 600.0, 0.5);
}

} // namespace
