// The message filter over a small negotiation whose data objects are those
// of real chargers: each kind of criterion, each field, comparison and unit
// of the expression, and the texts of the expressions it cannot read.

#include "decode/messagefilter.h"

#include <gtest/gtest.h>

#include <set>

using kvq::decode::FilterCriteria;
using kvq::decode::FilterError;
using kvq::decode::MessageFilter;
using kvq::decode::PdMessage;

namespace {

PdMessage message(const char* name, const char* sop, const char* role, int id,
                  std::vector<quint32> words = {}, const char* raw = "", const char* note = "")
{
    PdMessage m;
    m.name = QString::fromUtf8(name);
    m.sop = QString::fromUtf8(sop);
    m.role = QString::fromUtf8(role);
    m.messageId = quint8(id);
    m.objectCount = id == 255 ? 255 : quint8(words.size());
    m.raw = QString::fromLatin1(raw);
    m.note = QString::fromLatin1(note);
    for (size_t k = 0; k < words.size(); ++k) {
        kvq::decode::PdDataItem item;
        item.index = quint8(k);
        item.value = QStringLiteral("%1").arg(words[k], 8, 16, QLatin1Char('0')).toUpper();
        m.items.push_back(item);
    }
    return m;
}

// Message i at i ms. The offer and the first Request are those of a 45 W
// charger with a PPS object; the sink's capabilities those of a laptop.
std::vector<PdMessage> negotiation()
{
    std::vector<PdMessage> list = {
        message("Source_Capabilities", "SOP", "SRC", 0,
                {0x0A01912C, 0x0002D12C, 0x0003C12C, 0x0004B12C, 0x000640E1, 0xC1401E3C}, "1A 16 C2 19 10 A0",
                "[1] Fixed 5V 3A (15W)    [6] PPS 3V-16V 3A"),
        message("GOOD CRC", "SOP", "SNK", 0, {}, "14 00 BB C6"),
        message("Request", "SOP", "SNK", 0, {0x530384E1}, "24 01 1E 48", "[1] Request #5 2.25A / 2.25A max"),
        message("Accept", "SOP", "SRC", 1, {}, "36 30 12 B7"),
        message("PS_RDY", "SOP", "SRC", 2, {}, "66 50 15 A2"),
        // Fixed 5 V 0.5 A, Battery 4.75-21 V 15 W, Variable 4.75-21 V 3 A.
        message("Sink_Capabilities", "SOP", "SNK/UFP", 1, {0x00019032, 0x5A417C3C, 0x9A417D2C},
                "44 23 23 09"),
        message("Vendor_Defined", "SOP'", "CABLE", 0, {0xFF008001}, "41 10 18 00",
                "[1] REQ Discover Identity SVID:FF00"),
        // Object 6 (the PPS) at 9 V and 2 A.
        message("Request", "SOP", "SNK", 1, {0x60038428}, "24 23 82 40"),
        message("Hard Reset", "", "", 255),
        message("", "", "", 255, {}, "", "Attach CC1"),
    };
    for (size_t i = 0; i < list.size(); ++i)
        list[i].time = qint64(i);
    list[0].vbus = 5.0f;
    list[0].ibus = 0.1f;
    list[2].vbus = 5.02f;
    list[2].ibus = 0.1f;
    list[4].vbus = 20.1f;
    list[4].ibus = 1.5f;
    return list;
}

std::set<int> matching(MessageFilter& filter, const std::vector<PdMessage>& list)
{
    std::set<int> found;
    filter.restart();
    for (size_t i = 0; i < list.size(); ++i)
        if (filter.matches(list[i]))
            found.insert(int(i));
    return found;
}

std::set<int> allBut(std::set<int> left_out)
{
    std::set<int> all;
    for (int i = 0; i < 10; ++i)
        if (!left_out.count(i))
            all.insert(i);
    return all;
}

TEST(MessageFilter, ExpressionsPickTheirMessages)
{
    const std::vector<std::pair<const char*, std::set<int>>> cases = {
        {"type = Request", {2, 7}},
        {"type != Request", allBut({2, 7})},
        {"type = \"GOOD CRC\"", {1}},
        {"type == accept", {3}},
        {"sop = SOP'", {6}},
        {"sop != SOP", {6, 8, 9}},
        {"role = SNK", {1, 2, 5, 7}},
        {"role = UFP", {5}},
        {"role = CABLE", {6}},
        // A message without an ID compares false, whatever the comparison.
        {"id = 1", {3, 5, 7}},
        {"id != 0", {3, 4, 5, 7}},
        {"id <> 0", {3, 4, 5, 7}},
        {"id < 1", {0, 1, 2, 6}},
        {"id <= 1", {0, 1, 2, 3, 5, 6, 7}},
        {"id > 1", {4}},
        {"id >= 2", {4}},
        {"objects = 1", {2, 6, 7}},
        {"objects >= 3", {0, 5}},
        // Voltage: of every offered object (a range offers every voltage
        // in it) and of the object a Request asks for.
        {"voltage >= 15 V", {0, 2, 5}},
        {"voltage = 9 V", {0, 5, 7}},
        {"voltage = 9000 mV", {0, 5, 7}},
        {"voltage = 9.0V", {0, 5, 7}},
        {"voltage = 9000", {}}, // a bare number is in volts
        {"voltage < 4 V", {0}},
        {"voltage > 20 V", {5}},
        {"voltage != 5 V", {0, 2, 5, 7}},
        {"pdo.voltage <= 4.75 V", {0, 5}},
        {"current = 2250 mA", {0, 2}},
        {"current = 2.25 A", {0, 2}},
        {"current >= 3 A", {0, 5}},
        {"current < 0.6", {5}},
        {"power >= 45 W", {0, 2, 5}},
        {"power = 18000 mW", {7}},
        {"pdo.type = PPS", {0, 7}},
        {"pdo.type = battery", {5}},
        {"pdo.type != Fixed", {0, 5, 7}},
        {"position = 6", {0, 7}},
        // The whole expression holds for one object: the PPS object of the
        // offer reaches 16 V, the PPS Request asks for 9 V; no Battery
        // object gives at most 1 A.
        {"pdo.type = PPS and voltage >= 15 V", {0}},
        {"pdo.type = Fixed and voltage > 15 V", {0, 2}},
        {"pdo.type = Battery and current <= 1 A", {}},
        {"vbus > 20 V", {4}},
        {"vbus < 5.01", {0}},
        {"ibus >= 1500 mA", {4}},
        {"time < 2 ms", {0, 1}},
        {"time >= 0.008 s", {8, 9}},
        {"type = Request and id = 1", {7}},
        {"TYPE = request AND ID = 1", {7}},
        {"type = Accept or type = PS_RDY", {3, 4}},
        {"type = Accept or type = Request and id = 1", {3, 7}},
        {"(type = Accept or type = Request) and id = 1", {3, 7}},
        {"(type = Accept or type = Request) and not id = 1", {2}},
        {"not role = SNK", allBut({1, 2, 5, 7})},
        {"not not role = SNK", {1, 2, 5, 7}},
        // Not: no object at 15 V or above; a message without objects has none.
        {"not voltage >= 15 V", allBut({2})},
        {"", allBut({})},
        {"   ", allBut({})},
    };
    const std::vector<PdMessage> list = negotiation();
    for (const auto& [expression, expected] : cases) {
        SCOPED_TRACE(expression);
        MessageFilter filter;
        FilterError error;
        FilterCriteria criteria;
        criteria.expression = QString::fromUtf8(expression);
        ASSERT_TRUE(filter.setCriteria(criteria, &error)) << error.text().toStdString();
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(matching(filter, list), expected);
    }
}

TEST(MessageFilter, CriteriaBesideTheExpressionPickTheirMessages)
{
    const auto with = [](auto set) {
        FilterCriteria c;
        set(c);
        return c;
    };
    const std::vector<std::pair<FilterCriteria, std::set<int>>> cases = {
        {with([](FilterCriteria& c) {
             c.types = QStringList{"Request", "Accept"};
         }),
         {2, 3, 7}},
        {with([](FilterCriteria& c) { c.sop = QStringLiteral("SOP'"); }), {6}},
        {with([](FilterCriteria& c) { c.role = QStringLiteral("snk"); }), {1, 2, 5, 7}},
        {with([](FilterCriteria& c) { c.role = QStringLiteral("DFP"); }), {}},
        // The text is looked for in the name, the note and the raw bytes;
        // hex digits in the raw bytes however they are spaced.
        {with([](FilterCriteria& c) { c.text = QStringLiteral("discover"); }), {6}},
        {with([](FilterCriteria& c) { c.text = QStringLiteral("ps_rdy"); }), {4}},
        {with([](FilterCriteria& c) { c.text = QStringLiteral("attach"); }), {9}},
        {with([](FilterCriteria& c) { c.text = QStringLiteral("c2 19"); }), {0}},
        {with([](FilterCriteria& c) { c.text = QStringLiteral("16c2"); }), {0}},
        {with([](FilterCriteria& c) { c.text = QStringLiteral(" 1 0 a 0 "); }), {0}},
        {with([](FilterCriteria& c) { c.text = QStringLiteral("BB C6 BB"); }), {}},
        {with([](FilterCriteria& c) { c.hideGoodCrc = true; }), allBut({1})},
        {with([](FilterCriteria& c) {
             c.types = QStringList{"Request", "GOOD CRC"};
             c.hideGoodCrc = true;
             c.expression = QStringLiteral("id = 0");
         }),
         {2}},
    };
    const std::vector<PdMessage> list = negotiation();
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        MessageFilter filter;
        ASSERT_TRUE(filter.setCriteria(cases[k].first));
        EXPECT_FALSE(filter.isEmpty());
        EXPECT_EQ(matching(filter, list), cases[k].second);
    }
    MessageFilter none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(matching(none, list), allBut({}));
}

