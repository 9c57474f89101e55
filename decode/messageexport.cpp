#include "decode/messageexport.h"

#include "base/wholefile.h"
#include "base/workerthread.h"
#include "decode/decodecontroller.h"
#include "decode/decodetablemodel.h"
#include "decode/negotiation.h"
#include "decode/timingtext.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QHash>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>

namespace kvq::decode {

namespace {

constexpr size_t kFlushBytes = 1 << 20;
constexpr size_t kProgressRows = 4096;

// Output through one buffer that goes to the device in large writes; the
// first failed write is kept and ends the export.
class Sink {
public:
    explicit Sink(QIODevice& device) : m_device(device) { m_buf.reserve(kFlushBytes + 4096); }

    void put(char c) { m_buf.push_back(c); }
    void put(const char* text) { m_buf.append(text); }
    void put(const char* text, size_t size) { m_buf.append(text, size); }
    // The text as UTF-8; runs of ASCII go byte by byte, the rest through Qt.
    void putUtf8(const QString& text)
    {
        const QChar* p = text.constData();
        const int n = text.size();
        for (int i = 0; i < n; ++i) {
            const ushort u = p[i].unicode();
            if (u >= 0x80) {
                m_buf.append(text.midRef(i).toUtf8().constData());
                return;
            }
            m_buf.push_back(char(u));
        }
    }
    void putInt(long long value)
    {
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        m_buf.append(text, size_t(end - text));
    }
    // Shortest text that reads back as the same number.
    template <typename Real> void putReal(Real value)
    {
        char text[40];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        m_buf.append(text, size_t(end - text));
    }
    bool flushIfFull() { return m_buf.size() < kFlushBytes || flush(); }
    bool flush()
    {
        if (m_failed)
            return false;
        if (!m_buf.empty() && m_device.write(m_buf.data(), qint64(m_buf.size())) != qint64(m_buf.size())) {
            m_failed = true;
            m_error = m_device.errorString();
        }
        m_buf.clear();
        return !m_failed;
    }
    bool failed() const { return m_failed; }
    const QString& error() const { return m_error; }

private:
    QIODevice& m_device;
    std::string m_buf;
    bool m_failed = false;
    QString m_error;
};

// Times in ms to the nanosecond: they are sample counts over the rate, and
// 1.2149999999999999 is 1.215 to any reader.
double tidyMs(double ms)
{
    return std::round(ms * 1e6) / 1e6;
}

std::optional<double> tidyMs(const std::optional<double>& ms)
{
    return ms ? std::optional<double>(tidyMs(*ms)) : std::nullopt;
}

// --- The detail fields of the data objects ------------------------------

struct Field {
    QString name;
    QString text;
    DetailValue value;
    QString cell; // in CSV: the number without its unit (which names the column), else the text
};

// Each distinct "pd_detail_v1" document read once: a capture repeats the
// same objects (every Source_Capabilities of a charger) many times.
class DetailCache {
public:
    struct Entry {
        std::vector<Field> fields;
        // Per object position: the CSV column of each field (filled by the
        // CSV writer on first use).
        QHash<int, std::vector<int>> columns;
    };

