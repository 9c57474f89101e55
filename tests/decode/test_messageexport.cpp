// The export of PD messages as CSV and JSON: what a spreadsheet's CSV reader
// and a JSON reader get back, the timings of a negotiation, and the window's
// exporter on a small pipeline (its signals, a failure that leaves no file).

#include "csvparse.h"
#include "decode/decodecontroller.h"
#include "decode/decodetablemodel.h"
#include "decode/messageexport.h"
#include "decode/negotiation.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <numeric>
#include <sys/resource.h>

using kvq::decode::DecodeController;
using kvq::decode::DecodeTableModel;
using kvq::decode::ExportFormat;
using kvq::decode::ExportRows;
using kvq::decode::MessageExporter;
using kvq::decode::PdDataItem;
using kvq::decode::PdMessage;

namespace {

QString detailDocument(const std::vector<std::pair<QString, QString>>& fields)
{
    QJsonArray items;
    for (const auto& [key, value] : fields)
        items.append(QJsonObject{{"key", key}, {"value", value}});
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"format", "pd_detail_v1"}, {"items", items}})
                                 .toJson(QJsonDocument::Compact));
}

PdMessage message(const QString& name, const QString& note, qint64 sample)
{
    PdMessage m;
    m.sop = "SOP";
    m.role = "SRC";
    m.name = name;
    m.note = note;
    m.raw = "1A 16";
    m.crc = "f0c14f02";
    m.startSample = sample;
    m.endSample = sample + 100;
    m.time = sample / 1000;
    m.messageId = 1;
    m.revision = 3;
    m.headerText = "61a1";
    return m;
}

PdDataItem item(quint8 index, const QString& value, const QString& text, const QString& detail)
{
    PdDataItem d;
    d.index = index;
    d.value = value;
    d.detailName = text;
    d.detailText = detail;
    return d;
}

// Notes and fields that need quoting, and text beyond ASCII.
ExportRows quotingFixture()
{
    ExportRows rows;
    PdMessage caps = message("Source_Capabilities", "[1] Fixed 5V 3A, \"the\" first\nsecond line 中文", 5000);
    caps.vbus = 5.02f;
    caps.ibus = 0.5f;
    caps.items.append(item(0, "0a01912c", "[1] Fixed 5V 3A (15W)",
                           detailDocument({{"Type", "Fixed supply"},
                                           {"Voltage", "5 V"},
                                           {"Maximum current", "3 A"},
                                           {"Peak current", "150%/125%, \"peak\""},
                                           {"Raw", "ignored"}})));
    caps.items.append(
        item(1, "0002d12c", "[2] Fixed 9V 3A (27W)",
             detailDocument({{"Type", "Fixed supply"}, {"Voltage", "9 V"}, {"Maximum current", "3 A"}})));
    rows.messages.push_back(caps);
    PdMessage crc = message("GOOD CRC", "", 6000);
    crc.role = "SNK";
    rows.messages.push_back(crc);
    PdMessage request = message("Request", "[1] Request #2 2A, ≠ µ", 7000);
    request.items.append(item(0, "220320c8", "[1] Request #2 2A",
                              detailDocument({{"Object position", "2"}, {"Operating current", "2 A"}})));
    // An object whose detail is plain text, not a document: no fields, but
    // its word and text still have their columns.
    request.items.append(item(2, "0000abcd", "[3] Data 0000ABCD", "Data 0000ABCD"));
    rows.messages.push_back(request);
    rows.indices = {4, 5, 9};
    return rows;
}

