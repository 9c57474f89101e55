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

// Appends `text` as UTF-8, as a CSV field (quoted when it holds a comma, a
// quote or a line break, its quotes doubled); `upper` writes a-z as A-Z (for
// hexadecimal digits). ASCII without those goes straight into the buffer.
void appendCsvSlow(std::string& out, const QString& text, bool upper)
{
    const QByteArray bytes = (upper ? text.toUpper() : text).toUtf8();
    const bool quote =
        bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r');
    if (!quote) {
        out.append(bytes.constData(), size_t(bytes.size()));
        return;
    }
    out.push_back('"');
    for (const char c : bytes) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// Appends `text` as the inside of a JSON string, UTF-8; `upper` as above.
void appendJsonSlow(std::string& out, const QString& text, bool upper)
{
    const QByteArray bytes = (upper ? text.toUpper() : text).toUtf8();
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(u));
            out.append(esc);
        } else {
            out.push_back(c);
        }
    }
}

// ASCII text without a character that `special` picks goes straight into
// the buffer (upper-cased with `upper`); anything else through `slow`.
template <typename Special, typename Slow>
void appendText(std::string& out, const QString& text, bool upper, Special special, Slow slow)
{
    const int n = text.size();
    const ushort* p = text.utf16();
    const size_t old = out.size();
    out.resize(old + size_t(n));
    char* o = &out[old];
    for (int i = 0; i < n; ++i) {
        ushort u = p[i];
        if (u >= 0x80 || special(u)) {
            out.resize(old);
            slow(out, text, upper);
            return;
        }
        if (upper && u >= 'a' && u <= 'z')
            u = ushort(u - 'a' + 'A');
        o[i] = char(u);
    }
}

void appendCsv(std::string& out, const QString& text, bool upper = false)
{
    appendText(
        out, text, upper, [](ushort u) { return u == ',' || u == '"' || u == '\n' || u == '\r'; },
        appendCsvSlow);
}

void appendJson(std::string& out, const QString& text, bool upper = false)
{
    appendText(
        out, text, upper, [](ushort u) { return u < 0x20 || u == '"' || u == '\\'; }, appendJsonSlow);
}

// Output through one buffer that goes to the device in large writes; the
// first failed write is kept and ends the export.
class Sink {
public:
    explicit Sink(QIODevice& device) : m_device(device) { m_buf.reserve(kFlushBytes + 65536); }