    Entry& of(const QString& detailText)
    {
        const auto found = m_index.constFind(detailText);
        if (found != m_index.constEnd())
            return m_entries[size_t(*found)];
        Entry entry;
        for (auto& [name, text] : DecodeTableModel::parseDetail(detailText)) {
            Field f{name, text, detailValue(text), text};
            if (f.value.isNumber && !f.value.unit.isEmpty())
                f.cell = text.left(text.lastIndexOf(QLatin1Char(' ')));
            entry.fields.push_back(std::move(f));
        }
        m_index.insert(detailText, int(m_entries.size()));
        m_entries.push_back(std::move(entry));
        return m_entries.back();
    }

private:
    QHash<QString, int> m_index;
    std::deque<Entry> m_entries; // stable references
};

// --- The timings of the negotiation report per message ------------------

struct OwnTiming {
    QString rule; // empty: a time without a limit
    std::optional<double> ms;
    std::optional<double> limitMs;
};

class TimingIndex {
public:
    TimingIndex(const NegotiationReport* report, const std::vector<size_t>& indices) : m_report(report)
    {
        if (!report)
            return;
        std::vector<bool> exported;
        for (size_t i : indices) {
            if (i >= exported.size())
                exported.resize(i + 1, false);
            exported[i] = true;
        }
        const auto isExported = [&exported](int i) {
            return i >= 0 && size_t(i) < exported.size() && exported[size_t(i)];
        };
        for (size_t n = 0; n < report->negotiations.size(); ++n) {
            const Negotiation& g = report->negotiations[n];
            bool touched = false;
            for (int i : {g.capsIndex, g.requestIndex, g.responseIndex, g.psRdyIndex}) {
                if (i >= 0)
                    m_negotiationOf.emplace(i, int(n));
                touched = touched || isExported(i);
            }
            if (touched)
                m_negotiations.push_back(int(n));
            if (g.requestIndex >= 0)
                m_own.emplace(g.requestIndex,
                              OwnTiming{QString(), tidyMs(g.requestAfterCapsMs), std::nullopt});
            if (g.responseIndex >= 0)
                m_own.emplace(g.responseIndex,
                              OwnTiming{QStringLiteral("tReceiverResponse"), tidyMs(g.responseAfterRequestMs),
                                        limits::tReceiverResponse * 1000.0});
            if (g.psRdyIndex >= 0)
                m_own.emplace(g.psRdyIndex, OwnTiming{QStringLiteral("tPSTransition"),
                                                      tidyMs(g.psRdyAfterAcceptMs), psTransitionLimitMs(g)});
        }
        for (const ExchangeTiming& e : report->exchanges)
            if (e.responseIndex >= 0)
                m_own.emplace(e.responseIndex,
                              OwnTiming{QString(), tidyMs(e.responseAfterRequestMs), std::nullopt});
        for (size_t v = 0; v < report->violations.size(); ++v) {
            const int i = report->violations[v].messageIndex;
            m_violationsOf[i].push_back(int(v));
            if (isExported(i))
                m_violations.push_back(int(v));
        }
    }

    static double psTransitionLimitMs(const Negotiation& g)
    {
        return (g.object.epr ? limits::tPSTransitionEpr : limits::tPSTransitionSpr) * 1000.0;
    }

