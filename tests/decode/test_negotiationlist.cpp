// The negotiation list and the timing groups of the message detail, from
// reports made by hand: what each row and cell says, where a time is absent
// and where a violation is marked.
#include "decode/decodecontroller.h"
#include "decode/decodetablemodel.h"
#include "decode/negotiationlistmodel.h"
#include "decode/timingtext.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using kvq::decode::DecodeController;
using kvq::decode::DecodeTableModel;
using kvq::decode::Negotiation;
using kvq::decode::NegotiationListModel;
using kvq::decode::NegotiationReport;
using kvq::decode::PdMessage;
using kvq::decode::PowerObject;
using kvq::decode::ReportPtr;
using kvq::decode::ResetEvent;
using kvq::decode::TimingViolation;
using Rule = kvq::decode::TimingViolation::Rule;
using Kind = NegotiationListModel::Kind;

namespace {

// Messages 0-7: a clean 9 V negotiation at 0.1 s (caps 0, request 2, accept
// 4, PS_RDY 6, each followed by its GoodCRC). Messages 8-13: a PPS request
// at 2.5 s without caps whose PS_RDY comes late. 14: a Hard Reset at 3 s.
// 15-16: a message and its GoodCRC at 4 s, the GoodCRC (16) too late, outside
// any negotiation. 17-19: an EPR request answered by Reject at 5 s.
Negotiation made(double timeS, int caps, int request, int response, int psRdy, PowerObject object)
{
    // Only the indices, the start time and the object are filled here; the response, the three
    // times, the VBUS readings and the violation list stay at their defaults, so each negotiation
    // in handMade sets just what its rows and cells need.
    Negotiation n;
    n.timeS = timeS;
    n.capsIndex = caps;
    n.requestIndex = request;
    n.responseIndex = response;
    n.psRdyIndex = psRdy;
    n.object = object;
    return n;
}

// The three negotiations, the reset, the exchange and the three violations all point into one list
// of 20 message indices, so the list model and the detail can be checked against known rows
// without decoding anything.
NegotiationReport handMade()
{
    NegotiationReport r;
    // One GoodCRC slot per message index 0-19, empty by default; the GoodCRCs themselves and
    // messages 14 and 17-19 keep no time, so their detail has no GoodCRC line.
    r.goodCrcAfterMs.assign(20, std::nullopt);
    for (int i : {0, 2, 4, 6, 8, 10, 12})
        r.goodCrcAfterMs[size_t(i)] = 0.1 + i / 1000.0;
    // The GoodCRC of message 15 came 0.25 ms after it, above the 0.195 ms tTransmit limit; the
    // matching violation is filed at index 16, the GoodCRC.
    r.goodCrcAfterMs[15] = 0.25;

    // The 9 V object at position 2 with 3 A and 27 W; its epr flag is false, so its PS_RDY is held
    // to 550 ms.
    Negotiation clean = made(0.1, 0, 2, 4, 6, {PowerObject::Kind::Fixed, 2, 9.0, 9.0, 3.0, 27.0, false});
    clean.response = QStringLiteral("Accept");
    clean.requestAfterCapsMs = 1.25;
    clean.responseAfterRequestMs = 0.5;
    clean.psRdyAfterAcceptMs = 120.0;
    // vbusAfter200ms stays empty, so the detail of message 6 shows its no-measurement text for the
    // 200 ms reading.
    clean.vbusAtPsRdy = 9.01;
    clean.vbusAfter50ms = 9.0;
    r.negotiations.push_back(clean);

    // capsIndex -1 means no caps preceded this request; requestAfterCapsMs stays unset, and the
    // list shows "-" in that cell.
    Negotiation late = made(2.5, -1, 8, 10, 12, {PowerObject::Kind::Pps, 5, 11.2, 11.2, 2.5, 28.0, false});
    late.response = QStringLiteral("Accept");
    late.responseAfterRequestMs = 0.75;
    late.psRdyAfterAcceptMs = 612.0;
    // These are positions in r.violations below (the tPSTransition and the VBUS entry), so row 1
    // lists both rules and message 12's detail gets a red group.
    late.violations = {0, 1};
    r.negotiations.push_back(late);

    // No PS_RDY follows a Reject, so psRdyIndex is -1 and the PS_RDY time stays unset; the epr
    // flag together with Kind::Avs is what the list prints as "EPR AVS".
    Negotiation rejected =
        made(5.0, -1, 17, 19, -1, {PowerObject::Kind::Avs, 8, 28.0, 28.0, 5.0, 140.0, true});
    rejected.response = QStringLiteral("Reject");
    rejected.responseAfterRequestMs = 1.0;
    r.negotiations.push_back(rejected);

    // Fields in order: rule, time in s, measured, limit, message index. Index 16 belongs to no
    // negotiation, so that violation gets a row of its own, while the other two are already
    // counted by negotiation 1.
    r.violations = {{Rule::tPSTransition, 3.1, 612.0, 550.0, 12},
                    {Rule::VBUS, 3.12, 10.5, 10.64, 12},
                    {Rule::tTransmit, 4.0, 0.25, 0.195, 16}};
    // The reset is listed by name with its time and message, and it becomes a row between the
    // negotiations at 2.5 s and 5 s.
    r.resets.push_back({QStringLiteral("Hard Reset"), 3.0, 14});
    // Request 15 answered by message 16 after 0.8 ms; the detail shows this time on the response,
    // message 16.
    r.exchanges.push_back({15, 16, 0.8});
    return r;
}

// The model is a flat list, so a row index alone addresses a cell and the role selects what it
// holds.
QVariant cell(const NegotiationListModel& model, int row, int role)
{
    return model.data(model.index(row), role);
}

TEST(NegotiationList, RowsInTimeOrderWithTheirOwnViolations)
{
    NegotiationListModel model;
    // reportChanged fires once for each setReport call.
    QSignalSpy changed(&model, &NegotiationListModel::reportChanged);
    model.setReport(std::make_shared<const NegotiationReport>(handMade()));
    EXPECT_EQ(changed.count(), 1);
    // Three negotiations, the reset and the one violation no negotiation owns.
    ASSERT_EQ(model.count(), 5);
    EXPECT_EQ(model.rowCount(), 5);
    // All three violations count, including the two a negotiation already lists.
    EXPECT_EQ(model.violationCount(), 3);

    struct Expected {
        Kind kind;
        const char* time;
        int message;
        const char* label;
        QStringList rules;
    };
    // Rows are sorted by time, so the reset at 3 s sits between the negotiations at 2.5 s and 5 s.
    // A negotiation row points at its request (2, 8, 17), not at its caps, and has an empty label.
    const Expected rows[] = {
        {Kind::Negotiation, "00:00:00.100", 2, "", {}},
        {Kind::Negotiation, "00:00:02.500", 8, "", {"tPSTransition", "VBUS"}},
        {Kind::Reset, "00:00:03.000", 14, "Hard Reset", {}},
        {Kind::Violation, "00:00:04.000", 16, "tTransmit", {"tTransmit"}},
        {Kind::Negotiation, "00:00:05.000", 17, "", {}},
    };
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        const Expected& e = rows[row];
        EXPECT_EQ(cell(model, row, NegotiationListModel::KindRole).toInt(), int(e.kind));
        EXPECT_EQ(cell(model, row, NegotiationListModel::TimeRole).toString(), QString::fromLatin1(e.time));
        EXPECT_EQ(cell(model, row, NegotiationListModel::MessageIndexRole).toInt(), e.message);
        EXPECT_EQ(cell(model, row, NegotiationListModel::LabelRole).toString(), QString::fromLatin1(e.label));
        EXPECT_EQ(cell(model, row, NegotiationListModel::RulesRole).toStringList(), e.rules);
        EXPECT_EQ(cell(model, row, NegotiationListModel::ViolatedRole).toBool(), !e.rules.isEmpty());
    }
    // A negotiation's note joins its violations one per line, each with its time; the lone
    // violation's note leaves the time out, since the row's own time already shows it.
    const char* const notes[] = {
        "", "tPSTransition 612.000 ms > 550.000 ms @ 00:00:03.100\nVBUS 10.500 V < 10.640 V @ 00:00:03.120",
        "Hard Reset", "tTransmit 0.250 ms > 0.195 ms", ""};
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(cell(model, row, NegotiationListModel::NoteRole).toString(), QString::fromUtf8(notes[row]));
}

