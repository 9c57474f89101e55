/*
 * Fetches update files and small text documents from the update servers with libcurl. Each
 * operation first POSTs for a short-lived bearer token, then GETs the file with that token.
 * eachServer tries the servers in turn and remembers the first one that succeeds for the rest of
 * the process, and one process-wide mutex serialises the two public operations. Small answers are
 * collected in memory up to a cap. Files stream through FileTransfer into a ".part" file, which is
 * resumed with Range and If-Range when a validator saved beside it is known, hashed as the bytes
 * arrive, and renamed over the target only when complete. Each thread reuses one curl handle
 * across requests.
 */
#include "update/downloadclient.h"

#include "update/servicepath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace kvq::update {

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// When ok is false, error holds the reason and status stays 0. When ok is true, the caller judges
// the status.
struct HttpResult {
    bool ok = false; // the exchange completed (whatever the status)
    int status = 0;
    QByteArray body;
    QString error;
};

const char* const kApiKey = "vob_dist_refill_cue";
// Version files and token answers are small; anything bigger is not ours.
constexpr qint64 kMaxInMemory = 16 * 1024 * 1024;
// Connecting may take at most 10 s. Together with the low-speed limit of 1 byte/s, the stall
// timeout aborts a transfer that moves less than that for 20 s.
constexpr long kConnectTimeoutS = 10;
constexpr long kStallTimeoutS = 20;

// Every text of this file is filed under one context, named at each call
// through QT_TRANSLATE_NOOP: a helper called tr() would be read by lupdate as
// the tr() of whichever class the call stands in, and filed there instead.
QString translated(const char* text)
{
    return QCoreApplication::translate("UpdateDownloadClient", text);
}

// This mutex is held for the whole of downloadText and downloadFile, so only one update operation
// runs at a time in the process.
QMutex& operationMutex()
{
    static QMutex m;
    return m;
}
QMutex& preferredMutex()
{
    static QMutex m;
    return m;
}
// Reads and writes of this string are guarded by preferredMutex; an empty value means no server is
// preferred yet.
QString& preferred()
{
    static QString s;
    return s;
}

void globalInit()
{
    // The static initialiser calls curl_global_init once per process; its result is not checked
    // further.
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    Q_UNUSED(done);
}

// One easy handle per thread, reset for every request: it keeps its
// connections, so the token request and the download (and the next file)
// reuse one verified TLS connection instead of a handshake each.
CURL* threadHandle()
{
    struct Owned {
        CURL* curl = curl_easy_init();
        ~Owned()
        {
            if (curl)
                curl_easy_cleanup(curl);
        }
    };
    // The thread_local handle is cleaned up when its thread exits. Resetting clears the options of
    // the previous request, so each request starts from libcurl's defaults. It can be null if
    // curl_easy_init failed, and callers check for that.
    thread_local Owned owned;
    if (owned.curl)
        curl_easy_reset(owned.curl);
    return owned.curl;
}

// Each request gets one of these: it borrows the thread's handle and owns the header list and
// error buffer. The destructor detaches the error buffer because the buffer dies with this object
// while the handle lives on in the thread.
struct CurlHandle {
    CURL* curl = threadHandle();
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    ~CurlHandle()
    {
        if (curl)
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        curl_slist_free_all(headers);
    }
};

// What every request shares: https only, TLS 1.2 at least, verified peer and
// name, short connect and stall limits.
void configure(CurlHandle& h, const QString& url, const Headers& headers)
{
    CURL* c = h.curl;
    // libcurl copies string options, so the temporary UTF-8 array need not outlive the call.
    curl_easy_setopt(c, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // When the SSL_CERT_FILE environment variable is set, it names the CA bundle used to verify
    // servers.
    const QByteArray bundle = qgetenv("SSL_CERT_FILE");
    if (!bundle.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, bundle.constData());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallTimeoutS);
    // This stops libcurl from using signals for its timeouts, which matters because requests run
    // on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "KVQ-M");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h.error);
    // The list is kept in the handle wrapper because libcurl uses it during perform and it is
    // freed only afterwards.
    for (const auto& [name, value] : headers)
        h.headers = curl_slist_append(h.headers, (name + ": " + value).constData());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);
}

QString curlError(const CurlHandle& h, CURLcode code)
{
    // The error buffer's detailed text is preferred; the generic text for the code is used only
    // when the buffer is empty.
    const QString detail = QString::fromUtf8(h.error).trimmed();
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : detail;
}

QString withStatus(const char* text, int status)
{
    return QStringLiteral("%1 (HTTP %2)").arg(translated(text)).arg(status);
}