    void put(char c) { m_buf.push_back(c); }
    void put(const char* text) { m_buf.append(text); }
    void put(const char* text, size_t size) { m_buf.append(text, size); }
    void put(size_t count, char c) { m_buf.append(count, c); }
    void putCsv(const QString& text, bool upper = false) { appendCsv(m_buf, text, upper); }
    // A JSON string with its quotes, or only its inside.
    void putJson(const QString& text, bool upper = false)
    {
        m_buf.push_back('"');
        appendJson(m_buf, text, upper);
        m_buf.push_back('"');
    }
    void putJsonInside(const QString& text, bool upper = false) { appendJson(m_buf, text, upper); }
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
    size_t mark() const { return m_buf.size(); }
    std::string since(size_t mark) const { return m_buf.substr(mark); }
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
        // Filled by the CSV writer on first use, per object number: the
        // column of each field, then each field's place in the file and its
        // cell as the file holds it.
        std::vector<std::vector<int>> columns;
        std::vector<std::vector<std::pair<int, std::string>>> cells;
        // The JSON of the fields, made by the JSON writer on first use.
        std::string json;
        bool jsonDone = false;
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
                    setFirst(m_negotiationOf, i, int(n));
                touched = touched || isExported(i);
            }
            if (touched)
                m_negotiations.push_back(int(n));
            if (g.requestIndex >= 0)
                addOwn(g.requestIndex, OwnTiming{QString(), tidyMs(g.requestAfterCapsMs), std::nullopt});
            if (g.responseIndex >= 0)
                addOwn(g.responseIndex,
                       OwnTiming{QStringLiteral("tReceiverResponse"), tidyMs(g.responseAfterRequestMs),
                                 limits::tReceiverResponse * 1000.0});
            if (g.psRdyIndex >= 0)
                addOwn(g.psRdyIndex, OwnTiming{QStringLiteral("tPSTransition"), tidyMs(g.psRdyAfterAcceptMs),
                                               psTransitionLimitMs(g)});
        }
        for (const ExchangeTiming& e : report->exchanges)
            if (e.responseIndex >= 0)
                addOwn(e.responseIndex, OwnTiming{QString(), tidyMs(e.responseAfterRequestMs), std::nullopt});
        for (size_t v = 0; v < report->violations.size(); ++v) {
            const int i = report->violations[v].messageIndex;
            m_violationsOf[i].push_back(int(v));
            if (isExported(i))
                m_violations.push_back(int(v));
        }
    }

    // The first value given for a message index stays.
    static void setFirst(std::vector<int>& list, int index, int value)
    {
        if (index < 0)
            return;
        if (size_t(index) >= list.size())
            list.resize(size_t(index) + 1, -1);
        if (list[size_t(index)] < 0)
            list[size_t(index)] = value;
    }
    void addOwn(int index, OwnTiming timing)
    {
        if (index < 0 || (size_t(index) < m_ownOf.size() && m_ownOf[size_t(index)] >= 0))
            return;
        setFirst(m_ownOf, index, int(m_own.size()));
        m_own.push_back(std::move(timing));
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
        const int at = index < m_ownOf.size() ? m_ownOf[index] : -1;
        return at < 0 ? nullptr : &m_own[size_t(at)];
    }
    // The negotiation the message belongs to, or null; `number` 1-based.
    const Negotiation* negotiation(size_t index, int* number) const
    {
        const int at = index < m_negotiationOf.size() ? m_negotiationOf[index] : -1;
        if (at < 0)
            return nullptr;
        *number = at + 1;
        return &m_report->negotiations[size_t(at)];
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
    // Per message index (-1: none): its negotiation, its own timing in m_own.
    std::vector<int> m_negotiationOf;
    std::vector<int> m_ownOf;
    std::vector<OwnTiming> m_own;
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
    const qint64 hours = ms / 3600000;
    if (hours < 10)
        out.put('0');
    out.putInt(hours);
    const int rest[] = {int((ms / 60000) % 60), int((ms / 1000) % 60)};
    char text[] = {':',
                   char('0' + rest[0] / 10),
                   char('0' + rest[0] % 10),
                   ':',
                   char('0' + rest[1] / 10),
                   char('0' + rest[1] % 10),
                   '.',
                   char('0' + ms % 1000 / 100),
                   char('0' + ms % 100 / 10),
                   char('0' + ms % 10)};
    out.put(text, sizeof text);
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

bool stopRequested(const ExportProgress& progress, size_t done, size_t total)
{
    return progress && done % kProgressRows == 0 && !progress(done, total);
}

// --- CSV ----------------------------------------------------------------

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
        if (size_t(object) >= entry.columns.size())
            entry.columns.resize(size_t(object) + 1);
        // The object's word and text have columns even when it has no fields.
        dataColumn(object);
        std::vector<int>& ids = entry.columns[size_t(object)];
        if (ids.size() == entry.fields.size())
            return ids;
        for (const Field& f : entry.fields) {
            QString header = QStringLiteral("object %1: %2").arg(object).arg(f.name);
            if (f.value.isNumber && !f.value.unit.isEmpty())
                header += QStringLiteral(" [%1]").arg(f.value.unit);
            ids.push_back(column(object, header));
        }
        return ids;
    }
    // Fixes the order of the columns: by object number, then as they came.
    void settle()
    {
        std::vector<int> ids(m_headers.size());
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = int(i);
        std::stable_sort(ids.begin(), ids.end(),
                         [this](int a, int b) { return m_objects[size_t(a)] < m_objects[size_t(b)]; });
        m_order = ids;
        m_position.assign(ids.size(), 0);
        for (size_t p = 0; p < ids.size(); ++p)
            m_position[size_t(ids[p])] = int(p);
    }
    const std::vector<int>& order() const { return m_order; }
    int position(int id) const { return m_position[size_t(id)]; }
    // The fields' places and cells, once settled.
    const std::vector<std::pair<int, std::string>>& fieldCells(DetailCache::Entry& entry, int object)
    {
        if (size_t(object) >= entry.cells.size())
            entry.cells.resize(size_t(object) + 1);
        auto& cells = entry.cells[size_t(object)];
        if (cells.size() == entry.fields.size())
            return cells;
        const std::vector<int>& ids = fieldColumns(entry, object);
        for (size_t f = 0; f < ids.size(); ++f) {
            std::string cell;
            appendCsv(cell, entry.fields[f].cell);
            cells.emplace_back(position(ids[f]), std::move(cell));
        }
        return cells;
    }
    const QString& header(int id) const { return m_headers[size_t(id)]; }
    size_t size() const { return m_headers.size(); }