TEST(NegotiationList, NegotiationCellsAndAbsentTimes)
{
    NegotiationListModel model;
    model.setReport(std::make_shared<const NegotiationReport>(handMade()));
    // Per row: position, object, V, A, W, the three times, response.
    const QStringList expected[] = {
        {"2", "Fixed", "9.00", "3.00", "27.00", "1.250 ms", "0.500 ms", "120.000 ms", "Accept"},
        {"5", "PPS", "11.20", "2.50", "28.00", "-", "0.750 ms", "612.000 ms", "Accept"},
        {"", "", "", "", "", "", "", "", ""}, // the reset
        {"", "", "", "", "", "", "", "", ""}, // the lone violation
        {"8", "EPR AVS", "28.00", "5.00", "140.00", "-", "1.000 ms", "-", "Reject"},
    };
    // The loop walks the roles from PositionRole to ResponseRole by number, so it relies on these
    // nine roles being declared next to each other in the order of the expected columns.
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        QStringList cells;
        for (int role = NegotiationListModel::PositionRole; role <= NegotiationListModel::ResponseRole;
             ++role)
            cells << cell(model, row, role).toString();
        EXPECT_EQ(cells, expected[row]);
    }
}

// A Variable object shows its voltage as the range voltageV-maxVoltageV. Caps with no Request have
// no object, so position is empty and voltage is "-".
TEST(NegotiationList, RangeObjectsAndMissingRequests)
{
    NegotiationReport r;
    Negotiation variable;
    variable.timeS = 1.0;
    variable.capsIndex = 0;
    variable.requestIndex = 2;
    variable.object.kind = PowerObject::Kind::Variable;
    variable.object.position = 3;
    variable.object.voltageV = 5.0;
    variable.object.maxVoltageV = 12.0;
    Negotiation unanswered; // caps that no Request followed
    unanswered.timeS = 2.0;
    unanswered.capsIndex = 7;
    r.negotiations = {variable, unanswered};
    NegotiationListModel model;
    model.setReport(std::make_shared<const NegotiationReport>(r));
    ASSERT_EQ(model.count(), 2);
    EXPECT_EQ(cell(model, 0, NegotiationListModel::VoltageRole).toString(), QStringLiteral("5.00-12.00"));
    EXPECT_EQ(cell(model, 1, NegotiationListModel::MessageIndexRole).toInt(), 7); // the caps stand in
    EXPECT_EQ(cell(model, 1, NegotiationListModel::PositionRole).toString(), QString());
    EXPECT_EQ(cell(model, 1, NegotiationListModel::VoltageRole).toString(), QStringLiteral("-"));
}