struct Collected {
    QByteArray* out;
    bool tooBig = false;
};

// Returning 0 makes curl abort the transfer with a write error, and tooBig lets the caller report
// the real cause. For example, 15 MiB already held plus a 2 MiB chunk exceeds the 16 MiB cap.
size_t collect(char* data, size_t size, size_t n, void* user)
{
    auto* c = static_cast<Collected*>(user);
    if (c->out->size() + qint64(size * n) > kMaxInMemory) {
        c->tooBig = true;
        return 0;
    }
    c->out->append(data, int(size * n));
    return size * n;
}

HttpResult request(const QByteArray& method, const QString& url, const Headers& headers,
                   const QByteArray& body)
{
    HttpResult r;
    // Only URLs that isSecureServiceUrl accepts are sent. A plain http URL gets its own message;
    // any other rejected URL is called invalid.
    if (!isSecureServiceUrl(url)) {
        r.error =
            QUrl(url).scheme() == QLatin1String("http")
                ? translated(QT_TRANSLATE_NOOP("UpdateDownloadClient",
                                               "Refusing an update server that is not reached over HTTPS."))
                : translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Invalid update service URL."));
        return r;
    }
    globalInit();
    CurlHandle h;
    if (!h.curl) {
        r.error = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to open update session"));
        return r;
    }
    configure(h, url, headers);
    Collected sink{&r.body};
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &sink);
    // POST sends the body as given. Any method other than GET or POST is set as a custom request
    // with no body.
    if (method == "POST") {
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    } else if (method != "GET") {
        curl_easy_setopt(h.curl, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    const CURLcode code = curl_easy_perform(h.curl);
    // This is checked before the curl code, because the aborted write also makes perform fail, and
    // the size message is the useful one.
    if (sink.tooBig) {
        r.error = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "The update response is too large."));
        return r;
    }
    if (code != CURLE_OK) {
        r.error = QStringLiteral("%1: %2").arg(
            translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to send update request")),
            curlError(h, code));
        return r;
    }
    long status = 0;
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
    r.status = int(status);
    // ok is set for any HTTP status once the exchange completed.
    r.ok = true;
    return r;
}

QString downloadUrl(const QString& server, const QString& path)
{
    // This drops the path's first character: "/a/b" becomes server + "/api/files/download/a/b".
    return server + QStringLiteral("/api/files/download/") + path.mid(1);
}

