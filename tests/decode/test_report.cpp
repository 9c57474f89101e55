// The charger and cable report: data objects and cable VDOs read as USB PD
// defines them, the facts of captures written packet by packet (an EPR offer
// sent in chunks, a cable's identity on SOP'), the command on such captures
// saved as protocol files, and a page that stays inert whatever a file holds.
#include "files/protocolfile.h"
#include "pdscript.h"
#include "report/reportfacts.h"
#include "report/reportwriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace kvqtest::pdscript;
using kvq::report::CableIdentity;
using kvq::report::PowerOffer;
using Kind = kvq::decode::PowerObject::Kind;
using kvqtest::LineBuilder;

namespace {

constexpr int GetSinkCap = 8;       // control
constexpr int SinkCapabilities = 4; // data

TEST(ReportOffers, ReadsEachKindOfObject)
{
    const std::uint32_t sprAvs = 3u << 30 | 2u << 28 | 300u << 10 | 225u; // 3 A up to 15 V, 2.25 A up to 20 V
    const struct {
        std::uint32_t word;
        int position;
        Kind kind;
        bool epr;
        double minV, maxV;
        std::optional<double> amps, watts;
    } cases[] = {
        {LineBuilder::fixedPdo(20, 5, 1u << 23), 4, Kind::Fixed, false, 20, 20, 5.0, 100.0},
        {LineBuilder::fixedPdo(28, 5), 8, Kind::Fixed, true, 28, 28, 5.0, 140.0},
        {variablePdo(5, 12, 2), 2, Kind::Variable, false, 5, 12, 2.0, 24.0},
        {variablePdo(5, 12, 30, true), 3, Kind::Battery, false, 5, 12, std::nullopt, 30.0},
        {ppsApdo(3.3, 21, 5), 5, Kind::Pps, false, 3.3, 21, 5.0, 105.0},
        {eprAvsApdo(15, 48, 240), 9, Kind::Avs, true, 15, 48, std::nullopt, 240.0},
        {sprAvs, 6, Kind::Avs, false, 9, 20, 3.0, 45.0},
        {3u << 30 | 3u << 28, 7, Kind::Unknown, false, 0, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::number(c.word, 16).toStdString());
        const PowerOffer o = kvq::report::readOffer(c.word, c.position);
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.position, c.position);
        EXPECT_EQ(o.epr, c.epr);
        EXPECT_NEAR(o.minVoltageV, c.minV, 1e-9);
        EXPECT_NEAR(o.maxVoltageV, c.maxV, 1e-9);
        ASSERT_EQ(o.currentA.has_value(), c.amps.has_value());
        if (c.amps) {
            EXPECT_NEAR(*o.currentA, *c.amps, 1e-9);
        }
        ASSERT_EQ(o.powerW.has_value(), c.watts.has_value());
        if (c.watts) {
            EXPECT_NEAR(*o.powerW, *c.watts, 1e-9);
        }
    }
}

// ID header, Cert Stat, Product and cable VDO of a Discover Identity ACK.
constexpr std::uint32_t kPassiveHeader = 3u << 27 | 0x1234;
constexpr std::uint32_t kActiveHeader = 4u << 27 | 0x5AC0;
// HW 1, FW 1, Type-C plug, EPR mode capable, ~1 m, 50 V, 5 A, USB 3.2 Gen2.
constexpr std::uint32_t kEprPassiveVdo =
    1u << 28 | 1u << 24 | 2u << 18 | 1u << 17 | 1u << 13 | 3u << 9 | 2u << 5 | 2;

