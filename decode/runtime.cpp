#include "decode/runtime.h"

#include <Python.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kChunk = 65536;   // samples expanded at a time
constexpr std::uint64_t kEofTail = 65536; // idle samples that close the data

// A line to the library's log callback, as the library itself writes one.
int logAt(int level, const char* format, ...)
{
    srd_log_callback callback = nullptr;
    void* data = nullptr;
    srd_log_callback_get(&callback, &data);
    if (!callback)
        return 0;
    va_list args;
    va_start(args, format);
    const int r = callback(data, level, format, args);
    va_end(args);
    return r;
}

// customoutput: the interpreter's standard output, into the library log.
PyObject* customWrite(PyObject*, PyObject* args)
{
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text))
        return nullptr;
    if (std::strcmp(text, "\n") != 0) // print() sends its line break on its own
        logAt(0, "%s", text);         // level 0: always delivered
    Py_RETURN_NONE;
}

PyObject* customFlush(PyObject*, PyObject*)
{
    Py_RETURN_NONE;
}

PyMethodDef g_methods[] = {
    {"write", customWrite, METH_VARARGS, "Write text to buffer."},
    {"flush", customFlush, METH_NOARGS, "Flush the buffer."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_slots[] = {
    {Py_tp_doc, const_cast<char*>("Custom output objects")},
    {Py_tp_methods, g_methods},
    {Py_tp_new, reinterpret_cast<void*>(&PyType_GenericNew)},
    {0, nullptr},
};

PyType_Spec g_spec = {"customoutput.CustomOutput", int(sizeof(PyObject)), 0, Py_TPFLAGS_DEFAULT, g_slots};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT,
                        "customoutput",
                        "Module that creates a custom output object.",
                        -1,
                        nullptr,
                        nullptr,
                        nullptr,
                        nullptr,
                        nullptr};

PyMODINIT_FUNC initCustomOutput()
{
    PyObject* module = PyModule_Create(&g_module);
    PyObject* type = module ? PyType_FromSpec(&g_spec) : nullptr;
    if (!type) {
        Py_XDECREF(module);
        return nullptr;
    }
    PyModule_AddObject(module, "CustomOutput", type); // steals the reference
    return module;
}

void replaceStdout()
{
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* module = PyImport_ImportModule("customoutput");
    PyObject* type = module ? PyObject_GetAttrString(module, "CustomOutput") : nullptr;
    PyObject* output = type ? PyObject_CallObject(type, nullptr) : nullptr;
    if (output)
        PySys_SetObject("stdout", output);
    Py_XDECREF(output);
    Py_XDECREF(type);
    Py_XDECREF(module);
    PyErr_Clear();
    PyGILState_Release(gil);
}

std::string g_origin;

// From library sample `lib` on, the caller's sample numbers are `delta` more:
// the library's numbers must run on without a gap where the caller's skip.
struct Shift {
    std::uint64_t lib;
    std::uint64_t delta;
};

// What the runtime keeps of one session between its sends.
struct Feed {
    // Held across each hand-over of samples and across a terminate, and
    // guards the fields below it: this library version loses a send that
    // starts while its instance is being terminated (the sender then waits
    // for a decoder thread that is gone).
    std::mutex sending;
    std::uint64_t cursor =
        0;                 // the caller's next sample (the library refuses a gap silently; the log says why)
    std::uint64_t lib = 0; // the library's next sample
    bool terminated = false;     // a send in progress then reports it
    std::uint64_t idleLimit = 0; // 0: every sample reaches the library
    std::uint8_t last = 0;       // the levels of the last sample, continued at the end of the data
    bool haveLast = false;
    std::uint64_t run = 0; // samples at `last` the library has seen in a row

    std::mutex shiftLock; // the decoder's thread reads the shifts
    std::vector<Shift> shifts;
};

// A decoder's output callback, handed the caller's sample numbers.
struct Relay {
    std::shared_ptr<Feed> feed;
    srd_pd_output_callback callback;
    void* context;
};

std::mutex g_feedLock; // guards the two maps and g_refused
std::map<srd_session*, std::shared_ptr<Feed>> g_feeds;
std::map<srd_session*, std::vector<std::unique_ptr<Relay>>> g_relays;

std::shared_ptr<Feed> feedOf(srd_session* session)
{
    std::lock_guard<std::mutex> lock(g_feedLock);
    std::shared_ptr<Feed>& entry = g_feeds[session];
    if (!entry)
        entry = std::make_shared<Feed>();
    return entry;
}

// Decoders loaded from a folder that is not ours: never handed out.
std::set<std::string> g_refused;

// Each byte of bit data as eight one-byte samples of channel 0.
struct ExpandTable {
    std::uint64_t bytes[256];
    ExpandTable()
    {
        for (int b = 0; b < 256; ++b) {
            std::uint64_t v = 0;
            for (int i = 0; i < 8; ++i)
                v |= std::uint64_t((b >> i) & 1) << (8 * i);
            bytes[b] = v;
        }
    }
};
const ExpandTable g_expand;

std::uint64_t toCaller(const std::vector<Shift>& shifts, std::uint64_t lib)
{
    const auto after = std::upper_bound(shifts.begin(), shifts.end(), lib,
                                        [](std::uint64_t s, const Shift& shift) { return s < shift.lib; });
    return after == shifts.begin() ? lib : lib + std::prev(after)->delta;
}

void relayOutput(srd_proto_data* data, void* context)
{
    const auto* relay = static_cast<const Relay*>(context);
    srd_proto_data moved = *data;
    {
        std::lock_guard<std::mutex> lock(relay->feed->shiftLock);
        const std::vector<Shift>& shifts = relay->feed->shifts;
        if (!shifts.empty()) {
            moved.start_sample = toCaller(shifts, data->start_sample);
            // An end is the sample after the last one covered.
            moved.end_sample = data->end_sample > data->start_sample
                                   ? toCaller(shifts, data->end_sample - 1) + 1
                                   : moved.start_sample;
        }
    }
    relay->callback(&moved, relay->context);
}

// One send of the caller's sources on its way to the library, with the
// session's feed held: samples are expanded to the library's one byte per
// sample, and once the line has stayed unchanged for the idle limit the rest
// of that stretch is passed over with a shift instead of being walked.
class Sender {
public:
    Sender(srd_session* session, Feed& feed, std::uint64_t start, const KvqSampleSource* table, int channels)
        : m_session(session), m_feed(feed), m_start(start), m_table(table)
    {
        for (int c = 0; c < channels; ++c) {
            if (!table[c].bits && table[c].level)
                m_constant |= std::uint8_t(1u << c);
            if (table[c].bits)
                m_data.push_back(c);
        }
        m_buffer.resize(kChunk); // one per feeding thread, reused send after send
    }

    int send(std::uint64_t end)
    {
        for (std::uint64_t s = m_start; s < end && m_failed == SRD_OK;) {
            std::uint8_t level = 0;
            const std::uint64_t span = unchanged(s, end, &level);
            if (span == 0) {
                const std::uint64_t n = std::min<std::uint64_t>(8, end - s);
                appendGroup(s, n);
                s += n;
                continue;
            }
            const std::uint64_t seen = m_feed.haveLast && m_feed.last == level ? m_feed.run : 0;
            const std::uint64_t limit = m_feed.idleLimit;
            const std::uint64_t fed = limit == 0 ? span : std::min(span, limit > seen ? limit - seen : 0);
            appendLevel(level, fed);
            if (fed < span && flush() == SRD_OK)
                passOver(span - fed);
            s += span;
        }
        if (flush() == SRD_OK)
            m_feed.cursor = end;
        return m_failed;
    }

private:
    // Samples from s on (whole bytes of the sources, at most to `end`) that
    // all have one set of levels; 0 when the byte at s mixes levels.
    std::uint64_t unchanged(std::uint64_t s, std::uint64_t end, std::uint8_t* level) const
    {
        *level = m_constant;
        if (m_data.empty())
            return end - s;
        if (end - s < 8)
            return 0;
        const std::uint64_t byte = (s - m_start) >> 3;
        for (int c : m_data) {
            const std::uint8_t b = m_table[c].bits[byte];
            if (b != 0 && b != 0xFF)
                return 0;
            if (b)
                *level |= std::uint8_t(1u << c);
        }
        // The bytes after it that repeat it in every source, eight at a time
        // where they can.
        std::uint64_t n = (end - s) >> 3;
        for (int c : m_data) {
            const std::uint8_t* in = m_table[c].bits + byte;
            const std::uint64_t word = in[0] ? ~std::uint64_t(0) : 0;
            std::uint64_t i = 1;
            for (std::uint64_t w = 0; i + 8 <= n; i += 8) {
                std::memcpy(&w, in + i, 8);
                if (w != word)
                    break;
            }
            while (i < n && in[i] == in[0])
                ++i;
            n = i;
        }
        return n * 8;
    }

    void appendLevel(std::uint8_t level, std::uint64_t n)
    {
        if (n == 0)
            return;
        m_feed.run = m_feed.haveLast && m_feed.last == level ? m_feed.run + n : n;
        m_feed.last = level;
        m_feed.haveLast = true;
        while (n > 0 && m_failed == SRD_OK) {
            const std::uint64_t m = std::min<std::uint64_t>(n, m_buffer.size() - m_fill);
            std::memset(m_buffer.data() + m_fill, level, m);
            m_fill += m;
            n -= m;
            if (m_fill == m_buffer.size())
                flush();
        }
    }

    // Up to eight samples that start on a byte of the sources and mix levels.
    void appendGroup(std::uint64_t s, std::uint64_t n)
    {
        if (m_fill + n > m_buffer.size() && flush() != SRD_OK)
            return;
        std::uint8_t* out = m_buffer.data() + m_fill;
        std::uint64_t word = m_constant * 0x0101010101010101ull;
        const std::uint64_t byte = (s - m_start) >> 3; // chunks start on bytes
        for (int c : m_data)
            word |= g_expand.bytes[m_table[c].bits[byte]] << c;
        std::memcpy(out, &word, n);
        m_fill += n;
        std::uint64_t same = 1;
        while (same < n && out[n - 1 - same] == out[n - 1])
            ++same;
        m_feed.run = same == n && m_feed.haveLast && m_feed.last == out[n - 1] ? m_feed.run + n : same;
        m_feed.last = out[n - 1];
        m_feed.haveLast = true;
    }

    int flush()
    {
        if (m_failed != SRD_OK || m_fill == 0)
            return m_failed;
        const std::uint64_t n = m_fill;
        m_fill = 0;
        m_failed = srd_session_send(m_session, m_feed.lib, m_feed.lib + n, m_buffer.data(), n, 1);
        if (m_failed == SRD_OK)
            m_feed.lib += n;
        return m_failed;
    }

    void passOver(std::uint64_t n)
    {
        std::lock_guard<std::mutex> lock(m_feed.shiftLock);
        std::vector<Shift>& shifts = m_feed.shifts;
        if (!shifts.empty() && shifts.back().lib == m_feed.lib)
            shifts.back().delta += n;
        else
            shifts.push_back({m_feed.lib, (shifts.empty() ? 0 : shifts.back().delta) + n});
    }

    srd_session* m_session;
    Feed& m_feed;
    std::uint64_t m_start;
    const KvqSampleSource* m_table;
    std::uint8_t m_constant = 0;
    std::vector<int> m_data;
    static thread_local std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_fill = 0;
    int m_failed = SRD_OK;
};

thread_local std::vector<std::uint8_t> Sender::m_buffer;

} // namespace

