// Export of a million PD messages as CSV and as JSON, as the window and
// `kvqm export` write them (through a whole file in a temporary folder, with
// its sync): rows per second, and the copy of the rows out of the pipeline's
// list that the window makes under its lock.
#include "decode/messageexport.h"
#include "decode/negotiation.h"

#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <deque>
#include <numeric>

using kvq::decode::ExportFormat;
using kvq::decode::ExportRows;
using kvq::decode::PdDataItem;
using kvq::decode::PdMessage;

namespace {

constexpr size_t kMessages = 1000000;

QString detail(const std::vector<std::pair<QString, QString>>& fields)
{
    QJsonArray items;
    for (const auto& [key, value] : fields)
        items.append(QJsonObject{{"key", key}, {"value", value}});
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"format", "pd_detail_v1"}, {"items", items}})
                                 .toJson(QJsonDocument::Compact));
}

PdDataItem fixedPdo(int index, int volts, double amps)
{
    PdDataItem item;
    item.index = quint8(index);
    item.value = QStringLiteral("%1").arg(0x0A019000u + unsigned(index) * 0x1000u + unsigned(amps * 100), 8,
                                          16, QLatin1Char('0'));
    item.detailName =
        QStringLiteral("[%1] Fixed %2V %3A (%4W)").arg(index + 1).arg(volts).arg(amps).arg(volts * amps);
    item.detailText = detail({{"Type", "Fixed supply"},
                              {"Voltage", QStringLiteral("%1 V").arg(volts)},
                              {"Maximum current", QStringLiteral("%1 A").arg(amps)},
                              {"Dual-role power", "No"},
                              {"USB suspend supported", "No"},
                              {"Unconstrained power", index == 0 ? "Yes" : "No"},
                              {"USB communications capable", "No"},
                              {"Dual-role data", "No"},
                              {"Unchunked extended messages", "No"},
                              {"EPR mode capable", "No"},
                              {"Peak current", "100% IOC"}});
    return item;
}

PdMessage message(const char* name, const char* role, const char* raw, size_t i)
{
    PdMessage m;
    m.name = QString::fromLatin1(name);
    m.role = QString::fromLatin1(role);
    m.sop = QStringLiteral("SOP");
    m.raw = QString::fromLatin1(raw);
    m.crc = QStringLiteral("c2025bca");
    m.headerText = QStringLiteral("1042");
    m.startSample = qint64(i) * 4000;
    m.endSample = m.startSample + 600;
    m.time = qint64(i);
    m.messageId = quint8(i / 2 % 8);
    m.revision = 3;
    m.vbus = 5.0f + float(i % 7) * 0.01f;
    m.ibus = 0.5f;
    return m;
}