bool requestToken(const QString& server, const QString& path, QString* token, QString* error)
{
    // The token is asked for this one path only, valid for 10 minutes and at most 3 downloads.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("RelativePath"), path},
                                                      {QStringLiteral("ExpiresMinutes"), 10},
                                                      {QStringLiteral("MaxDownloads"), 3}})
                                .toJson(QJsonDocument::Compact);
    const HttpResult r = request("POST", server + QStringLiteral("/api/auth/token"),
                                 {{"Content-Type", "application/json"}, {"X-Api-Key", kApiKey}}, body);
    if (!r.ok) {
        *error = r.error;
        return false;
    }
    if (r.status < 200 || r.status > 299) {
        *error =
            withStatus(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to get download token."), r.status);
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    if (!doc.isObject()) {
        *error =
            translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to parse download token response."));
        return false;
    }
    // Both capitalisations of the token field are accepted.
    QString t = doc.object().value(QStringLiteral("AccessToken")).toString();
    if (t.isEmpty())
        t = doc.object().value(QStringLiteral("accessToken")).toString();
    if (t.isEmpty()) {
        *error = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Download token is empty."));
        return false;
    }
    *token = t;
    return true;
}

// One GET of a file into its ".part", resuming when a validator of the held
// bytes is known. The server's answer decides how the body is written before
// its first byte is: a 206 must start exactly at the held size, a 200 replaces
// whatever was held.
class FileTransfer {
public:
    FileTransfer(QString partPath, const UpdateDownloadClient::ProgressFn& progress,
                 const std::atomic<bool>* cancel)
        : m_partPath(std::move(partPath)), m_progress(progress), m_cancel(cancel)
    {}

    // 1 done, 0 failed (error set), -1 the held bytes were refused: start over.
    int run(const QString& url, const QString& token, qint64 held, const QByteArray& validator)
    {
        // The held byte count is kept for begin, which checks a 206 answer against it, and for
        // openPart, which hashes those bytes first.
        m_held = held;
        CurlHandle h;
        if (!h.curl) {
            m_error = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to open update session"));
            return 0;
        }
        Headers headers{{"Authorization", "Bearer " + token.toUtf8()}};
        // With held bytes, If-Range asks the server for only the rest while the validator still
        // matches; otherwise the server sends the whole file with a 200.
        if (held > 0) {
            headers.append({"Range", "bytes=" + QByteArray::number(held) + "-"});
            headers.append({"If-Range", validator});
        }
        configure(h, url, headers);
        // The handle is stored so that begin, called from the data callback, can read the status.
        m_curl = h.curl;
        curl_easy_setopt(h.curl, CURLOPT_HEADERFUNCTION, &FileTransfer::onHeader);
        curl_easy_setopt(h.curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, &FileTransfer::onData);
        curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, this);
        // Enabling progress is what makes libcurl call onTick, which is where cancellation is
        // checked.
        curl_easy_setopt(h.curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h.curl, CURLOPT_XFERINFOFUNCTION, &FileTransfer::onTick);
        curl_easy_setopt(h.curl, CURLOPT_XFERINFODATA, this);
        const CURLcode code = curl_easy_perform(h.curl);
        long status = 0;
        curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
        m_status = int(status);
        // The file is open only if begin accepted a success answer, so this also shows whether any
        // body was written.
        const bool wrote = m_file.isOpen();
        if (wrote) {
            m_file.flush();
            if (m_file.error() != QFileDevice::NoError && m_error.isEmpty())
                m_error =
                    translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to save update file."));
            m_file.close();
        }
        // A 416 means the held range cannot be served, so the caller discards the held bytes and
        // starts again.
        if (m_status == 416 && held > 0)
            return -1;
        // The callbacks set this error for a wrong resume place, a cancel or a write failure. Only
        // the wrong resume place with held bytes sets m_restart.
        if (!m_error.isEmpty())
            return m_restart ? -1 : 0;
        if (code != CURLE_OK) {
            m_error = QStringLiteral("%1: %2").arg(
                translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to download update file.")),
                curlError(h, code));
            return 0;
        }
        if (m_status < 200 || m_status > 299) {
            m_error = withStatus(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to download update file."),
                                 m_status);
            return 0;
        }
        if (!wrote && !openPart(false))
            return 0; // an empty file: the body callback never ran
        // A total of -1 means the length was unknown, so the check is skipped. Otherwise a short
        // body fails.
        if (m_total >= 0 && m_written != m_total) {
            m_error = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient",
                                                   "The download ended after %1 of %2 bytes."))
                          .arg(m_written)
                          .arg(m_total);
            return 0;
        }
        return 1;
    }

    QString error() const { return m_error; }
    qint64 written() const { return m_written; }
    qint64 total() const { return m_total; }
    bool resumable() const { return m_resumable; }
    QByteArray validator() const { return m_validator; }
    FileDigest digest() { return m_digest.result(); }