int kvq_init(const char* applicationDir)
{
    const QString dir = QString::fromUtf8(applicationDir);
    // An interpreter of our own beside the program is used only when it exists;
    // otherwise the system's Python with its own home.
    if (QFileInfo(dir + QStringLiteral("/kvq_python")).isDir()) {
        ::setenv("PYTHONHOME", dir.toUtf8().constData(), 1);
        ::setenv("PYTHONPATH", (dir + QStringLiteral("/kvq_python")).toUtf8().constData(), 1);
    }
    if (!Py_IsInitialized())
        PyImport_AppendInittab("customoutput", &initCustomOutput);
    const QByteArray decoders = (dir + QStringLiteral("/decoders")).toUtf8();
    const int rc = srd_init(decoders.constData());
    if (rc == SRD_OK)
        replaceStdout();
    return rc;
}

int kvq_exit()
{
    return srd_exit();
}

int kvq_decoder_load_all()
{
    return srd_decoder_load_all();
}

const GSList* kvq_decoder_list()
{
    return srd_decoder_list();
}

const srd_decoder* kvq_decoder_get(const char* id)
{
    {
        std::lock_guard<std::mutex> lock(g_feedLock);
        if (id && g_refused.count(id))
            return nullptr;
    }
    return srd_decoder_get_by_id(id);
}