    std::optional<double> goodCrcMs(size_t index) const
    {
        if (!m_report || index >= m_report->goodCrcAfterMs.size())
            return std::nullopt;
        return tidyMs(m_report->goodCrcAfterMs[index]);
    }
    const OwnTiming* own(size_t index) const
    {
        const auto it = m_own.find(int(index));
        return it == m_own.end() ? nullptr : &it->second;
    }
    // The negotiation the message belongs to, or null; `number` 1-based.
    const Negotiation* negotiation(size_t index, int* number) const
    {
        const auto it = m_negotiationOf.find(int(index));
        if (it == m_negotiationOf.end())
            return nullptr;
        *number = it->second + 1;
        return &m_report->negotiations[size_t(it->second)];
    }
    std::vector<const TimingViolation*> violations(size_t index) const
    {
        std::vector<const TimingViolation*> list;
        const auto it = m_violationsOf.find(int(index));
        if (it != m_violationsOf.end())
            for (int v : it->second)
                list.push_back(&m_report->violations[size_t(v)]);
        return list;
    }
    // Negotiations and violations with a message among the rows.
    const std::vector<int>& exportedNegotiations() const { return m_negotiations; }
    const std::vector<int>& exportedViolations() const { return m_violations; }
    const NegotiationReport* report() const { return m_report; }

private:
    const NegotiationReport* m_report;
    std::unordered_map<int, int> m_negotiationOf;
    std::unordered_map<int, OwnTiming> m_own;
    std::unordered_map<int, std::vector<int>> m_violationsOf;
    std::vector<int> m_negotiations;
    std::vector<int> m_violations;
};

// The unit of a violation's measured value and limit (none for counts).
const char* violationUnit(TimingViolation::Rule rule)
{
    switch (rule) {
    case TimingViolation::Rule::VBUS:
        return "V";
    case TimingViolation::Rule::nRetryCount:
    case TimingViolation::Rule::MessageID:
        return nullptr;
    default:
        return "ms";
    }
}

// Writes the time as the table does (hh:mm:ss.mmm) without building a QString.
void putElapsed(Sink& out, qint64 ms)
{
    if (ms < 0)
        ms = 0;
    char text[32];
    const long long h = ms / 3600000;
    const int n = std::snprintf(text, sizeof text, "%02lld:%02d:%02d.%03d", h, int((ms / 60000) % 60),
                                int((ms / 1000) % 60), int(ms % 1000));
    out.put(text, size_t(n));
}

// The data object's position, 1-based as the note's "[1]".
int objectNumber(const PdDataItem& item)
{
    return item.index + 1;
}

// The data object as "0x" and its hexadecimal digits: without the prefix a
// spreadsheet reads "000640E1" as the number 6400.
QString dataText(const PdDataItem& item)
{
    return QStringLiteral("0x") + item.value.toUpper();
}

QString revisionText(const PdMessage& m)
{
    return DecodeTableModel::cellText(m, 6);
}

bool stopRequested(const ExportProgress& progress, size_t done, size_t total)
{
    return progress && done % kProgressRows == 0 && !progress(done, total);
}

// --- CSV ----------------------------------------------------------------

void putCsv(Sink& out, const QString& text)
{
    bool quote = false;
    for (const QChar c : text)
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n') ||
            c == QLatin1Char('\r')) {
            quote = true;
            break;
        }
    if (!quote) {
        out.putUtf8(text);
        return;
    }
    out.put('"');
    if (text.contains(QLatin1Char('"')))
        out.putUtf8(QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")));
    else
        out.putUtf8(text);
    out.put('"');
}

template <typename Real> void putOptionalReal(Sink& out, const std::optional<Real>& value)
{
    if (value && std::isfinite(*value))
        out.putReal(*value);
}

const char* const kFixedColumns[] = {"index",
                                     "time",
                                     "time [ms]",
                                     "sample",
                                     "vbus [V]",
                                     "ibus [A]",
                                     "sop",
                                     "role",
                                     "id",
                                     "name",
                                     "objects",
                                     "revision",
                                     "raw",
                                     "crc",
                                     "note",
                                     "header",
                                     "extended header",
                                     "goodcrc response [ms]",
                                     "goodcrc limit [ms]",
                                     "response rule",
                                     "response [ms]",
                                     "response limit [ms]",
                                     "negotiation",
                                     "negotiation object",
                                     "negotiation kind",
                                     "negotiation voltage [V]",
                                     "negotiation current [A]",
                                     "negotiation power [W]",
                                     "negotiation response",
                                     "request after caps [ms]",
                                     "response after request [ms]",
                                     "ps_rdy after accept [ms]",
                                     "vbus at ps_rdy [V]",
                                     "vbus after 50 ms [V]",
                                     "vbus after 200 ms [V]",
                                     "violations"};

// The columns of the data objects: for each object position its raw word
// and payload text, then one per field name and unit, in the order they
// first appear among the rows; positions in ascending order.
class ObjectColumns {
public:
    // The column of a header, made on first use.
    int column(int object, const QString& header)
    {
        const auto found = m_index.constFind(header);
        if (found != m_index.constEnd())
            return *found;
        const int id = int(m_headers.size());
        m_index.insert(header, id);
        m_headers.push_back(header);
        m_objects.push_back(object);
        return id;
    }
    int dataColumn(int object)
    {
        auto& ids = m_base[object];
        if (ids.empty()) {
            ids.push_back(column(object, QStringLiteral("object %1").arg(object)));
            ids.push_back(column(object, QStringLiteral("object %1: text").arg(object)));
        }
        return ids[0];
    }
    int textColumn(int object)
    {
        dataColumn(object);
        return m_base[object][1];
    }
    const std::vector<int>& fieldColumns(DetailCache::Entry& entry, int object)
    {
        auto found = entry.columns.find(object);
        if (found != entry.columns.end())
            return *found;
        std::vector<int> ids;
        dataColumn(object);
        for (const Field& f : entry.fields) {
            QString header = QStringLiteral("object %1: %2").arg(object).arg(f.name);
            if (f.value.isNumber && !f.value.unit.isEmpty())
                header += QStringLiteral(" [%1]").arg(f.value.unit);
            ids.push_back(column(object, header));
        }
        return *entry.columns.insert(object, std::move(ids));
    }
    // Position of each column id in the file.
    std::vector<int> order() const
    {
        std::vector<int> ids(m_headers.size());
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = int(i);
        std::stable_sort(ids.begin(), ids.end(),
                         [this](int a, int b) { return m_objects[size_t(a)] < m_objects[size_t(b)]; });
        return ids;
    }
    const QString& header(int id) const { return m_headers[size_t(id)]; }
    size_t size() const { return m_headers.size(); }

private:
    QHash<QString, int> m_index;
    std::vector<QString> m_headers;
    std::vector<int> m_objects;
    std::unordered_map<int, std::vector<int>> m_base;
};

// The cells of one row in the object columns, by column id.
void fillObjectCells(const PdMessage& m, DetailCache& cache, ObjectColumns& columns,
                     std::vector<QString>& cells)
{
    for (const PdDataItem& item : m.items) {
        const int object = objectNumber(item);
        cells[size_t(columns.dataColumn(object))] = dataText(item);
        cells[size_t(columns.textColumn(object))] = item.detailName;
        DetailCache::Entry& entry = cache.of(item.detailText);
        const std::vector<int>& ids = columns.fieldColumns(entry, object);
        for (size_t f = 0; f < ids.size(); ++f)
            cells[size_t(ids[f])] = entry.fields[f].cell;
    }
}

ExportOutcome writeCsv(const ExportRows& rows, Sink& out, const ExportProgress& progress)
{
    ExportOutcome outcome;
    const size_t total = rows.messages.size();
    DetailCache cache;
    ObjectColumns columns;
    // The first pass (the object columns the rows need) counts as a quarter
    // of the work.
    const auto stop = [&progress, total](size_t row, size_t done) {
        return progress && row % kProgressRows == 0 && !progress(done, total);
    };
    for (size_t r = 0; r < total; ++r) {
        if (stop(r, r / 4)) {
            outcome.cancelled = true;
            return outcome;
        }
        for (const PdDataItem& item : rows.messages[r].items)
            columns.fieldColumns(cache.of(item.detailText), objectNumber(item));
    }
    const std::vector<int> order = columns.order();
    const TimingIndex timing(rows.report.get(), rows.indices);

    // The byte order mark makes spreadsheets that otherwise read CSV in the
    // system's code page read it as UTF-8.
    out.put("\xEF\xBB\xBF");
    bool first = true;
    for (const char* name : kFixedColumns) {
        if (!first)
            out.put(',');
        first = false;
        out.put(name);
    }
    for (int id : order) {
        out.put(',');
        putCsv(out, columns.header(id));
    }
    out.put("\r\n");

    std::vector<QString> cells(columns.size());
    for (size_t r = 0; r < total; ++r) {
        const PdMessage& m = rows.messages[r];
        const size_t index = rows.indices[r];
        out.putInt((long long)index);
        out.put(',');
        putElapsed(out, m.time);
        out.put(',');
        out.putInt(m.time);
        out.put(',');
        out.putInt(m.startSample);
        out.put(',');
        if (m.vbus != PdMessage::kUnset) {
            out.putReal(m.vbus);
            out.put(',');
            out.putReal(m.ibus);
        } else {
            out.put(',');
        }
        out.put(',');
        putCsv(out, m.sop);
        out.put(',');
        putCsv(out, m.role);
        out.put(',');
        if (m.messageId != 255)
            out.putInt(m.messageId);
        out.put(',');
        putCsv(out, m.name);
        out.put(',');
        if (m.objectCount != 255)
            out.putInt(m.objectCount);
        out.put(',');
        putCsv(out, revisionText(m));
        out.put(',');
        putCsv(out, m.raw);
        out.put(',');
        putCsv(out, m.crc.toUpper());
        out.put(',');
        putCsv(out, m.note);
        out.put(',');
        putCsv(out, m.headerText.toUpper());
        out.put(',');
        putCsv(out, m.extHeaderText.toUpper());
        out.put(',');

        const std::optional<double> goodCrc = timing.goodCrcMs(index);
        if (goodCrc) {
            out.putReal(*goodCrc);
            out.put(',');
            out.putReal(limits::tTransmit * 1000.0);
        } else {
            out.put(',');
        }
        out.put(',');
        if (const OwnTiming* own = timing.own(index)) {
            out.putUtf8(own->rule);
            out.put(',');
            putOptionalReal(out, own->ms);
            out.put(',');
            putOptionalReal(out, own->limitMs);
        } else {
            out.put(",,");
        }
        out.put(',');
        int number = 0;
        if (const Negotiation* g = timing.negotiation(index, &number)) {
            out.putInt(number);
            out.put(',');
            out.putInt(g->object.position);
            out.put(',');
            putCsv(out, objectKindText(g->object));
            out.put(',');
            out.putReal(g->object.voltageV);
            out.put(',');
            out.putReal(g->object.currentA);
            out.put(',');
            out.putReal(g->object.powerW);
            out.put(',');
            putCsv(out, g->response);
            for (const std::optional<double>& value :
                 {tidyMs(g->requestAfterCapsMs), tidyMs(g->responseAfterRequestMs),
                  tidyMs(g->psRdyAfterAcceptMs), g->vbusAtPsRdy, g->vbusAfter50ms, g->vbusAfter200ms}) {
                out.put(',');
                putOptionalReal(out, value);
            }
        } else {
            out.put(",,,,,,,,,,,,"); // the 13 cells of the negotiation, empty
        }
        out.put(',');
        const auto violations = timing.violations(index);
        if (!violations.empty()) {
            QStringList texts;
            for (const TimingViolation* v : violations)
                texts << TimingViolation::ruleName(v->rule) + QStringLiteral(": ") + violationAtText(*v);
            putCsv(out, texts.join(QStringLiteral("; ")));
        }

        if (!m.items.isEmpty()) {
            fillObjectCells(m, cache, columns, cells);
            for (int id : order) {
                out.put(',');
                QString& cell = cells[size_t(id)];
                if (!cell.isNull()) {
                    putCsv(out, cell);
                    cell = QString();
                }
            }
        } else {
            for (size_t c = 0; c < order.size(); ++c)
                out.put(',');
        }
        out.put("\r\n");
        if (!out.flushIfFull())
            return outcome;
        if (stop(r + 1, total / 4 + (r + 1) * 3 / 4)) {
            outcome.cancelled = true;
            return outcome;
        }
    }
    outcome.ok = true;
    outcome.rows = total;
    return outcome;
}

// --- JSON ---------------------------------------------------------------

void putJson(Sink& out, const QString& text)
{
    out.put('"');
    int start = 0;
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const ushort u = text[i].unicode();
        if (u >= 0x20 && u != '"' && u != '\\')
            continue;
        if (i > start)
            out.putUtf8(text.mid(start, i - start));
        start = i + 1;
        switch (u) {
        case '"':
            out.put("\\\"");
            break;
        case '\\':
            out.put("\\\\");
            break;
        case '\n':
            out.put("\\n");
            break;
        case '\r':
            out.put("\\r");
            break;
        case '\t':
            out.put("\\t");
            break;
        default: {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(u));
            out.put(esc);
        }
        }
    }
    if (start == 0)
        out.putUtf8(text);
    else if (start < n)
        out.putUtf8(text.mid(start));
    out.put('"');
}