private:
    QHash<QString, int> m_index;
    std::vector<QString> m_headers;
    std::vector<int> m_objects;
    std::unordered_map<int, std::vector<int>> m_base;
    std::vector<int> m_order;
    std::vector<int> m_position;
};

// The cells of a row's data objects in their columns: each cell's place in
// the file and its text as the file holds it. Field cells come from the
// cache; the object's word and payload text are written into `scratch`.
class RowCells {
public:
    // `entries`: the detail of each of the message's objects, in order.
    void collect(const PdMessage& m, DetailCache::Entry* const* entries, ObjectColumns& columns)
    {
        m_scratch.clear();
        m_cells.clear();
        m_local.clear();
        for (const PdDataItem& item : m.items) {
            const int object = objectNumber(item);
            size_t start = m_scratch.size();
            m_scratch += "0x";
            appendCsv(m_scratch, item.value, true);
            if (m_scratch[start + 2] == '"') { // a word that needs quoting: quote it whole
                m_scratch.resize(start);
                appendCsv(m_scratch, dataText(item));
            }
            m_local.push_back(
                {columns.position(columns.dataColumn(object)), start, m_scratch.size() - start});
            start = m_scratch.size();
            appendCsv(m_scratch, item.detailName);
            m_local.push_back(
                {columns.position(columns.textColumn(object)), start, m_scratch.size() - start});
            for (const auto& [position, text] : columns.fieldCells(**entries++, object))
                m_cells.push_back({position, text.data(), text.size()});
        }
        for (const Local& l : m_local)
            m_cells.push_back({l.position, m_scratch.data() + l.offset, l.size});
        std::stable_sort(m_cells.begin(), m_cells.end(),
                         [](const Cell& a, const Cell& b) { return a.position < b.position; });
    }
    // Writes all `count` object columns, each after its comma; a second cell
    // for the same column (a field name twice in one object) is left out.
    void write(Sink& out, size_t count) const
    {
        size_t written = 0;
        for (const Cell& c : m_cells) {
            if (size_t(c.position) < written)
                continue;
            out.put(size_t(c.position) - written + 1, ',');
            out.put(c.text, c.size);
            written = size_t(c.position) + 1;
        }
        out.put(count - written, ',');
    }

private:
    struct Cell {
        int position;
        const char* text;
        size_t size;
    };
    struct Local {
        int position;
        size_t offset;
        size_t size;
    };
    std::string m_scratch;
    std::vector<Local> m_local;
    std::vector<Cell> m_cells;
};