private:
    static size_t onHeader(char* data, size_t size, size_t n, void* user)
    {
        auto* self = static_cast<FileTransfer*>(user);
        // libcurl passes each header line separately. Names are stored lower-cased, and a later
        // line with the same name replaces an earlier one.
        const QByteArray line = QByteArray(data, int(size * n)).trimmed();
        if (line.startsWith("HTTP/")) {
            self->m_headers.clear(); // a new response (after a 100 Continue)
            return size * n;
        }
        const int colon = line.indexOf(':');
        if (colon > 0)
            self->m_headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        return size * n;
    }

    bool openPart(bool append)
    {
        // The digest covers the whole file: the bytes held from before first.
        m_digest.reset();
        // When appending, the held prefix is hashed first, so that the digest covers the whole
        // file.
        if (append && !m_digest.addFile(m_partPath, m_held)) {
            m_error = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to save update file."));
            return false;
        }
        m_file.setFileName(m_partPath);
        // Appending keeps the held bytes; otherwise the part file is truncated and written from
        // the start.
        if (!m_file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_error = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to save update file."));
            return false;
        }
        return true;
    }

    // Settles how the body is written, from the status and headers.
    bool begin(CURL* curl)
    {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299)
            return true; // the body is an error page: read and dropped
        // ETag is preferred; Last-Modified is the fallback validator.
        m_validator = m_headers.value("etag");
        if (m_validator.isEmpty())
            m_validator = m_headers.value("last-modified");
        bool append = false;
        // A header such as "bytes 100-199/1000" captures start 100 and total 1000, while "*" for
        // the total means unknown and leads to -1.
        static const QRegularExpression range(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"));
        const QRegularExpressionMatch m = range.match(QString::fromLatin1(m_headers.value("content-range")));
        if (status == 206) {
            if (!m.hasMatch() || m.captured(1).toLongLong() != m_held) {
                // Appending would put the bytes at the wrong place.
                m_error = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient",
                                                       "The server resumed the file at the wrong place."));
                // A restart is worth trying only when there were held bytes to drop; a bad 206 to
                // a fresh request just fails.
                m_restart = m_held > 0;
                return false;
            }
            m_total = m.captured(3) == QLatin1String("*") ? -1 : m.captured(3).toLongLong();
            // A 206 to a request with no held bytes is written as a fresh file.
            append = m_held > 0;
        } else {
            bool ok = false;
            const qint64 length = m_headers.value("content-length").toLongLong(&ok);
            m_total = ok && length >= 0 ? length : -1;
        }
        m_written = append ? m_held : 0;
        // The download counts as resumable if this answer was a range or the server advertises
        // byte ranges.
        m_resumable = status == 206 || m_headers.value("accept-ranges").toLower().contains("bytes");
        if (!openPart(append))
            return false;
        report();
        return true;
    }

    static size_t onData(char* data, size_t size, size_t n, void* user)
    {
        auto* self = static_cast<FileTransfer*>(user);
        const size_t bytes = size * n;
        // begin runs once, on the first body chunk, when every header has arrived. Its failure
        // aborts the transfer through the zero return.
        if (!self->m_begun) {
            self->m_begun = true;
            if (!self->begin(self->m_curl))
                return 0;
        }
        // A body that begin did not open a file for (an error page) is consumed and dropped.
        if (!self->m_file.isOpen())
            return bytes;
        if (self->m_file.write(data, qint64(bytes)) != qint64(bytes)) {
            self->m_error =
                translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to save update file."));
            return 0;
        }
        self->m_digest.add(data, qint64(bytes));
        self->m_written += qint64(bytes);
        self->report();
        return bytes;
    }

    static int onTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* self = static_cast<FileTransfer*>(user);
        // A nonzero return makes libcurl abort the transfer; the error text tells run that it was
        // cancelled.
        if (self->m_cancel && self->m_cancel->load()) {
            self->m_error = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Download canceled."));
            return 1;
        }
        return 0;
    }

    void report()
    {
        if (m_progress)
            m_progress({m_written, m_total, m_resumable || m_written > 0});
    }

    CURL* m_curl = nullptr;
    QString m_partPath;
    // Only a reference is kept, so the function passed in must outlive the transfer.
    const UpdateDownloadClient::ProgressFn& m_progress;
    const std::atomic<bool>* m_cancel;
    QFile m_file;
    StreamDigest m_digest;
    QHash<QByteArray, QByteArray> m_headers;
    QByteArray m_validator;
    QString m_error;
    qint64 m_held = 0, m_written = 0, m_total = -1;
    int m_status = 0;
    bool m_begun = false, m_resumable = false, m_restart = false;
};

} // namespace

QString UpdateDownloadClient::preferredServer()
{
    QMutexLocker lock(&preferredMutex());
    return preferred();
}

void UpdateDownloadClient::resetPreferredServer()
{
    QMutexLocker lock(&preferredMutex());
    preferred().clear();
}