template <typename Real> void putJsonReal(Sink& out, Real value)
{
    if (std::isfinite(value))
        out.putReal(value);
    else
        out.put("null");
}

// {"value":x,"unit":"u"} (without a unit: the bare number), null when absent.
template <typename Real> void putQuantity(Sink& out, std::optional<Real> value, const char* unit)
{
    if (!value || !std::isfinite(*value)) {
        out.put("null");
        return;
    }
    if (!unit) {
        out.putReal(*value);
        return;
    }
    out.put("{\"value\":");
    out.putReal(*value);
    out.put(",\"unit\":\"");
    out.put(unit);
    out.put("\"}");
}

// A measured time against its limit: {"rule":..,"value":..,"unit":"ms","limit":..}.
void putTiming(Sink& out, const QString& rule, const std::optional<double>& ms,
               const std::optional<double>& limitMs)
{
    out.put("{\"rule\":");
    if (rule.isEmpty())
        out.put("null");
    else
        putJson(out, rule);
    out.put(",\"value\":");
    if (ms && std::isfinite(*ms))
        out.putReal(tidyMs(*ms));
    else
        out.put("null");
    out.put(",\"unit\":\"ms\",\"limit\":");
    if (limitMs)
        out.putReal(*limitMs);
    else
        out.put("null");
    out.put('}');
}