srd_session* kvq_decoder_session_new()
{
    srd_session* session = nullptr;
    return srd_session_new(&session) == SRD_OK ? session : nullptr;
}

int kvq_session_destroy(srd_session* session)
{
    const int rc = srd_session_destroy(session); // its decoder threads end first
    std::lock_guard<std::mutex> lock(g_feedLock);
    g_feeds.erase(session);
    g_relays.erase(session);
    return rc;
}

int kvq_session_idle_limit_set(srd_session* session, std::uint64_t samples)
{
    if (!session)
        return SRD_ERR_ARG;
    const std::shared_ptr<Feed> feed = feedOf(session);
    std::lock_guard<std::mutex> sending(feed->sending);
    feed->idleLimit = samples;
    return SRD_OK;
}

int kvq_session_samplerate_set(srd_session* session, std::uint64_t hz)
{
    return srd_session_metadata_set(session, SRD_CONF_SAMPLERATE, g_variant_new_uint64(hz));
}

srd_decoder_inst* kvq_inst_new(srd_session* session, const char* id, GHashTable* options)
{
    return srd_inst_new(session, id, options);
}

int kvq_inst_channel_set_all(srd_decoder_inst* instance, GHashTable* channels)
{
    return srd_inst_channel_set_all(instance, channels);
}