// choose emits the row's message index and its time in seconds for centring; a row outside
// 0..count-1 emits nothing, as the unchanged counts show.
TEST(NegotiationList, ChoosingARowNamesItsMessageAndTime)
{
    NegotiationListModel model;
    model.setReport(std::make_shared<const NegotiationReport>(handMade()));
    QSignalSpy message(&model, &NegotiationListModel::messageChosen);
    QSignalSpy centre(&model, &NegotiationListModel::centreRequested);
    model.choose(1);
    ASSERT_EQ(message.count(), 1);
    EXPECT_EQ(message.at(0).at(0).toInt(), 8);
    ASSERT_EQ(centre.count(), 1);
    EXPECT_DOUBLE_EQ(centre.at(0).at(0).toDouble(), 2.5);
    model.choose(5); // past the end
    model.choose(-1);
    EXPECT_EQ(message.count(), 1);
    EXPECT_EQ(centre.count(), 1);
}

// A null report resets the model once and zeroes both counts, and data for a row that no longer
// exists is an invalid QVariant.
TEST(NegotiationList, NoReportEmptiesTheList)
{
    NegotiationListModel model;
    model.setReport(std::make_shared<const NegotiationReport>(handMade()));
    QSignalSpy reset(&model, &NegotiationListModel::modelReset);
    model.setReport(nullptr);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(model.violationCount(), 0);
    EXPECT_FALSE(cell(model, 0, NegotiationListModel::TimeRole).isValid());
}