void putJsonTextOrNull(Sink& out, const QString& text)
{
    if (text.isEmpty())
        out.put("null");
    else
        putJson(out, text);
}

void putViolation(Sink& out, const TimingViolation& v)
{
    out.put("{\"rule\":");
    putJson(out, TimingViolation::ruleName(v.rule));
    out.put(",\"message_index\":");
    out.putInt(v.messageIndex);
    out.put(",\"time_s\":");
    putJsonReal(out, v.timeS);
    // Times to the nanosecond as everywhere; volts and counts as they are.
    const bool ms = violationUnit(v.rule) && violationUnit(v.rule)[0] == 'm';
    out.put(",\"measured\":");
    putJsonReal(out, ms ? tidyMs(v.measured) : v.measured);
    out.put(",\"limit\":");
    putJsonReal(out, ms ? tidyMs(v.limit) : v.limit);
    if (const char* unit = violationUnit(v.rule)) {
        out.put(",\"unit\":\"");
        out.put(unit);
        out.put('"');
    }
    out.put(",\"text\":");
    putJson(out, violationText(v));
    out.put('}');
}

void putNegotiation(Sink& out, const Negotiation& g, int number, const NegotiationReport& report)
{
    out.put("{\"number\":");
    out.putInt(number);
    out.put(",\"time_s\":");
    putJsonReal(out, g.timeS);
    out.put(",\"object_position\":");
    out.putInt(g.object.position);
    out.put(",\"kind\":");
    putJson(out, kindText(g.object.kind));
    out.put(",\"epr\":");
    out.put(g.object.epr ? "true" : "false");
    out.put(",\"voltage\":");
    putQuantity(out, std::optional<double>(g.object.voltageV), "V");
    out.put(",\"current\":");
    putQuantity(out, std::optional<double>(g.object.currentA), "A");
    out.put(",\"power\":");
    putQuantity(out, std::optional<double>(g.object.powerW), "W");
    out.put(",\"response\":");
    putJsonTextOrNull(out, g.response);
    out.put(",\"request_after_caps\":");
    putTiming(out, QString(), g.requestAfterCapsMs, std::nullopt);
    out.put(",\"response_after_request\":");
    putTiming(out, QStringLiteral("tReceiverResponse"), g.responseAfterRequestMs,
              limits::tReceiverResponse * 1000.0);
    out.put(",\"ps_rdy_after_accept\":");
    putTiming(out, QStringLiteral("tPSTransition"), g.psRdyAfterAcceptMs,
              TimingIndex::psTransitionLimitMs(g));
    out.put(",\"vbus_at_ps_rdy\":");
    putQuantity(out, g.vbusAtPsRdy, "V");
    out.put(",\"vbus_after_50ms\":");
    putQuantity(out, g.vbusAfter50ms, "V");
    out.put(",\"vbus_after_200ms\":");
    putQuantity(out, g.vbusAfter200ms, "V");
    const auto index = [&out](const char* key, int i) {
        out.put(",\"");
        out.put(key);
        out.put("\":");
        if (i >= 0)
            out.putInt(i);
        else
            out.put("null");
    };
    index("caps_index", g.capsIndex);
    index("request_index", g.requestIndex);
    index("response_index", g.responseIndex);
    index("ps_rdy_index", g.psRdyIndex);
    out.put(",\"violations\":[");
    for (size_t i = 0; i < g.violations.size(); ++i) {
        if (i)
            out.put(',');
        const int v = g.violations[i];
        if (v >= 0 && size_t(v) < report.violations.size())
            putViolation(out, report.violations[size_t(v)]);
        else
            out.put("null");
    }
    out.put("]}");
}