namespace {

// The servers to try: the one that served this process before, or all.
QStringList candidates()
{
    {
        QMutexLocker lock(&preferredMutex());
        // A preferred server is the only candidate; otherwise every configured server is tried.
        if (!preferred().isEmpty())
            return {preferred()};
    }
    return updateServers();
}

void prefer(const QString& server)
{
    QMutexLocker lock(&preferredMutex());
    // Only the first success is recorded; later successes do not replace it.
    if (preferred().isEmpty())
        preferred() = server;
}

// Tries the servers in turn until `attempt` succeeds on one, which is kept
// for the rest of the process; otherwise `errorText` lists each server's
// failure (or says `fallback` when there was none to try).
bool eachServer(const std::function<bool(const QString& server, QString* error)>& attempt,
                const char* fallback, const std::atomic<bool>* cancel, QString* errorText)
{
    QStringList failures;
    for (const QString& server : candidates()) {
        QString error;
        if (attempt(server, &error)) {
            prefer(server);
            return true;
        }
        failures << server + QStringLiteral(": ") + error;
        // A cancel stops the loop, so no other server is tried.
        if (cancel && cancel->load())
            break;
    }
    *errorText = failures.isEmpty() ? translated(fallback) : failures.join(QStringLiteral(" | "));
    return false;
}

// The validator (ETag or Last-Modified) of the bytes held in a ".part" file
// sits beside it; without one the bytes cannot be resumed safely.
QString validatorPath(const QString& partPath)
{
    return partPath + QStringLiteral(".validator");
}

QByteArray readValidator(const QString& partPath)
{
    QFile f(validatorPath(partPath));
    // At most 1024 bytes are read; a missing file gives an empty validator, which means no resume.
    return f.open(QIODevice::ReadOnly) ? f.read(1024).trimmed() : QByteArray();
}

void writeValidator(const QString& partPath, const QByteArray& validator)
{
    // With no validator, any old file is removed, so stale bytes are never resumed against it.
    if (validator.isEmpty()) {
        QFile::remove(validatorPath(partPath));
        return;
    }
    QFile f(validatorPath(partPath));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(validator);
}

bool downloadFromServer(const QString& server, const QString& token, const QString& path,
                        const QString& localPath, const UpdateDownloadClient::ProgressFn& onProgress,
                        const std::atomic<bool>* cancel, QString* error, FileDigest* digest)
{
    const QString partPath = localPath + QStringLiteral(".part");
    if (!QDir().mkpath(QFileInfo(localPath).absolutePath())) {
        *error =
            translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to create download directory."));
        return false;
    }
    QByteArray validator = readValidator(partPath);
    // Held bytes without a validator count as zero, so the request asks for the whole file and
    // openPart truncates the part file.
    qint64 held = QFileInfo::exists(partPath) ? QFileInfo(partPath).size() : 0;
    if (validator.isEmpty())
        held = 0;
    // There are at most two attempts: the second starts from zero after the first reported that
    // the held bytes were refused.
    for (int attempt = 0; attempt < 2; ++attempt) {
        FileTransfer transfer(partPath, onProgress, cancel);
        const int result = transfer.run(downloadUrl(server, path), token, held, validator);
        // Whatever arrived can be resumed later only with the validator it came with.
        if (QFileInfo::exists(partPath))
            writeValidator(partPath,
                           transfer.validator().isEmpty() && held > 0 ? validator : transfer.validator());
        if (result == -1 && attempt == 0) {
            QFile::remove(partPath);
            QFile::remove(validatorPath(partPath));
            held = 0;
            validator.clear();
            continue;
        }
        if (result != 1) {
            *error = transfer.error();
            return false;
        }
        // rename(2) replaces the old file in one step: there is never a moment
        // without a complete file under the name.
        if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(localPath).constData()) !=
            0) {
            *error = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to save update file."));
            return false;
        }
        QFile::remove(validatorPath(partPath));
        if (digest)
            *digest = transfer.digest();
        // The total is used when it was known and positive; otherwise the size of the renamed file
        // stands in for both progress values.
        const qint64 n = transfer.total() >= 1 ? transfer.total() : QFileInfo(localPath).size();
        if (onProgress)
            onProgress({n, n, transfer.resumable()});
        return true;
    }
    *error = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to download update file."));
    return false;
}

} // namespace

bool UpdateDownloadClient::downloadText(const QString& relativePath, QByteArray* bytes, QString* errorText)
{
    QMutexLocker operation(&operationMutex());
    // An empty normalised path is rejected before any server is contacted.
    const QString path = normaliseServicePath(relativePath);
    if (path.isEmpty()) {
        *errorText = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Update path is empty."));
        return false;
    }
    return eachServer(
        [&](const QString& server, QString* error) {
            QString token;
            if (!requestToken(server, path, &token, error))
                return false;
            // The body is read in memory and capped at 16 MiB, so this path suits only small
            // files.
            const HttpResult r = request("GET", downloadUrl(server, path),
                                         {{"Authorization", "Bearer " + token.toUtf8()}}, {});
            if (r.ok && r.status >= 200 && r.status <= 299) {
                *bytes = r.body;
                return true;
            }
            *error =
                r.ok
                    ? withStatus(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to download update text."),
                                 r.status)
                    : r.error;
            return false;
        },
        QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to download update text."), nullptr, errorText);
}

int UpdateDownloadClient::downloadFile(const QString& relativePath, const QString& localPath,
                                       QString* errorText, const ProgressFn& onProgress,
                                       const std::atomic<bool>* cancel, FileDigest* digest)
{
    QMutexLocker operation(&operationMutex());
    const QString path = normaliseServicePath(relativePath);
    if (path.isEmpty()) {
        *errorText = translated(QT_TRANSLATE_NOOP("UpdateDownloadClient", "Update path is empty."));
        return 3;
    }
    const bool ok = eachServer(
        [&](const QString& server, QString* error) {
            QString token;
            return requestToken(server, path, &token, error) &&
                   downloadFromServer(server, token, path, localPath, onProgress, cancel, error, digest);
        },
        QT_TRANSLATE_NOOP("UpdateDownloadClient", "Failed to download update file."), cancel, errorText);
    // 0 means success, and 3 any failure, including an empty path.
    return ok ? 0 : 3;
}

} // namespace kvq::update