QByteArray exportTo(const ExportRows& rows, ExportFormat format, const QTemporaryDir& dir, const char* name)
{
    const QString path = dir.path() + "/" + name;
    const kvq::decode::ExportOutcome outcome = kvq::decode::exportMessages(rows, format, path);
    EXPECT_TRUE(outcome.ok) << outcome.error.toStdString();
    EXPECT_EQ(outcome.rows, rows.messages.size());
    return kvqtest::readAll(path);
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

// A CSV reader gets back every row and every field as written, whatever the
// text holds: commas, quotes, line breaks, characters beyond ASCII.
TEST(MessageExport, CsvReadsBackEveryFieldThroughQuoting)
{
    QTemporaryDir dir;
    const ExportRows rows = quotingFixture();
    const QByteArray bytes = exportTo(rows, ExportFormat::Csv, dir, "out.csv");
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    bool ok = false;
    const std::vector<QStringList> records = kvqtest::parseCsv(bytes, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(records.size(), rows.messages.size() + 1);
    const QStringList header = records[0];
    for (const QStringList& r : records)
        ASSERT_EQ(r.size(), header.size());
    const auto cell = [&](size_t row, const char* column) {
        const int at = header.indexOf(QString::fromUtf8(column));
        EXPECT_GE(at, 0) << column;
        return at < 0 ? QString() : records[row + 1][at];
    };
    for (size_t r = 0; r < rows.messages.size(); ++r) {
        const PdMessage& m = rows.messages[r];
        EXPECT_EQ(cell(r, "index"), QString::number(rows.indices[r]));
        EXPECT_EQ(cell(r, "name"), m.name);
        EXPECT_EQ(cell(r, "note"), m.note);
        EXPECT_EQ(cell(r, "raw"), m.raw);
        EXPECT_EQ(cell(r, "sample"), QString::number(m.startSample));
        EXPECT_EQ(cell(r, "time"), DecodeTableModel::cellText(m, 7));
        EXPECT_EQ(cell(r, "crc"), "F0C14F02");
    }
    EXPECT_EQ(cell(0, "vbus [V]"), "5.02");
    EXPECT_EQ(cell(0, "ibus [A]"), "0.5");
    EXPECT_EQ(cell(1, "vbus [V]"), "");
    // The objects' fields: numbers in columns named with their unit,
    // numbered from 1 as the note's [1]; "Raw" is the decoder's, not a field.
    EXPECT_EQ(cell(0, "object 1"), "0x0A01912C");
    EXPECT_EQ(cell(0, "object 1: text"), "[1] Fixed 5V 3A (15W)");
    EXPECT_EQ(cell(0, "object 1: Voltage [V]"), "5");
    EXPECT_EQ(cell(0, "object 2: Voltage [V]"), "9");
    EXPECT_EQ(cell(0, "object 1: Maximum current [A]"), "3");
    EXPECT_EQ(cell(0, "object 1: Peak current"), "150%/125%, \"peak\"");
    EXPECT_EQ(cell(2, "object 1: Operating current [A]"), "2");
    EXPECT_EQ(cell(2, "object 1: Object position"), "2");
    EXPECT_EQ(cell(1, "object 1: Voltage [V]"), "");
    EXPECT_EQ(header.indexOf("object 1: Raw"), -1);
    EXPECT_EQ(cell(2, "object 3"), "0x0000ABCD");
    EXPECT_EQ(cell(2, "object 3: text"), "[3] Data 0000ABCD");
    // Columns of object 1 come before those of object 2.
    EXPECT_LT(header.indexOf("object 1: Operating current [A]"), header.indexOf("object 2"));
}

// The JSON export is one document: numbers as numbers with their unit, the
// texts as they were.
TEST(MessageExport, JsonKeepsNumbersAndUnits)
{
    QTemporaryDir dir;
    const ExportRows rows = quotingFixture();
    QJsonParseError error;
    const QJsonObject doc =
        QJsonDocument::fromJson(exportTo(rows, ExportFormat::Json, dir, "out.json"), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray messages = doc["messages"].toArray();
    ASSERT_EQ(messages.size(), 3);
    const QJsonObject caps = messages[0].toObject();
    EXPECT_EQ(caps["index"].toInt(), 4);
    EXPECT_EQ(caps["note"].toString(), rows.messages[0].note);
    // The reading as the meter gave it (a float), not its double's digits.
    EXPECT_DOUBLE_EQ(caps["vbus"].toObject()["value"].toDouble(), 5.02);
    EXPECT_EQ(caps["vbus"].toObject()["unit"].toString(), "V");
    EXPECT_TRUE(messages[1].toObject()["vbus"].isNull());
    const QJsonArray fields = caps["data_objects"].toArray()[0].toObject()["fields"].toArray();
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[1].toObject(), (QJsonObject{{"name", "Voltage"}, {"value", 5}, {"unit", "V"}}));
    EXPECT_EQ(fields[0].toObject(), (QJsonObject{{"name", "Type"}, {"value", "Fixed supply"}}));
    EXPECT_EQ(fields[3].toObject()["value"].toString(), "150%/125%, \"peak\"");
    EXPECT_EQ(messages[2].toObject()["note"].toString(), "[1] Request #2 2A, ≠ µ");
}

// What a detail value is: a number with a unit, a bare number, or text.
TEST(MessageExport, DetailValuesSplitIntoNumberAndUnit)
{
    const struct {
        const char* text;
        bool number;
        double value;
        const char* unit;
    } cases[] = {
        {"20 V", true, 20, "V"},
        {"2.25 A", true, 2.25, "A"},
        {"45 W", true, 45, "W"},
        {"99.5 Wh", true, 99.5, "Wh"},
        {"3", true, 3, ""},
        {"-1.5 V", true, -1.5, "V"},
        {"Yes", false, 0, ""},
        {"0x05AC", false, 0, ""},
        {"1.5 A at 5 V", false, 0, ""},
        {"inf V", false, 0, ""},
        {"nan", false, 0, ""},
        {"5 ", false, 0, ""},
        {"", false, 0, ""},
        {"100% IOC", false, 0, ""},
        {"3 A2", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const kvq::decode::DetailValue v = kvq::decode::detailValue(QString::fromUtf8(c.text));
        EXPECT_EQ(v.isNumber, c.number);
        if (c.number) {
            EXPECT_DOUBLE_EQ(v.number, c.value);
            EXPECT_EQ(v.unit, QString::fromUtf8(c.unit));
        }
    }
}

// The timings of a negotiation reach each of its messages: the Request's
// GoodCRC response and time after the offer, the Accept against its limit,
// the violation of the PS_RDY.
TEST(MessageExport, NegotiationTimingsReachTheirMessages)
{
    ExportRows rows;
    for (const char* name : {"Source_Capabilities", "Request", "Accept", "PS_RDY"})
        rows.messages.push_back(message(name, "", 1000));
    rows.indices = {0, 2, 4, 6};
    auto report = std::make_shared<kvq::decode::NegotiationReport>();
    kvq::decode::Negotiation n;
    n.capsIndex = 0;
    n.requestIndex = 2;
    n.responseIndex = 4;
    n.psRdyIndex = 6;
    n.response = "Accept";
    n.object.kind = kvq::decode::PowerObject::Kind::Fixed;
    n.object.position = 2;
    n.object.voltageV = 9;
    n.object.currentA = 2;
    n.object.powerW = 18;
    n.requestAfterCapsMs = 1.2149999999999999;
    n.responseAfterRequestMs = 1.5;
    n.psRdyAfterAcceptMs = 612;
    n.violations = {0};
    report->negotiations.push_back(n);
    kvq::decode::TimingViolation late;
    late.rule = kvq::decode::TimingViolation::Rule::tPSTransition;
    late.measured = 612;
    late.limit = 550;
    late.messageIndex = 6;
    late.timeS = 0.8;
    report->violations.push_back(late);
    report->goodCrcAfterMs.assign(8, std::nullopt);
    report->goodCrcAfterMs[2] = 0.1415;
    rows.report = report;

    QTemporaryDir dir;
    const QJsonObject doc =
        QJsonDocument::fromJson(exportTo(rows, ExportFormat::Json, dir, "t.json")).object();
    const QJsonArray messages = doc["messages"].toArray();
    ASSERT_EQ(messages.size(), 4);
    const QJsonObject request = messages[1].toObject()["timing"].toObject();
    EXPECT_EQ(request["goodcrc_response"].toObject(),
              (QJsonObject{{"rule", "tTransmit"}, {"value", 0.1415}, {"unit", "ms"}, {"limit", 0.195}}));
    EXPECT_DOUBLE_EQ(request["response"].toObject()["value"].toDouble(), 1.215);
    EXPECT_TRUE(request["response"].toObject()["limit"].isNull());
    EXPECT_EQ(request["negotiation"].toInt(), 1);
    const QJsonObject accept = messages[2].toObject()["timing"].toObject()["response"].toObject();
    EXPECT_EQ(accept["rule"].toString(), "tReceiverResponse");
    EXPECT_DOUBLE_EQ(accept["limit"].toDouble(), 15);
    const QJsonArray violations = messages[3].toObject()["violations"].toArray();
    ASSERT_EQ(violations.size(), 1);
    EXPECT_EQ(violations[0].toObject()["rule"].toString(), "tPSTransition");
    EXPECT_DOUBLE_EQ(violations[0].toObject()["measured"].toDouble(), 612);
    EXPECT_TRUE(messages[0].toObject()["violations"].toArray().isEmpty());
    const QJsonObject negotiation = doc["negotiations"].toArray()[0].toObject();
    EXPECT_EQ(negotiation["voltage"].toObject(), (QJsonObject{{"value", 9}, {"unit", "V"}}));
    EXPECT_DOUBLE_EQ(negotiation["ps_rdy_after_accept"].toObject()["limit"].toDouble(), 550);
    EXPECT_EQ(doc["violations"].toArray().size(), 1);

    // The same in the CSV's timing columns, on every message of the negotiation.
    bool ok = false;
    const auto records = kvqtest::parseCsv(exportTo(rows, ExportFormat::Csv, dir, "t.csv"), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(records.size(), 5u);
    const QStringList& h = records[0];
    EXPECT_EQ(records[2][h.indexOf("goodcrc response [ms]")], "0.1415");
    EXPECT_EQ(records[2][h.indexOf("response [ms]")], "1.215");
    EXPECT_EQ(records[3][h.indexOf("response rule")], "tReceiverResponse");
    EXPECT_EQ(records[3][h.indexOf("response limit [ms]")], "15");
    for (size_t r = 1; r < records.size(); ++r) {
        EXPECT_EQ(records[r][h.indexOf("negotiation")], "1");
        EXPECT_EQ(records[r][h.indexOf("negotiation voltage [V]")], "9");
        EXPECT_EQ(records[r][h.indexOf("ps_rdy after accept [ms]")], "612");
    }
    EXPECT_TRUE(records[4][h.indexOf("violations")].startsWith("tPSTransition: 612.000 ms > 550.000 ms"))
        << records[4][h.indexOf("violations")].toStdString();
    EXPECT_EQ(records[3][h.indexOf("violations")], "");
}

// The window's exporter writes the rows the table shows (here without the
// GoodCRCs) off its thread and says so with finished.
TEST(MessageExport, WindowExportsTheRowsShown)
{
    DecodeController controller;
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        const ExportRows fixture = quotingFixture();
        for (const PdMessage& m : fixture.messages)
            controller.messages().push_back(m);
    }
    DecodeTableModel table(&controller, nullptr);
    MessageExporter exporter;
    exporter.setController(&controller);
    QSignalSpy finished(&exporter, &MessageExporter::finished);
    QSignalSpy failed(&exporter, &MessageExporter::failed);
    QTemporaryDir dir;
    const QString path = dir.path() + "/shown.json";

    // While the filter's rows are being rebuilt the table shows none: the
    // export waits for them rather than write an empty file.
    QSignalSpy rebuilt(&table, &DecodeTableModel::busyChanged);
    table.setShowScreen(true);
    ASSERT_TRUE(table.busy());
    EXPECT_FALSE(exporter.exportShown(&table, path));
    ASSERT_EQ(failed.size(), 1);
    failed.clear();
    EXPECT_FALSE(QFile::exists(path));
    for (int i = 0; i < 100 && table.busy(); ++i)
        rebuilt.wait(100);
    ASSERT_FALSE(table.busy());
    ASSERT_EQ(table.shownMessages(), (std::vector<size_t>{0, 2}));

    ASSERT_TRUE(exporter.exportShown(&table, QUrl::fromLocalFile(path).toString()));
    EXPECT_TRUE(exporter.busy());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_EQ(finished[0][0].toString(), path);
    EXPECT_EQ(finished[0][1].toInt(), 2);
    EXPECT_FALSE(exporter.busy());
    EXPECT_DOUBLE_EQ(exporter.progress(), 1.0);
    const QJsonArray messages =
        QJsonDocument::fromJson(kvqtest::readAll(path)).object()["messages"].toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject()["name"].toString(), "Source_Capabilities");
    EXPECT_EQ(messages[1].toObject()["index"].toInt(), 2);
}

// Failures are said through failed and leave nothing behind: a folder that
// cannot hold the file, a disk that fills up, a name that is neither CSV
// nor JSON.
TEST(MessageExport, WindowReportsFailuresAndLeavesNoFile)
{
    QTemporaryDir dir;
    ExportRows big;
    const ExportRows fixture = quotingFixture();
    for (size_t i = 0; i < 20000; ++i) {
        big.messages.push_back(fixture.messages[i % 3]);
        big.indices.push_back(i);
    }
    ASSERT_TRUE(kvqtest::writeAll(dir.path() + "/file", "x"));
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/full"));

    MessageExporter exporter;
    QSignalSpy finished(&exporter, &MessageExporter::finished);
    QSignalSpy failed(&exporter, &MessageExporter::failed);
    // A file in place of the folder.
    ASSERT_TRUE(exporter.start(big, dir.path() + "/file/out.csv"));
    ASSERT_TRUE(failed.wait(10000));
    EXPECT_TRUE(failed.last()[0].toString().startsWith("导出失败"))
        << failed.last()[0].toString().toStdString();

    // A disk that takes 64 KiB: the export runs into it half way.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    for (const char* name : {"full/out.csv", "full/out.json"}) {
        ASSERT_TRUE(exporter.start(big, dir.path() + "/" + name));
        const bool ended = failed.wait(20000);
        EXPECT_TRUE(ended) << name;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(failed.size(), 3);
    EXPECT_TRUE(filesIn(dir.path() + "/full").isEmpty())
        << filesIn(dir.path() + "/full").join(' ').toStdString();

    EXPECT_FALSE(exporter.start(big, dir.path() + "/out.txt"));
    EXPECT_EQ(failed.size(), 4);
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_EQ(filesIn(dir.path()), QStringList{"file"});
}

// A cancelled export ends with cancelled and no file.
TEST(MessageExport, CancelLeavesNoFile)
{
    QTemporaryDir dir;
    ExportRows big;
    const ExportRows fixture = quotingFixture();
    for (size_t i = 0; i < 200000; ++i) {
        big.messages.push_back(fixture.messages[i % 3]);
        big.indices.push_back(i);
    }
    MessageExporter exporter;
    QSignalSpy failed(&exporter, &MessageExporter::failed);
    QSignalSpy finished(&exporter, &MessageExporter::finished);
    QSignalSpy cancelled(&exporter, &MessageExporter::cancelled);
    ASSERT_TRUE(exporter.start(big, dir.path() + "/big.csv"));
    EXPECT_FALSE(exporter.start(big, dir.path() + "/second.csv")); // one at a time
    EXPECT_EQ(failed.size(), 1);
    exporter.cancel();
    ASSERT_TRUE(cancelled.wait(20000) || !finished.isEmpty());
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(finished.isEmpty()) << "the export ended before the cancel reached it";
    EXPECT_TRUE(filesIn(dir.path()).isEmpty()) << filesIn(dir.path()).join(' ').toStdString();
}

// The capture itself (a sigrok session) goes through the writer the window
// gives, on the exporter's thread; without one, or when it cannot start, the
// export fails and says why.
TEST(MessageExport, CaptureExportRunsTheWindowsWriter)
{
    QTemporaryDir dir;
    MessageExporter exporter;
    QSignalSpy finished(&exporter, &MessageExporter::finished);
    QSignalSpy failed(&exporter, &MessageExporter::failed);
    EXPECT_FALSE(exporter.exportCapture(dir.path() + "/c.sr"));
    ASSERT_EQ(failed.size(), 1);

    QThread* writerThread = nullptr;
    exporter.setCaptureWriter([&](const QString& path, QString* error) -> MessageExporter::Job {
        if (path.endsWith("refused.sr")) {
            *error = "no capture";
            return {};
        }
        return [&writerThread, path](const kvq::decode::ExportProgress& progress) {
            writerThread = QThread::currentThread();
            kvq::decode::ExportOutcome outcome;
            outcome.ok = progress(1, 2) && kvqtest::writeAll(path, "session");
            return outcome;
        };
    });
    EXPECT_FALSE(exporter.exportCapture(dir.path() + "/refused.sr"));
    ASSERT_EQ(failed.size(), 2);
    EXPECT_TRUE(failed.last()[0].toString().endsWith("no capture"));
    ASSERT_TRUE(exporter.exportCapture(QUrl::fromLocalFile(dir.path() + "/c.sr").toString()));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished[0][0].toString(), dir.path() + "/c.sr");
    EXPECT_EQ(kvqtest::readAll(dir.path() + "/c.sr"), QByteArray("session"));
    EXPECT_NE(writerThread, QThread::currentThread());
    EXPECT_EQ(failed.size(), 2);
}