void putMessageJson(Sink& out, const PdMessage& m, size_t index, DetailCache& cache,
                    const TimingIndex& timing)
{
    out.put("{\"index\":");
    out.putInt((long long)index);
    out.put(",\"time\":\"");
    putElapsed(out, m.time);
    out.put("\",\"time_ms\":");
    out.putInt(m.time);
    out.put(",\"sample\":");
    out.putInt(m.startSample);
    const bool measured = m.vbus != PdMessage::kUnset;
    out.put(",\"vbus\":");
    putQuantity(out, measured ? std::optional<float>(m.vbus) : std::nullopt, "V");
    out.put(",\"ibus\":");
    putQuantity(out, measured ? std::optional<float>(m.ibus) : std::nullopt, "A");
    out.put(",\"sop\":");
    putJson(out, m.sop);
    out.put(",\"role\":");
    putJson(out, m.role);
    out.put(",\"id\":");
    if (m.messageId != 255)
        out.putInt(m.messageId);
    else
        out.put("null");
    out.put(",\"name\":");
    putJson(out, m.name);
    out.put(",\"objects\":");
    if (m.objectCount != 255)
        out.putInt(m.objectCount);
    else
        out.put("null");
    out.put(",\"revision\":");
    putJsonTextOrNull(out, revisionText(m));
    out.put(",\"raw\":");
    putJson(out, m.raw);
    out.put(",\"crc\":");
    putJson(out, m.crc.toUpper());
    out.put(",\"note\":");
    putJson(out, m.note);
    out.put(",\"header\":");
    putJsonTextOrNull(out, m.headerText.toUpper());
    out.put(",\"extended_header\":");
    putJsonTextOrNull(out, m.extHeaderText.toUpper());

    out.put(",\"data_objects\":[");
    for (int k = 0; k < m.items.size(); ++k) {
        const PdDataItem& item = m.items[k];
        if (k)
            out.put(',');
        out.put("{\"object\":");
        out.putInt(objectNumber(item));
        out.put(",\"data\":");
        putJson(out, dataText(item));
        out.put(",\"text\":");
        putJson(out, item.detailName);
        out.put(",\"fields\":[");
        const DetailCache::Entry& entry = cache.of(item.detailText);
        for (size_t f = 0; f < entry.fields.size(); ++f) {
            const Field& field = entry.fields[f];
            if (f)
                out.put(',');
            out.put("{\"name\":");
            putJson(out, field.name);
            out.put(",\"value\":");
            if (field.value.isNumber) {
                out.putReal(field.value.number);
                if (!field.value.unit.isEmpty()) {
                    out.put(",\"unit\":");
                    putJson(out, field.value.unit);
                }
            } else {
                putJson(out, field.text);
            }
            out.put('}');
        }
        out.put("]}");
    }
    out.put(']');

    out.put(",\"timing\":");
    const std::optional<double> goodCrc = timing.goodCrcMs(index);
    const OwnTiming* own = timing.own(index);
    int number = 0;
    const Negotiation* g = timing.negotiation(index, &number);
    if (!goodCrc && !own && !g) {
        out.put("null");
    } else {
        out.put("{\"goodcrc_response\":");
        if (goodCrc)
            putTiming(out, QStringLiteral("tTransmit"), goodCrc, limits::tTransmit * 1000.0);
        else
            out.put("null");
        out.put(",\"response\":");
        if (own)
            putTiming(out, own->rule, own->ms, own->limitMs);
        else
            out.put("null");
        out.put(",\"negotiation\":");
        if (g)
            out.putInt(number);
        else
            out.put("null");
        out.put('}');
    }
    out.put(",\"violations\":[");
    bool first = true;
    for (const TimingViolation* v : timing.violations(index)) {
        if (!first)
            out.put(',');
        first = false;
        putViolation(out, *v);
    }
    out.put("]}");
}