// The detail's groups as key=value lines, one list per group, "_color" kept.
std::vector<QStringList> groupsOf(const QJsonArray& groups)
{
    // Each group is a JSON array of key/value objects whose first entry is the colour, which tells
    // a timing group (green) from a violation group (red).
    std::vector<QStringList> out;
    for (const QJsonValue& group : groups) {
        QStringList entries;
        for (const QJsonValue& e : group.toArray())
            entries << e.toObject().value("key").toString() + "=" + e.toObject().value("value").toString();
        out.push_back(entries);
    }
    return out;
}

// timingOf gives a message the green group of times it owns and, if a violation is filed at that
// index, a red group of violation texts with their times.
TEST(TimingDetail, GroupsOfEachKindOfMessage)
{
    const NegotiationReport r = handMade();
    struct Case {
        int index;
        std::vector<QStringList> groups;
    };
    // Indices 1, 99 and -1 check that a GoodCRC with no time and indices outside the report give
    // no groups instead of failing.
    const Case cases[] = {
        {0, {{"_color=#7fb7a4", "GoodCRC (tTransmit)=0.100 ms / 0.195 ms"}}},
        {2,
         {{"_color=#7fb7a4", "GoodCRC (tTransmit)=0.102 ms / 0.195 ms", "请求距能力=1.250 ms",
           "请求的对象=2 Fixed 9.00 V 3.00 A"}}},
        {4,
         {{"_color=#7fb7a4", "GoodCRC (tTransmit)=0.104 ms / 0.195 ms",
           "tReceiverResponse=0.500 ms / 15.000 ms"}}},
        {6,
         {{"_color=#7fb7a4", "GoodCRC (tTransmit)=0.106 ms / 0.195 ms",
           "tPSTransition=120.000 ms / 550.000 ms", "PS_RDY 时 VBUS=9.010 V", "50 ms 后 VBUS=9.000 V",
           "200 ms 后 VBUS=无测量"}}},
        {12,
         {{"_color=#7fb7a4", "GoodCRC (tTransmit)=0.112 ms / 0.195 ms",
           "tPSTransition=612.000 ms / 550.000 ms", "PS_RDY 时 VBUS=无测量", "50 ms 后 VBUS=无测量",
           "200 ms 后 VBUS=无测量"},
          {"_color=#e5484d", "tPSTransition=612.000 ms > 550.000 ms @ 00:00:03.100",
           "VBUS=10.500 V < 10.640 V @ 00:00:03.120"}}},
        // The late GoodCRC carries the violation, the message it answers the time.
        {15, {{"_color=#7fb7a4", "GoodCRC (tTransmit)=0.250 ms / 0.195 ms"}}},
        {16,
         {{"_color=#7fb7a4", "响应距请求=0.800 ms"},
          {"_color=#e5484d", "tTransmit=0.250 ms > 0.195 ms @ 00:00:04.000"}}},
        {1, {}}, // a GoodCRC: nothing measured of its own
        {99, {}},
        {-1, {}},
    };
    // groupsOf drops the JSON structure so each case compares as plain key=value strings.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(groupsOf(DecodeTableModel::timingOf(r, c.index)), c.groups);
    }
}