// A Request is known by the offer before it, even where the filter leaves
// the offer out; without the offer only its object position is known.
TEST(MessageFilter, RequestIsReadAgainstTheOfferBeforeIt)
{
    const std::vector<PdMessage> list = negotiation();
    MessageFilter filter;
    FilterCriteria criteria;
    criteria.types = QStringList{"Request"};
    criteria.expression = QStringLiteral("voltage = 20 V and current = 2.25 A and pdo.type = Fixed");
    ASSERT_TRUE(filter.setCriteria(criteria));
    EXPECT_EQ(matching(filter, list), std::set<int>{2});

    const std::vector<PdMessage> requestsOnly = {list[2], list[7]};
    EXPECT_TRUE(matching(filter, requestsOnly).empty());
    criteria.expression = QStringLiteral("position = 5");
    ASSERT_TRUE(filter.setCriteria(criteria));
    EXPECT_EQ(matching(filter, requestsOnly), std::set<int>{0});
}

// An EPR offer arrives in chunks; its PDOs count from the whole block so
// far, and an EPR_Request that names an object past the SPR ones is read
// against it.
TEST(MessageFilter, EprOfferIsReadAcrossItsChunks)
{
    // Fixed 5 V 3 A, Fixed 20 V 5 A, then EPR AVS 15-48 V 240 W at position 8.
    const std::vector<quint32> pdos = {
        0x0A01912C, 0x000641F4, 0, 0, 0, 0, 0, 0xC0000000 | (1u << 28) | (480u << 17) | (150u << 8) | 240};
    QByteArray block;
    for (quint32 w : pdos)
        for (int b = 0; b < 4; ++b)
            block.append(char(w >> (8 * b) & 0xFF));
    const auto chunk = [&](int number, QByteArray bytes) {
        PdMessage m;
        m.name = QStringLiteral("EPR_Source_Capabilities");
        m.sop = QStringLiteral("SOP");
        m.role = QStringLiteral("SRC");
        m.extended = 1;
        m.chunked = 1;
        m.chunkNumber = quint8(number);
        m.dataSize = quint16(block.size());
        for (int k = 0; k < bytes.size(); k += 4) {
            kvq::decode::PdDataItem item;
            item.value = QString::fromLatin1(bytes.mid(k, 4).toHex());
            m.items.push_back(item);
        }
        return m;
    };
    PdMessage request;
    request.name = QStringLiteral("EPR_Request");
    request.sop = QStringLiteral("SOP");
    // Object 8 at 28 V (25 mV units) and 5 A (50 mA units).
    for (quint32 w : {(8u << 28) | (1120u << 9) | 100u, 0u}) {
        kvq::decode::PdDataItem item;
        item.value = QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
        request.items.push_back(item);
    }
    const std::vector<PdMessage> list = {chunk(0, block.left(26)), chunk(1, block.mid(26)), request};

    const std::vector<std::pair<const char*, std::set<int>>> cases = {
        {"pdo.type = AVS and voltage = 48 V", {1}},
        {"pdo.type = AVS and power = 240 W", {1}},
        {"voltage = 20 V and current = 5 A", {0, 1}},
        {"type = EPR_Request and voltage = 28 V and current = 5 A and power = 140 W", {2}},
    };
    for (const auto& [expression, expected] : cases) {
        SCOPED_TRACE(expression);
        MessageFilter filter;
        FilterCriteria criteria;
        criteria.expression = QString::fromUtf8(expression);
        ASSERT_TRUE(filter.setCriteria(criteria));
        EXPECT_EQ(matching(filter, list), expected);
    }
}