ExportOutcome writeJson(const ExportRows& rows, Sink& out, const ExportProgress& progress)
{
    ExportOutcome outcome;
    const size_t total = rows.messages.size();
    DetailCache cache;
    const TimingIndex timing(rows.report.get(), rows.indices);
    out.put("{\"format\":\"kvq_pd_messages_v1\",\n\"messages\":[\n");
    for (size_t r = 0; r < total; ++r) {
        if (r)
            out.put(",\n");
        putMessageJson(out, rows.messages[r], rows.indices[r], cache, timing);
        if (!out.flushIfFull())
            return outcome;
        if (stopRequested(progress, r + 1, total)) {
            outcome.cancelled = true;
            return outcome;
        }
    }
    out.put("\n],\n\"negotiations\":[");
    const NegotiationReport* report = timing.report();
    bool first = true;
    for (int n : timing.exportedNegotiations()) {
        out.put(first ? "\n" : ",\n");
        first = false;
        putNegotiation(out, report->negotiations[size_t(n)], n + 1, *report);
    }
    out.put("\n],\n\"violations\":[");
    first = true;
    for (int v : timing.exportedViolations()) {
        out.put(first ? "\n" : ",\n");
        first = false;
        putViolation(out, report->violations[size_t(v)]);
    }
    out.put("\n]}\n");
    outcome.ok = true;
    outcome.rows = total;
    return outcome;
}

} // namespace

DetailValue detailValue(const QString& text)
{
    DetailValue v;
    const int space = text.lastIndexOf(QLatin1Char(' '));
    const QStringRef number = space < 0 ? text.midRef(0) : text.leftRef(space);
    const QStringRef unit = space < 0 ? QStringRef() : text.midRef(space + 1);
    if (number.isEmpty() || (space >= 0 && unit.isEmpty()))
        return v;
    // Units are letters (V, A, W, Wh, ms, %): "5 V" is a value, "1.5 A at 5 V" is not.
    for (const QChar c : unit)
        if (!c.isLetter() && c != QLatin1Char('%'))
            return v;
    // Digits, a sign and a point only: no "inf", "nan" or "0x" forms.
    for (const QChar c : number)
        if (!c.isDigit() && c != QLatin1Char('.') && c != QLatin1Char('-') && c != QLatin1Char('+'))
            return v;
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return v;
    v.isNumber = true;
    v.number = value;
    v.unit = unit.toString();
    return v;
}

ExportRows collectRows(const std::deque<PdMessage>& all, const std::vector<size_t>& shown, ReportPtr report)
{
    ExportRows rows;
    rows.report = std::move(report);
    rows.messages.reserve(shown.size());
    rows.indices.reserve(shown.size());
    for (size_t i : shown) {
        if (i >= all.size())
            continue;
        rows.messages.push_back(all[i]);
        rows.indices.push_back(i);
    }
    return rows;
}