int kvq_pd_output_callback_add(srd_session* session, int outputType, srd_pd_output_callback callback,
                               void* context)
{
    if (!session || !callback)
        return SRD_ERR_ARG;
    auto relay = std::make_unique<Relay>(Relay{feedOf(session), callback, context});
    const int rc = srd_pd_output_callback_add(session, outputType, &relayOutput, relay.get());
    if (rc == SRD_OK) {
        std::lock_guard<std::mutex> lock(g_feedLock);
        g_relays[session].push_back(std::move(relay));
    }
    return rc;
}

int kvq_session_start(srd_session* session)
{
    return srd_session_start(session);
}

int kvq_session_send(srd_session* session, std::uint64_t start, std::uint64_t end,
                     const KvqSampleSource* table, int channels)
{
    if (!session || !table || channels < 1 || channels > 8) {
        logAt(SRD_LOG_ERR, "%s", table ? "empty decoder instance" : "NULL buffer pointer");
        return SRD_ERR_ARG;
    }
    const std::shared_ptr<Feed> feed = feedOf(session);
    std::lock_guard<std::mutex> sending(feed->sending);
    if (feed->terminated)
        return SRD_ERR_TERM_REQ;
    if (start != feed->cursor || end < start) {
        logAt(SRD_LOG_ERR, "Incorrect sample numbers: start=%llu, cur=%llu, end=%llu.",
              (unsigned long long)start, (unsigned long long)feed->cursor, (unsigned long long)end);
        return SRD_ERR_ARG;
    }
    return Sender(session, *feed, start, table, channels).send(end);
}