ExportOutcome writeCsv(const ExportRows& rows, Sink& out, const ExportProgress& progress)
{
    ExportOutcome outcome;
    const size_t total = rows.messages.size();
    DetailCache cache;
    ObjectColumns columns;
    // The detail of every object of every row, looked up once.
    std::vector<DetailCache::Entry*> entries;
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
        for (const PdDataItem& item : rows.messages[r].items) {
            DetailCache::Entry& entry = cache.of(item.detailText);
            columns.fieldColumns(entry, objectNumber(item));
            entries.push_back(&entry);
        }
    }
    columns.settle();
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
    for (int id : columns.order()) {
        out.put(',');
        out.putCsv(columns.header(id));
    }
    out.put("\r\n");

    RowCells cells;
    DetailCache::Entry* const* entry = entries.data();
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
        out.putCsv(m.sop);
        out.put(',');
        out.putCsv(m.role);
        out.put(',');
        if (m.messageId != 255)
            out.putInt(m.messageId);
        out.put(',');
        out.putCsv(m.name);
        out.put(',');
        if (m.objectCount != 255)
            out.putInt(m.objectCount);
        out.put(',');
        if (m.revision != 255) {
            out.put('V');
            out.putInt(m.revision);
        }
        out.put(',');
        out.putCsv(m.raw);
        out.put(',');
        out.putCsv(m.crc, true);
        out.put(',');
        out.putCsv(m.note);
        out.put(',');
        out.putCsv(m.headerText, true);
        out.put(',');
        out.putCsv(m.extHeaderText, true);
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
            out.putCsv(own->rule);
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
            out.putCsv(objectKindText(g->object));
            out.put(',');
            out.putReal(g->object.voltageV);
            out.put(',');
            out.putReal(g->object.currentA);
            out.put(',');
            out.putReal(g->object.powerW);
            out.put(',');
            out.putCsv(g->response);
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
            out.putCsv(texts.join(QStringLiteral("; ")));
        }

        if (!m.items.isEmpty()) {
            cells.collect(m, entry, columns);
            entry += m.items.size();
            cells.write(out, columns.size());
        } else {
            out.put(columns.size(), ',');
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
        out.putJson(rule);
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

void putJsonTextOrNull(Sink& out, const QString& text, bool upper = false)
{
    if (text.isEmpty())
        out.put("null");
    else
        out.putJson(text, upper);
}
void putViolation(Sink& out, const TimingViolation& v)
{
    out.put("{\"rule\":");
    out.putJson(TimingViolation::ruleName(v.rule));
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
    out.putJson(violationText(v));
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
    out.putJson(kindText(g.object.kind));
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
    out.putJson(m.sop);
    out.put(",\"role\":");
    out.putJson(m.role);
    out.put(",\"id\":");
    if (m.messageId != 255)
        out.putInt(m.messageId);
    else
        out.put("null");
    out.put(",\"name\":");
    out.putJson(m.name);
    out.put(",\"objects\":");
    if (m.objectCount != 255)
        out.putInt(m.objectCount);
    else
        out.put("null");
    out.put(",\"revision\":");
    if (m.revision != 255) {
        out.put("\"V");
        out.putInt(m.revision);
        out.put('"');
    } else {
        out.put("null");
    }
    out.put(",\"raw\":");
    out.putJson(m.raw);
    out.put(",\"crc\":");
    out.putJson(m.crc, true);
    out.put(",\"note\":");
    out.putJson(m.note);
    out.put(",\"header\":");
    putJsonTextOrNull(out, m.headerText, true);
    out.put(",\"extended_header\":");
    putJsonTextOrNull(out, m.extHeaderText, true);

    out.put(",\"data_objects\":[");
    for (int k = 0; k < m.items.size(); ++k) {
        const PdDataItem& item = m.items[k];
        if (k)
            out.put(',');
        out.put("{\"object\":");
        out.putInt(objectNumber(item));
        out.put(",\"data\":\"0x");
        out.putJsonInside(item.value, true);
        out.put('"');
        out.put(",\"text\":");
        out.putJson(item.detailName);
        out.put(",\"fields\":[");
        DetailCache::Entry& entry = cache.of(item.detailText);
        if (entry.jsonDone) {
            out.put(entry.json.data(), entry.json.size());
            out.put("]}");
            continue;
        }
        // Written once per distinct document, then copied (no flush happens
        // within a message, so the bytes are still in the buffer).
        const size_t mark = out.mark();
        for (size_t f = 0; f < entry.fields.size(); ++f) {
            const Field& field = entry.fields[f];
            if (f)
                out.put(',');
            out.put("{\"name\":");
            out.putJson(field.name);
            out.put(",\"value\":");
            if (field.value.isNumber) {
                out.putReal(field.value.number);
                if (!field.value.unit.isEmpty()) {
                    out.put(",\"unit\":");
                    out.putJson(field.value.unit);
                }
            } else {
                out.putJson(field.text);
            }
            out.put('}');
        }
        entry.json = out.since(mark);
        entry.jsonDone = true;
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
    enum End { Written, Failed, Cancelled };
    Q_SIGNAL void progressed(double share);
    Q_SIGNAL void ended(int end, const QString& error, int rows, const QString& path);

    void run(const MessageExporter::Job& job, const QString& path,
             const std::shared_ptr<std::atomic<bool>>& cancel)
    {
        const ExportOutcome outcome = job([this, cancel](size_t done, size_t total) {
            emit progressed(total ? double(done) / double(total) : 1.0);
            return !cancel->load();
        });
        if (outcome.ok)
            emit ended(Written, QString(), int(outcome.rows), path);
        else if (outcome.cancelled)
            emit ended(Cancelled, QString(), 0, path);
        else
            emit ended(Failed,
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
        [this](int end, const QString& error, int rows, const QString& path) {
            if (end == ExportWorker::Written)
                setProgress(1.0);
            setBusy(false);
            if (end == ExportWorker::Written)
                emit finished(path, rows);
            else if (end == ExportWorker::Cancelled)
                emit cancelled();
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
    if (!model || !m_controller)
        return refuse(QCoreApplication::translate("MessageExporter", "导出失败：没有消息表。"));
    // While the table rebuilds its rows it shows none: an export then would
    // write an empty file where the user sees rows.
    if (model->busy())
        return refuse(QCoreApplication::translate("MessageExporter", "表格正在更新，请稍后再导出。"));
    const std::vector<size_t> shown = model->shownMessages();
    ExportRows rows;
    {
        std::lock_guard<std::mutex> lock(m_controller->listLock());
        rows = collectRows(m_controller->messages(), shown, model->timingReport());
    }
    return start(std::move(rows), path);
}

namespace {

QString localPath(const QString& path)
{
    return path.startsWith(QLatin1String("file:")) ? QUrl(path).toLocalFile() : path;
}

} // namespace

bool MessageExporter::refuse(const QString& message)
{
    emit failed(message);
    return false;
}

bool MessageExporter::start(ExportRows rows, const QString& path)
{
    const QString file = localPath(path);
    ExportFormat format;
    if (!exportFormatOf(file, &format))
        return refuse(
            QCoreApplication::translate("MessageExporter", "导出失败：文件名须以 .csv 或 .json 结尾。"));
    auto shared = std::make_shared<const ExportRows>(std::move(rows));
    return startJob(
        [shared, format, file](const ExportProgress& progress) {
            return exportMessages(*shared, format, file, progress);
        },
        file);
}

bool MessageExporter::exportCapture(const QString& path)
{
    const QString file = localPath(path);
    if (!m_captureWriter)
        return refuse(QCoreApplication::translate("MessageExporter", "导出失败：没有采集数据。"));
    if (m_busy)
        return refuse(QCoreApplication::translate("MessageExporter", "导出失败：上一次导出尚未结束。"));
    QString error;
    Job job = m_captureWriter(file, &error);
    if (!job)
        return refuse(QCoreApplication::translate("MessageExporter", "导出失败：%1").arg(error));
    return startJob(std::move(job), file);
}

bool MessageExporter::startJob(Job job, const QString& file)
{
    if (m_busy)
        return refuse(QCoreApplication::translate("MessageExporter", "导出失败：上一次导出尚未结束。"));
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    setProgress(0);
    setBusy(true);
    auto* worker = static_cast<ExportWorker*>(m_worker);
    QMetaObject::invokeMethod(
        worker, [worker, job = std::move(job), file, cancel = m_cancel] { worker->run(job, file, cancel); },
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