bool exportFormatOf(const QString& path, ExportFormat* format)
{
    if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        *format = ExportFormat::Csv;
    else if (path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        *format = ExportFormat::Json;
    else
        return false;
    return true;
}

ExportOutcome writeMessages(const ExportRows& rows, ExportFormat format, QIODevice& out,
                            const ExportProgress& progress)
{
    Sink sink(out);
    ExportOutcome outcome =
        format == ExportFormat::Csv ? writeCsv(rows, sink, progress) : writeJson(rows, sink, progress);
    if (outcome.cancelled)
        return outcome;
    if (!sink.flush()) {
        outcome.ok = false;
        outcome.rows = 0;
    }
    if (!outcome.ok)
        outcome.error = sink.error();
    return outcome;
}

ExportOutcome exportMessages(const ExportRows& rows, ExportFormat format, const QString& path,
                             const ExportProgress& progress)
{
    ExportOutcome outcome;
    WholeFile file(path);
    if (!file.open()) {
        outcome.error = file.error();
        return outcome;
    }
    outcome = writeMessages(rows, format, *file.device(), progress);
    if (!outcome.ok) {
        file.discard();
        return outcome;
    }
    if (!file.commit()) {
        outcome.ok = false;
        outcome.rows = 0;
        outcome.error = file.error();
    }
    return outcome;
}

// --- The window's export ------------------------------------------------

namespace {

// Writes on the exporter's thread and reports through queued signals.
class ExportWorker : public QObject {
    Q_OBJECT
public:
    Q_SIGNAL void progressed(double share);
    Q_SIGNAL void ended(bool ok, const QString& error, int rows, const QString& path);

    void run(const ExportRows& rows, ExportFormat format, const QString& path,
             const std::shared_ptr<std::atomic<bool>>& cancel)
    {
        const ExportOutcome outcome =
            exportMessages(rows, format, path, [this, cancel](size_t done, size_t total) {
                emit progressed(total ? double(done) / double(total) : 1.0);
                return !cancel->load();
            });
        if (outcome.ok)
            emit ended(true, QString(), int(outcome.rows), path);
        else if (outcome.cancelled)
            emit ended(false, QCoreApplication::translate("MessageExporter", "导出已取消。"), 0, path);
        else
            emit ended(false,
                       QCoreApplication::translate("MessageExporter", "导出失败：%1").arg(outcome.error), 0,
                       path);
    }
};

} // namespace

MessageExporter::MessageExporter(QObject* parent)
    : QObject(parent), m_thread(new WorkerThread(QStringLiteral("export")))
{
    auto* worker = new ExportWorker;
    m_worker = worker;
    m_thread->start(worker, QThread::LowPriority, true);
    connect(worker, &ExportWorker::progressed, this, &MessageExporter::setProgress, Qt::QueuedConnection);
    connect(
        worker, &ExportWorker::ended, this,
        [this](bool ok, const QString& error, int rows, const QString& path) {
            if (ok)
                setProgress(1.0);
            setBusy(false);
            if (ok)
                emit finished(path, rows);
            else
                emit failed(error);
        },
        Qt::QueuedConnection);
}

MessageExporter::~MessageExporter()
{
    if (m_cancel)
        m_cancel->store(true);
    m_thread->stop();
}

bool MessageExporter::exportShown(QObject* table, const QString& path)
{
    auto* model = qobject_cast<DecodeTableModel*>(table);
    if (!model || !m_controller) {
        emit failed(QCoreApplication::translate("MessageExporter", "导出失败：没有消息表。"));
        return false;
    }
    const std::vector<size_t> shown = model->shownMessages();
    ExportRows rows;
    {
        std::lock_guard<std::mutex> lock(m_controller->listLock());
        rows = collectRows(m_controller->messages(), shown, model->timingReport());
    }
    return start(std::move(rows), path);
}

bool MessageExporter::start(ExportRows rows, const QString& path)
{
    const QString file = path.startsWith(QLatin1String("file:")) ? QUrl(path).toLocalFile() : path;
    ExportFormat format;
    if (m_busy) {
        emit failed(QCoreApplication::translate("MessageExporter", "导出失败：上一次导出尚未结束。"));
        return false;
    }
    if (!exportFormatOf(file, &format)) {
        emit failed(
            QCoreApplication::translate("MessageExporter", "导出失败：文件名须以 .csv 或 .json 结尾。"));
        return false;
    }
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    setProgress(0);
    setBusy(true);
    auto* worker = static_cast<ExportWorker*>(m_worker);
    QMetaObject::invokeMethod(
        worker,
        [worker, rows = std::move(rows), format, file, cancel = m_cancel] {
            worker->run(rows, format, file, cancel);
        },
        Qt::QueuedConnection);
    return true;
}

void MessageExporter::cancel()
{
    if (m_cancel)
        m_cancel->store(true);
}

void MessageExporter::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void MessageExporter::setProgress(double progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

} // namespace kvq::decode

#include "messageexport.moc"