TEST(MessageFilter, UnreadableExpressionsSayWhereAndWhy)
{
    struct Case {
        const char* expression;
        int position;      // 0-based
        const char* names; // in the reason, where it names something
    };
    const std::vector<Case> cases = {
        {"volt >= 15 V", 0, "volt"},
        {"voltage >= ", 11, ""},
        {"voltage 15", 8, "voltage"},
        {"voltage >= 15 A", 14, "A"},
        {"voltage >= 15kV", 13, "kV"},
        {"voltage >= 15 kV", 14, "kV"},
        {"voltage >= abc", 11, "abc"},
        {"voltage >= \"15\"", 11, "15"},
        {"id = 3 V", 7, "id"},
        {"type < Request", 5, "type"},
        {"type = Reqest", 7, "Reqest"},
        {"sop = SOP3", 6, "SOP3"},
        {"pdo.type = QC", 11, "QC"},
        {"(type = Request", 15, "1"},
        {"type = \"GOOD CRC", 7, ""},
        {"type = GOOD CRC", 7, "GOOD"},
        {"type = Request and", 18, ""},
        {"type = Request )", 15, ")"},
        {"id ! 3", 3, ""},
        {"and id = 1", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        MessageFilter filter;
        FilterCriteria criteria;
        criteria.role = QStringLiteral("SRC");
        criteria.expression = QString::fromUtf8(c.expression);
        FilterError error;
        EXPECT_FALSE(filter.setCriteria(criteria, &error));
        EXPECT_EQ(error.position, c.position);
        EXPECT_TRUE(error.reason.contains(QString::fromUtf8(c.names))) << error.reason.toStdString();
        EXPECT_TRUE(error.text().contains(QString::number(c.position + 1))) << error.text().toStdString();
        // The rest of the criteria still applies, without the expression.
        EXPECT_TRUE(filter.criteria().expression.isEmpty());
        const std::vector<PdMessage> list = negotiation();
        EXPECT_EQ(matching(filter, list), (std::set<int>{0, 3, 4}));
    }
}

} // namespace