int kvq_session_send_eof(srd_session* session)
{
    // This library version has no end-of-data call. The line is continued at
    // its last levels for a while first, so that a decoder that waits for the
    // line to settle after a packet sees it settle; then every instance stops
    // waiting and is reset, which ends its decoder thread cleanly.
    std::uint64_t cursor = 0;
    std::uint8_t levels = 0;
    bool terminated = false;
    if (session) {
        const std::shared_ptr<Feed> feed = feedOf(session);
        std::lock_guard<std::mutex> sending(feed->sending);
        cursor = feed->cursor;
        levels = feed->last;
        terminated = feed->terminated;
    }
    if (session && cursor > 0 && !terminated) {
        std::vector<KvqSampleSource> tail(8);
        for (int c = 0; c < 8; ++c)
            tail[size_t(c)] = KvqSampleSource{nullptr, std::uint8_t((levels >> c) & 1)};
        kvq_session_send(session, cursor, cursor + kEofTail, tail.data(), 8);
    }
    return kvq_session_terminate_reset(session);
}

int kvq_session_terminate_reset(srd_session* session)
{
    const std::shared_ptr<Feed> feed = feedOf(session);
    std::lock_guard<std::mutex> sending(feed->sending);
    // Reset instances start again at sample 0.
    feed->cursor = feed->lib = feed->run = 0;
    feed->haveLast = false;
    feed->last = 0;
    feed->terminated = true;
    const int rc = srd_session_terminate_reset(session);
    std::lock_guard<std::mutex> lock(feed->shiftLock);
    feed->shifts.clear();
    return rc;
}

int kvq_log_callback_set(srd_log_callback callback, void* context)
{
    return srd_log_callback_set(callback, context);
}

int kvq_log_loglevel_set(int level)
{
    return srd_log_loglevel_set(level);
}

const char* kvq_decoder_origin(const char* id)
{
    g_origin.clear();
    if (!Py_IsInitialized())
        return g_origin.c_str();
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* modules = PySys_GetObject("modules"); // borrowed
    PyObject* module = modules ? PyDict_GetItemString(modules, id) : nullptr;
    PyObject* file = module ? PyObject_GetAttrString(module, "__file__") : nullptr;
    if (file && PyUnicode_Check(file))
        g_origin = PyUnicode_AsUTF8(file);
    Py_XDECREF(file);
    PyErr_Clear();
    PyGILState_Release(gil);
    return g_origin.c_str();
}

namespace kvq::decode {

bool decoderIsFrom(const char* id, const QString& folder)
{
    const QString origin = QString::fromUtf8(kvq_decoder_origin(id));
    const QString canonicalOrigin = QFileInfo(origin).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (!origin.isEmpty() && !canonicalFolder.isEmpty() &&
        canonicalOrigin.startsWith(canonicalFolder + QLatin1Char('/'))) {
        std::lock_guard<std::mutex> lock(g_feedLock);
        g_refused.erase(id);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(g_feedLock);
        g_refused.insert(id);
    }
    logAt(SRD_LOG_ERR, "Decoder %s comes from '%s', not from '%s'; refused.", id, origin.toUtf8().constData(),
          folder.toUtf8().constData());
    return false;
}

int startDecoderRuntime(const QString& applicationDir)
{
    if (kvq_init(applicationDir.toUtf8().constData()) != 0)
        return 1;
    if (kvq_decoder_load_all() != 0)
        return 2;
    // The library also loads decoders of the same id from its system folders
    // and from SIGROKDECODE_DIR; only our own USB-PD decoder is trusted.
    return decoderIsFrom("usb_power_delivery", applicationDir + QStringLiteral("/decoders")) ? 0 : 2;
}

int checkLoadedDecoders()
{
    return kvq_decoder_list() ? 0 : 3;
}

} // namespace kvq::decode