// A charger's negotiation over and over: Source_Capabilities with five
// objects, Request (its current one of 100 values), Accept, PS_RDY, each
// answered by a GoodCRC; a negotiation report over all of it.
const ExportRows& rows()
{
    static const ExportRows made = [] {
        ExportRows r;
        r.messages.reserve(kMessages);
        auto report = std::make_shared<kvq::decode::NegotiationReport>();
        report->goodCrcAfterMs.resize(kMessages);
        std::vector<PdDataItem> pdos;
        const int volts[] = {5, 9, 12, 15, 20};
        for (int k = 0; k < 5; ++k)
            pdos.push_back(fixedPdo(k, volts[k], k == 4 ? 2.25 : 3));
        for (size_t i = 0; i < kMessages; ++i) {
            PdMessage m;
            switch (i % 8) {
            case 0:
                m = message("Source_Capabilities", "SRC",
                            "1A 16 C2 19 10 A0 C2 1D 20 00 C2 1C 30 00 C2 1B 40 00 1E 04 60 00 C3 E1 04 1C",
                            i);
                m.note = QStringLiteral(
                    "[1] Fixed 5V 3A (15W)    [2] Fixed 9V 3A (27W)    [3] Fixed 12V 3A (36W)    "
                    "[4] Fixed 15V 3A (45W)    [5] Fixed 20V 2.25A (45W)");
                for (const PdDataItem& p : pdos)
                    m.items.append(p);
                break;
            case 2: {
                m = message("Request", "SNK", "24 01 1E 48 30 35 AC B5 20 2C", i);
                const double amps = 0.5 + double(i / 8 % 100) * 0.01;
                PdDataItem rdo;
                rdo.value = QStringLiteral("530384e1");
                rdo.detailName = QStringLiteral("[1] Request #5 %1A").arg(amps);
                rdo.detailText = detail({{"Object position", "5"},
                                         {"Request type", "Fixed or variable"},
                                         {"Operating current", QStringLiteral("%1 A").arg(amps)},
                                         {"Maximum operating current", "2.25 A"},
                                         {"Requested PDO", "Fixed 20V 2.25A (45W)"},
                                         {"Capability mismatch", "No"}});
                m.note = rdo.detailName;
                m.items.append(rdo);
                break;
            }
            case 4:
                m = message("Accept", "SRC", "1C 63 2D 4A", i);
                break;
            case 6:
                m = message("PS_RDY", "SRC", "1C 66 2D 4A", i);
                break;
            default:
                m = message("GOOD CRC", "SNK", "14 00 BB C6 BB 8A", i);
                break;
            }
            if (i % 2 == 0)
                report->goodCrcAfterMs[i] = 0.1415;
            if (i % 8 == 0 && i + 6 < kMessages) {
                kvq::decode::Negotiation n;
                n.capsIndex = int(i);
                n.requestIndex = int(i + 2);
                n.responseIndex = int(i + 4);
                n.psRdyIndex = int(i + 6);
                n.response = QStringLiteral("Accept");
                n.object.kind = kvq::decode::PowerObject::Kind::Fixed;
                n.object.position = 5;
                n.object.voltageV = 20;
                n.object.currentA = 2.25;
                n.object.powerW = 45;
                n.requestAfterCapsMs = 1.215;
                n.responseAfterRequestMs = 1.62825;
                n.psRdyAfterAcceptMs = 223.85375;
                report->negotiations.push_back(n);
            }
            r.messages.push_back(std::move(m));
        }
        r.indices.resize(kMessages);
        std::iota(r.indices.begin(), r.indices.end(), size_t(0));
        r.report = report;
        return r;
    }();
    return made;
}

void exportRows(benchmark::State& state, ExportFormat format, const char* name)
{
    const ExportRows& all = rows();
    QTemporaryDir dir;
    const QString path = dir.path() + QLatin1Char('/') + QLatin1String(name);
    qint64 bytes = 0;
    for (auto _ : state) {
        const kvq::decode::ExportOutcome outcome = kvq::decode::exportMessages(all, format, path);
        if (!outcome.ok) {
            state.SkipWithError(qPrintable(outcome.error));
            return;
        }
        bytes = QFileInfo(path).size();
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(double(kMessages) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB"] = double(bytes) / 1e6;
    state.SetBytesProcessed(bytes * state.iterations());
}

void BM_ExportCsv(benchmark::State& state)
{
    exportRows(state, ExportFormat::Csv, "out.csv");
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_ExportJson(benchmark::State& state)
{
    exportRows(state, ExportFormat::Json, "out.json");
}
BENCHMARK(BM_ExportJson)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// A device that takes every byte: the writer's own cost, without the disk's.
class NullDevice : public QIODevice {
public:
    NullDevice() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override { return size; }
};

void writeRows(benchmark::State& state, ExportFormat format)
{
    const ExportRows& all = rows();
    for (auto _ : state) {
        NullDevice device;
        const kvq::decode::ExportOutcome outcome = kvq::decode::writeMessages(all, format, device);
        if (!outcome.ok) {
            state.SkipWithError(qPrintable(outcome.error));
            return;
        }
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(double(kMessages) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WriteCsvWithoutDisk(benchmark::State& state)
{
    writeRows(state, ExportFormat::Csv);
}
BENCHMARK(BM_WriteCsvWithoutDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_WriteJsonWithoutDisk(benchmark::State& state)
{
    writeRows(state, ExportFormat::Json);
}
BENCHMARK(BM_WriteJsonWithoutDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The window's copy of the rows shown out of the pipeline's list (a deque),
// the only part done under the pipeline's lock.
void BM_CollectRows(benchmark::State& state)
{
    const ExportRows& all = rows();
    const std::deque<PdMessage> list(all.messages.begin(), all.messages.end());
    for (auto _ : state) {
        ExportRows copy = kvq::decode::collectRows(list, all.indices, all.report);
        benchmark::DoNotOptimize(copy.messages.data());
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(double(kMessages) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CollectRows)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