// Upper limits print ">" and lower limits (tTypeCSendSourceCap, tReceive) print "<". nRetryCount
// has no unit, MessageID shows the ID sent against the ID due, and VBUS is in volts. Times keep
// three decimals, so 0.2005 ms prints as 0.201 ms.
TEST(TimingDetail, EachRuleWritesItsValuesInItsOwnUnit)
{
    const struct {
        TimingViolation violation;
        const char* text;
    } cases[] = {
        {{Rule::tTransmit, 0, 0.2005, 0.195, 0}, "0.201 ms > 0.195 ms"},
        {{Rule::tReceiverResponse, 0, 15.5, 15.0, 0}, "15.500 ms > 15.000 ms"},
        {{Rule::tTypeCSendSourceCap, 0, 80.0, 100.0, 0}, "80.000 ms < 100.000 ms"},
        {{Rule::tReceive, 0, 0.5, 0.9, 0}, "0.500 ms < 0.900 ms"},
        {{Rule::nRetryCount, 0, 3, 2, 0}, "3 > 2"},
        {{Rule::MessageID, 0, 3, 4, 0}, "ID 3 ≠ 4"},
        {{Rule::VBUS, 0, 9.6, 9.45, 0}, "9.600 V > 9.450 V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kvq::decode::violationText(c.violation), QString::fromUtf8(c.text));
    }
}

// Only the epr flag changes: the same 612 ms is now shown against 1020 ms instead of 550 ms.
TEST(TimingDetail, EprPsRdyIsHeldToTheLongerLimit)
{
    NegotiationReport r = handMade();
    r.negotiations[1].object.epr = true;
    const auto groups = groupsOf(DecodeTableModel::timingOf(r, 12));
    ASSERT_FALSE(groups.empty());
    EXPECT_TRUE(groups[0].contains("tPSTransition=612.000 ms / 1020.000 ms"));
}

// A table over a hand-filled message list with no decoding, so row-to-message mapping under the
// GoodCRC filter can be checked against handMade's indices.
class TimingTable : public ::testing::Test {
protected:
    // Twenty messages, every odd one a GoodCRC.
    void SetUp() override
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        for (int i = 0; i < 20; ++i) {
            PdMessage m;
            // The name alone decides which rows count as GoodCRC, and each note holds the
            // message's own index.
            m.name = i % 2 ? QStringLiteral("GOOD CRC") : QStringLiteral("Request");
            m.note = QString::number(i);
            controller.messages().push_back(m);
        }
    }
    // The detail's groups of table row `row` after the timing group's colour.
    bool rowHasTiming(int row, const QString& entry)
    {
        for (const QStringList& group : groupsOf(model.getDetail(row)))
            if (group.value(0) == "_color=#7fb7a4" && group.contains(entry))
                return true;
        return false;
    }
    DecodeController controller;
    DecodeTableModel model{&controller, nullptr};
};

TEST_F(TimingTable, DetailOfARowTakesItsMessagesTimingFilteredOrNot)
{
    model.setMinCount(10);
    model.appendRow();
    QSignalSpy changed(&model, &DecodeTableModel::timingReportChanged);
    model.setTimingReport(std::make_shared<const NegotiationReport>(handMade()));
    EXPECT_EQ(changed.count(), 1);
    // Unfiltered, row 6 is message 6, the clean PS_RDY.
    EXPECT_TRUE(rowHasTiming(6, "tPSTransition=120.000 ms / 550.000 ms"));
    // Filtered, row 6 is message 12, the late one.
    model.setShowScreen(true);
    // Filtering finishes asynchronously, so the detail is read only once the model is no longer
    // busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.busy(); }));
    EXPECT_TRUE(rowHasTiming(6, "tPSTransition=612.000 ms / 550.000 ms"));
    EXPECT_FALSE(rowHasTiming(6, "tPSTransition=120.000 ms / 550.000 ms"));
}

TEST_F(TimingTable, ClearingTheTableDropsTheReport)
{
    model.appendRow();
    model.setTimingReport(std::make_shared<const NegotiationReport>(handMade()));
    QSignalSpy cleared(&model, &DecodeTableModel::messagesCleared);
    // Clearing emits messagesCleared and drops the timing report, so indices reused by a new
    // capture never pick up times from the old one.
    model.clear();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(model.timingReport(), nullptr);
    {
        // New messages at the old indices are not described by the old report.
        std::lock_guard<std::mutex> lock(controller.listLock());
        PdMessage m;
        m.name = QStringLiteral("PS_RDY");
        for (int i = 0; i < 8; ++i)
            controller.messages().push_back(m);
    }
    model.appendRow();
    EXPECT_FALSE(rowHasTiming(6, "tPSTransition=120.000 ms / 550.000 ms"));
    EXPECT_EQ(groupsOf(model.getDetail(6)).size(), 2u); // summary and header only
}

} // namespace