TEST(ReportCable, ReadsTheIdentityOfEachCable)
{
    const struct {
        const char* what;
        std::vector<std::uint32_t> vdos;
        std::optional<CableIdentity::Type> type;
        std::optional<double> amps, volts;
        const char* speed;
        bool epr;
    } cases[] = {
        {"passive EPR",
         {kPassiveHeader, 0xABC, 0x56780100, kEprPassiveVdo},
         CableIdentity::Type::Passive,
         5.0,
         50.0,
         "USB 3.2 Gen2 / USB4 Gen2",
         true},
        {"passive 3 A USB 2.0",
         {kPassiveHeader, 0, 0x56780100, 2u << 18 | 1u << 13 | 1u << 5},
         CableIdentity::Type::Passive,
         3.0,
         20.0,
         "USB 2.0",
         false},
        {"active 30 V USB4 Gen3",
         {kActiveHeader, 0, 0x00010002, 2u << 18 | 1u << 17 | 1u << 9 | 2u << 5 | 3, 0},
         CableIdentity::Type::Active,
         5.0,
         30.0,
         "USB4 Gen3",
         true},
        {"reserved current and speed",
         {kPassiveHeader, 0, 0, 2u << 18 | 2u << 9 | 7},
         CableIdentity::Type::Passive,
         std::nullopt,
         40.0,
         "Reserved (7)",
         false},
        {"a hub, no cable",
         {1u << 27 | 0x1234, 0, 0, kEprPassiveVdo},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "",
         false},
        {"too short", {kPassiveHeader, 0, 0x56780100}, std::nullopt, std::nullopt, std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<CableIdentity> id = kvq::report::readCableIdentity(c.vdos);
        ASSERT_EQ(id.has_value(), c.type.has_value());
        if (!id)
            continue;
        EXPECT_EQ(id->type, *c.type);
        EXPECT_EQ(id->vendorId, int(c.vdos[0] & 0xFFFF));
        EXPECT_EQ(id->productId, int(c.vdos[2] >> 16));
        EXPECT_EQ(id->maxCurrentA, c.amps);
        EXPECT_EQ(id->maxVoltageV, c.volts);
        EXPECT_EQ(id->speed, QLatin1String(c.speed));
        EXPECT_EQ(id->eprCapable, c.epr);
    }
}

// A capture written packet by packet with SOP' beside SOP and the bus values
// a protocol file keeps for each message.
class Script {
public:
    Script() : m_line(kRate, 300e3) { m_line.idle(2e-3); }

    void bus(float volts, float amps)
    {
        m_vbus = volts;
        m_ibus = amps;
    }
    int send(const Bytes& bytes, double gapS = 60e-6, bool sopPrime = false)
    {
        m_line.idle(gapS);
        m_bus.push_back({qint64(m_line.samples()), m_vbus, m_ibus});
        m_line.preamble();
        if (sopPrime)
            for (const char* k : {LineBuilder::kSync1, LineBuilder::kSync1, "00110", "00110"})
                m_line.symbol(k);
        else
            m_line.sop();
        m_line.payload(bytes);
        m_line.idle(0);
        return m_sent++;
    }
    // Sent and acknowledged by the other end (on SOP' the cable plug answers the port).
    int sendAcked(const Bytes& bytes, double gapS = 60e-6, bool sopPrime = false)
    {
        const int index = send(bytes, gapS, sopPrime);
        const bool fromSource = (bytes[1] & 1) != 0;
        send(control(GoodCrc, !fromSource, (bytes[1] >> 1) & 7), 60e-6, sopPrime);
        return index;
    }
    QString save(const QTemporaryDir& dir, const QString& name)
    {
        kvq::waveform::Segment store;
        store.setMemoryDir(dir.path() + "/" + name + ".buffers");
        m_line.idle(50e-3);
        m_line.writeTo(store);
        const QString path = dir.path() + "/" + name;
        const kvq::files::ProtocolFileResult saved =
            kvq::files::saveProtocolFile(store, m_bus, path, dir.path());
        EXPECT_TRUE(saved.ok) << saved.message.toStdString();
        return path;
    }

private:
    LineBuilder m_line;
    std::vector<kvq::decode::MessageBus> m_bus;
    float m_vbus = 5.0f, m_ibus = 0.1f;
    int m_sent = 0;
};

const std::vector<std::uint32_t> kSprOffer = {LineBuilder::fixedPdo(5, 3, 1u << 23),
                                              LineBuilder::fixedPdo(9, 3), LineBuilder::fixedPdo(15, 3),
                                              LineBuilder::fixedPdo(20, 5), ppsApdo(3.3, 21, 5)};
const std::vector<std::uint32_t> kEprPart = {LineBuilder::fixedPdo(28, 5), LineBuilder::fixedPdo(36, 5),
                                             LineBuilder::fixedPdo(48, 5), eprAvsApdo(15, 48, 240)};

// A 240 W charger: the SPR offer, a 20 V contract, the sink's own
// capabilities, then the EPR offer in two chunks and a 28 V EPR contract.
Script eprCharger()
{
    Script s;
    s.sendAcked(data(SourceCaps, true, 0, kSprOffer), 20e-3);
    s.sendAcked(data(Request, false, 0, {fixedRdo(4, 4.5)}), 2e-3);
    s.sendAcked(control(Accept, true, 1), 3e-3);
    s.bus(20.0f, 0.3f);
    s.sendAcked(control(PsRdy, true, 2), 150e-3);
    s.bus(20.0f, 4.2f);
    s.sendAcked(control(GetSinkCap, true, 3), 300e-3);
    s.sendAcked(
        data(SinkCapabilities, false, 1,
             {LineBuilder::fixedPdo(5, 3), LineBuilder::fixedPdo(20, 5), LineBuilder::fixedPdo(28, 5)}),
        2e-3);
    std::vector<std::uint32_t> offer = kSprOffer;
    offer.resize(7, 0);
    offer.insert(offer.end(), kEprPart.begin(), kEprPart.end());
    Bytes block;
    for (std::uint32_t w : offer)
        for (int k = 0; k < 4; ++k)
            block.push_back(std::uint8_t(w >> (8 * k)));
    const int size = int(block.size());
    s.sendAcked(chunk(EprSourceCaps, true, 4, 0, size, Bytes(block.begin(), block.begin() + 26)), 300e-3);
    s.sendAcked(chunk(EprSourceCaps, false, 2, 1, 0, {}, true), 1e-3);
    s.sendAcked(chunk(EprSourceCaps, true, 5, 1, size, Bytes(block.begin() + 26, block.end())), 1e-3);
    s.sendAcked(data(EprRequest, false, 3, {fixedRdo(8, 5), LineBuilder::fixedPdo(28, 5)}), 2e-3);
    s.sendAcked(control(Accept, true, 6), 4e-3);
    s.bus(28.0f, 0.4f);
    s.sendAcked(control(PsRdy, true, 7), 400e-3);
    s.bus(28.0f, 4.8f);
    s.sendAcked(control(GetSinkCap, true, 0), 400e-3); // Get_Sink_Cap again: one more reading at full load
    return s;
}

// A 45 W charger through an e-marked 5 A cable: the port asks the cable plug
// for its identity on SOP', then a 15 V contract.
Script cableCharger()
{
    Script s;
    const std::uint32_t request = 0xFF00A001; // structured VDM 2.0, Discover Identity, REQ
    s.sendAcked(data(VendorDefined, false, 0, {request}), 20e-3, true); // from the port: plug bit clear
    Bytes ack =
        data(VendorDefined, true, 0, {request | 1u << 6, kPassiveHeader, 0xABC, 0x56780100, kEprPassiveVdo});
    ack[0] &= std::uint8_t(~0x20); // a cable plug: no data role, the plug bit set
    s.sendAcked(ack, 1e-3, true);
    s.sendAcked(data(SourceCaps, true, 0,
                     {LineBuilder::fixedPdo(5, 3), LineBuilder::fixedPdo(9, 3), LineBuilder::fixedPdo(15, 3),
                      LineBuilder::fixedPdo(20, 2.25), ppsApdo(3.3, 11, 4.05)}),
                30e-3);
    s.sendAcked(data(Request, false, 0, {fixedRdo(3, 3)}), 2e-3);
    s.sendAcked(control(Accept, true, 1), 3e-3);
    s.bus(15.0f, 0.2f);
    s.sendAcked(control(PsRdy, true, 2), 120e-3);
    s.bus(15.0f, 2.9f);
    s.sendAcked(control(GetSinkCap, true, 3), 500e-3);
    return s;
}

struct Decoded {
    std::deque<kvq::decode::PdMessage> messages;
    kvq::report::Facts facts;
};

Decoded decodeFile(const QString& path)
{
    EXPECT_TRUE(kvqtest::ensureRuntime());
    QTemporaryDir cache;
    kvq::waveform::Segment store;
    store.setMemoryDir(cache.path());
    std::vector<kvq::decode::BusSample> bus;
    const kvq::files::ProtocolFileResult read = kvq::files::readProtocolFile(store, path, cache.path(), &bus);
    EXPECT_TRUE(read.ok) << read.message.toStdString();
    kvq::decode::DecodeController controller;
    controller.setBusList(&bus);
    const std::vector<kvq::decode::PdMessage> list = kvqtest::decodeAll(controller, store);
    Decoded d;
    d.messages.assign(list.begin(), list.end());
    const double rate = double(store.rate()) * 1000;
    d.facts = kvq::report::buildFacts(d.messages, rate, double(store.sampleCount(0, false)) / rate,
                                      kvq::decode::checkNegotiations(d.messages, rate),
                                      kvq::report::messageReadings(d.messages, rate));
    return d;
}

std::vector<std::uint32_t> wordsOf(const kvq::report::CapabilitiesSeen& c)
{
    std::vector<std::uint32_t> out;
    for (const PowerOffer& o : c.objects)
        out.push_back(o.word);
    return out;
}

TEST(ReportFacts, EprOfferJoinedFromItsChunksAndBothContracts)
{
    QTemporaryDir dir;
    const Decoded d = decodeFile(eprCharger().save(dir, "epr.kvqcc"));
    const kvq::report::Facts& f = d.facts;
    ASSERT_EQ(f.sourceCapabilities.size(), 2u);
    EXPECT_FALSE(f.sourceCapabilities[0].epr);
    EXPECT_EQ(wordsOf(f.sourceCapabilities[0]), kSprOffer);
    const kvq::report::CapabilitiesSeen& epr = f.sourceCapabilities[1];
    EXPECT_TRUE(epr.epr);
    EXPECT_EQ(epr.message, "EPR_Source_Capabilities");
    // Its first chunk's place, the zeros of the SPR part left out, the EPR part from position 8.
    EXPECT_EQ(d.messages[size_t(epr.messageIndex)].chunkNumber, 0);
    std::vector<std::uint32_t> expected = kSprOffer;
    expected.insert(expected.end(), kEprPart.begin(), kEprPart.end());
    EXPECT_EQ(wordsOf(epr), expected);
    ASSERT_EQ(epr.objects.size(), 9u);
    EXPECT_EQ(epr.objects[5].position, 8);
    EXPECT_TRUE(epr.objects[5].epr);
    EXPECT_EQ(epr.objects[8].kind, Kind::Avs);
    EXPECT_NEAR(*epr.objects[8].powerW, 240, 1e-9);

    ASSERT_EQ(f.sinkCapabilities.size(), 1u);
    EXPECT_EQ(f.sinkCapabilities[0].objects.size(), 3u);

    ASSERT_EQ(f.checked.negotiations.size(), 2u);
    const kvq::decode::PowerObject& spr = f.checked.negotiations[0].object;
    EXPECT_EQ(spr.position, 4);
    EXPECT_NEAR(spr.powerW, 90, 1e-9);
    const kvq::decode::PowerObject& eprObject = f.checked.negotiations[1].object;
    EXPECT_TRUE(eprObject.epr);
    EXPECT_NEAR(eprObject.voltageV, 28, 1e-9);
    EXPECT_NEAR(eprObject.powerW, 140, 1e-9);
    EXPECT_TRUE(f.checked.violations.empty());
    EXPECT_FALSE(f.cable);

    // The bus values the file keeps at each message: from 5 V idle to 28 V at 4.8 A.
    ASSERT_TRUE(f.vbus && f.ibus && f.power);
    EXPECT_NEAR(f.vbus->min, 5, 1e-6);
    EXPECT_NEAR(f.vbus->max, 28, 1e-6);
    EXPECT_NEAR(f.power->max, 28 * 4.8, 1e-3);
    EXPECT_GT(f.vbus->mean, f.vbus->min);
    EXPECT_LT(f.vbus->mean, f.vbus->max);
}

TEST(ReportFacts, CableIdentityFromSopPrime)
{
    QTemporaryDir dir;
    const Decoded d = decodeFile(cableCharger().save(dir, "cable.kvqcc"));
    ASSERT_TRUE(d.facts.cable);
    const CableIdentity& c = *d.facts.cable;
    EXPECT_EQ(d.messages[size_t(c.messageIndex)].sop, "SOP'");
    EXPECT_EQ(c.type, CableIdentity::Type::Passive);
    EXPECT_EQ(c.vendorId, 0x1234);
    EXPECT_EQ(c.productId, 0x5678);
    EXPECT_EQ(c.maxCurrentA, 5.0);
    EXPECT_EQ(c.maxVoltageV, 50.0);
    EXPECT_TRUE(c.eprCapable);
    // The port's request on SOP' offers nothing and the SOP' traffic is no source's.
    ASSERT_EQ(d.facts.sourceCapabilities.size(), 1u);
    ASSERT_EQ(d.facts.checked.negotiations.size(), 1u);
    EXPECT_NEAR(d.facts.checked.negotiations[0].object.voltageV, 15, 1e-9);
}

QJsonObject reportJson(const QString& capture)
{
    QProcess p;
    p.start(KVQ_OUTPUT_DIR "/kvqm", {"report", capture, "--format", "json"});
    EXPECT_TRUE(p.waitForFinished(60000)) << "hang guard";
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    return doc.object();
}

// The command on the two captures; with KVQ_REPORT_PAGES set, their pages
// are left there for scripts/report-shots.
TEST(ReportCommand, EprAndCableCapturesAsJsonAndPages)
{
    QTemporaryDir dir;
    const QString epr = eprCharger().save(dir, "epr-charger.kvqcc");
    const QString cable = cableCharger().save(dir, "emarked-cable.kvqcc");

    const QJsonObject e = reportJson(epr);
    EXPECT_EQ(e["format"].toString(), "kvq-report-1");
    EXPECT_EQ(e["title"].toString(), "epr-charger.kvqcc");
    const QJsonArray caps = e["source_capabilities"].toArray();
    ASSERT_EQ(caps.size(), 2);
    const QJsonArray objects = caps[1].toObject()["objects"].toArray();
    ASSERT_EQ(objects.size(), 9);
    const QJsonObject avs = objects[8].toObject();
    EXPECT_EQ(avs["position"].toInt(), 11);
    EXPECT_EQ(avs["kind"].toString(), "AVS");
    EXPECT_TRUE(avs["epr"].toBool());
    EXPECT_DOUBLE_EQ(avs["max_voltage_v"].toDouble(), 48);
    EXPECT_TRUE(avs["current_a"].isNull());
    const QJsonArray negotiations = e["negotiations"].toArray();
    ASSERT_EQ(negotiations.size(), 2);
    EXPECT_DOUBLE_EQ(negotiations[1].toObject()["power_w"].toDouble(), 140);
    EXPECT_TRUE(negotiations[1].toObject()["violations"].toArray().isEmpty());
    EXPECT_TRUE(e["cable"].isNull());
    EXPECT_DOUBLE_EQ(e["vbus_v"].toObject()["max"].toDouble(), 28);

    const QJsonObject c = reportJson(cable)["cable"].toObject();
    EXPECT_EQ(c["type"].toString(), "passive");
    EXPECT_EQ(c["vendor_id"].toString(), "0x1234");
    EXPECT_EQ(c["product_id"].toString(), "0x5678");
    EXPECT_DOUBLE_EQ(c["max_current_a"].toDouble(), 5);
    EXPECT_DOUBLE_EQ(c["max_voltage_v"].toDouble(), 50);
    EXPECT_EQ(c["speed"].toString(), "USB 3.2 Gen2 / USB4 Gen2");
    EXPECT_TRUE(c["epr_capable"].toBool());

    const QString pages = qEnvironmentVariable("KVQ_REPORT_PAGES");
    if (pages.isEmpty())
        return;
    QDir().mkpath(pages);
    for (const QString& capture : {epr, cable}) {
        const QString page = pages + "/" + QFileInfo(capture).completeBaseName() + ".html";
        QProcess p;
        p.start(KVQ_OUTPUT_DIR "/kvqm", {"report", capture, "-o", page});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
}

TEST(ReportHtml, HostileTextStaysText)
{
    const QString hostile = QStringLiteral("<script>alert(1)</script><img src=x onerror=\"alert(2)\">&'\x01");
    kvq::report::Facts f;
    f.title = hostile;
    f.fastCharge = {{hostile, true, hostile}};
    kvq::report::CapabilitiesSeen caps;
    caps.message = hostile;
    caps.objects = {kvq::report::readOffer(LineBuilder::fixedPdo(5, 3), 1)};
    f.sourceCapabilities = {caps};
    const QString page = QString::fromUtf8(kvq::report::factsHtml(f));
    EXPECT_FALSE(page.contains("<script", Qt::CaseInsensitive));
    EXPECT_FALSE(page.contains("<img", Qt::CaseInsensitive));
    EXPECT_FALSE(page.contains("\"alert(2)\""));
    EXPECT_FALSE(page.contains(QChar(1)));
    EXPECT_TRUE(
        page.contains("&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=&quot;alert(2)&quot;&gt;"
                      "&amp;&#39;"));
    // Nothing to fetch: no link, no source, no style from elsewhere; the only
    // address is the SVG namespace.
    for (const char* outside : {"src=\"", "href=", "https://", "url(", "@import"})
        EXPECT_FALSE(page.contains(outside)) << outside;
    EXPECT_GT(page.count("xmlns=\"http://www.w3.org/2000/svg\""), 0);
    EXPECT_EQ(page.count("http://"), page.count("xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_EQ(kvq::report::htmlEscaped("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&#39;");
}

// A crafted capture that changes its offer with every message: the report
// keeps the first offers and counts the rest, in linear time.
TEST(ReportFacts, EndlesslyChangingOffersAreBounded)
{
    std::deque<kvq::decode::PdMessage> messages;
    for (int k = 0; k < 50000; ++k) {
        kvq::decode::PdMessage m;
        m.sop = "SOP";
        m.name = "Source_Capabilities";
        m.powerRole = 1;
        m.messageId = quint8(k & 7);
        m.startSample = k * 1000;
        m.endSample = m.startSample + 500;
        m.items.push_back(
            {1, QString::number(LineBuilder::fixedPdo(5, 0.01 * (k % 1000 + 1)), 16), {}, {}, 0});
        m.items.push_back({2, QString::number(std::uint32_t(k), 16), {}, {}, 0});
        messages.push_back(m);
    }
    const kvq::report::Facts f = kvq::report::buildFacts(messages, kRate, 0, {}, {});
    ASSERT_EQ(f.sourceCapabilities.size(), kvq::report::kMaxOffersKept);
    EXPECT_EQ(f.offersLeftOut, 50000 - kvq::report::kMaxOffersKept);
    EXPECT_EQ(f.sourceCapabilities[1].objects[1].word, 1u);
    EXPECT_EQ(kvq::report::factsJson(f)["offers_left_out"].toInt(), int(f.offersLeftOut));
    EXPECT_TRUE(
        QString::fromUtf8(kvq::report::factsHtml(f))
            .contains(QStringLiteral("%1 more distinct offers are not listed.").arg(f.offersLeftOut)));
}

TEST(ReportPicture, ThinningKeepsEachStretchsPeaks)
{
    std::vector<kvq::report::BusReading> readings;
    for (int k = 0; k < 100000; ++k)
        readings.push_back({k * 1e-3, k == 54321 ? 48.0 : (k == 777 ? 0.5 : 5.0), 1.0});
    const std::vector<kvq::report::BusReading> thin = kvq::report::thinned(readings, 400);
    EXPECT_LE(thin.size(), 400u);
    const auto has = [&](double v) {
        return std::any_of(thin.begin(), thin.end(),
                           [v](const kvq::report::BusReading& r) { return r.vbusV == v; });
    };
    EXPECT_TRUE(has(48.0));
    EXPECT_TRUE(has(0.5));
    EXPECT_TRUE(std::is_sorted(thin.begin(), thin.end(),
                               [](const auto& a, const auto& b) { return a.timeS < b.timeS; }));
}

} // namespace
